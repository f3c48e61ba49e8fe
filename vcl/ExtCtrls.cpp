#include "vcl/ExtCtrls.h"

#include <algorithm>
#include <cstring>

namespace vcl {

// ---------------------------------------------------------------------------
// Classic 3-D drawing

namespace {

void Fill(TCanvas* c, const TRect& r, TColor color) {
    c->Brush.Color = color;
    c->FillRect(r);
}

}  // namespace

void Frame3D(TCanvas* c, TRect& r, TColor topColor, TColor bottomColor, int width) {
    for (; width > 0 && !r.IsEmpty(); --width) {
        Fill(c, {r.Left, r.Top, r.Right - 1, r.Top + 1}, topColor);
        Fill(c, {r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1}, topColor);
        Fill(c, {r.Right - 1, r.Top, r.Right, r.Bottom}, bottomColor);
        Fill(c, {r.Left, r.Bottom - 1, r.Right - 1, r.Bottom}, bottomColor);
        r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    }
}

void DrawClassicEdge(TCanvas* c, TRect& r, TClassicEdge edge) {
    switch (edge) {
    case ceSunkenThin:
        Frame3D(c, r, clBtnShadow, clBtnHighlight, 1);
        break;
    case ceRaisedThin:
        Frame3D(c, r, clBtnHighlight, clBtnShadow, 1);
        break;
    case ceSunkenField:
        Frame3D(c, r, clBtnShadow, clBtnHighlight, 1);
        Frame3D(c, r, cl3DDkShadow, cl3DLight, 1);
        break;
    case ceRaisedButton:
        Frame3D(c, r, cl3DLight, cl3DDkShadow, 1);
        Frame3D(c, r, clBtnHighlight, clBtnShadow, 1);
        break;
    }
}

TRect DrawClassicButton(TCanvas* c, const TRect& r, bool pressed) {
    TRect inner = r;
    if (pressed) {
        c->Brush.Color = clBtnShadow;
        c->FrameRect(r);
        inner = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
        Fill(c, inner, clBtnFace);
        return {r.Left + 3, r.Top + 3, r.Right - 1, r.Bottom - 1};
    }
    DrawClassicEdge(c, inner, ceRaisedButton);
    Fill(c, inner, clBtnFace);
    return inner;
}

void DrawClassicArrow(TCanvas* c, const TRect& r, TArrowDirection dir, TColor color, int rows) {
    if (rows <= 0) rows = std::min({4, r.Height(), (r.Width() + 1) / 2});
    if (rows <= 0) return;
    const int w = 2 * rows - 1;
    const int x0 = r.Left + (r.Width() - w) / 2;
    const int y0 = r.Top + (r.Height() - rows) / 2;
    c->Brush.Color = color;
    for (int i = 0; i < rows; ++i) {
        const int inset = dir == adDown ? i : rows - 1 - i;
        c->FillRect({x0 + inset, y0 + i, x0 + w - inset, y0 + i + 1});
    }
}

// ---------------------------------------------------------------------------
// TPanel

namespace {

void BevelColors(TPanelBevel bevel, TColor face, TColor& top, TColor& bottom) {
    switch (bevel) {
    case bvLowered: top = clBtnShadow; bottom = clBtnHighlight; break;
    case bvRaised: top = clBtnHighlight; bottom = clBtnShadow; break;
    default: top = bottom = face; break;
    }
}

}  // namespace

TPanel::TPanel(TComponent* AOwner) : TCustomControl(AOwner) {
    ControlStyle |= csAcceptsControls | csOpaque;
    SetColor(clBtnFace);
}

void TPanel::SetBevelOuter(TPanelBevel v) {
    if (ChangeProperty(FBevelOuter, v)) Invalidate();
}

void TPanel::SetBevelInner(TPanelBevel v) {
    if (ChangeProperty(FBevelInner, v)) Invalidate();
}

void TPanel::SetBevelWidth(int v) {
    if (ChangeProperty(FBevelWidth, std::max(v, 1))) Invalidate();
}

void TPanel::SetBorderWidth(int v) {
    if (ChangeProperty(FBorderWidth, std::max(v, 0))) Invalidate();
}

void TPanel::SetAlignment(TAlignment v) {
    if (ChangeProperty(FAlignment, v)) Invalidate();
}

void TPanel::Paint() {
    TCanvas* c = Canvas();
    TRect r = ClientRect();
    TColor top, bottom;
    if (FBevelOuter != bvNone) {
        BevelColors(FBevelOuter, Color(), top, bottom);
        Frame3D(c, r, top, bottom, FBevelWidth);
    }
    Frame3D(c, r, Color(), Color(), FBorderWidth);
    if (FBevelInner != bvNone) {
        BevelColors(FBevelInner, Color(), top, bottom);
        Frame3D(c, r, top, bottom, FBevelWidth);
    }
    c->Brush.Color = Color();
    c->FillRect(r);
    if (Caption().empty() || r.IsEmpty()) return;
    c->Font = Font();
    const int tw = c->TextWidth(Caption()), th = c->TextHeight(Caption());
    int x = r.Left + (r.Width() - tw) / 2;
    if (FAlignment == taLeftJustify) x = r.Left;
    if (FAlignment == taRightJustify) x = r.Right - tw;
    c->TextRect(r, x, r.Top + (r.Height() - th) / 2, Caption());
}

// ---------------------------------------------------------------------------
// TBevel

TBevel::TBevel(TComponent* AOwner) : TGraphicControl(AOwner) {
    ControlStyle &= ~csOpaque;
}

void TBevel::SetShape(TBevelShape v) {
    if (ChangeProperty(FShape, v)) Invalidate();
}

void TBevel::SetStyle(TBevelStyle v) {
    if (ChangeProperty(FStyle, v)) Invalidate();
}

void TBevel::Paint() {
    TCanvas* c = Canvas();
    const int W = Width(), H = Height();
    TColor c1 = clBtnShadow, c2 = clBtnHighlight;
    if (FStyle == bsRaised) std::swap(c1, c2);

    // The VCL's bevel outline: a polyline down the left and along the top in
    // one colour, and one down the right and back along the bottom in the other.
    auto bevelRect = [c](const TRect& r, TColor topLeft, TColor bottomRight) {
        c->Pen.Color = topLeft;
        c->MoveTo(r.Left, r.Bottom);
        c->LineTo(r.Left, r.Top);
        c->LineTo(r.Right, r.Top);
        c->Pen.Color = bottomRight;
        c->LineTo(r.Right, r.Bottom);
        c->LineTo(r.Left, r.Bottom);
    };
    auto line = [c](TColor color, int x1, int y1, int x2, int y2) {
        c->Pen.Color = color;
        c->MoveTo(x1, y1);
        c->LineTo(x2, y2);
    };

    switch (FShape) {
    case bsBox:
        bevelRect({0, 0, W - 1, H - 1}, c1, c2);
        break;
    case bsFrame:
        bevelRect({1, 1, W - 1, H - 1}, c2, c2);
        bevelRect({0, 0, W - 2, H - 2}, c1, c1);
        break;
    case bsTopLine:
        line(c1, 0, 0, W, 0);
        line(c2, 0, 1, W, 1);
        break;
    case bsBottomLine:
        line(c1, 0, H - 2, W, H - 2);
        line(c2, 0, H - 1, W, H - 1);
        break;
    case bsLeftLine:
        line(c1, 0, 0, 0, H);
        line(c2, 1, 0, 1, H);
        break;
    case bsRightLine:
        line(c1, W - 2, 0, W - 2, H);
        line(c2, W - 1, 0, W - 1, H);
        break;
    case bsSpacer:
        break;
    }
}

// ---------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
    ControlStyle &= ~csOpaque;
}

void TImage::SetPicture(const TBitmap& b) {
    FPicture.SetSize(b.Width(), b.Height());
    if (b.Width() > 0 && b.Height() > 0)
        std::memcpy(FPicture.Pixels(), b.Pixels(),
                    static_cast<std::size_t>(b.Width()) * static_cast<std::size_t>(b.Height()) * sizeof(std::uint32_t));
    FPicture.Transparent = b.Transparent;
    PictureChanged();
}

void TImage::PictureChanged() {
    AdjustSize();
    Invalidate();
}

void TImage::SetAutoSize(bool v) {
    if (ChangeProperty(FAutoSize, v)) AdjustSize();
}

void TImage::AdjustSize() {
    if (FAutoSize && FPicture.Width() > 0 && FPicture.Height() > 0)
        SetBounds(Left(), Top(), FPicture.Width(), FPicture.Height());
}

void TImage::Paint() { Canvas()->Draw(0, 0, FPicture); }

}  // namespace vcl
