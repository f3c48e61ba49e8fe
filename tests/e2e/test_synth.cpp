// The built-in synthesizer in the built program, heard by a JACK client of
// this test's own on a private dummy JACK server: output device 0 at start,
// connected to the playback ports; a key pressed with the mouse sounds and
// its release falls silent; Thru from jack_midiseq sounds; Reset silences.
//
// The other end-to-end tests run with KEMBRA_NO_SYNTH set (run.sh), so that
// their device 0 stays the JACK peer they start; these clear it.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/Harness.h"
#include "e2e/Layout.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

constexpr float kLoud = 3e-3f;    // -50 dB: a note playing
constexpr float kSilent = 1e-4f;  // -80 dB: nothing but what is left of a release
const std::string kSynthLeft = "MIDI Kembra synth:out_l", kSynthRight = "MIDI Kembra synth:out_r";

// Our ear: one JACK input port fed by both of the synthesizer's outputs; it
// keeps the loudest sample of the last period and of everything since
// Forget().
class Ear {
public:
    bool Open(const std::string& server) {
        jack_status_t status{};
        FClient = jack_client_open("synth-ear", static_cast<jack_options_t>(JackServerName | JackNoStartServer), &status,
                                   server.c_str());
        if (!FClient) return false;
        FPort = jack_port_register(FClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        return FPort && jack_set_process_callback(FClient, &Process, this) == 0 && jack_activate(FClient) == 0;
    }
    bool Listen() {
        return jack_connect(FClient, kSynthLeft.c_str(), jack_port_name(FPort)) == 0 &&
               jack_connect(FClient, kSynthRight.c_str(), jack_port_name(FPort)) == 0;
    }
    ~Ear() {
        if (FClient) jack_client_close(FClient);
    }
    void Forget() {
        FMax.store(0);
        FCut.store(false);
    }
    // Since Forget(), sound stopped from one period to the next: a period
    // above -80 dB followed by one of nothing at all (under -120 dB), which
    // no release does (it falls a few dB a period).
    bool Cut() const { return FCut.load(); }
    float Max() const { return FMax.load(); }
    float Last() const { return FLast.load(); }
    bool HearsSound(std::chrono::milliseconds within) {
        return WaitUntil([&] { return Max() > kLoud; }, within);
    }
    // Silent for 300 ms on end, starting within `within`.
    bool FallsSilent(std::chrono::milliseconds within) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (WaitUntil([&] { return Last() < kSilent; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                end - std::chrono::steady_clock::now()))) {
            FMax.store(0);
            std::this_thread::sleep_for(300ms);
            if (Max() < kSilent) return true;
        }
        return false;
    }

private:
    static int Process(jack_nframes_t n, void* self) {
        auto* e = static_cast<Ear*>(self);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(e->FPort, n));
        float peak = 0;
        for (jack_nframes_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(in[i]));
        if (e->FLast.load() > kSilent && peak < 1e-6f) e->FCut.store(true);
        e->FLast.store(peak);
        if (peak > e->FMax.load()) e->FMax.store(peak);
        return 0;
    }
    jack_client_t* FClient = nullptr;
    jack_port_t* FPort = nullptr;
    std::atomic<float> FLast{0}, FMax{0};
    std::atomic<bool> FCut{false};
};

// Client coordinates on the main window.
using namespace e2e::layout;
constexpr Point kKey36 = WhiteKey(kOutputPanel, kColumnOfKey36);  // output keyboard, note 60

class BuiltInSynth : public ::testing::Test {
protected:
    static inline XServer* x = nullptr;
    static inline JackServer* jack = nullptr;
    static inline Process* seq = nullptr;
    static inline Process* app = nullptr;
    static inline Ear* ear = nullptr;
    static inline WindowInfo win;
    static inline std::string skipWhy, appLog;

    static void SetUpTestSuite() {
        x = new XServer;
        if (!x->Start()) {
            skipWhy = "Xvfb could not start";
            return;
        }
        if (access("/usr/share/sounds/sf2/default-GM.sf2", R_OK) != 0) {
            skipWhy = "no General MIDI sound font installed";
            return;
        }
        jack = new JackServer("kembra-synth-e2e");
        if (!jack->Start(&skipWhy)) return;
        const std::vector<std::string> env = {"JACK_DEFAULT_SERVER=" + jack->Name(), "DISPLAY=" + x->Display(),
                                              "KEMBRA_NO_SYNTH="};
        // Input device 0: middle C held for 1.5 s of every 6 s.
        seq = new Process;
        seq->Start({"jack_midiseq", "sequencer", "288000", "0", "60", "72000"}, env);
        WaitUntil([] { return jack->Connections().find("sequencer:out") != std::string::npos; }, 10s);
        ear = new Ear;
        if (!ear->Open(jack->Name())) {
            skipWhy = "the test's own JACK client could not open";
            return;
        }
        appLog = "/tmp/kembra-synth-e2e-app-" + std::to_string(getpid()) + ".log";
        app = new Process;
        app->Start({ProgramPath()}, env, appLog);
        WaitUntil([] { return (win = FindWindow(x->Display(), "MIDI Kembra")).Viewable; }, 30s);
        WaitUntil([] { return ear->Listen(); }, 10s);
    }

