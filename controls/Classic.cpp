/*
 * Draws a push button from scratch into an off-screen image and turns mouse, keyboard and focus
 * events into its pressed and focused looks. Handlers and setters change fields and, where the
 * look depends on them at once, ask for a repaint; Paint then has UpdateImage rebuild the whole
 * picture from those fields and copies it to the screen. FHeld records that a press is in
 * progress, while FPressed says whether it is drawn down, so the two differ while the mouse is
 * dragged off the button.
 */
#include "controls/Classic.h"

using namespace vcl;

TClassic::TClassic(TComponent* AOwner) : TCustomControl(AOwner) {
    // Opaque: the off-screen image covers every pixel, so no erase and no
    // flicker. Without double clicks the second press of one is a plain press,
    // so a double click gives two clicks.
    ControlStyle = (ControlStyle | csOpaque) & ~csDoubleClicks;
    FBevel = 2;
    FCorners = true;
    FBorder = 1;
    FIsEnabled = true;
    FImage = std::make_unique<TBitmap>();
    FTextLayer = std::make_unique<TBitmap>();
    FHeld = false;
    FPressed = false;
    FAutoBorder = true;
    // Color is not the face, which is filled with silver: it tints the light bevel edges and the
    // offset copy of the caption.
    SetColor(clScrollBar);
    FFocusRect = true;
}

TClassic::~TClassic() = default;

int TClassic::GetBevel() const { return FBevel; }
int TClassic::GetBorder() const { return FBorder; }
bool TClassic::GetCorners() const { return FCorners; }
bool TClassic::GetFont3D() const { return FFont3D; }
bool TClassic::GetAutoBorder() const { return FAutoBorder; }
bool TClassic::GetCtlFrame() const { return FCtlFrame; }
bool TClassic::GetFocusRect() const { return FFocusRect; }
bool TClassic::GetEnabled() const { return FIsEnabled; }

void TClassic::SetBevel(int value) {
    if (value >= 0 && value <= 2) FBevel = value;
    Repaint();
}

void TClassic::SetBorder(int value) {
    if (value >= 0 && value <= 2) FBorder = value;
    Repaint();
}

void TClassic::SetCorners(bool value) {
    FCorners = value;
    Repaint();
}

void TClassic::SetFont3D(bool value) {
    FFont3D = value;
    Repaint();
}

void TClassic::SetAutoBorder(bool value) {
    FAutoBorder = value;
}

void TClassic::SetFocusRect(bool value) {
    FFocusRect = value;
}

void TClassic::SetCtlFrame(bool value) {
    FCtlFrame = value;
    if (value)
        ControlStyle |= csFramed;
    else
        ControlStyle &= ~csFramed;
    Repaint();
}

void TClassic::SetEnabled(bool value) {
    FIsEnabled = value;
    // UpdateImage reads FIsEnabled, so that flag and the base class's state have to change
    // together.
    TCustomControl::SetEnabled(value);
    Repaint();
}

void TClassic::CMTextChanged(TMessage& msg) {
    (void)msg;
    Invalidate();
}

void TClassic::Dispatch(TMessage& msg) {
    if (msg.Msg == CM_TEXTCHANGED) {
        CMTextChanged(msg);
        return;
    }
    TCustomControl::Dispatch(msg);
}

void TClassic::Paint() {
    // UpdateImage shrinks FRect to the inner frame or the focus rectangle, so it must be reset to
    // the full area before each redraw, or the fills would miss the edges.
    FRect = Rect(0, 0, Width(), Height());
    UpdateImage();
    Canvas()->Draw(0, 0, *FImage);
}

