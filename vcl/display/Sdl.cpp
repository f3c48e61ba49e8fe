#include "vcl/display/Sdl.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/Messages.h"

// SDL's system-window header brings in Xlib, whose macros (None, KeyPress,
// Status, ...) would clash with names of the platform layer: it comes last.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace vcl {

namespace {

// A form's window. The form points at it through DisplayData.
struct TSdlWindow {
    TForm* Form = nullptr;
    SDL_Window* Window = nullptr;
    Uint32 Id = 0;
    ::Window XWindow = 0;
    bool Shown = false;
    // The outer position last asked for or reported, to tell a move by the
    // program from one by the user.
    int Left = 0, Top = 0;
    std::vector<std::uint32_t> IconPixels;  // as last handed to the window manager
    std::string IconName;                    // likewise
    // The window's pixels are not known to match the surface (just mapped, or
    // the form painted while hidden): the next present shows everything.
    bool NeedFull = true;
};

TSdlWindow* WindowOf(const TForm* f) { return f ? static_cast<TSdlWindow*>(f->DisplayData) : nullptr; }

TShiftState ModsToShift(unsigned mods) {
    TShiftState s = 0;
    if (mods & KMOD_SHIFT) s |= ssShift;
    if (mods & KMOD_CTRL) s |= ssCtrl;
    if (mods & KMOD_ALT) s |= ssAlt;
    return s;
}

TShiftState ButtonsToShift(Uint32 mask) {
    TShiftState s = 0;
    if (mask & SDL_BUTTON_LMASK) s |= ssLeft;
    if (mask & SDL_BUTTON_RMASK) s |= ssRight;
    if (mask & SDL_BUTTON_MMASK) s |= ssMiddle;
    return s;
}

bool ToMouseButton(Uint8 b, TMouseButton& out) {
    switch (b) {
        case SDL_BUTTON_LEFT: out = mbLeft; return true;
        case SDL_BUTTON_RIGHT: out = mbRight; return true;
        case SDL_BUTTON_MIDDLE: out = mbMiddle; return true;
        default: return false;
    }
}

// SDL key codes follow the keyboard layout, as virtual keys do, so a letter
// key maps to the upper-case letter it types. 0: a key the platform has no
// virtual key for.
Word KeyToVirtualKey(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<Word>('A' + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<Word>('0' + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<Word>(0x70 + (k - SDLK_F1));
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return static_cast<Word>(0x61 + (k - SDLK_KP_1));
    switch (k) {
        case SDLK_BACKSPACE: return VK_BACK;
        case SDLK_TAB: return VK_TAB;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return VK_RETURN;
        case SDLK_ESCAPE: return VK_ESCAPE;
        case SDLK_SPACE: return VK_SPACE;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_END: return VK_END;
        case SDLK_HOME: return VK_HOME;
        case SDLK_LEFT: return VK_LEFT;
        case SDLK_UP: return VK_UP;
        case SDLK_RIGHT: return VK_RIGHT;
        case SDLK_DOWN: return VK_DOWN;
        case SDLK_INSERT: return 0x2D;
        case SDLK_DELETE: return VK_DELETE;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return VK_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL: return 0x11;
        case SDLK_LALT:
        case SDLK_RALT: return 0x12;
        case SDLK_PAUSE: return 0x13;
        case SDLK_CAPSLOCK: return 0x14;
        case SDLK_APPLICATION: return 0x5D;
        case SDLK_KP_0: return 0x60;
        case SDLK_KP_MULTIPLY: return 0x6A;
        case SDLK_KP_PLUS: return 0x6B;
        case SDLK_KP_MINUS: return 0x6D;
        case SDLK_KP_PERIOD: return 0x6E;
        case SDLK_KP_DIVIDE: return 0x6F;
        case SDLK_NUMLOCKCLEAR: return 0x90;
        case SDLK_SCROLLLOCK: return 0x91;
        case SDLK_SEMICOLON: return 0xBA;
        case SDLK_EQUALS: return 0xBB;
        case SDLK_COMMA: return 0xBC;
        case SDLK_MINUS: return 0xBD;
        case SDLK_PERIOD: return 0xBE;
        case SDLK_SLASH: return 0xBF;
        case SDLK_BACKQUOTE: return 0xC0;
        case SDLK_LEFTBRACKET: return 0xDB;
        case SDLK_BACKSLASH: return 0xDC;
        case SDLK_RIGHTBRACKET: return 0xDD;
        case SDLK_QUOTE: return 0xDE;
        default: return 0;
    }
}

// The keys whose press also types a control character (SDL's text input
// leaves them out; the controls expect them as characters too).
char32_t ControlCharOf(Word vk) {
    switch (vk) {
        case VK_BACK: return 8;
        case VK_RETURN: return 13;
        case VK_ESCAPE: return 27;
        default: return 0;
    }
}

// Decodes UTF-8; a malformed sequence yields U+FFFD for its first byte.
std::vector<char32_t> DecodeUtf8(const char* s) {
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned char c = *p;
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = n >= 0;
        for (int i = 1; ok && i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        out.push_back(cp);
        p += n + 1;
    }
    return out;
}

// Window-manager hints in the Motif form, which every common window manager
// reads: which frame buttons and functions the window offers.
void SetFrameHints(::Display* d, ::Window w, const TForm* f) {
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
void SetIconName(::Display* d, ::Window w, const std::string& name) {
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
void SetGroup(::Display* d, ::Window w, ::Window leader) {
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
void AddModalState(::Display* d, ::Window w) {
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
std::string ResourceString(::Display* d) {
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

// Window pixels back to the form's: the whole block a pixel belongs to,
// also left of or above the window.
int Unscale(int v, int scale) { return v >= 0 ? v / scale : -((-v + scale - 1) / scale); }

// Where the client area lies within the window manager's frame (0, 0 with
// no window manager).
TPoint FrameOffset(SDL_Window* w) {
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(w, &top, &left, nullptr, nullptr) != 0) return {};
    return {left, top};
}

// Sets the window icon when the picture differs from the one set last (a
// form tells of every cursor change too).
void SetIcon(TSdlWindow* sw, TBitmap& icon) {
    const int w = icon.Width(), h = icon.Height();
    if (w <= 0 || h <= 0) return;
    std::vector<std::uint32_t> pixels(icon.Pixels(), icon.Pixels() + w * h);
    pixels.push_back(static_cast<std::uint32_t>(w));
    pixels.push_back(icon.Transparent ? 1u : 0u);
    if (pixels == sw->IconPixels) return;
    sw->IconPixels = std::move(pixels);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    const std::uint32_t* src = icon.Pixels();
    const std::uint32_t key = src[(h - 1) * w] & 0xFFFFFF;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = src[y * w + x] & 0xFFFFFF;
            row[x] = (icon.Transparent && p == key) ? p : (0xFF000000u | p);
        }
    }
    SDL_SetWindowIcon(sw->Window, s);
    SDL_FreeSurface(s);
}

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

void NoteLost() {
    if (gLost.exchange(true)) return;
    std::fprintf(stderr, "MIDI Kembra: the connection to the display was lost; closing\n");
    WakeMessageLoop();
}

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

// Whether the server has hung up, seen on the socket itself: nothing of
// Xlib's is called, so a dead connection is found before a call waits on it.
bool HungUp(::Display* d) {
    if (!d) return false;
    pollfd p{ConnectionNumber(d), POLLIN | POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL));
}

// Around an SDL call that may wait for an event from the server.
struct TWaitingCall {
    TWaitingCall() { ++gWaitingCalls; }
    ~TWaitingCall() { --gWaitingCalls; }
    TWaitingCall(const TWaitingCall&) = delete;
    TWaitingCall& operator=(const TWaitingCall&) = delete;
};

}  // namespace

struct TSdlDisplay::TImpl {
    std::vector<TSdlWindow*> Windows;
    ::Display* XDisplay = nullptr;  // SDL's connection, once a window exists
    bool NotX11 = false;            // SDL runs on another video driver
    // Loaded from the cursor theme when first wanted: reading the theme's
    // files at start would only hold up the first frame.
    SDL_Cursor* Arrow = nullptr;
    SDL_Cursor* Hand = nullptr;
    bool CursorsLoaded = false;
    SDL_Cursor* ShownCursor = nullptr;
    Uint32 Buttons = 0;             // mouse buttons held, as the events told
    // Each pixel of a form is a Scale x Scale block of its window; known once
    // the first window has reached the X server.
    int Scale = 1;
    bool ScaleKnown = false;
    std::vector<std::uint32_t> Row;  // one scaled row, for a framebuffer of another format
    TForm* CaptureForm = nullptr;

    TSdlWindow* FindById(Uint32 id) const {
        for (TSdlWindow* w : Windows)
            if (w->Id == id) return w;
        return nullptr;
    }
    TForm* FormById(Uint32 id) const {
        TSdlWindow* w = FindById(id);
        return w ? w->Form : nullptr;
    }

    // False once the server is gone; looks at the socket first.
    bool Alive() {
        if (!gLost && HungUp(XDisplay)) NoteLost();
        return !gLost;
    }

    TSdlWindow* Create(TForm* f);
    void ShowAll(TSdlWindow* w);
    void PresentRect(TSdlWindow* w, const TRect& r);
    void UpdateCursor(Uint32 windowId);
    void ReleaseCapture(TForm* f);
    void HandleWindowEvent(const SDL_WindowEvent& e);
    bool Handle(const SDL_Event& e);
};

TSdlWindow* TSdlDisplay::TImpl::Create(TForm* f) {
    const int cw = std::max(1, f->Surface().Width() > 0 ? f->Surface().Width() : f->ClientWidth());
    const int ch = std::max(1, f->Surface().Height() > 0 ? f->Surface().Height() : f->ClientHeight());
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (f->BorderStyle == bsNone) flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* win = nullptr;
    SDL_SysWMinfo info;
    bool x11 = false;
    for (;;) {
        const int k = Scale;
        // The window type is read at map time; SDL sets it from this hint when
        // it creates the window, which it does hidden, so the hint can be
        // dropped at once.
        SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, f->BorderStyle == bsDialog ? "_NET_WM_WINDOW_TYPE_DIALOG" : "");
        // Left/Top is the outer corner. SDL asks for that position with the
        // default north-west gravity, so a window manager puts its frame's
        // corner there; with no window manager there is no frame and the
        // client area itself lands at Left/Top.
        win = SDL_CreateWindow(f->Caption().c_str(), f->Left() * k, f->Top() * k, cw * k, ch * k, flags);
        SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "");
        if (!win) {
            std::fprintf(stderr, "cannot create a window for \"%s\": %s\n", f->Caption().c_str(), SDL_GetError());
            return nullptr;
        }
        SDL_VERSION(&info.version);
        x11 = SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_X11;
        if (x11) XDisplay = info.info.x11.display;
        if (ScaleKnown) break;
        // The first window is the first word with the X server, whose
        // resources give the scale. At another scale the window is made
        // again rather than resized and moved, which SDL waits on.
        ScaleKnown = true;
        Scale = DesktopScale(XDisplay ? ResourceString(XDisplay).c_str() : nullptr);
        if (Scale == 1) break;
        SDL_DestroyWindow(win);
    }
    auto* w = new TSdlWindow;
    w->Form = f;
    w->Window = win;
    w->Id = SDL_GetWindowID(win);
    if (x11) {
        if (gWatched != XDisplay) {
            XSetIOErrorExitHandler(XDisplay, OnIOErrorExit, nullptr);
            gWatched = XDisplay;
        }
        w->XWindow = info.info.x11.window;
        if (f->BorderStyle != bsNone) SetFrameHints(XDisplay, w->XWindow, f);
        TForm* main = Application ? Application->MainForm() : nullptr;
        TSdlWindow* mw = main == f ? w : WindowOf(main);
        if (mw && mw->XWindow) SetGroup(XDisplay, w->XWindow, mw->XWindow);
    } else {
        NotX11 = true;
    }
    w->Left = f->Left();
    w->Top = f->Top();
    SetIcon(w, f->Icon);
    Windows.push_back(w);
    f->DisplayData = w;
    return w;
}

void TSdlDisplay::TImpl::PresentRect(TSdlWindow* w, const TRect& r) {
    TBitmap& s = w->Form->Surface();
    if (s.Width() <= 0 || s.Height() <= 0) return;
    const int k = Scale;
    TRect want = r;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w->Window, &ww, &wh);
    if (ww != s.Width() * k || wh != s.Height() * k) {
        SDL_SetWindowSize(w->Window, s.Width() * k, s.Height() * k);
        want = {0, 0, s.Width(), s.Height()};
    }
    if (w->NeedFull) want = {0, 0, s.Width(), s.Height()};
    // The window surface is SDL's; it is remade after a resize, so it is
    // fetched for every present (cheap while it stays valid).
    SDL_Surface* dst = SDL_GetWindowSurface(w->Window);
    if (!dst) return;
    const TRect clip = want.Intersect({0, 0, std::min(s.Width(), dst->w / k), std::min(s.Height(), dst->h / k)});
    if (clip.IsEmpty()) return;
    if (SDL_MUSTLOCK(dst) && SDL_LockSurface(dst) != 0) return;
    const std::uint32_t* src = s.Pixels() + clip.Top * s.Width() + clip.Left;
    const int bpp = dst->format->BytesPerPixel;
    Uint8* to = static_cast<Uint8*>(dst->pixels) + clip.Top * k * dst->pitch + clip.Left * k * bpp;
    int rc = 0;
    if (k == 1) {
        // Same format (the usual XRGB8888 framebuffer): SDL copies rows as they are.
        rc = SDL_ConvertPixels(clip.Width(), clip.Height(), SDL_PIXELFORMAT_RGB888, src, s.Width() * 4,
                               dst->format->format, to, dst->pitch);
    } else {
        // Every pixel a k x k block: one row widened, then copied k times.
        const bool direct = dst->format->format == SDL_PIXELFORMAT_RGB888 || dst->format->format == SDL_PIXELFORMAT_ARGB8888;
        const int wide = clip.Width() * k;
        Row.resize(static_cast<std::size_t>(wide));
        for (int y = 0; y < clip.Height() && rc == 0; ++y) {
            const std::uint32_t* in = src + y * s.Width();
            Uint8* first = to + y * k * dst->pitch;
            auto* out = direct ? reinterpret_cast<std::uint32_t*>(first) : Row.data();
            for (int x = 0; x < clip.Width(); ++x) std::fill_n(out + x * k, k, in[x] | 0xFF000000u);
            if (!direct)
                rc = SDL_ConvertPixels(wide, 1, SDL_PIXELFORMAT_ARGB8888, Row.data(), wide * 4, dst->format->format,
                                       first, dst->pitch);
            for (int j = 1; j < k; ++j) std::memcpy(first + j * dst->pitch, first, static_cast<std::size_t>(wide * bpp));
        }
    }
    if (SDL_MUSTLOCK(dst)) SDL_UnlockSurface(dst);
    if (rc != 0) return;
    const SDL_Rect rect{clip.Left * k, clip.Top * k, clip.Width() * k, clip.Height() * k};
    if (SDL_UpdateWindowSurfaceRects(w->Window, &rect, 1) == 0) w->NeedFull = false;
}

