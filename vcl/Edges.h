// The classic 3-D look, drawn in one place: frames, edges, button faces,
// bevel outlines and arrows. The panel, the bevel, the message box's push
// button and every standard control draw their edges through these, and so
// does any later control that wants the Windows 2000 look.
//
// UI thread only (they draw on a control's canvas).
#pragma once

#include "vcl/Graphics.h"

namespace vcl {

// Draws `width` nested 1-pixel frames along the inside of r, outermost first:
// the top and left lines in topColor, the right and bottom lines in
// bottomColor (the top-right and bottom-left corner pixels go to bottomColor,
// as the VCL draws them). Shrinks r by `width` on every side.
void Frame3D(TCanvas* c, TRect& r, TColor topColor, TColor bottomColor, int width);

enum TClassicEdge {
    ceSunkenThin,    // 1 pixel: shadow top-left, highlight bottom-right
    ceRaisedThin,    // 1 pixel: highlight top-left, shadow bottom-right
    ceSunkenField,   // 2 pixels, the edit/list/check box field
    ceRaisedButton,  // 2 pixels, a drop-down, spin or scroll button
    cePushButton,    // 2 pixels, a dialog's push button: highlight outside, light inside
};
// Draws the edge along the inside of r and shrinks r to what it encloses.
void DrawClassicEdge(TCanvas* c, TRect& r, TClassicEdge edge);

// A drop-down, spin or scroll button's face: raised edge and clBtnFace fill,
// or, pressed, the flat look of a pushed button (a shadow frame). Returns the
// area for the button's content, moved one pixel down-right when pressed.
TRect DrawClassicButton(TCanvas* c, const TRect& r, bool pressed);

// A dialog's push button: the clBtnFace face, a black outline when it is the
// default button (the one Enter presses), and inside that the push button's
// edge, or, pressed, a shadow frame. Returns the area inside the edge.
TRect DrawPushButton(TCanvas* c, const TRect& r, bool pressed, bool isDefault);

// The VCL's bevel outline: along the left and the top in one colour, then
// down the right and back along the bottom in the other, drawn as lines
// through the corners of r (the bottom-left corner pixel goes to topLeft).
void BevelOutline(TCanvas* c, const TRect& r, TColor topLeft, TColor bottomRight);

// An etched line: `first` from `from` to `to` (the end pixel left out), and
// beside it `second` one pixel below (a horizontal line) or to the right (a
// vertical one).
void EtchedLine(TCanvas* c, TPoint from, TPoint to, TColor first, TColor second);

enum TArrowDirection { adUp, adDown };
// A small solid triangle centred in r: `rows` rows of 2*rows-1, ..., 3, 1
// pixels (pointing down) or the reverse (up). rows <= 0 picks the largest of
// at most four rows that fits r.
void DrawClassicArrow(TCanvas* c, const TRect& r, TArrowDirection dir, TColor color, int rows = 0);

}  // namespace vcl
