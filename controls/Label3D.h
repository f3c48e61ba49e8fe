// A one-line caption drawn twice: a shadow in Color1 one pixel lower and to
// the right, and the face in Color2 on top, centred on the label's Color, with
// an optional 1-pixel raised or sunken edge.
#pragma once

#include <memory>

#include "vcl/Controls.h"

class TLabel3D : public vcl::TGraphicControl {
public:
    explicit TLabel3D(vcl::TComponent* AOwner);
    ~TLabel3D() override;

    vcl::TColor Color1() const { return FColor1; }
    vcl::TColor Color2() const { return FColor2; }
    bool Border() const { return FBorder; }
    bool BorderType() const { return FBorderType; }
    // Repaint only when the colour changes.
    void SetColor1(vcl::TColor value);
    void SetColor2(vcl::TColor value);
    // Repaint on every call.
    void SetBorder(bool value);
    void SetBorderType(bool value);  // true: raised, false: sunken

    void Dispatch(vcl::TMessage& msg) override;
    void Paint() override;

protected:
    void CMTextChanged(vcl::TMessage& msg);

    bool FBorder = false;
    bool FBorderType = false;
    std::unique_ptr<vcl::TBitmap> FImage;
    std::unique_ptr<vcl::TBitmap> FTextLayer;
    vcl::TColor FColor1 = vcl::clScrollBar;
    vcl::TColor FColor2 = vcl::clBlack;
    vcl::TRect FRect;
};

namespace Label3D {
// Puts TLabel3D on the designer's palette; the running program never calls it.
void Register();
}  // namespace Label3D
