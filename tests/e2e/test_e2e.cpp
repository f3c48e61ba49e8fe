// The built program in a real X server, clicked with real X input, against
// JACK clients that nobody here wrote: jack_midi_dump as output devices and
// jack_midiseq as an input device, on a private dummy JACK server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/Version.h"
#include "e2e/Harness.h"
#include "e2e/Layout.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

std::string ShotDir() {
    const char* p = std::getenv("KEMBRA_SHOTS");
    return p ? p : "/tmp";
}

// How many messages of a jack_midi_dump log are exactly these bytes.
int CountEvents(const std::string& log, const std::string& bytes) {
    const auto messages = DumpedMessages(log);
    return static_cast<int>(std::count(messages.begin(), messages.end(), bytes));
}

using namespace e2e::layout;

// One X server, one JACK server and its peers for the suite; a program of
// its own for each test, so that no test depends on what another did.
class EndToEnd : public ::testing::Test {
protected:
    static inline XServer* x = nullptr;
    static inline JackServer* jack = nullptr;
    static inline Process* dumpA = nullptr;
    static inline Process* dumpB = nullptr;
    static inline Process* seq = nullptr;
    static inline std::string skipWhy;
    static inline std::string dumpALog, dumpBLog;
    static inline std::vector<std::string> env;

    static void SetUpTestSuite() {
        x = new XServer;
        if (!x->Start(&skipWhy)) return;
        // A fixed name: should a run ever leave its server's slot in JACK's
        // machine-wide table behind, the next run with the name reclaims it.
        jack = new JackServer("kembra-e2e");
        if (!jack->Start(&skipWhy)) return;
        env = {"JACK_DEFAULT_SERVER=" + jack->Name(), "DISPLAY=" + x->Display()};
        dumpALog = "/tmp/kembra-e2e-dump-a-" + std::to_string(getpid()) + ".log";
        dumpBLog = "/tmp/kembra-e2e-dump-b-" + std::to_string(getpid()) + ".log";
        dumpA = new Process;
        dumpA->Start({"stdbuf", "-oL", "jack_midi_dump", "monitor-a"}, env, dumpALog);
        dumpB = new Process;
        dumpB->Start({"stdbuf", "-oL", "jack_midi_dump", "monitor-b"}, env, dumpBLog);
        // One long C4 (note 60) a second: on for 47,000 frames, off for 1,000.
        seq = new Process;
        seq->Start({"jack_midiseq", "sequencer", "48000", "0", "60", "47000"}, env);
        WaitUntil([] { return jack->Connections().find("sequencer:out") != std::string::npos &&
                              jack->Connections().find("monitor-b:input") != std::string::npos; },
                  10s);
        // monitor-b hears the sequencer too: it tells what was sent, and when.
        Capture("jack_connect -s " + Quote(jack->Name()) + " sequencer:out monitor-b:input");
    }

    static void TearDownTestSuite() {
        StopSuite({seq, dumpA, dumpB}, jack, x);
    }

    void SetUp() override {
        if (!skipWhy.empty()) KEMBRA_SKIP_UNLESS_CI(skipWhy);
        appLog = "/tmp/kembra-e2e-app-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        ASSERT_TRUE(app.Start({ProgramPath()}, env, appLog));
        ASSERT_TRUE(WaitUntil([&] { return (win = FindWindow(x->Display(), "MIDI Kembra")).Viewable; }, 30s))
            << Slurp(appLog);
        ASSERT_TRUE(WaitUntil([&] { return Pixel(Screenshot(x->Display()), kLedFace) == kLedOffColour; }, 10s))
            << "the first frame never showed";
    }

    void TearDown() override {
        // Closed as a window manager would, so that its JACK clients close
        // too (a killed client can make jackd die of SIGPIPE when it stops).
        if (app.Running() && RequestClose(x->Display(), win.Id) && app.Wait(10s) != -1) return;
        app.Stop(SIGTERM);
    }

