// What the SDL display asks of Xlib directly, beside SDL: the window
// manager's hints (frame buttons, modal state, group, icon name), the
// desktop's scale from Xft.dpi, and the error handlers that keep a lost or
// refusing X server from ending the process. Sdl.cpp is the only user.
//
// Xlib's macros (None, KeyPress, Status, ...) would clash with names of the
// platform layer, so this header names Xlib's types without including it.
//
// UI thread only, except Lost(), which any thread may read.
#pragma once

#include <string>

struct _XDisplay;

namespace vcl {

class TForm;

namespace x11 {

using XDisplay = ::_XDisplay;  // Xlib's Display
using XWindow = unsigned long;  // Xlib's Window

// Which frame buttons and functions the form's window offers.
void SetFrameHints(XDisplay* d, XWindow w, const TForm* f);
// The text a task bar shows for the window.
void SetIconName(XDisplay* d, XWindow w, const std::string& name);
// Puts the window into the group that `leader` leads (itself included).
void SetGroup(XDisplay* d, XWindow w, XWindow leader);
// Marks a window about to be mapped as modal; needed before every showing.
void AddModalState(XDisplay* d, XWindow w);

// The desktop's whole-number scale: GDK_SCALE where set, else Xft.dpi from
// `resources` (the server's resource string, or null) against 96 dpi.
int DesktopScale(const char* resources);
// The server's resource database as xrdb left it.
std::string ResourceString(XDisplay* d);

// ---- losing the X server ----

// From the display's construction to its destruction: Xlib's I/O and
// protocol error handlers are ours.
void InstallErrorHandlers();
void RemoveErrorHandlers();
// SDL's connection, once a window shows which it is: its loss is noted,
// not ended on.
void WatchConnection(XDisplay* d);

// The server went away (noted once, with one line on standard error).
bool Lost();
void NoteLost();
// Whether the server has hung up, seen on the socket alone.
bool HungUp(XDisplay* d);

// Around an SDL call that may wait for an event from the server: a loss
// inside one ends the process (see the .cpp).
struct TWaitingCall {
    TWaitingCall();
    ~TWaitingCall();
    TWaitingCall(const TWaitingCall&) = delete;
    TWaitingCall& operator=(const TWaitingCall&) = delete;
};

}  // namespace x11
}  // namespace vcl
