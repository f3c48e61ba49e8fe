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
};

namespace GXLed {
// Puts TGXLed on the designer's palette; the running program never calls it.
void Register();
}  // namespace GXLed
