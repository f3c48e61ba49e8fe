// How the built program behaves on a desktop: under a real window manager
// (openbox) with many JACK peers, and on a high-density screen (Xft.dpi 192).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "e2e/Harness.h"
#include "e2e/Layout.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

std::string LogPath(const std::string& what) {
    return "/tmp/kembra-desktop-" + what + "-" + std::to_string(getpid()) + ".log";
}

std::vector<std::string> DumpedEvents(const std::string& log) { return DumpedMessages(Slurp(log)); }

std::size_t CountOf(const std::vector<std::string>& events, const std::string& bytes) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), bytes));
}

// Program numbers of the program changes in a dump log, in order.
std::vector<int> ProgramChanges(const std::string& log) {
    std::vector<int> out;
    for (const std::string& e : DumpedEvents(log))
        if (e.rfind("c0 ", 0) == 0) out.push_back(std::stoi(e.substr(3, 2), nullptr, 16));
    return out;
}

std::string Props(const std::string& display, unsigned long id, const std::string& names) {
    return Capture("xprop -display " + display + " -id " + std::to_string(id) + " " + names + " 2>&1");
}

// A window manager of its own for one X server, stopped by its pid.
bool StartWindowManager(Process& wm, const std::string& display) {
    if (!wm.Start({"openbox", "--sm-disable"}, {"DISPLAY=" + display}, LogPath("openbox"))) return false;
    return WaitUntil(
        [&] {
            return Capture("xprop -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                       .find("window id") != std::string::npos;
        },
        15s);
}

// On the main window (client coordinates).
using namespace e2e::layout;
constexpr Point kKey36 = WhiteKey(kOutputPanel, kColumnOfKey36);
// The text of the output list, away from its button.
constexpr Point kOutputListText = kOutputList.At(60, 10);

// ---------------------------------------------------------------- openbox

class Desktop : public ::testing::Test {
protected:
    static inline XServer* x = nullptr;
    static inline Process* wm = nullptr;
    static inline JackServer* jack = nullptr;
    static inline std::vector<Process*> peers;
    static inline Process* synthB = nullptr;
    static inline Process* app = nullptr;
    static inline std::string skipWhy;
    static inline WindowInfo win;
    static inline std::vector<std::string> env;

    static Process* Dump(const std::string& client) {
        auto* p = new Process;
        p->Start({"stdbuf", "-oL", "jack_midi_dump", client}, env, LogPath(client.substr(0, 12) + std::to_string(peers.size())));
        peers.push_back(p);
        return p;
    }
    static std::string SynthBLog() { return LogPath("Synth B0"); }

    static void SetUpTestSuite() {
        x = new XServer;
        if (!x->Start()) {
            skipWhy = "Xvfb could not start";
            return;
        }
        wm = new Process;
        if (!StartWindowManager(*wm, x->Display())) {
            skipWhy = "openbox could not start";
            return;
        }
        jack = new JackServer("kembra-desktop");
        if (!jack->Start(&skipWhy)) return;
        env = {"JACK_DEFAULT_SERVER=" + jack->Name(), "DISPLAY=" + x->Display(), "GDK_SCALE="};
        // Two that were there first, then a batch of thirteen long names.
        synthB = Dump("Synth B");
        Dump("midi-monitor");
        WaitUntil([] { return jack->Connections().find("midi-monitor:input") != std::string::npos; }, 10s);
        for (int i = 1; i <= 13; ++i)
            Dump(std::string("Output peer with a rather long client name ") + (i < 10 ? "0" : "") + std::to_string(i));
        WaitUntil([] { return jack->Connections().find("client name 13:input") != std::string::npos; }, 20s);
        app = new Process;
        app->Start({ProgramPath()}, env, LogPath("app"));
        WaitUntil([] { return (win = FindWindow(x->Display(), "MIDI Kembra")).Viewable; }, 15s);
        std::this_thread::sleep_for(500ms);
    }

    static void TearDownTestSuite() {
        if (app) app->Stop(SIGTERM);
        for (Process* p : peers) {
            p->Stop(SIGTERM);
            delete p;
        }
        peers.clear();
        if (jack) jack->Stop();
        if (wm) wm->Stop(SIGTERM);
        if (x) x->Stop();
        delete app;
        delete jack;
        delete wm;
        delete x;
    }

    void SetUp() override {
        if (!skipWhy.empty()) GTEST_SKIP() << skipWhy;
        ASSERT_TRUE(app->Running()) << Capture("cat " + LogPath("app"));
    }

    static void At(Point p, const std::string& then) {
        Xdo(x->Display(), "mousemove " + std::to_string(win.X + p.x) + " " + std::to_string(win.Y + p.y) + " " + then);
    }
    static void Keys(const std::string& keys) { Xdo(x->Display(), "key --delay 60 " + keys); }
    static bool Connected(const std::string& peerPort) { return jack->Connected("MIDI Kembra out:out", peerPort); }
};

TEST_F(Desktop, MainWindowNamesTheApplicationToTheTaskBarAndLeadsItsGroup) {
    const std::string p = Props(x->Display(), win.Id, "WM_ICON_NAME _NET_WM_ICON_NAME WM_TRANSIENT_FOR WM_HINTS");
    EXPECT_NE(p.find("WM_ICON_NAME(UTF8_STRING) = \"MIDI Kembra 1.0\""), std::string::npos) << p;
    EXPECT_NE(p.find("_NET_WM_ICON_NAME(UTF8_STRING) = \"MIDI Kembra 1.0\""), std::string::npos) << p;
    EXPECT_NE(p.find("WM_TRANSIENT_FOR:  not found"), std::string::npos) << p;
    std::ostringstream leader;
    leader << "group leader: 0x" << std::hex << win.Id;
    EXPECT_NE(p.find(leader.str()), std::string::npos) << p;
}

TEST_F(Desktop, AboutIsModalAndTheKeyboardOrTheWindowManagerClosesIt) {
    for (const char* how : {"Return", "Escape", "alt+F4", "close request"}) {
        SCOPED_TRACE(how);
        At(kAboutButton.Centre(), "click 1");
        WindowInfo about;
        ASSERT_TRUE(WaitUntil([&] { return (about = FindWindow(x->Display(), "About...")).Viewable; }, 5s));
        std::ostringstream owner;
        owner << "WM_TRANSIENT_FOR(WINDOW): window id # 0x" << std::hex << win.Id;
        const std::string p = Props(x->Display(), about.Id, "_NET_WM_STATE WM_TRANSIENT_FOR");
        EXPECT_NE(p.find("_NET_WM_STATE_MODAL"), std::string::npos) << p;
        EXPECT_NE(p.find(owner.str()), std::string::npos) << p;
        std::this_thread::sleep_for(300ms);
        if (std::string(how) == "close request")
            RequestClose(x->Display(), about.Id);
        else
            Keys(how);
        EXPECT_TRUE(WaitUntil([&] { return !FindWindow(x->Display(), "About...").Viewable; }, 5s));
    }
    EXPECT_TRUE(app->Running());
}

TEST_F(Desktop, TheFirstDevicesStayInReachAndPickingTheSelectedOneAgainReconnectsIt) {
    // Output device 0, opened at start: first in natural order of the twelve
    // shown, which hold the two that were there before the batch.
    EXPECT_TRUE(WaitUntil([] { return Connected("midi-monitor:input"); }, 5s)) << jack->Connections();
    Screenshot(x->Display(), "/tmp/kembra-desktop-main.png");
    // The last of the twelve entries is "Synth B:input".
    At(kOutputListText, "click 1");
    std::this_thread::sleep_for(300ms);
    Screenshot(x->Display(), "/tmp/kembra-desktop-list.png");
    Keys("Escape End");
    ASSERT_TRUE(WaitUntil([] { return Connected("Synth B:input"); }, 5s)) << jack->Connections();
    EXPECT_FALSE(Connected("midi-monitor:input"));

    // Synth B restarts: it is taken back by its port's name, and picking its
    // entry again changes nothing.
    synthB->Stop(SIGTERM);
    ASSERT_TRUE(WaitUntil([] { return jack->Connections().find("Synth B:input") == std::string::npos; }, 5s));
    synthB->Start({"stdbuf", "-oL", "jack_midi_dump", "Synth B"}, env, SynthBLog());
    EXPECT_TRUE(WaitUntil([] { return Connected("Synth B:input"); }, 10s)) << jack->Connections();
    Keys("alt+Down Return");
    EXPECT_TRUE(WaitUntil([] { return Connected("Synth B:input"); }, 5s)) << jack->Connections();
}

TEST_F(Desktop, AHeldSpinButtonRepeatsAndTheWheelStepsOnce) {
    ASSERT_TRUE(WaitUntil([] { return Connected("Synth B:input"); }, 5s)) << jack->Connections();
    const std::size_t before = ProgramChanges(SynthBLog()).size();
    At(kProgramUp, "mousedown 1");
    std::this_thread::sleep_for(1500ms);
    Xdo(x->Display(), "mouseup 1");
    std::vector<int> got;
    WaitUntil([&] { return ProgramChanges(SynthBLog()).size() > before + 4; }, 5s);
    // The release may fall just after a repeat has gone out: the last step
    // is read once nothing more arrives, or the wheel's step below is taken
    // for one too many.
    WaitSettled([&] { return ProgramChanges(SynthBLog()).size(); }, 500ms, 5s);
    got = ProgramChanges(SynthBLog());
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    // The edit showed 1: one step after the first delay, then one a period.
    ASSERT_GE(got.size(), 5u) << "a held button sent " << got.size() << " program changes";
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<int>(2 + i));
    const int last = got.back();

    At(kProgramText, "click 4");
    ASSERT_TRUE(WaitUntil([&] { return ProgramChanges(SynthBLog()).back() == last + 1; }, 5s));
    At(kProgramText, "click 5");
    ASSERT_TRUE(WaitUntil([&] { return ProgramChanges(SynthBLog()).back() == last; }, 5s));
    EXPECT_EQ(ProgramChanges(SynthBLog()).size(), before + got.size() + 2) << "one step a notch";
}

