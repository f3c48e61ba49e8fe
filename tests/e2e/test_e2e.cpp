// The built program in a real X server, clicked with real X input, against
// JACK clients that nobody here wrote: jack_midi_dump as output devices and
// jack_midiseq as an input device, on a private dummy JACK server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/Version.h"
#include "e2e/Harness.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

std::string Program() {
    const char* p = std::getenv("KEMBRA_PROGRAM");
    return p ? p : "build/midikembra";
}

std::string ShotDir() {
    const char* p = std::getenv("KEMBRA_SHOTS");
    return p ? p : "/tmp";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lines of a jack_midi_dump log holding exactly these three bytes.
int CountEvents(const std::string& log, const std::string& bytes) {
    int n = 0;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find(": " + bytes + " ") != std::string::npos) ++n;
    return n;
}

// Where things are on the main window (client coordinates).
constexpr int kOutKeyboardX = 4 + 7, kOutKeyboardY = 35 + 27;
constexpr int kInKeyboardX = 4 + 7, kInKeyboardY = 116 + 27;

class EndToEnd : public ::testing::Test {
protected:
    static inline XServer* x = nullptr;
    static inline JackServer* jack = nullptr;
    static inline Process* dumpA = nullptr;
    static inline Process* dumpB = nullptr;
    static inline Process* seq = nullptr;
    static inline Process* app = nullptr;
    static inline std::string skipWhy;
    static inline std::string dumpALog, dumpBLog, appLog;
    static inline WindowInfo win;

    static void SetUpTestSuite() {
        x = new XServer;
        if (!x->Start()) {
            skipWhy = "Xvfb could not start";
            return;
        }
        // A fixed name: should a run ever leave its server's slot in JACK's
        // machine-wide table behind, the next run with the name reclaims it.
        jack = new JackServer("kembra-e2e");
        if (!jack->Start(&skipWhy)) return;
        std::vector<std::string> env = {"JACK_DEFAULT_SERVER=" + jack->Name(), "DISPLAY=" + x->Display()};
        dumpALog = "/tmp/kembra-e2e-dump-a-" + std::to_string(getpid()) + ".log";
        dumpBLog = "/tmp/kembra-e2e-dump-b-" + std::to_string(getpid()) + ".log";
        appLog = "/tmp/kembra-e2e-app-" + std::to_string(getpid()) + ".log";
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
        app = new Process;
        app->Start({Program()}, env, appLog);
        WaitUntil([] {
            win = FindWindow(x->Display(), "MIDI Kembra");
            return win.Viewable;
        }, 15s);
        std::this_thread::sleep_for(500ms);
    }

    static void TearDownTestSuite() {
        for (Process* p : {app, seq, dumpA, dumpB})
            if (p) {
                p->Stop(SIGTERM);
                delete p;
            }
        if (jack) jack->Stop();
        if (x) x->Stop();
        delete jack;
        delete x;
    }

    void SetUp() override {
        if (!skipWhy.empty()) GTEST_SKIP() << skipWhy;
        ASSERT_TRUE(app->Running()) << "the program is not running:\n" << ReadFile(appLog);
    }

    static void Click(int cx, int cy, int button = 1) {
        Xdo(x->Display(), "mousemove " + std::to_string(win.X + cx) + " " + std::to_string(win.Y + cy) +
                              " click " + std::to_string(button));
    }
    static void Move(int cx, int cy) {
        Xdo(x->Display(), "mousemove " + std::to_string(win.X + cx) + " " + std::to_string(win.Y + cy));
    }
    static std::uint32_t Pixel(const Image& img, int cx, int cy) { return img.At(win.X + cx, win.Y + cy); }
    static std::string OurPort(const std::string& peer) {
        // The port of ours that is connected to `peer`.
        std::istringstream in(jack->Connections());
        std::string line, current;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            if (line[0] != ' ' && line[0] != '\t')
                current = line;
            else if (line.find(peer) != std::string::npos)
                return current;
        }
        return "";
    }
};

TEST_F(EndToEnd, MainWindowIsMappedWithItsSizePositionAndTitle) {
    EXPECT_TRUE(win.Viewable);
    EXPECT_EQ(win.Width, 563);
    EXPECT_EQ(win.Height, 227);
    EXPECT_EQ(win.X, 75);
    EXPECT_EQ(win.Y, 149);
    Screenshot(x->Display(), ShotDir() + "/kembra-e2e-main.png");
}

TEST_F(EndToEnd, FirstDevicesOfBothListsAreOpen) {
    // Output device 0 is the first dump client, input device 0 the sequencer.
    EXPECT_TRUE(WaitUntil([] { return !OurPort("monitor-a:input").empty(); }, 5s)) << jack->Connections();
    EXPECT_TRUE(WaitUntil([] { return !OurPort("sequencer:out").empty(); }, 5s)) << jack->Connections();
}

