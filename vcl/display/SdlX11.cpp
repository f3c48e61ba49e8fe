#include "vcl/display/SdlX11.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/Messages.h"

// Last: Xlib's macros would clash with names of the platform layer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vcl::x11 {

// Window-manager hints in the Motif form, which every common window manager
// reads: which frame buttons and functions the window offers.
void SetFrameHints(XDisplay* d, XWindow w, const TForm* f) {
    enum : unsigned long { kFunctions = 1, kDecorations = 2 };
    // No resize function or handles: the forms' sizes are fixed.
    enum : unsigned long { kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32 };
    enum : unsigned long { kDecorBorder = 2, kDecorTitle = 8, kDecorMenu = 16, kDecorMinimize = 32, kDecorMaximize = 64 };
    const bool menu = (f->BorderIcons & biSystemMenu) != 0;
    const bool dialog = f->BorderStyle == bsDialog;
    // As on the desktop this program comes from: the minimise and maximise
    // buttons come with the system menu, and a dialog frame has neither.
    const bool minimize = menu && !dialog && (f->BorderIcons & biMinimize);
    const bool maximize = menu && !dialog && (f->BorderIcons & biMaximize);
    unsigned long hints[5] = {kFunctions | kDecorations, kFuncMove, kDecorBorder | kDecorTitle, 0, 0};
    if (menu) {
        hints[1] |= kFuncClose;
        hints[2] |= kDecorMenu;
    }
    if (minimize) {
        hints[1] |= kFuncMinimize;
        hints[2] |= kDecorMinimize;
    }
    if (maximize) {
        hints[1] |= kFuncMaximize;
        hints[2] |= kDecorMaximize;
    }
    Atom a = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, w, a, a, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
}

// The text a task bar shows for the window (WM_ICON_NAME, and
// _NET_WM_ICON_NAME, which newer task bars read), in UTF-8.
void SetIconName(XDisplay* d, XWindow w, const std::string& name) {
    char* list[] = {const_cast<char*>(name.c_str())};
    XTextProperty prop;
    if (Xutf8TextListToTextProperty(d, list, 1, XUTF8StringStyle, &prop) == Success) {
        XSetWMIconName(d, w, &prop);
        XFree(prop.value);
    }
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_ICON_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
}

// SDL gives every window a group leader that is no window, and may leave a
// transient-for on the root: a window manager then groups our windows with
// nothing. The main window leads the group and is nobody's transient; the
// others join its group.
void SetGroup(XDisplay* d, XWindow w, XWindow leader) {
    if (XWMHints* h = XGetWMHints(d, w)) {
        h->flags |= WindowGroupHint;
        h->window_group = leader;
        XSetWMHints(d, w, h);
        XFree(h);
    } else {
        XWMHints fresh{};
        fresh.flags = WindowGroupHint;
        fresh.window_group = leader;
        XSetWMHints(d, w, &fresh);
    }
    if (w == leader) XDeleteProperty(d, w, XA_WM_TRANSIENT_FOR);
}

// Marks a window about to be mapped as modal. Before the map the window
// owns its _NET_WM_STATE; the window manager takes it over from the map on
// and drops it at the unmap, so this goes before every showing.
void AddModalState(XDisplay* d, XWindow w) {
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
    std::vector<Atom> atoms;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, state, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) == Success && data) {
        if (format == 32) {
            const auto* a = reinterpret_cast<const Atom*>(data);
            atoms.assign(a, a + n);
        }
        XFree(data);
    }
    if (std::find(atoms.begin(), atoms.end(), modal) != atoms.end()) return;
    atoms.push_back(modal);
    XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
}

// The desktop's whole-number scale: GDK_SCALE where set (GNOME, Xfce), else
// the X resource Xft.dpi against the 96 dpi the windows are laid out for,
// rounded down unless it is nearly the next whole number (144 dpi stays 1,
// 168 and 192 are 2). `resources`: the server's resource string, or null.
int DesktopScale(const char* resources) {
    constexpr int kMost = 8;
    if (const char* g = std::getenv("GDK_SCALE"); g && *g) {
        const int n = std::atoi(g);
        if (n >= 1) return std::min(n, kMost);
    }
    if (!resources) return 1;
    const std::string rm = resources;
    for (std::size_t at = 0; at < rm.size();) {
        std::size_t end = rm.find('\n', at);
        if (end == std::string::npos) end = rm.size();
        const std::string line = rm.substr(at, end - at);
        at = end + 1;
        constexpr const char* kKey = "Xft.dpi:";
        if (line.rfind(kKey, 0) != 0) continue;
        const double dpi = std::atof(line.c_str() + std::strlen(kKey));
        if (dpi > 0) return std::clamp(static_cast<int>(dpi / 96.0 + 0.25), 1, kMost);
    }
    return 1;
}