void TSdlDisplay::TImpl::ShowAll(TSdlWindow* w) {
    w->NeedFull = true;
    // Until the loop has painted it, the surface holds nothing worth showing;
    // the present after that paint shows everything.
    if (!w->Form->HasDirty()) PresentRect(w, {0, 0, w->Form->Surface().Width(), w->Form->Surface().Height()});
}

void TSdlDisplay::TImpl::UpdateCursor(Uint32 windowId) {
    TForm* f = FormById(windowId);
    if (!f) return;
    if (!CursorsLoaded) {
        CursorsLoaded = true;
        Arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        Hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    }
    SDL_Cursor* want = f->CurrentCursor() == crHandPoint ? Hand : Arrow;
    if (want && want != ShownCursor) {
        SDL_SetCursor(want);
        ShownCursor = want;
    }
}

void TSdlDisplay::TImpl::ReleaseCapture(TForm* f) {
    if (CaptureForm != f) return;
    SDL_CaptureMouse(SDL_FALSE);
    CaptureForm = nullptr;
}

void TSdlDisplay::TImpl::HandleWindowEvent(const SDL_WindowEvent& e) {
    TSdlWindow* w = FindById(e.windowID);
    if (!w) return;
    switch (e.event) {
        case SDL_WINDOWEVENT_CLOSE:
            w->Form->InputCloseRequest();
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
        // Unmapped or iconified by the window manager: a button held on it
        // would never be seen to come up.
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
            w->Form->InputFocusLost();
            break;
        case SDL_WINDOWEVENT_MOVED: {
            // SDL reports where the client area went; the form keeps the
            // outer corner.
            const TPoint frame = FrameOffset(w->Window);
            w->Left = Unscale(e.data1 - frame.X, Scale);
            w->Top = Unscale(e.data2 - frame.Y, Scale);
            w->Form->InputMoved(w->Left, w->Top);
            break;
        }
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (w->Shown) ShowAll(w);
            break;
        default:
            break;
    }
}

