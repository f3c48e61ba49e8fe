// Panels, bevels and images, and the classic 3-D drawing that every standard
// control shares (frames, edges, button faces, arrows), so the Windows 2000
// look is drawn in one place.
//
// UI thread only.
#pragma once

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

namespace vcl {

// Stores a property's new value; true when it differed (and the control has
// to be redrawn).
template <class T>
bool ChangeProperty(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

// Whether a message changes what a text control measures (its caption or font).
inline bool ChangesTextExtent(const TMessage& msg) {
    return msg.Msg == CM_TEXTCHANGED || msg.Msg == CM_FONTCHANGED || msg.Msg == CM_PARENTFONTCHANGED;
}

// ---------------------------------------------------------------------------
// Classic 3-D drawing

// Draws `width` nested 1-pixel frames along the inside of r, outermost first:
// the top and left lines in topColor, the right and bottom lines in
// bottomColor (the top-right and bottom-left corner pixels go to bottomColor,
// as the VCL draws them). Shrinks r by `width` on every side.
void Frame3D(TCanvas* c, TRect& r, TColor topColor, TColor bottomColor, int width);

enum TClassicEdge {
    ceSunkenThin,    // 1 pixel: shadow top-left, highlight bottom-right
    ceRaisedThin,    // 1 pixel: highlight top-left, shadow bottom-right
    ceSunkenField,   // 2 pixels, the edit/list/check box field
    ceRaisedButton,  // 2 pixels, a push button
};
// Draws the edge along the inside of r and shrinks r to what it encloses.
void DrawClassicEdge(TCanvas* c, TRect& r, TClassicEdge edge);

// A push button's face: raised edge and clBtnFace fill, or, pressed, the flat
// look of a pushed drop-down/spin button (a shadow frame). Returns the area
// for the button's content, moved one pixel down-right when pressed.
TRect DrawClassicButton(TCanvas* c, const TRect& r, bool pressed);

enum TArrowDirection { adUp, adDown };
// A small solid triangle centred in r: `rows` rows of 2*rows-1, ..., 3, 1
// pixels (pointing down) or the reverse (up). rows <= 0 picks the largest of
// at most four rows that fits r.
void DrawClassicArrow(TCanvas* c, const TRect& r, TArrowDirection dir, TColor color, int rows = 0);

// ---------------------------------------------------------------------------
// TPanel

enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

// A windowed container: outer bevel at the edge, BorderWidth pixels of Color,
// inner bevel, Color inside, and the caption (if any) centred.
class TPanel : public TCustomControl {
public:
    explicit TPanel(TComponent* AOwner);

    TPanelBevel BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TPanelBevel v);
    TPanelBevel BevelInner() const { return FBevelInner; }
    void SetBevelInner(TPanelBevel v);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int v);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int v);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);

    void Paint() override;

private:
    TPanelBevel FBevelOuter = bvRaised;
    TPanelBevel FBevelInner = bvNone;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
    TAlignment FAlignment = taCenter;
};

// ---------------------------------------------------------------------------
// TBevel

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

// A graphic control that draws only lines: its inside stays transparent, so
// whatever lies under it shows through.
class TBevel : public TGraphicControl {
public:
    explicit TBevel(TComponent* AOwner);

    TBevelShape Shape() const { return FShape; }
    void SetShape(TBevelShape v);
    TBevelStyle Style() const { return FStyle; }
    void SetStyle(TBevelStyle v);

    void Paint() override;

private:
    TBevelShape FShape = bsBox;
    TBevelStyle FStyle = bsLowered;
};

// ---------------------------------------------------------------------------
// TImage

// Shows its picture at (0, 0); what the picture does not cover stays
// transparent. Draw into Picture() and call PictureChanged(), or hand a whole
// bitmap to SetPicture().
class TImage : public TGraphicControl {
public:
    explicit TImage(TComponent* AOwner);

    TBitmap& Picture() { return FPicture; }
    void SetPicture(const TBitmap& b);  // copies the pixels and the Transparent flag
    void PictureChanged();               // applies AutoSize, invalidates

    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v);

    void Paint() override;

private:
    void AdjustSize();
    TBitmap FPicture;
    bool FAutoSize = false;
};

}  // namespace vcl
