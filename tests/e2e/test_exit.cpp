// How the built program ends when it is not closed from its window: a
// termination signal (a logout, Ctrl+C, the terminal closed), one while the
// JACK server has stopped, and the X server going away under it; and the mouse
// gestures that once left a note sounding or sent a broken message. What
// counts is what a synthesizer would get: the bytes jack_midi_dump reads,
// the exit status, the program's JACK clients gone, and the JACK server
// still serving its next client at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <algorithm>
#include <cctype>
#include <sstream>
#include <thread>

#include "e2e/Harness.h"
#include "e2e/Layout.h"
#include "e2e/ProgramOnJack.h"

using namespace e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

using namespace e2e::layout;
using Spot = Point;
constexpr Spot kKey2 = WhiteKey(kOutputPanel, 1);                // D, note 26 (0x1a)
constexpr Spot kKey6 = BlackKeyAfter(kOutputPanel, 3);           // F#, note 30 (0x1e)
constexpr Spot kKey36 = WhiteKey(kOutputPanel, kColumnOfKey36);  // C, note 60 (0x3c)
// The sequencer plays note 72 (0x48) into the input, which Thru forwards:
// apart from the keyboard's note 60.
constexpr const char* kSeqNote = "72";

class Exit : public ProgramOnJack {
protected:
    Exit() : ProgramOnJack("exit") {}

    static inline XServer* shared = nullptr;
    static inline bool sharedUp = false;

    static void SetUpTestSuite() {
        shared = new XServer;
        sharedUp = shared->Start();
    }
    static void TearDownTestSuite() {
        shared->Stop();
        delete shared;
        shared = nullptr;
    }

    void SetUp() override {
        if (!sharedUp) KEMBRA_SKIP_UNLESS_CI("Xvfb could not start");
        x = shared;
    }
    void TearDown() override {
        ProgramOnJack::TearDown();
        if (own) own->Stop();
    }

    // A JACK server with a dump client (output device 0) and, when asked, a
    // sequencer (input device 0), so that the program opens two clients.
    void StartJack(bool sequencer) { ProgramOnJack::StartJack(sequencer, kSeqNote); }

    // An X server for this test alone, for the tests that end it.
    void OwnXServer() {
        own = std::make_unique<XServer>();
        if (!own->Start()) KEMBRA_SKIP_UNLESS_CI("Xvfb could not start");
        x = own.get();
    }

    void StartProgram(bool twoClients) {
        ASSERT_NO_FATAL_FAILURE(ProgramOnJack::StartProgram());
        ASSERT_TRUE(WaitUntil([&] { return OurPorts() == (twoClients ? 2 : 1); }, 10s)) << jack->Connections();
        std::this_thread::sleep_for(300ms);
    }

    // The program's JACK ports ("MIDI Kembra in:in", "MIDI Kembra out:out").
    int OurPorts() const {
        std::istringstream in(Capture("jack_lsp -s " + Quote(jack->Name()) + " 2>/dev/null"));
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind("MIDI Kembra", 0) == 0;
        return n;
    }

    bool WireHas(const std::string& msg, std::size_t from = 0) const {
        const auto w = Wire(from);
        return std::find(w.begin(), w.end(), msg) != w.end();
    }
    // The keyboard's messages only: the sequencer's, forwarded by Thru, left out.
    std::vector<std::string> KeyboardWire(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (const std::string& m : Wire(from))
            if (m.substr(3, 2) != "48") out.push_back(m);
        return out;
    }

    void MoveTo(Spot s) const { Xdo("mousemove " + std::to_string(win.X + s.x) + " " + std::to_string(win.Y + s.y)); }
    void Hold(Spot s, std::size_t from) {
        MoveTo(s);
        Xdo("mousedown 1");
        ASSERT_TRUE(WaitUntil([&] { return WireHas("90 3c 70", from); }, 5s)) << "the note never went out";
    }

    // After the program has gone: its clients are gone and the server
    // answers its next client at once (a server left waiting on a dead
    // client took 7 to 10 s); returns how long jack_lsp took.
    long long ExpectJackClean() {
        const auto t0 = Clock::now();
        const int ours = OurPorts();
        const long long lsp = Ms(Clock::now() - t0);
        EXPECT_EQ(ours, 0) << "the program's JACK clients outlived it";
        EXPECT_LT(lsp, 3000) << "the JACK server was held up";
        const std::string log = Slurp(jack->LogFile());
        EXPECT_EQ(log.find("ClientCloseAux"), std::string::npos) << log;
        return lsp;
    }

    std::unique_ptr<XServer> own;
};