// Handles one event; true when it was input for a form. The form may be gone
// after any Input* call (a click can close and free it), so nothing of it is
// touched afterwards but through its window id.
bool TSdlDisplay::TImpl::Handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            TMouseButton b;
            if (!ToMouseButton(e.button.button, b)) return false;
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            // Tracked from the events rather than read from SDL, which already
            // knows about presses still waiting in the queue.
            if (down) Buttons |= SDL_BUTTON(e.button.button);
            else Buttons &= ~SDL_BUTTON(e.button.button);
            TForm* f = FormById(e.button.windowID);
            if (!f) return false;
            const TShiftState s = ModsToShift(SDL_GetModState()) | ButtonsToShift(Buttons);
            if (down) {
                // Every second press of a run is a double click; the third
                // starts over, as with the desktop this program comes from.
                f->InputMouseDown(b, s, Unscale(e.button.x, Scale), Unscale(e.button.y, Scale),
                                  e.button.clicks >= 2 && e.button.clicks % 2 == 0);
            } else {
                f->InputMouseUp(b, s, Unscale(e.button.x, Scale), Unscale(e.button.y, Scale));
            }
            UpdateCursor(e.button.windowID);
            return true;
        }
        case SDL_MOUSEMOTION: {
            TForm* f = FormById(e.motion.windowID);
            if (!f) return false;
            f->InputMouseMove(ModsToShift(SDL_GetModState()) | ButtonsToShift(e.motion.state), Unscale(e.motion.x, Scale),
                              Unscale(e.motion.y, Scale));
            UpdateCursor(e.motion.windowID);
            return true;
        }
        case SDL_MOUSEWHEEL: {
            TForm* f = FormById(e.wheel.windowID);
            if (!f || e.wheel.y == 0) return false;
            const int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            const TShiftState s = ModsToShift(SDL_GetModState()) | ButtonsToShift(Buttons);
            f->InputMouseWheel(s, notches * WHEEL_DELTA, Unscale(e.wheel.mouseX, Scale), Unscale(e.wheel.mouseY, Scale));
            return true;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            TForm* f = FormById(e.key.windowID);
            const Word vk = KeyToVirtualKey(e.key.keysym.sym);
            if (!f || !vk) return false;
            const TShiftState s = ModsToShift(e.key.keysym.mod) | ButtonsToShift(Buttons);
            if (e.type == SDL_KEYUP) {
                f->InputKeyUp(vk, s);
                return true;
            }
            f->InputKeyDown(vk, s, e.key.repeat != 0);
            if (char32_t c = ControlCharOf(vk)) {
                if (TForm* again = FormById(e.key.windowID)) again->InputChar(c);
            }
            return true;
        }
        case SDL_TEXTINPUT: {
            bool any = false;
            for (char32_t c : DecodeUtf8(e.text.text)) {
                TForm* f = FormById(e.text.windowID);
                if (!f) break;
                f->InputChar(c);
                any = true;
            }
            return any;
        }
        case SDL_WINDOWEVENT:
            HandleWindowEvent(e.window);
            return e.window.event == SDL_WINDOWEVENT_CLOSE || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST ||
                   e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED;
        default:
            // SDL_QUIT included: with per-window close events and no signal
            // handlers of SDL's, nothing of ours raises it.
            return false;
    }
}

