// A two-state indicator lamp: a red face (bright when on, dark when off) set
// into a sunken edge with a black rim. It takes no input and raises no events.
#pragma once

#include <memory>

#include "vcl/Controls.h"

class TGXLed : public vcl::TGraphicControl {
public:
    explicit TGXLed(vcl::TComponent* AOwner);
    ~TGXLed() override;

    bool GetStatus() const;
    // Repaints on every call, even when the state does not change, so a caller
    // can use it to refresh the lamp.
    void SetStatus(bool value);

    void Paint() override;

protected:
    std::unique_ptr<vcl::TBitmap> FImage;
    vcl::TRect FRect;
    bool FStatus = false;

private:
    // The picture depends on the size and the state alone. A lamp that
    // follows a pedal changes state with every message, so the picture of
    // the other state is kept too, and each is drawn once per size.
    std::unique_ptr<vcl::TBitmap> FOther;
    int FImageState = -1;  // the state FImage shows, -1: none yet
    int FOtherState = -1;
    void DrawFace(vcl::TBitmap& image, bool status, int W, int H);
};

namespace GXLed {
// Puts TGXLed on the designer's palette; the running program never calls it.
void Register();
}  // namespace GXLed
