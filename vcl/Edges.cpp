/*
 * Draws classic bevelled frames, button faces, etched lines and arrows pixel by pixel on a canvas.
 * Frame3D is the base: it paints one-pixel rings and shrinks the caller's rectangle, so
 * DrawClassicEdge and the button routines can nest rings and hand back the area left for content.
 * Brush and pen colours are overwritten and not restored.
 */
#include "vcl/Edges.h"

#include <algorithm>

namespace vcl {

namespace {

void Fill(TCanvas* c, const TRect& r, TColor color) {
    c->Brush.Color = color;
    c->FillRect(r);
}

}  // namespace

void Frame3D(TCanvas* c, TRect& r, TColor topColor, TColor bottomColor, int width) {
    for (; width > 0 && !r.IsEmpty(); --width) {
        // The four strips never overlap; the top-right and bottom-left corners both take
        // bottomColor.
        Fill(c, {r.Left, r.Top, r.Right - 1, r.Top + 1}, topColor);
        Fill(c, {r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1}, topColor);
        Fill(c, {r.Right - 1, r.Top, r.Right, r.Bottom}, bottomColor);
        Fill(c, {r.Left, r.Bottom - 1, r.Right - 1, r.Bottom}, bottomColor);
        r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    }
}

void DrawClassicEdge(TCanvas* c, TRect& r, TClassicEdge edge) {
    // Each edge's rings, outermost first: top-left colour, bottom-right colour.
    struct TRing {
        TColor Top, Bottom;
    };
    // Rows are indexed by the TClassicEdge value, so their order must match the enum; clNone marks
    // an unused ring.
    static constexpr TRing kRings[][2] = {
        {{clBtnShadow, clBtnHighlight}, {clNone, clNone}},           // ceSunkenThin
        {{clBtnHighlight, clBtnShadow}, {clNone, clNone}},           // ceRaisedThin
        {{clBtnShadow, clBtnHighlight}, {cl3DDkShadow, cl3DLight}},  // ceSunkenField
        {{cl3DLight, cl3DDkShadow}, {clBtnHighlight, clBtnShadow}},  // ceRaisedButton
        {{clBtnHighlight, cl3DDkShadow}, {cl3DLight, clBtnShadow}},  // cePushButton
    };
    for (const TRing& ring : kRings[edge])
        if (ring.Top != clNone) Frame3D(c, r, ring.Top, ring.Bottom, 1);
}

TRect DrawClassicButton(TCanvas* c, const TRect& r, bool pressed) {
    TRect inner = r;
    if (pressed) {
        c->Brush.Color = clBtnShadow;
        c->FrameRect(r);
        inner = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
        Fill(c, inner, clBtnFace);
        // The raised content area moved one pixel right and down, at the same size: for 0,0,20,20
        // raised gives 2,2,18,18 and pressed 3,3,19,19.
        return {r.Left + 3, r.Top + 3, r.Right - 1, r.Bottom - 1};
    }
    DrawClassicEdge(c, inner, ceRaisedButton);
    Fill(c, inner, clBtnFace);
    return inner;
}

TRect DrawPushButton(TCanvas* c, const TRect& r, bool pressed, bool isDefault) {
    Fill(c, r, clBtnFace);
    TRect inner = r;
    if (isDefault) Frame3D(c, inner, clBlack, clBlack, 1);
    if (!pressed) {
        DrawClassicEdge(c, inner, cePushButton);
        return inner;
    }
    // One ring instead of two, so the pressed interior is a pixel larger on each side.
    Frame3D(c, inner, clBtnShadow, clBtnShadow, 1);
    return inner;
}

void BevelOutline(TCanvas* c, const TRect& r, TColor topLeft, TColor bottomRight) {
    c->Pen.Color = topLeft;
    c->MoveTo(r.Left, r.Bottom);
    c->LineTo(r.Left, r.Top);
    c->LineTo(r.Right, r.Top);
    // The pen carries on from the top-right corner, so only the colour changes here.
    c->Pen.Color = bottomRight;
    c->LineTo(r.Right, r.Bottom);
    c->LineTo(r.Left, r.Bottom);
}

void EtchedLine(TCanvas* c, TPoint from, TPoint to, TColor first, TColor second) {
    // Anything not exactly vertical gets its second line one pixel lower.
    const bool vertical = from.X == to.X;
    const int dx = vertical ? 1 : 0, dy = vertical ? 0 : 1;
    c->Pen.Color = first;
    c->MoveTo(from.X, from.Y);
    c->LineTo(to.X, to.Y);
    c->Pen.Color = second;
    c->MoveTo(from.X + dx, from.Y + dy);
    c->LineTo(to.X + dx, to.Y + dy);
}

void DrawClassicArrow(TCanvas* c, const TRect& r, TArrowDirection dir, TColor color, int rows) {
    // Capped so that the base, 2 * rows - 1, fits the width: 5 wide gives 3 rows. A positive count
    // from the caller is not capped.
    if (rows <= 0) rows = std::min({4, r.Height(), (r.Width() + 1) / 2});
    if (rows <= 0) return;
    const int w = 2 * rows - 1;
    const int x0 = r.Left + (r.Width() - w) / 2;
    const int y0 = r.Top + (r.Height() - rows) / 2;
    c->Brush.Color = color;
    for (int i = 0; i < rows; ++i) {
        // With 3 rows, adDown gives widths 5, 3, 1; any other direction gives 1, 3, 5.
        const int inset = dir == adDown ? i : rows - 1 - i;
        c->FillRect({x0 + inset, y0 + i, x0 + w - inset, y0 + i + 1});
    }
}

}  // namespace vcl