TSdlDisplay::TSdlDisplay() : FImpl(std::make_unique<TImpl>()) {
    // Software framebuffer: see the header.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Waiting needs the X connection; an SDL_VIDEODRIVER in the environment
    // still wins over this.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Each window's close button closes that form only; SIGINT and SIGTERM
    // keep their ordinary meaning instead of becoming an SDL_QUIT.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A desktop tool, not a game: the screen saver may run, the compositor
    // stays, and a click on an inactive window is a click.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The double-click box of the desktop this program comes from (4 x 4 px).
    SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "2");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::string why = SDL_GetError();
        throw Exception("Cannot open the display" + (why.empty() ? std::string() : ": " + why));
    }
    gLost = false;
    gWatched = nullptr;
    XSetIOErrorHandler(OnIOError);
    gEarlierErrorHandler = XSetErrorHandler(OnXError);
    FImpl->ShownCursor = SDL_GetCursor();
    SDL_StartTextInput();
}

TSdlDisplay::~TSdlDisplay() {
    const bool alive = FImpl->Alive();
    for (TSdlWindow* w : FImpl->Windows) {
        if (w->Form) w->Form->DisplayData = nullptr;
        if (alive) {
            TWaitingCall waiting;
            SDL_DestroyWindow(w->Window);
        }
        delete w;
    }
    FImpl->Windows.clear();
    // SDL's teardown talks to the server: with it gone the process is on
    // its way out, and the system takes back what SDL holds.
    if (!alive) return;
    if (FImpl->Arrow) SDL_FreeCursor(FImpl->Arrow);
    if (FImpl->Hand) SDL_FreeCursor(FImpl->Hand);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    XSetIOErrorHandler(nullptr);
    XSetErrorHandler(gEarlierErrorHandler);
    gWatched = nullptr;
}

