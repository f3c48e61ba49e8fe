// A custom-drawn push button: a silver face, a black outline, one or two bevel
// rings whose light edges take the button's Color, knocked-out corners and a
// centred caption that can carry an embossed light copy. It looks pressed
// while the left mouse button or the space bar holds it down, and shows the
// focus with a dotted rectangle and a thicker outline.
#pragma once

#include <memory>

#include "vcl/Controls.h"

class TClassic : public vcl::TCustomControl {
public:
    explicit TClassic(vcl::TComponent* AOwner);
    ~TClassic() override;

    void Dispatch(vcl::TMessage& msg) override;
    void Paint() override;
    void UpdateImage();

    int GetBevel() const;
    int GetBorder() const;
    bool GetCorners() const;
    bool GetFont3D() const;
    bool GetAutoBorder() const;
    bool GetCtlFrame() const;
    bool GetFocusRect() const;
    bool GetEnabled() const;

    // Values outside 0..2 are ignored; either way the button repaints.
    void SetBevel(int value);
    void SetBorder(int value);
    void SetCorners(bool value);
    void SetFont3D(bool value);
    // These two only take effect at the next paint or focus change.
    void SetAutoBorder(bool value);
    void SetFocusRect(bool value);
    // The frame is the parent's to draw: it shows when the parent next paints.
    void SetCtlFrame(bool value);
    void SetEnabled(bool value) override;

    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void KeyDown(vcl::Word& key, vcl::TShiftState shift) override;
    void KeyUp(vcl::Word& key, vcl::TShiftState shift) override;
    void DoEnter() override;
    void DoExit() override;

protected:
    void CMTextChanged(vcl::TMessage& msg);

    int FBevel = 2;
    int FBorder = 1;  // raised by one while focused with AutoBorder
    bool FCorners = true;
    bool FFont3D = false;
    bool FAutoBorder = true;
    bool FFocusRect = true;
    bool FCtlFrame = false;
    bool FIsEnabled = true;
    std::unique_ptr<vcl::TBitmap> FImage;
    // The caption face on white; white is its transparent colour.
    std::unique_ptr<vcl::TBitmap> FTextLayer;
    vcl::TRect FRect;
    bool FFocused = false;
    bool FHeld = false;     // left button or space bar went down here, not yet up
    bool FPressed = false;  // drawn pressed; also the caption's pixel offset
};

namespace Classic {
// Puts TClassic on the designer's palette; the running program never calls it.
void Register();
}  // namespace Classic
