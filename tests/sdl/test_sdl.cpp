// The SDL display in a real X server, checked from the outside: another X
// connection reads the windows, their properties and the screen's pixels, and
// xdotool sends real input. Needs DISPLAY; tests/sdl/run_sdl_test.sh starts
// an Xvfb of its own for it.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/Messages.h"
#include "vcl/display/Sdl.h"

// Xlib last: its macros would clash with names of the platform layer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#undef KeyPress  // an X event type; here the control method

using namespace vcl;

namespace {

constexpr int kLeft = 60, kTop = 70, kWidth = 200, kHeight = 100;
constexpr TRect kPatch{10, 10, 110, 60};  // the red control, client coordinates
constexpr int kDialogLeft = 100, kDialogTop = 90;
const char* const kCaption = "Kembra SDL test \xC3\xA9";  // a UTF-8 title

// What another client of the X server sees.
class TXView {
public:
    TXView() : FDisplay(XOpenDisplay(nullptr)) {}
    ~TXView() {
        if (FDisplay) XCloseDisplay(FDisplay);
    }
    bool Ok() const { return FDisplay != nullptr; }
    ::Window Root() const { return DefaultRootWindow(FDisplay); }

    // The top-level window whose UTF-8 title is `name`, or 0.
    ::Window FindByName(const std::string& name) {
        ::Window root, parent, *kids = nullptr;
        unsigned n = 0;
        ::Window found = 0;
        if (!XQueryTree(FDisplay, Root(), &root, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i)
            if (Title(kids[i]) == name) found = kids[i];
        if (kids) XFree(kids);
        return found;
    }

    std::string Title(::Window w) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string s;
        if (XGetWindowProperty(FDisplay, w, Atom_("_NET_WM_NAME"), 0, 1024, False, Atom_("UTF8_STRING"), &type, &format,
                               &count, &after, &data) == Success && data) {
            s.assign(reinterpret_cast<char*>(data), count);
        }
        if (data) XFree(data);
        return s;
    }

    struct TGeometry {
        int X = 0, Y = 0, Width = 0, Height = 0;
        bool Viewable = false;
    };
    TGeometry Geometry(::Window w) {
        TGeometry g;
        XWindowAttributes a;
        if (!XGetWindowAttributes(FDisplay, w, &a)) return g;
        ::Window child;
        XTranslateCoordinates(FDisplay, w, Root(), 0, 0, &g.X, &g.Y, &child);
        g.Width = a.width;
        g.Height = a.height;
        g.Viewable = a.map_state == IsViewable;
        return g;
    }

