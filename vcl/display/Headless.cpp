/*
 * Records the loop's requests to the display in public fields that tests can read, and shows
 * nothing. The helpers pass input straight to the form's Input methods, not through PumpInput. Use
 * comes before the first form is shown; StepUntilIdle then lets the loop do its pending work.
 */
#include "vcl/display/Headless.h"

#include <poll.h>

#include <algorithm>
#include <memory>

#include "vcl/Messages.h"

namespace vcl {

void THeadlessDisplay::FormShown(TForm* f) {
    if (std::find(Shown.begin(), Shown.end(), f) == Shown.end()) Shown.push_back(f);
}

void THeadlessDisplay::FormHidden(TForm* f) { std::erase(Shown, f); }

// Drops the pointers to f held here, so none is left dangling.
void THeadlessDisplay::FormDestroyed(TForm* f) {
    std::erase(Shown, f);
    std::erase_if(Presents, [f](const TPresent& p) { return p.Form == f; });
    if (Captured == f) Captured = nullptr;
}

void THeadlessDisplay::FormChanged(TForm* f) { (void)f; }

void THeadlessDisplay::Present(TForm* f, const TRect& r) {
    // Tests look at the last few; a long run must not grow without bound.
    if (Presents.size() >= 4096) Presents.erase(Presents.begin(), Presents.begin() + 2048);
    // At 4096 entries the oldest 2048 go first, leaving 2049 after this push, so an index kept
    // across calls may shift.
    Presents.push_back({f, r});
}

void THeadlessDisplay::Wait(int timeoutMs) {
    // With a negative descriptor poll gets zero entries and just sleeps out the timeout.
    pollfd p{MessageLoopWakeFd(), POLLIN, 0};
    poll(&p, p.fd >= 0 ? 1 : 0, timeoutMs);
}

void THeadlessDisplay::SetCapture(TForm* f, bool on) {
    if (on)
        Captured = f;
    else if (Captured == f)
        Captured = nullptr;
}

namespace headless {

THeadlessDisplay& Use() {
    auto d = std::make_unique<THeadlessDisplay>();
    // Taken before the move, which leaves d null.
    THeadlessDisplay& ref = *d;
    Application->SetDisplay(std::move(d));
    return ref;
}

void Press(TForm* f, int x, int y, TMouseButton b, TShiftState s, bool doubleClick) {
    f->InputMouseDown(b, s, x, y, doubleClick);
}

void Move(TForm* f, int x, int y, TShiftState s) { f->InputMouseMove(s, x, y); }

void Release(TForm* f, int x, int y, TMouseButton b, TShiftState s) { f->InputMouseUp(b, s, x, y); }

void Click(TForm* f, int x, int y, TMouseButton b) {
    Press(f, x, y, b);
    Release(f, x, y, b);
}

void Key(TForm* f, Word key, TShiftState s) {
    f->InputKeyDown(key, s);
    f->InputKeyUp(key, s);
}

void StepUntilIdle() { Application->ProcessMessages(); }

TColor Pixel(TForm* f, int x, int y) { return f->GetPixel(x, y); }

}  // namespace headless

}  // namespace vcl