// ---------------------------------------------------------- high density

// The same program on the same server, first at the usual 96 dpi, then with
// the desktop at 192 dpi: every pixel of the first picture becomes a 2 x 2
// block of the second, and a click lands on the key under the pointer.
class HighDensity : public ::testing::Test {
protected:
    static inline XServer* x = nullptr;
    static inline JackServer* jack = nullptr;
    static inline Process* dump = nullptr;
    static inline std::string skipWhy;
    static inline std::vector<std::string> env;

    static void SetUpTestSuite() {
        x = new XServer;
        if (!x->Start("1600x1000x24")) {
            skipWhy = "Xvfb could not start";
            return;
        }
        jack = new JackServer("kembra-hidpi");
        if (!jack->Start(&skipWhy)) return;
        // The scale comes from the X resources alone, whatever the caller's
        // desktop says.
        env = {"JACK_DEFAULT_SERVER=" + jack->Name(), "DISPLAY=" + x->Display(), "GDK_SCALE="};
        dump = new Process;
        dump->Start({"stdbuf", "-oL", "jack_midi_dump", "monitor"}, env, LogPath("hidpi-dump"));
        WaitUntil([] { return jack->Connections().find("monitor:input") != std::string::npos; }, 10s);
    }
    static void TearDownTestSuite() {
        StopSuite({dump}, jack, x);
    }
    void SetUp() override {
        if (!skipWhy.empty()) GTEST_SKIP() << skipWhy;
    }