    void Click(Point p, int button = 1) const {
        Xdo(x->Display(), "mousemove " + std::to_string(win.X + p.x) + " " + std::to_string(win.Y + p.y) +
                              " click " + std::to_string(button));
    }
    void Move(Point p) const {
        Xdo(x->Display(), "mousemove " + std::to_string(win.X + p.x) + " " + std::to_string(win.Y + p.y));
    }
    std::uint32_t Pixel(const Image& img, Point p) const { return img.At(win.X + p.x, win.Y + p.y); }
    bool Shows(Point p, std::uint32_t rgb) const {
        return WaitUntil([&] { return Pixel(Screenshot(x->Display()), p) == rgb; }, 5s);
    }
    static int Count(const std::string& log, const std::string& bytes) { return CountEvents(Slurp(log), bytes); }
    static std::string OurPort(const std::string& peer) {
        // The port of ours that is connected to `peer`.
        std::istringstream in(jack->Connections());
        std::string line, current;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            if (line[0] != ' ' && line[0] != '\t')
                current = line;
            else if (line.find(peer) != std::string::npos && current.rfind("MIDI Kembra", 0) == 0)
                return current;
        }
        return "";
    }

    Process app;
    std::string appLog;
    WindowInfo win;
};

TEST_F(EndToEnd, MainWindowIsMappedWithItsSizePositionAndTitle) {
    EXPECT_TRUE(win.Viewable);
    EXPECT_EQ(win.Width, kMainWindow.width);
    EXPECT_EQ(win.Height, kMainWindow.height);
    EXPECT_EQ(win.X, kMainWindow.left);
    EXPECT_EQ(win.Y, kMainWindow.top);
    Screenshot(x->Display(), ShotDir() + "/kembra-e2e-main.png");
}

TEST_F(EndToEnd, FirstDevicesOfBothListsAreOpen) {
    // Output device 0 is the first dump client, input device 0 the sequencer.
    EXPECT_TRUE(WaitUntil([] { return !OurPort("monitor-a:input").empty(); }, 5s)) << jack->Connections();
    EXPECT_TRUE(WaitUntil([] { return !OurPort("sequencer:out").empty(); }, 5s)) << jack->Connections();
}

TEST_F(EndToEnd, PressOnOutputKeyboardPlaysAndLightsTheKey) {
    // Key 36 sounds note 60 = 0x3c.
    const Point key = WhiteKey(kOutputPanel, kColumnOfKey36);
    int onsBefore = Count(dumpALog, "90 3c 70");
    int offsBefore = Count(dumpALog, "80 3c 70");
    Move(key);
    Xdo(x->Display(), "mousedown 1");
    EXPECT_TRUE(WaitUntil([&] { return Count(dumpALog, "90 3c 70") > onsBefore; }, 5s)) << Slurp(dumpALog);
    EXPECT_TRUE(Shows(key, 0x000000u)) << "the key is not lit while held";
    Screenshot(x->Display(), ShotDir() + "/kembra-e2e-key-held.png");
    Xdo(x->Display(), "mouseup 1");
    EXPECT_TRUE(WaitUntil([&] { return Count(dumpALog, "80 3c 70") > offsBefore; }, 5s)) << Slurp(dumpALog);
    EXPECT_TRUE(Shows(key, 0xFFFFFFu)) << "the key is still lit after the release";
}

TEST_F(EndToEnd, IncomingNotesLightTheInputKeyboardAndGoThru) {
    // The sequencer's C4 is on for most of each second: a few screenshots
    // catch it lit in red.
    const int onsBefore = Count(dumpALog, "90 3c 40"), offsBefore = Count(dumpALog, "80 3c 40");
    EXPECT_TRUE(Shows(WhiteKey(kInputPanel, kColumnOfKey36), 0xFF0000u)) << "key 36 of the input keyboard never showed red";
    Screenshot(x->Display(), ShotDir() + "/kembra-e2e-input-lit.png");
    // Thru is checked at start: the sequencer's notes reach the output.
    EXPECT_TRUE(WaitUntil([&] { return Count(dumpALog, "90 3c 40") >= onsBefore + 2; }, 5s)) << Slurp(dumpALog);
    EXPECT_TRUE(WaitUntil([&] { return Count(dumpALog, "80 3c 40") >= offsBefore + 1; }, 5s)) << Slurp(dumpALog);
}