TEST_F(EndToEnd, PressOnOutputKeyboardPlaysAndLightsTheKey) {
    // Key 36 (white column 21) sounds note 60 = 0x3c.
    const int kx = kOutKeyboardX + 21 * 11 + 5, ky = kOutKeyboardY + 36;
    int onsBefore = CountEvents(ReadFile(dumpALog), "90 3c 70");
    int offsBefore = CountEvents(ReadFile(dumpALog), "80 3c 70");
    Move(kx, ky);
    Xdo(x->Display(), "mousedown 1");
    EXPECT_TRUE(WaitUntil([&] { return CountEvents(ReadFile(dumpALog), "90 3c 70") > onsBefore; }, 5s))
        << ReadFile(dumpALog);
    std::this_thread::sleep_for(200ms);
    Image held = Screenshot(x->Display(), ShotDir() + "/kembra-e2e-key-held.png");
    EXPECT_EQ(Pixel(held, kx, ky), 0x000000u) << "the key is not lit while held";
    Xdo(x->Display(), "mouseup 1");
    EXPECT_TRUE(WaitUntil([&] { return CountEvents(ReadFile(dumpALog), "80 3c 70") > offsBefore; }, 5s))
        << ReadFile(dumpALog);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Pixel(Screenshot(x->Display()), kx, ky), 0xFFFFFFu) << "the key is still lit after the release";
}

TEST_F(EndToEnd, IncomingNotesLightTheInputKeyboardAndGoThru) {
    // The sequencer's C4 is on for most of each second: a few screenshots
    // catch it lit in red.
    const int kx = kInKeyboardX + 21 * 11 + 5, ky = kInKeyboardY + 36;
    bool red = WaitUntil([&] { return Pixel(Screenshot(x->Display()), kx, ky) == 0xFF0000u; }, 5s);
    EXPECT_TRUE(red) << "key 36 of the input keyboard never showed red";
    Screenshot(x->Display(), ShotDir() + "/kembra-e2e-input-lit.png");
    // Thru is checked at start: the sequencer's notes reach the output.
    EXPECT_TRUE(WaitUntil([] { return CountEvents(ReadFile(dumpALog), "90 3c 40") >= 2; }, 5s))
        << ReadFile(dumpALog);
    EXPECT_GE(CountEvents(ReadFile(dumpALog), "80 3c 40"), 1);
}

TEST_F(EndToEnd, UncheckingThruStopsForwarding) {
    Click(193 + 7, 200 + 10);
    std::this_thread::sleep_for(300ms);
    int before = CountEvents(ReadFile(dumpALog), "90 3c 40");
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(CountEvents(ReadFile(dumpALog), "90 3c 40"), before) << "notes still forwarded with Thru off";
    Click(193 + 7, 200 + 10);  // back on for the tests that follow
    EXPECT_TRUE(WaitUntil([&] { return CountEvents(ReadFile(dumpALog), "90 3c 40") > before; }, 5s));
}

TEST_F(EndToEnd, PickingAnotherOutputSwitchesThePort) {
    // Open the list with a click on the box, pick the second entry.
    Click(4 + 170, 7 + 10);
    std::this_thread::sleep_for(300ms);
    Screenshot(x->Display(), ShotDir() + "/kembra-e2e-list-open.png");
    Click(4 + 40, 7 + 21 + 1 + 13 + 6);
    EXPECT_TRUE(WaitUntil([] { return !OurPort("monitor-b:input").empty(); }, 5s)) << jack->Connections();
    EXPECT_TRUE(OurPort("monitor-a:input").empty()) << jack->Connections();
}

TEST_F(EndToEnd, AboutOpensAndOkClosesTheDialog) {
    Click(495 + 31, 4 + 13);
    WindowInfo about;
    ASSERT_TRUE(WaitUntil([&] { return (about = FindWindow(x->Display(), "About...")).Viewable; }, 5s));
    EXPECT_EQ(about.Width, 153);
    EXPECT_EQ(about.Height, 97);
    std::this_thread::sleep_for(300ms);
    Screenshot(x->Display(), ShotDir() + "/kembra-e2e-about.png");
    Xdo(x->Display(), "mousemove " + std::to_string(about.X + 33) + " " + std::to_string(about.Y + 78) + " click 1");
    EXPECT_TRUE(WaitUntil([&] { return !FindWindow(x->Display(), "About...").Viewable; }, 5s));
}

TEST_F(EndToEnd, CloseRequestEndsTheProgramWithExitCodeZero) {
    ASSERT_TRUE(RequestClose(x->Display(), win.Id));
    int st = app->Wait(10s);
    ASSERT_NE(st, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << ReadFile(appLog);
}

}  // namespace

namespace {

// The version record is read from the executable by standard tools, without
// running it.
TEST(VersionRecord, StandardToolsReadItFromTheExecutable) {
    int st = -1;
    std::string rec = Capture("readelf -p .note.kembra.version " + Quote(Program()) + " 2>&1", &st);
    ASSERT_EQ(st, 0) << rec;
    for (const char* line : {"FileVersion=" KEMBRA_FILE_VERSION, "ProductVersion=" KEMBRA_FILE_VERSION,
                             "ProductName=MIDI Kembra",
                             "StringFileInfo=040A04E4", "OriginalFilename=midikembra",
                             "FileDescription=I built this little program to test some MIDI subroutines and VCL "
                             "components. The executable doesn't need any DLL/support files."})
        EXPECT_NE(rec.find(line), std::string::npos) << line << "\n" << rec;
}

}  // namespace