void TSdlDisplay::FormShown(TForm* f) {
    if (!FImpl->Alive()) return;
    TSdlWindow* w = WindowOf(f);
    if (!w) {
        w = FImpl->Create(f);
        if (!w) return;
    } else {
        FormChanged(f);
    }
    // A dialog stays above the main form (and leaves the task bar to it).
    TForm* owner = Application ? Application->MainForm() : nullptr;
    if (owner && owner != f && (f->Modal() || f->BorderStyle == bsDialog)) {
        if (TSdlWindow* ow = WindowOf(owner)) SDL_SetWindowModalFor(w->Window, ow->Window);
    }
    TImpl& d = *FImpl;
    if (d.XDisplay && w->XWindow) {
        if (owner == f && w->IconName != Application->Title) {
            w->IconName = Application->Title;
            SetIconName(d.XDisplay, w->XWindow, w->IconName);
        }
        if (f->Modal()) AddModalState(d.XDisplay, w->XWindow);
    }
    {
        TWaitingCall waiting;
        SDL_ShowWindow(w->Window);
    }
    w->Shown = true;
    FImpl->ShowAll(w);
}

void TSdlDisplay::FormHidden(TForm* f) {
    TSdlWindow* w = WindowOf(f);
    if (!w || !FImpl->Alive()) return;
    FImpl->ReleaseCapture(f);
    // The window is kept, so that the next showing finds it where it was.
    {
        TWaitingCall waiting;
        SDL_HideWindow(w->Window);
    }
    w->Shown = false;
}

