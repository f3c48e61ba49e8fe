// Panels, bevels and images (their edges are drawn by vcl/Edges.h), and the
// small helpers the standard controls share.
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