void TClassic::UpdateImage() {
    const int W = Width();
    const int H = Height();
    const int P = FPressed ? 1 : 0;
    const std::string& text = Caption();
    TCanvas* img = FImage->Canvas();
    TCanvas* layer = FTextLayer->Canvas();

    FImage->SetSize(W, H);
    img->Font = Font();
    layer->Font = Font();
    const int tw = img->TextWidth(text);
    const int th = img->TextHeight(text);
    // Each half is rounded down separately: W = 75 and tw = 31 give 37 - 15 = 22. A caption wider
    // than the button gives a negative start and so overhangs both sides.
    const int x0 = W / 2 - tw / 2;
    const int y0 = H / 2 - th / 2;

    img->Brush.Color = clSilver;
    img->FillRect(FRect);

    // The light copy sits one pixel lower and to the right of the face, so
    // the face drawn over it looks embossed.
    if (FFont3D || !FIsEnabled) {
        img->Font.Color = Color();
        img->TextRect(FRect, x0 + P + 1, y0 + P + 1, text);
    }

    FTextLayer->SetSize(W, H);
    layer->FillRect(FRect);
    // Without transparency the layer's background would cover the silver face and the light copy
    // already drawn beneath it.
    FTextLayer->Transparent = true;
    // The grey does not linger after re-enabling, because the layer's font is assigned afresh on
    // each update.
    if (!FIsEnabled) layer->Font.Color = clGray;
    layer->TextRect(FRect, x0 + P, y0 + P, text);
    img->Draw(0, 0, *FTextLayer);

    img->Font.Color = clBlack;

    // Any outline setting draws the same two frames; FBorder only moves the
    // bevel inwards.
    if (FBorder > 0) {
        img->Brush.Color = clBlack;
        img->Pen.Color = clBlack;
        img->FrameRect(Rect(0, 0, W, H));
        FRect = Rect(1, 1, W - 1, H - 1);
        img->FrameRect(FRect);
    }

    if (FBevel >= 1 && FBevel <= 9) {
        // With FBorder 1 and FBevel 2 the rings are at 1 and 2, so the first covers the inner
        // black frame; at FBorder 2 they are at 2 and 3 and both black frames show.
        for (int i = FBorder; i <= FBorder + FBevel - 1; ++i) {
            if (!P) {
                img->Pen.Color = Color();
                img->MoveTo(i, i);
                img->LineTo(W - 1 - i, i);
                img->Pen.Color = clGray;
                // LineTo leaves out its end pixel, so the top right corner, where the light line
                // stopped, is drawn grey here.
                img->LineTo(W - 1 - i, H - 1 - i);
                img->LineTo(i, H - 1 - i);
                img->Pen.Color = Color();
                img->LineTo(i, i);
            } else {
                // Every ring's edges start and end at the same place, leaving
                // the black inner frame's bottom and right sides showing.
                const int e = FBorder == 1 ? 1 : 0;
                // For a 75 by 25 button, FBorder 1 (e = 1) and FBorder 2 (e = 0) both start at y =
                // 22 and end with x = 72 as the last pixel.
                img->Pen.Color = clGray;
                img->MoveTo(i, H - FBorder - 1 - e);
                img->LineTo(i, i);
                img->LineTo(W - FBorder - e, i);
            }
        }
    }

    if (FCorners) {
        // Each of these lines colours a single pixel, its starting point, since the end point is
        // left out.
        img->Pen.Color = clSilver;
        img->MoveTo(0, 0);
        img->LineTo(1, 1);
        img->MoveTo(W - 1, 0);
        img->LineTo(W - 2, 0);
        img->MoveTo(W - 1, H - 1);
        img->LineTo(W, H);
        img->MoveTo(0, H - 1);
        img->LineTo(0, H);
    }

    if (FFocusRect && FFocused) {
        img->Brush.Color = clSilver;
        // The margin is two pixels around the caption, and P moves the rectangle along with the
        // text.
        FRect = Rect(x0 + P - 2, y0 + P - 2, W / 2 + tw / 2 + P + 2, H / 2 + th / 2 + P + 2);
        img->DrawFocusRect(FRect);
    }
}

void TClassic::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (button == mbLeft) {
        FPressed = true;
        FHeld = true;
        // The flags are set first, so a repaint caused by gaining focus already shows the button
        // down.
        SetFocus();
        Repaint();
    }
    TCustomControl::MouseDown(button, shift, x, y);
}

void TClassic::MouseMove(TShiftState shift, int x, int y) {
    // X == W and Y == H still count as inside, one pixel beyond the button.
    const bool outside = x < 0 || x > Width() || y < 0 || y > Height();
    if (outside) {
        const bool was = FPressed;
        // FHeld stays set, which lets the button go down again if the pointer returns before
        // release.
        FPressed = false;
        if (was) Repaint();
    } else if (!FPressed && FHeld) {
        FPressed = true;
        Repaint();
    }
    TCustomControl::MouseMove(shift, x, y);
}

void TClassic::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    FPressed = false;
    FHeld = false;
    Repaint();
    TCustomControl::MouseUp(button, shift, x, y);
}

void TClassic::KeyDown(Word& key, TShiftState shift) {
    // Auto-repeated key-downs find the button already pressed.
    if (key == VK_SPACE && !FPressed) {
        FHeld = true;
        FPressed = true;
        Repaint();
    }
    TCustomControl::KeyDown(key, shift);
}

void TClassic::KeyUp(Word& key, TShiftState shift) {
    if (key == VK_SPACE) {
        FHeld = false;
        FPressed = false;
        Repaint();
        // The click comes on release, once the button is up again. The button must outlive the
        // handler, as the base KeyUp still runs on it.
        if (OnClick) OnClick(this);
    }
    TCustomControl::KeyUp(key, shift);
}

void TClassic::DoEnter() {
    FFocused = true;
    // DoExit takes this step back, so the two must stay paired: 1 becomes 2 on entry and 1 again
    // on exit.
    if (FAutoBorder) ++FBorder;
    Repaint();
    TCustomControl::DoEnter();
}

void TClassic::DoExit() {
    FFocused = false;
    // Losing focus abandons a press in progress without a click.
    FPressed = false;
    FHeld = false;
    if (FAutoBorder) --FBorder;
    Repaint();
    TCustomControl::DoExit();
}

namespace Classic {
void Register() {
    RegisterComponents("Custom components", {"TClassic"});
}
}  // namespace Classic
