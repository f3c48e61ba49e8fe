// The headless display: no screen at all. Forms keep drawing on their
// surfaces; tests read those, feed input through the helpers below and step
// the loop. Tests choose it with headless::Use(); a program that sets no
// display at all stops when it first shows a form.
#pragma once

#include <string>
#include <vector>

#include "vcl/Display.h"
#include "vcl/Forms.h"

namespace vcl {

class THeadlessDisplay : public IDisplay {
public:
    void FormShown(TForm* f) override;
    void FormHidden(TForm* f) override;
    void FormDestroyed(TForm* f) override;
    void FormChanged(TForm* f) override;
    void Present(TForm* f, const TRect& r) override;
    bool PumpInput() override { return false; }
    // Sleeps in poll(2) on the loop's wake descriptor.
    void Wait(int timeoutMs) override;
    void SetCapture(TForm* f, bool on) override;

    // What the loop asked of the display, for tests.
    struct TPresent {
        TForm* Form;
        TRect Rect;
    };
    std::vector<TPresent> Presents;
    std::vector<TForm*> Shown;  // forms currently shown, in order of showing
    TForm* Captured = nullptr;
};

// Test helpers: input at form client coordinates, loop stepping, pixels.
namespace headless {

// Puts a fresh headless display in place and returns it.
THeadlessDisplay& Use();
void Press(TForm* f, int x, int y, TMouseButton b = mbLeft, TShiftState s = 0, bool doubleClick = false);
void Move(TForm* f, int x, int y, TShiftState s = 0);
void Release(TForm* f, int x, int y, TMouseButton b = mbLeft, TShiftState s = 0);
void Click(TForm* f, int x, int y, TMouseButton b = mbLeft);
void Key(TForm* f, Word key, TShiftState s = 0);  // down and up
// Runs the loop until nothing is waiting and nothing is left to paint.
void StepUntilIdle();
TColor Pixel(TForm* f, int x, int y);

}  // namespace headless

}  // namespace vcl
