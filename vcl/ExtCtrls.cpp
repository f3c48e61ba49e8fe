/*
 * Paints panels, bevel lines and pictures onto a control's canvas. The setters for looks store a
 * value through ChangeProperty and invalidate only when it differs; Paint then reads the fields
 * afresh. The panel threads one rectangle through its frames, each shrinking it, and fills what
 * remains. Bevel and image clear csOpaque because they can leave pixels uncovered, while the panel
 * sets it and so must cover its whole client area.
 */
#include "vcl/ExtCtrls.h"

#include <algorithm>
#include <cstring>

#include "vcl/Edges.h"

namespace vcl {

// ---------------------------------------------------------------------------
// TPanel

namespace {

// bvSpace lands in the default case: its frame is drawn in the face colour, so it cannot be seen
// but still takes up its width.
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
    // Clamped before the comparison, so passing 0 when the width is already 1 counts as no change.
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
    // With a 100x50 client area, bevel width 2, border 3 and both bevels on, r goes from
    // (2,2,98,48) to (5,5,95,45) to (7,7,93,43).
    Frame3D(c, r, Color(), Color(), FBorderWidth);
    if (FBevelInner != bvNone) {
        BevelColors(FBevelInner, Color(), top, bottom);
        Frame3D(c, r, top, bottom, FBevelWidth);
    }
    c->Brush.Color = Color();
    c->FillRect(r);
    // Leaves only after the fill, so a panel without a caption still covers its inside.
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

    switch (FShape) {
    case bsBox:
        BevelOutline(c, {0, 0, W - 1, H - 1}, c1, c2);
        break;
    case bsFrame:
        // The second outline overlaps the first, shifted up and left by one pixel; drawn last, c1
        // wins where they cross, at (W-2, 1) and (1, H-2).
        BevelOutline(c, {1, 1, W - 1, H - 1}, c2, c2);
        BevelOutline(c, {0, 0, W - 2, H - 2}, c1, c1);
        break;
    case bsTopLine:
        EtchedLine(c, {0, 0}, {W, 0}, c1, c2);
        break;
    case bsBottomLine:
        // EtchedLine puts its second line one pixel further down, so starting at H - 2 lands it on
        // the last row, H - 1.
        EtchedLine(c, {0, H - 2}, {W, H - 2}, c1, c2);
        break;
    case bsLeftLine:
        EtchedLine(c, {0, 0}, {0, H}, c1, c2);
        break;
    case bsRightLine:
        EtchedLine(c, {W - 2, 0}, {W - 2, H}, c1, c2);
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
    // Sizing comes first so that the destination holds as many pixels as the copy writes; an empty
    // bitmap skips the copy.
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
    // An empty picture keeps the current bounds rather than collapsing the control to nothing.
    if (FAutoSize && FPicture.Width() > 0 && FPicture.Height() > 0)
        SetBounds(Left(), Top(), FPicture.Width(), FPicture.Height());
}

void TImage::Paint() { Canvas()->Draw(0, 0, FPicture); }

}  // namespace vcl