void TSdlDisplay::FormDestroyed(TForm* f) {
    TSdlWindow* w = WindowOf(f);
    if (!w) return;
    auto& ws = FImpl->Windows;
    ws.erase(std::remove(ws.begin(), ws.end(), w), ws.end());
    if (FImpl->Alive()) {
        FImpl->ReleaseCapture(f);
        TWaitingCall waiting;
        SDL_DestroyWindow(w->Window);
    }
    delete w;
    f->DisplayData = nullptr;
}

void TSdlDisplay::FormChanged(TForm* f) {
    TSdlWindow* w = WindowOf(f);
    if (!w || gLost) return;
    if (f->Caption() != SDL_GetWindowTitle(w->Window)) SDL_SetWindowTitle(w->Window, f->Caption().c_str());
    SetIcon(w, f->Icon);
    if (f->Left() != w->Left || f->Top() != w->Top) {
        // SDL places the client area; with a frame around it that is the
        // frame's size further in.
        const TPoint frame = FrameOffset(w->Window);
        w->Left = f->Left();
        w->Top = f->Top();
        SDL_SetWindowPosition(w->Window, w->Left * FImpl->Scale + frame.X, w->Top * FImpl->Scale + frame.Y);
    }
    const int sw = f->Surface().Width() * FImpl->Scale, sh = f->Surface().Height() * FImpl->Scale;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w->Window, &ww, &wh);
    if (sw > 0 && sh > 0 && (sw != ww || sh != wh)) {
        SDL_SetWindowSize(w->Window, sw, sh);
        w->NeedFull = true;
    }
    Uint32 focus = 0;
    if (SDL_Window* mw = SDL_GetMouseFocus()) focus = SDL_GetWindowID(mw);
    if (focus == w->Id) FImpl->UpdateCursor(focus);
}

