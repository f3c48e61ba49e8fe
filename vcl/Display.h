// The display back end interface: what shows forms on a screen and feeds
// input back. vcl/display/ holds the implementations.
#pragma once

#include "vcl/Graphics.h"

namespace vcl {

class TForm;

class IDisplay {
public:
    virtual ~IDisplay() = default;
    // A form became visible: create and show its window (title, fixed client
    // size, position, icon, border icons, modal owner above which it stays).
    virtual void FormShown(TForm* f) = 0;
    virtual void FormHidden(TForm* f) = 0;
    // The form is going away.
    virtual void FormDestroyed(TForm* f) = 0;
    // Caption, icon or cursor changed.
    virtual void FormChanged(TForm* f) = 0;
    // Shows the part `r` (client coordinates) of the form's surface. Called
    // once per loop turn per form with everything that changed.
    virtual void Present(TForm* f, const TRect& r) = 0;
    // Turns pending input into TForm::Input* calls. Returns true if any.
    virtual bool PumpInput() = 0;
    // Waits until input arrives, WakeMessageLoop() is called, or timeoutMs
    // passes (-1: no limit). Must not poll.
    virtual void Wait(int timeoutMs) = 0;
    // Mouse capture for the left button (so moves and the release outside the
    // window still arrive).
    virtual void SetCapture(TForm* f, bool on) { (void)f; (void)on; }
    // The connection to the screen is gone (the X server ended): every call
    // above does nothing from then on, and Wait returns at once.
    virtual bool Lost() const { return false; }
};

}  // namespace vcl
