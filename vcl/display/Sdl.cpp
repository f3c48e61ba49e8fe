#include "vcl/display/Sdl.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/Messages.h"
#include "vcl/display/SdlX11.h"

// SDL's system-window header brings in Xlib, whose macros (None, KeyPress,
// Status, ...) would clash with names of the platform layer: it comes last.
#include <SDL.h>
#include <SDL_syswm.h>

namespace vcl {

using namespace x11;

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
        if (!x11::Lost() && HungUp(XDisplay)) NoteLost();
        return !x11::Lost();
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
            std::fprintf(stderr, "MIDI Kembra: cannot create a window for \"%s\": %s\n", f->Caption().c_str(), SDL_GetError());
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
        WatchConnection(XDisplay);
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
    InstallErrorHandlers();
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
    RemoveErrorHandlers();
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
    if (!w || x11::Lost()) return;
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
    if (!w || !w->Shown || x11::Lost()) return;
    FImpl->PresentRect(w, r);
}

bool TSdlDisplay::PumpInput() {
    bool any = false;
    SDL_Event e;
    while (!x11::Lost() && SDL_PollEvent(&e))
        if (FImpl->Handle(e)) any = true;
    return any;
}

void TSdlDisplay::Wait(int timeoutMs) {
    // The loop has the news already, and is on its way out.
    if (x11::Lost()) return;
    // Whatever SDL or Xlib already holds would not wake poll(2).
    SDL_PumpEvents();
    if (x11::Lost() || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
    pollfd fds[2];
    nfds_t n = 0;
    const int wake = MessageLoopWakeFd();
    if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
    if (::Display* d = FImpl->XDisplay) {
        if (XPending(d) > 0 || x11::Lost()) return;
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

bool TSdlDisplay::Lost() const { return x11::Lost(); }

void TSdlDisplay::SetCapture(TForm* f, bool on) {
    if (x11::Lost()) return;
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