void TSdlDisplay::Present(TForm* f, const TRect& r) {
    TSdlWindow* w = WindowOf(f);
    if (!w || !w->Shown || gLost) return;
    FImpl->PresentRect(w, r);
}

bool TSdlDisplay::PumpInput() {
    bool any = false;
    SDL_Event e;
    while (!gLost && SDL_PollEvent(&e))
        if (FImpl->Handle(e)) any = true;
    return any;
}

void TSdlDisplay::Wait(int timeoutMs) {
    // The loop has the news already, and is on its way out.
    if (gLost) return;
    // Whatever SDL or Xlib already holds would not wake poll(2).
    SDL_PumpEvents();
    if (gLost || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
    pollfd fds[2];
    nfds_t n = 0;
    const int wake = MessageLoopWakeFd();
    if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
    if (::Display* d = FImpl->XDisplay) {
        if (XPending(d) > 0 || gLost) return;
        fds[n++] = {ConnectionNumber(d), POLLIN | POLLRDHUP, 0};
    } else if (FImpl->NotX11 && !FImpl->Windows.empty()) {
        // Another video driver: its input cannot be waited on here, so look
        // again every 10 ms (never the case on X11, which is what we ask for).
        if (timeoutMs < 0 || timeoutMs > 10) timeoutMs = 10;
    }
    // Interrupted by a signal, or woken: either way the loop looks again.
    // A server that hung up is found here, before anything asks Xlib.
    if (poll(fds, n, timeoutMs) > 0 && FImpl->XDisplay &&
        (fds[n - 1].revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)))
        NoteLost();
}

bool TSdlDisplay::Lost() const { return gLost; }

void TSdlDisplay::SetCapture(TForm* f, bool on) {
    if (gLost) return;
    if (on) {
        if (SDL_CaptureMouse(SDL_TRUE) == 0) FImpl->CaptureForm = f;
    } else {
        FImpl->ReleaseCapture(FImpl->CaptureForm);
    }
}

int TSdlDisplay::Scale() const { return FImpl->Scale; }

unsigned long TSdlDisplay::NativeWindow(const TForm* f) const {
    TSdlWindow* w = WindowOf(f);
    return w ? static_cast<unsigned long>(w->XWindow) : 0;
}

}  // namespace vcl