// Each signal, with a key held, ends the program as its close button does:
// the note ends, both clients close, status 0; and the same JACK server
// then serves the next start of the program.
TEST_F(Exit, TerminationSignalsCloseTheWindowAndThePortsInOrder) {
    StartJack(true);
    const std::pair<int, const char*> ways[] = {
        {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {0, "the close button"}};
    for (const auto& [sig, name] : ways) {
        SCOPED_TRACE(name);
        StartProgram(true);
        const std::size_t from = WireSize();
        Hold(kKey36, from);
        const auto t0 = Clock::now();
        if (sig) {
            kill(app.Pid(), sig);
        } else {
            EXPECT_TRUE(RequestClose(x->Display(), win.Id));
        }
        const int st = app.Wait(10s);
        const long long took = Ms(Clock::now() - t0);
        Xdo("mouseup 1");
        ASSERT_NE(st, -1) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
        EXPECT_EQ(KeyboardWire(from), (std::vector<std::string>{"90 3c 70", "80 3c 70"}));
        const long long lsp = ExpectJackClean();
        EXPECT_EQ(Slurp(Tmp("app.log")), "");
        std::printf("%s: the program ended %lld ms later; jack_lsp then took %lld ms\n", name, took, lsp);
    }
}

// A JACK server that stops (SIGSTOP) just before the signal holds up
// nothing: the program ends at once with status 0, without waiting for the
// server to go on (which drops the clients of a process that has gone).
TEST_F(Exit, AServerStoppedJustBeforeTheSignalHoldsUpNothing) {
    StartJack(true);
    StartProgram(true);
    ASSERT_EQ(kill(jack->Pid(), SIGSTOP), 0);
    const auto t0 = Clock::now();
    kill(app.Pid(), SIGTERM);
    const int st = app.Wait(10s);
    const long long took = Ms(Clock::now() - t0);
    kill(jack->Pid(), SIGCONT);
    ASSERT_NE(st, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    // Generous: it once waited for as long as the server was stopped.
    EXPECT_LT(took, 3000);
    EXPECT_EQ(Slurp(Tmp("app.log")), "");
    std::printf("with the server stopped, the program ended %lld ms after SIGTERM\n", took);
}

// The X server ends under the program (the session ended or crashed): it
// ends the held note, closes both clients, says so in one line and exits
// with a failure status, without spinning on the dead connection. Also when
// the session's SIGHUP comes at the same moment.
TEST_F(Exit, LosingTheDisplayClosesThePortsAndEnds) {
    for (const bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "with SIGHUP" : "X server alone");
        OwnXServer();
        StartJack(true);
        StartProgram(true);
        Hold(kKey36, 0);
        const auto t0 = Clock::now();
        own->Stop();  // SIGTERM, and waits for the server to go
        if (hangUp) kill(app.Pid(), SIGHUP);
        const int st = app.Wait(10s);
        const long long took = Ms(Clock::now() - t0);
        if (st == -1) {
            ADD_FAILURE() << "the program did not end:\n"
                          << Capture("top -b -n 1 -p " + std::to_string(app.Pid()) + " | tail -n 2");
            app.Stop(SIGKILL);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
        if (!hangUp) {
            EXPECT_NE(WEXITSTATUS(st), 0);
        }
        EXPECT_EQ(KeyboardWire(), (std::vector<std::string>{"90 3c 70", "80 3c 70"}));
        const long long lsp = ExpectJackClean();
        const std::string err = Slurp(Tmp("app.log"));
        EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (!hangUp) {
            EXPECT_NE(err.find("display"), std::string::npos) << err;
        }
        std::printf("%s: the program ended %lld ms after the X server (status %d); jack_lsp then took %lld ms\n",
                    hangUp ? "X server and SIGHUP" : "X server", took, WEXITSTATUS(st), lsp);
        TearDown();
        jack.reset();
        own.reset();
        x = shared;
    }
}

// Left button held on a key, then a right press on another key, or far
// beside the window (a key with no MIDI note): every note that goes out
// ends, each before the next starts, and no byte of 0x80 or more stands
// where a data byte belongs.
TEST_F(Exit, MouseGesturesLeaveNoNoteAndSendNothingOutOfRange) {
    StartJack(false);
    StartProgram(false);
    struct Case {
        const char* what;
        std::string secondAt;  // xdotool mousemove arguments for the right press
        std::vector<std::string> wire;
    };
    const auto at = [&](Spot s) { return std::to_string(win.X + s.x) + " " + std::to_string(win.Y + s.y); };
    const Case cases[] = {
        // The move slides from key 2 onto key 6; the right press there
        // strikes it again, ending it first.
        {"right press on another key", at(kKey6),
         {"90 1a 70", "80 1a 70", "90 1e 70", "80 1e 70", "90 1e 70", "80 1e 70"}},
        {"right press far beside the window", "1000 " + std::to_string(win.Y + kKey2.y), {"90 1a 70", "80 1a 70"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t from = WireSize();
        MoveTo(kKey2);
        Xdo("mousedown 1");
        Xdo("mousemove " + c.secondAt);
        Xdo("mousedown 3");
        Xdo("mouseup 3");
        Xdo("mouseup 1");
        // Nothing goes out afterwards: the release that ended the gesture
        // was the last.
        WaitUntil([&] { return Wire(from).size() >= c.wire.size(); }, 5s);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Wire(from), c.wire);
    }
    EXPECT_TRUE(RequestClose(x->Display(), win.Id));
    const int st = app.Wait(10s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    ExpectJackClean();
}

}  // namespace