    // Runs the program until its main window shows; returns the window and a
    // screenshot.
    static WindowInfo Show(Process& app, Image& shot, const std::string& png) {
        WindowInfo w;
        app.Start({ProgramPath()}, env, LogPath("hidpi-app"));
        WaitUntil([&] { return (w = FindWindow(x->Display(), "MIDI Kembra")).Viewable; }, 15s);
        WaitUntil([] { return jack->Connections().find("MIDI Kembra out:out") != std::string::npos; }, 5s);
        std::this_thread::sleep_for(500ms);
        shot = Screenshot(x->Display(), png);
        return w;
    }
};

TEST_F(HighDensity, At192DpiEveryPixelIsATwoByTwoBlockAndClicksFindTheirKey) {
    Image one, two;
    Process first;
    const WindowInfo w1 = Show(first, one, "/tmp/kembra-hidpi-1x.png");
    ASSERT_TRUE(w1.Viewable);
    ASSERT_EQ(w1.Width, 563);
    first.Stop(SIGTERM);

    std::ofstream("/tmp/kembra-hidpi.res") << "Xft.dpi: 192\n";
    int st = -1;
    Capture("xrdb -display " + x->Display() + " -nocpp -merge /tmp/kembra-hidpi.res 2>&1", &st);
    ASSERT_EQ(st, 0);
    Process second;
    const WindowInfo w2 = Show(second, two, "/tmp/kembra-hidpi-2x.png");
    ASSERT_TRUE(w2.Viewable);
    EXPECT_EQ(w2.Width, 1126);
    EXPECT_EQ(w2.Height, 454);
    EXPECT_EQ(w2.X, 2 * 75);
    EXPECT_EQ(w2.Y, 2 * 149);

    int differ = 0;
    for (int y = 0; y < 227; ++y)
        for (int x1 = 0; x1 < 563; ++x1) {
            const std::uint32_t want = one.At(w1.X + x1, w1.Y + y);
            for (int j = 0; j < 4; ++j)
                differ += two.At(w2.X + 2 * x1 + (j & 1), w2.Y + 2 * y + (j >> 1)) != want;
        }
    EXPECT_EQ(differ, 0) << "pixels unlike the 1x picture's";

    // Key 36 of the output keyboard sounds note 60.
    Xdo(x->Display(), "mousemove " + std::to_string(w2.X + 2 * kKey36.x) + " " + std::to_string(w2.Y + 2 * kKey36.y) +
                          " click 1");
    EXPECT_TRUE(WaitUntil([] { return CountOf(DumpedEvents(LogPath("hidpi-dump")), "80 3c 70") >= 1; }, 5s));
    const auto events = DumpedEvents(LogPath("hidpi-dump"));
    EXPECT_EQ(CountOf(events, "90 3c 70"), 1u) << ::testing::PrintToString(events);
    second.Stop(SIGTERM);
}

}  // namespace