// The server's resource database as xrdb left it: the root window's
// RESOURCE_MANAGER.
std::string ResourceString(XDisplay* d) {
    std::string out;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING, &type, &format,
                           &n, &after, &data) == Success && data) {
        if (format == 8) out.assign(reinterpret_cast<const char*>(data), n);
        XFree(data);
    }
    return out;
}

namespace {

// ---- losing the X server ----
//
// When the X server goes (the session ends or crashes) Xlib calls its I/O
// error handlers from whatever call met the broken connection; left to
// itself it ends the process there, with the MIDI ports open and notes
// sounding. Ours return instead, and from then on the connection is dead
// to Xlib: most calls on it return at once, but those that wait for an
// event from the server (SDL waits so to show, hide and destroy a window)
// would wait for ever, spinning. So the loss is noted, no SDL call is made
// after it, and the loop closes the program in order. Only when the loss
// strikes inside such a waiting call, where returning would spin, are the
// ports closed from the handler itself and the process ended there.
std::atomic<bool> gLost{false};
::Display* gWatched = nullptr;  // SDL's connection, once its exit handler is ours
int gWaitingCalls = 0;          // inside an SDL call that may wait on the server

[[noreturn]] void EndWithoutDisplay() {
    // The forms' OnDestroy handlers close the ports (note offs out, clients
    // closed); everything else is left to the system.
    const std::vector<TForm*> forms = Application->Forms();
    for (std::size_t i = forms.size(); i-- > 0;) forms[i]->DoDestroy();
    std::fflush(stderr);
    _exit(1);
}

int OnIOError(::Display* d) {
    NoteLost();
    // Another connection keeps Xlib's own exit handler, which would end the
    // process with the ports open as soon as this returns.
    if (d != gWatched || gWaitingCalls > 0) EndWithoutDisplay();
    return 0;
}

// Returning leaves the connection marked dead to Xlib, and the process running.
void OnIOErrorExit(::Display*, void*) {}

XErrorHandler gEarlierErrorHandler = nullptr;

// A refused request is no reason to end: Xlib's default handler would exit
// with notes sounding and the ports open. The usual cause is a race with
// another client, above all the window manager, whose frame around our
// window SDL asks about while the manager is replacing it; that one is not
// worth a line.
int OnXError(::Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow) return 0;
    static int told = 0;
    if (told < 5) {
        ++told;
        char text[120] = "";
        XGetErrorText(d, e->error_code, text, sizeof text);
        std::fprintf(stderr, "MIDI Kembra: the display refused a request (%s; request %d); going on\n", text,
                     e->request_code);
    }
    return 0;
}

}  // namespace

void NoteLost() {
    if (gLost.exchange(true)) return;
    std::fprintf(stderr, "MIDI Kembra: the connection to the display was lost; closing\n");
    WakeMessageLoop();
}

bool Lost() { return gLost; }

void InstallErrorHandlers() {
    gLost = false;
    gWatched = nullptr;
    XSetIOErrorHandler(OnIOError);
    gEarlierErrorHandler = XSetErrorHandler(OnXError);
}

void RemoveErrorHandlers() {
    XSetIOErrorHandler(nullptr);
    XSetErrorHandler(gEarlierErrorHandler);
    gWatched = nullptr;
}

void WatchConnection(XDisplay* d) {
    if (gWatched == d) return;
    XSetIOErrorExitHandler(d, OnIOErrorExit, nullptr);
    gWatched = d;
}

// Whether the server has hung up, seen on the socket itself: nothing of
// Xlib's is called, so a dead connection is found before a call waits on it.
bool HungUp(XDisplay* d) {
    if (!d) return false;
    pollfd p{ConnectionNumber(d), POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL));
}

TWaitingCall::TWaitingCall() { ++gWaitingCalls; }
TWaitingCall::~TWaitingCall() { --gWaitingCalls; }

}  // namespace vcl::x11