    // A screen pixel as 0xRRGGBB.
    std::uint32_t Pixel(int x, int y) {
        XImage* im = XGetImage(FDisplay, Root(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!im) return 0xDEADBEEF;
        const auto p = static_cast<std::uint32_t>(XGetPixel(im, 0, 0) & 0xFFFFFF);
        XDestroyImage(im);
        return p;
    }

    // A property of 32-bit items (ATOM, WINDOW, CARDINAL...), as longs.
    std::vector<long> Longs(::Window w, const char* name) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::vector<long> v;
        if (XGetWindowProperty(FDisplay, w, Atom_(name), 0, 1 << 16, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success && data && format == 32) {
            const long* p = reinterpret_cast<const long*>(data);
            v.assign(p, p + count);
        }
        if (data) XFree(data);
        return v;
    }

    bool FixedSize(::Window w, int width, int height) {
        XSizeHints h;
        long supplied;
        if (!XGetWMNormalHints(FDisplay, w, &h, &supplied)) return false;
        return (h.flags & PMinSize) && (h.flags & PMaxSize) && h.min_width == width && h.max_width == width &&
               h.min_height == height && h.max_height == height;
    }

    // What a window manager sends when the user clicks a window's close button.
    void SendDeleteWindow(::Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = Atom_("WM_PROTOCOLS");
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(Atom_("WM_DELETE_WINDOW"));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(FDisplay, w, False, NoEventMask, &e);
        XFlush(FDisplay);
    }

    // A window of another application, which takes the keyboard focus.
    ::Window TakeFocus() {
        ::Window w = XCreateSimpleWindow(FDisplay, Root(), 700, 600, 50, 50, 0, 0, 0);
        XMapWindow(FDisplay, w);
        XSync(FDisplay, False);
        XSetInputFocus(FDisplay, w, RevertToParent, CurrentTime);
        XSync(FDisplay, False);
        return w;
    }
    void Destroy(::Window w) {
        XDestroyWindow(FDisplay, w);
        XSync(FDisplay, False);
    }

    // The name of the pointer's shape ("hand2", "left_ptr"), read through
    // libXfixes, loaded here since the test program does not link it; empty
    // when it cannot be had.
    std::string CursorName() {
        static void* lib = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return {};
        auto query = reinterpret_cast<Status (*)(::Display*, int*, int*)>(dlsym(lib, "XFixesQueryVersion"));
        auto get = reinterpret_cast<XFixesCursorImage* (*)(::Display*)>(dlsym(lib, "XFixesGetCursorImage"));
        if (!query || !get) return {};
        int major = 4, minor = 0;
        if (!query(FDisplay, &major, &minor) || major < 2) return {};
        XFixesCursorImage* im = get(FDisplay);
        if (!im) return {};
        std::string name = im->name ? im->name : "";
        XFree(im);
        return name;
    }

    Atom Atom_(const char* name) { return XInternAtom(FDisplay, name, False); }

private:
    ::Display* FDisplay;
};

// A patch of colour that counts what the mouse and the keyboard do to it.
class TPatch : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::vector<Word> Keys;
    std::vector<TShiftState> KeyShifts;
    std::u32string Chars;
    void Paint() override {
        Canvas()->Brush.Color = clRed;
        Canvas()->FillRect(ClientRect());
    }
    void KeyDown(Word& key, TShiftState shift) override {
        Keys.push_back(key);
        KeyShifts.push_back(shift);
        TCustomControl::KeyDown(key, shift);
    }
    void KeyPress(char32_t& ch) override {
        Chars.push_back(ch);
        TCustomControl::KeyPress(ch);
    }
};

void Xdotool(const std::string& args) {
    const std::string cmd = "xdotool " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Turns the loop until `done` holds or `ms` pass; true when it held.
bool RunUntil(const std::function<bool()>& done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Application->HandleMessage(50);
    }
    return true;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class SdlDisplay : public ::testing::Test {
protected:
    static TSdlDisplay* Sdl;
    static TForm* Form;
    static TPatch* Patch;
    static int Clicks, DblClicks, CloseRequests;
    static TPoint LastUp;

    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        auto d = std::make_unique<TSdlDisplay>();
        Sdl = d.get();
        Application->SetDisplay(std::move(d));
        Application->CreateForm(Form);
        Form->SetCaption(kCaption);
        Form->BorderStyle = bsSingle;
        Form->BorderIcons = biSystemMenu | biMinimize;
        Form->SetLeft(kLeft);
        Form->SetTop(kTop);
        Form->SetClientWidth(kWidth);
        Form->SetClientHeight(kHeight);
        Form->SetColor(clWhite);
        Form->Icon.SetSize(32, 32);
        Form->Icon.Canvas()->Brush.Color = clNavy;
        Form->Icon.Canvas()->FillRect({0, 0, 32, 32});
        Form->OnClose = [](TObject*, TCloseAction& a) {
            ++CloseRequests;
            a = caNone;
        };
        Patch = new TPatch(Form);
        Patch->SetParent(Form);
        Patch->SetBounds(kPatch.Left, kPatch.Top, kPatch.Width(), kPatch.Height());
        Patch->TabStop = true;
        Patch->Cursor = crHandPoint;
        Patch->OnClick = [](TObject*) { ++Clicks; };
        Patch->OnDblClick = [](TObject*) { ++DblClicks; };
        Patch->OnMouseUp = [](TObject*, TMouseButton, TShiftState, int x, int y) { LastUp = {x, y}; };
        Form->Show();
        Application->ProcessMessages();
    }

    static void TearDownTestSuite() {
        if (!Sdl) return;
        Application->DestroyForms();
        Form = nullptr;
    }

    void SetUp() override {
        if (!Sdl) GTEST_SKIP() << "DISPLAY is not set: run tests/sdl/run_sdl_test.sh, which starts an Xvfb";
        ASSERT_TRUE(X.Ok());
    }

    TXView X;
};

TSdlDisplay* SdlDisplay::Sdl = nullptr;
TForm* SdlDisplay::Form = nullptr;
TPatch* SdlDisplay::Patch = nullptr;
int SdlDisplay::Clicks = 0;
int SdlDisplay::DblClicks = 0;
int SdlDisplay::CloseRequests = 0;
TPoint SdlDisplay::LastUp;

TEST_F(SdlDisplay, WindowShowsTheFormWhereAndAsItIs) {
    const ::Window w = X.FindByName(kCaption);
    ASSERT_NE(w, 0u) << "no window titled " << kCaption;
    EXPECT_EQ(w, Sdl->NativeWindow(Form));
    // No window manager here: the client area sits at Left/Top.
    const auto g = X.Geometry(w);
    EXPECT_TRUE(g.Viewable);
    EXPECT_EQ(g.X, kLeft);
    EXPECT_EQ(g.Y, kTop);
    EXPECT_EQ(g.Width, kWidth);
    EXPECT_EQ(g.Height, kHeight);
    EXPECT_TRUE(X.FixedSize(w, kWidth, kHeight)) << "the window must not be resizable";

    // The surface reached the screen, both sides of the patch's edges.
    EXPECT_EQ(X.Pixel(kLeft + kPatch.Left, kTop + kPatch.Top), 0xFF0000u);
    EXPECT_EQ(X.Pixel(kLeft + kPatch.Right - 1, kTop + kPatch.Bottom - 1), 0xFF0000u);
    EXPECT_EQ(X.Pixel(kLeft + kPatch.Right, kTop + kPatch.Top), 0xFFFFFFu);
    EXPECT_EQ(X.Pixel(kLeft + kPatch.Left, kTop + kPatch.Bottom), 0xFFFFFFu);
    EXPECT_EQ(X.Pixel(kLeft + kWidth - 1, kTop + kHeight - 1), 0xFFFFFFu);

    // The icon: width, height, then opaque ARGB pixels.
    const auto icon = X.Longs(w, "_NET_WM_ICON");
    ASSERT_GE(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32);
    EXPECT_EQ(icon[1], 32);
    EXPECT_EQ(static_cast<unsigned long>(icon[2]) & 0xFFFFFFFFul, 0xFF000080ul);

    // No maximise button: the Motif hints offer move, close and minimise.
    const auto mwm = X.Longs(w, "_MOTIF_WM_HINTS");
    ASSERT_EQ(mwm.size(), 5u);
    EXPECT_EQ(mwm[1], 4 | 32 | 8);

    if (const char* shot = std::getenv("SDL_SHOT")) {
        const std::string cmd = std::string("import -window root ") + shot;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
}

TEST_F(SdlDisplay, ChangedPartOfTheSurfaceIsPresented) {
    // Drawn outside a paint cycle, as the keyboard lights its keys.
    Patch->Canvas()->Brush.Color = clGreen;
    Patch->Canvas()->FillRect({0, 0, 5, 5});
    Application->ProcessMessages();
    EXPECT_EQ(X.Pixel(kLeft + kPatch.Left + 4, kTop + kPatch.Top + 4), 0x008000u);
    EXPECT_EQ(X.Pixel(kLeft + kPatch.Left + 5, kTop + kPatch.Top + 5), 0xFF0000u);
    Patch->Invalidate();
    Application->ProcessMessages();
    EXPECT_EQ(X.Pixel(kLeft + kPatch.Left + 4, kTop + kPatch.Top + 4), 0xFF0000u);
}

TEST_F(SdlDisplay, RealClicksAndDoubleClicksReachTheControl) {
    const int x = kLeft + kPatch.Left + 20, y = kTop + kPatch.Top + 20;
    Clicks = DblClicks = 0;
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    EXPECT_TRUE(RunUntil([] { return Clicks == 1; })) << "clicks: " << Clicks;
    EXPECT_EQ(Form->CurrentCursor(), crHandPoint);
    const bool canSeeCursor = !X.CursorName().empty();
    if (canSeeCursor) {
        EXPECT_EQ(X.CursorName(), "hand2");
    }

    // Wait out the double-click time, then two quick presses.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    Clicks = DblClicks = 0;
    Xdotool("click --repeat 2 --delay 60 1");
    EXPECT_TRUE(RunUntil([] { return DblClicks == 1; })) << "double clicks: " << DblClicks;

    // Off the patch the pointer is the arrow again.
    Xdotool("mousemove " + std::to_string(kLeft + 150) + " " + std::to_string(kTop + 80));
    EXPECT_TRUE(RunUntil([] { return Form->CurrentCursor() == crDefault; }));
    if (canSeeCursor) {
        EXPECT_EQ(X.CursorName(), "left_ptr");
    }
}

TEST_F(SdlDisplay, ReleaseOutsideTheWindowStillArrives) {
    LastUp = {-1000, -1000};
    const int x = kLeft + kPatch.Left + 30, y = kTop + kPatch.Top + 30;
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
    ASSERT_TRUE(RunUntil([] { return Form->CaptureControl() == Patch; }));
    Xdotool("mousemove 600 500 mouseup 1");
    ASSERT_TRUE(RunUntil([] { return LastUp.X != -1000; }));
    // Control coordinates, far outside the window.
    EXPECT_EQ(LastUp.X, 600 - kLeft - kPatch.Left);
    EXPECT_EQ(LastUp.Y, 500 - kTop - kPatch.Top);
    EXPECT_EQ(Form->CaptureControl(), nullptr);
}

TEST_F(SdlDisplay, FocusTakenByAnotherApplicationReleasesTheHeldButton) {
    LastUp = {-1000, -1000};
    const int x = kLeft + kPatch.Left + 40, y = kTop + kPatch.Top + 25;
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
    ASSERT_TRUE(RunUntil([] { return Form->CaptureControl() == Patch; }));
    const ::Window other = X.TakeFocus();
    EXPECT_TRUE(RunUntil([] { return LastUp.X != -1000; })) << "no release made up";
    EXPECT_EQ(LastUp, (TPoint{40, 25}));
    EXPECT_EQ(Form->CaptureControl(), nullptr);
    Xdotool("mouseup 1");
    X.Destroy(other);
    // Give the keyboard back to the form for the tests that type.
    Xdotool("windowfocus --sync " + std::to_string(Sdl->NativeWindow(Form)));
    Application->ProcessMessages();
}

TEST_F(SdlDisplay, KeysAndTypedTextReachTheFocusedControl) {
    Patch->SetFocus();
    Patch->Keys.clear();
    Patch->KeyShifts.clear();
    Patch->Chars.clear();
    Xdotool("key a Return shift+b Left F4");
    ASSERT_TRUE(RunUntil([] { return Patch->Keys.size() >= 6; })) << Patch->Keys.size() << " keys";
    const std::vector<Word> keys{'A', VK_RETURN, VK_SHIFT, 'B', VK_LEFT, VK_F4};
    EXPECT_EQ(Patch->Keys, keys);
    EXPECT_EQ(Patch->KeyShifts[3] & ssShift, ssShift);
    EXPECT_EQ(Patch->KeyShifts[0] & ssShift, 0u);
    EXPECT_EQ(Patch->Chars, std::u32string(U"a\rB"));
}

TEST_F(SdlDisplay, CloseButtonAsksTheForm) {
    CloseRequests = 0;
    X.SendDeleteWindow(Sdl->NativeWindow(Form));
    EXPECT_TRUE(RunUntil([] { return CloseRequests == 1; }));
    EXPECT_TRUE(X.Geometry(Sdl->NativeWindow(Form)).Viewable) << "OnClose said caNone";
}

TEST_F(SdlDisplay, DialogStaysAboveItsOwnerAndKeepsItsWindowWhenHidden) {
    TForm* dlg = new TForm(Application);
    dlg->SetCaption("Kembra SDL dialog");
    dlg->BorderStyle = bsDialog;
    dlg->BorderIcons = 0;
    // Over the patch, so that hiding it uncovers part of the main form.
    dlg->SetLeft(kDialogLeft);
    dlg->SetTop(kDialogTop);
    dlg->SetClientWidth(153);
    dlg->SetClientHeight(97);
    dlg->Show();
    Application->ProcessMessages();
    const ::Window w = X.FindByName("Kembra SDL dialog");
    ASSERT_NE(w, 0u);
    EXPECT_EQ(w, Sdl->NativeWindow(dlg));
    EXPECT_EQ(X.Longs(w, "WM_TRANSIENT_FOR"), std::vector<long>{static_cast<long>(Sdl->NativeWindow(Form))});
    EXPECT_EQ(X.Longs(w, "_NET_WM_WINDOW_TYPE"),
              std::vector<long>{static_cast<long>(X.Atom_("_NET_WM_WINDOW_TYPE_DIALOG"))});
    const auto mwm = X.Longs(w, "_MOTIF_WM_HINTS");
    ASSERT_EQ(mwm.size(), 5u);
    EXPECT_EQ(mwm[1], 4) << "no close, minimise or maximise: only move";
    auto g = X.Geometry(w);
    EXPECT_TRUE(g.Viewable);
    EXPECT_EQ(g.X, kDialogLeft);
    EXPECT_EQ(g.Y, kDialogTop);
    const int px = kLeft + kPatch.Left + 50, py = kTop + kPatch.Top + 25;  // on the patch, under the dialog
    EXPECT_EQ(X.Pixel(px, py), ColorToPixel(dlg->GetPixel(px - kDialogLeft, py - kDialogTop)));

    dlg->Hide();
    Application->ProcessMessages();
    EXPECT_FALSE(X.Geometry(w).Viewable);
    // The X server keeps no copy of what the dialog covered: the main form
    // must show it again when told it is exposed.
    EXPECT_TRUE(RunUntil([&] { return X.Pixel(px, py) == 0xFF0000u; }, 1000)) << std::hex << X.Pixel(px, py);
    dlg->Show();
    Application->ProcessMessages();
    EXPECT_EQ(Sdl->NativeWindow(dlg), w);
    g = X.Geometry(w);
    EXPECT_TRUE(g.Viewable);
    EXPECT_EQ(g.X, kDialogLeft);
    EXPECT_EQ(g.Y, kDialogTop);

    delete dlg;
    Application->ProcessMessages();
    EXPECT_EQ(X.FindByName("Kembra SDL dialog"), 0u);
}

TEST_F(SdlDisplay, RefusedRequestsLeaveTheProgramRunning) {
    // Xlib's default would end the process at the first of these.
    ::Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const ::Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    testing::internal::CaptureStderr();
    int x = 0, y = 0;
    ::Window child = 0;
    // A window that went away between asking and using, as a window
    // manager's frame does: not worth a line.
    EXPECT_FALSE(XTranslateCoordinates(d, gone, DefaultRootWindow(d), 0, 0, &x, &y, &child));
    XSync(d, False);
    const std::string quiet = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    XFreePixmap(d, gone);  // BadPixmap
    XSync(d, False);
    const std::string told = testing::internal::GetCapturedStderr();
    XCloseDisplay(d);
    EXPECT_EQ(quiet, "");
    EXPECT_NE(told.find("MIDI Kembra: the display refused a request"), std::string::npos) << told;
    EXPECT_TRUE(X.Ok());
    Application->ProcessMessages();
}

TEST_F(SdlDisplay, IdleWaitSleepsAndWakesAtOnce) {
    Application->ProcessMessages();
    auto t0 = std::chrono::steady_clock::now();
    double c0 = CpuSeconds();
    Application->HandleMessage(500);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = CpuSeconds() - c0;
    EXPECT_GE(wall, 0.45);
    EXPECT_LT(cpu, 0.05) << "the wait must block, not poll";

    // A wake from another thread ends an unlimited wait.
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        WakeMessageLoop();
    });
    t0 = std::chrono::steady_clock::now();
    Application->HandleMessage(5000);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    waker.join();
    EXPECT_LT(wall, 1.0);
    EXPECT_GE(wall, 0.09);

    // So does input from the X server.
    std::thread mover([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Xdotool("mousemove " + std::to_string(kLeft + 150) + " " + std::to_string(kTop + 80));
    });
    t0 = std::chrono::steady_clock::now();
    Application->HandleMessage(5000);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    mover.join();
    EXPECT_LT(wall, 1.0);
    EXPECT_GE(wall, 0.09);
}

// Needs no X server: it points DISPLAY at one that does not exist. Run in a
// fresh process, where SDL has not been started by the tests above.
TEST(SdlDisplayWithoutServer, NoDisplayIsAnExceptionOfThePlatform) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DISPLAY", ":4242", 1);
            unsetenv("SDL_VIDEODRIVER");
            try {
                TSdlDisplay d;
            } catch (const Exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Cannot open the display");
}

}  // namespace