    static void TearDownTestSuite() {
        if (app && app->Running() && win.Found) {
            RequestClose(x->Display(), win.Id);
            app->Wait(10s);
        }
        delete ear;  // before the server goes
        StopSuite({app, seq}, jack, x);
    }

    void SetUp() override {
        if (!skipWhy.empty()) GTEST_SKIP() << skipWhy;
        ASSERT_TRUE(win.Viewable) << "the window did not show:\n" << Slurp(appLog);
        ASSERT_TRUE(app->Running()) << "the program is not running:\n" << Slurp(appLog);
    }

    static void Xdo(const std::string& args) { e2e::Xdo(x->Display(), args); }
    static void MoveTo(Point p) { Xdo("mousemove " + std::to_string(win.X + p.x) + " " + std::to_string(win.Y + p.y)); }
    static void Click(Point p) {
        MoveTo(p);
        Xdo("click 1");
    }
};

// In the order of a session: Thru is checked at start, so the sequencer is
// heard first; Reset cuts its held note; with Thru off, the mouse plays.
TEST_F(BuiltInSynth, IsDeviceZeroAndPlaysIntoThePlaybackPorts) {
    EXPECT_TRUE(WaitUntil([] { return jack->Connected(kSynthLeft, "system:playback_1") &&
                                      jack->Connected(kSynthRight, "system:playback_2"); }, 10s))
        << jack->Connections();
    Screenshot(x->Display(), std::string(std::getenv("KEMBRA_SHOTS") ? std::getenv("KEMBRA_SHOTS") : "/tmp") +
                                 "/kembra-synth-main.png");
    EXPECT_EQ(Slurp(appLog), "") << "the program printed something";
}

TEST_F(BuiltInSynth, ThruFromASequencerSoundsAndResetSilencesIt) {
    // Between two notes, then the next one from its start, while it is held.
    ASSERT_TRUE(ear->FallsSilent(8s)) << "no pause between the sequencer's notes";
    ear->Forget();
    ASSERT_TRUE(ear->HearsSound(8s)) << "nothing heard from the sequencer's notes (loudest " << ear->Max() << ")";
    Click(kResetButton.Centre());
    EXPECT_TRUE(ear->FallsSilent(2s)) << "still sounding after Reset (last period's peak " << ear->Last() << ")";
    // Stopped, not faded out: a note released by Reset would die away
    // over many periods.
    EXPECT_TRUE(ear->Cut()) << "the note faded out instead of stopping at once";
    Click(kThruSquare);  // Thru off for the mouse
}

TEST_F(BuiltInSynth, AKeyPressedWithTheMouseSoundsAndItsReleaseFallsSilent) {
    // Whatever Thru let through before it went off has ended.
    Click(kResetButton.Centre());
    ASSERT_TRUE(ear->FallsSilent(2s));
    MoveTo(kKey36);
    ear->Forget();
    Xdo("mousedown 1");
    EXPECT_TRUE(ear->HearsSound(5s)) << "nothing heard while the key is held";
    Xdo("mouseup 1");
    EXPECT_TRUE(ear->FallsSilent(5s)) << "still sounding after the release (last period's peak " << ear->Last() << ")";
    EXPECT_FALSE(ear->Cut()) << "the release was cut short";
}

// The JACK server stopped and started again under the program, as a user
// restarts it from a control panel, and the program closed then: it ends
// with status 0 (the synth's client, whose server went, is left to libjack,
// which frees it itself once any client of the process opens again).
TEST(BuiltInSynthServerRestart, TheProgramClosedAfterARestartEndsWithStatusZero) {
    if (access("/usr/share/sounds/sf2/default-GM.sf2", R_OK) != 0) GTEST_SKIP() << "no General MIDI sound font installed";
    XServer x;
    std::string why;
    if (!x.Start(&why)) GTEST_SKIP() << why;
    JackServer jack("kembra-synth-rs");
    if (!jack.Start(&why)) GTEST_SKIP() << why;
    const std::string log = "/tmp/kembra-synth-restart-e2e-" + std::to_string(getpid()) + ".log";
    Process app;
    app.Start({ProgramPath()}, {"JACK_DEFAULT_SERVER=" + jack.Name(), "DISPLAY=" + x.Display(), "KEMBRA_NO_SYNTH="},
              log);
    WindowInfo w;
    ASSERT_TRUE(WaitUntil([&] { return (w = FindWindow(x.Display(), "MIDI Kembra")).Viewable; }, 30s)) << Slurp(log);
    ASSERT_TRUE(WaitUntil([&] { return jack.Connected(kSynthLeft, "system:playback_1"); }, 10s)) << jack.Connections();
    jack.Stop();
    ASSERT_TRUE(jack.Start(&why)) << why;
    std::this_thread::sleep_for(1s);  // what follows the server's return has run
    EXPECT_TRUE(app.Running()) << Slurp(log);
    RequestClose(x.Display(), w.Id);
    app.Wait(10s);
    EXPECT_EQ(app.ExitCode(), 0) << "ended by a signal, or still running:\n" << Slurp(log);
    jack.Stop();
    std::remove(log.c_str());
}

}  // namespace