TEST_F(EndToEnd, UncheckingThruStopsForwarding) {
    // Forwarding, as Thru is checked at start.
    const int first = Count(dumpALog, "90 3c 40");
    ASSERT_TRUE(WaitUntil([&] { return Count(dumpALog, "90 3c 40") > first; }, 5s)) << Slurp(dumpALog);
    const std::uint32_t checked = Pixel(Screenshot(x->Display()), kThruSquare);
    Click(kThruSquare);
    ASSERT_TRUE(WaitUntil([&] { return Pixel(Screenshot(x->Display()), kThruSquare) != checked; }, 5s))
        << "the box did not change";
    // A note on its way as the box changed may still be forwarded: counting
    // starts with the next note the sequencer sends (monitor-b hears them
    // all), and ends once it has sent two more.
    const int sent = Count(dumpBLog, "90 3c 40");
    ASSERT_TRUE(WaitUntil([&] { return Count(dumpBLog, "90 3c 40") > sent; }, 5s)) << Slurp(dumpBLog);
    const int before = Count(dumpALog, "90 3c 40");
    ASSERT_TRUE(WaitUntil([&] { return Count(dumpBLog, "90 3c 40") >= sent + 3; }, 5s)) << Slurp(dumpBLog);
    EXPECT_EQ(Count(dumpALog, "90 3c 40"), before) << "notes still forwarded with Thru off";
    Click(kThruSquare);  // and on again
    EXPECT_TRUE(WaitUntil([&] { return Count(dumpALog, "90 3c 40") > before; }, 5s));
}

TEST_F(EndToEnd, PickingAnotherOutputSwitchesThePort) {
    // Open the list with a click on the box, pick the second entry.
    const Point second = ListItem(kOutputList, 1);
    const std::uint32_t closed = Pixel(Screenshot(x->Display()), second);
    Click(DropButton(kOutputList));
    ASSERT_TRUE(WaitUntil([&] { return Pixel(Screenshot(x->Display()), second) != closed; }, 5s)) << "no list opened";
    Screenshot(x->Display(), ShotDir() + "/kembra-e2e-list-open.png");
    Click(second);
    EXPECT_TRUE(WaitUntil([] { return !OurPort("monitor-b:input").empty(); }, 5s)) << jack->Connections();
    EXPECT_TRUE(OurPort("monitor-a:input").empty()) << jack->Connections();
}

TEST_F(EndToEnd, AboutOpensAndOkClosesTheDialog) {
    Click(kAboutButton.Centre());
    WindowInfo about;
    ASSERT_TRUE(WaitUntil([&] { return (about = FindWindow(x->Display(), "About...")).Viewable; }, 5s));
    EXPECT_EQ(about.Width, kAboutWindow.width);
    EXPECT_EQ(about.Height, kAboutWindow.height);
    const Point face{about.X + kAboutOkFace.x, about.Y + kAboutOkFace.y};
    EXPECT_TRUE(WaitUntil([&] { return Screenshot(x->Display()).At(face.x, face.y) == kButtonFace; }, 5s))
        << "the dialog was not drawn";
    Screenshot(x->Display(), ShotDir() + "/kembra-e2e-about.png");
    const Point ok = kAboutOk.Centre();
    Xdo(x->Display(), "mousemove " + std::to_string(about.X + ok.x) + " " + std::to_string(about.Y + ok.y) + " click 1");
    EXPECT_TRUE(WaitUntil([&] { return !FindWindow(x->Display(), "About...").Viewable; }, 5s));
}

TEST_F(EndToEnd, CloseRequestEndsTheProgramWithExitCodeZero) {
    ASSERT_TRUE(RequestClose(x->Display(), win.Id));
    int st = app.Wait(10s);
    ASSERT_NE(st, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << Slurp(appLog);
}

}  // namespace

namespace {

// The version record is read from the executable by standard tools, without
// running it.
TEST(VersionRecord, StandardToolsReadItFromTheExecutable) {
    int st = -1;
    std::string rec = Capture("readelf -p .note.kembra.version " + Quote(ProgramPath()) + " 2>&1", &st);
    ASSERT_EQ(st, 0) << rec;
    for (const char* line : {"FileVersion=" KEMBRA_FILE_VERSION, "ProductVersion=" KEMBRA_FILE_VERSION,
                             "ProductName=MIDI Kembra",
                             "StringFileInfo=040A04E4", "OriginalFilename=midikembra",
                             "FileDescription=I built this little program to test some MIDI subroutines and VCL "
                             "components. The executable doesn't need any DLL/support files."})
        EXPECT_NE(rec.find(line), std::string::npos) << line << "\n" << rec;
}

}  // namespace
