// The SDL2 display back end: one real window per shown form.
//
// Each form's window shows the form's surface through SDL's software
// framebuffer (no OpenGL: it costs a Mesa/LLVM load, two threads and ~90 MB
// for pixels we draw in software anyway) and feeds the window's mouse, key,
// text, close and focus events back through the form's Input* calls.
//
// Waiting blocks in poll(2) on the X connection and the message loop's wake
// descriptor, so an idle program takes no CPU time.
//
// UI thread only. SDL is initialised by the constructor and shut down by the
// destructor; make one display object per program.
#pragma once

#include <cstdint>
#include <memory>

#include "vcl/Display.h"
#include "vcl/Types.h"

namespace vcl {

class TSdlDisplay : public IDisplay {
public:
    // Opens the display. Throws vcl::Exception when there is none (no DISPLAY,
    // X server gone) or SDL's video cannot start.
    TSdlDisplay();
    ~TSdlDisplay() override;
    TSdlDisplay(const TSdlDisplay&) = delete;
    TSdlDisplay& operator=(const TSdlDisplay&) = delete;

    void FormShown(TForm* f) override;
    void FormHidden(TForm* f) override;
    void FormDestroyed(TForm* f) override;
    void FormChanged(TForm* f) override;
    void Present(TForm* f, const TRect& r) override;
    bool PumpInput() override;
    void Wait(int timeoutMs) override;
    void SetCapture(TForm* f, bool on) override;
    // The X server went away. Xlib's I/O error handlers are ours while a
    // display object lives: they never end the process before the program
    // has closed what it holds (see SdlX11.cpp).
    bool Lost() const override;

    // How many window pixels a form's pixel is wide and high: the desktop's
    // whole-number scale (GDK_SCALE, else Xft.dpi / 96), read when the first
    // window is made; 1 until then. Mouse positions are mapped back.
    int Scale() const;

    // The X11 window that shows the form, or 0 when it has none (for tests
    // and tools that talk to the X server directly).
    unsigned long NativeWindow(const TForm* f) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace vcl
