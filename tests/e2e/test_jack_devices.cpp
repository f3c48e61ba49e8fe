// The built program while JACK devices come and go under it: a peer started
// after the program, picked from the list and played; the open output and
// input peers ended and started again under the same names while a key is
// held and Thru is on; a second copy of the program, listed and played into.
// And while its JACK server stops, goes away and comes back: started while
// the server is stopped (SIGSTOP, a server that hangs), and closed after the
// server was ended (SIGTERM) and started again under the same name, as a user
// restarts it from a control panel. Each test has a JACK server of its own,
// stopped with SIGTERM (or SIGSTOP and SIGCONT), never killed; the X server
// is shared (the second copy has one of its own, so that each window is found
// by title).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/Harness.h"
#include "e2e/Layout.h"
#include "e2e/ProgramOnJack.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

using namespace e2e::layout;

long long MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

constexpr Point kOutKey36 = WhiteKey(kOutputPanel, kColumnOfKey36);  // note 60 (0x3c)
constexpr Point kOutKey38 = WhiteKey(kOutputPanel, kColumnOfKey36 + 1);  // note 62 (0x3e)
constexpr Point kInKey36 = WhiteKey(kInputPanel, kColumnOfKey36);

class JackDevices : public ProgramOnSharedX {
protected:
    JackDevices() : ProgramOnSharedX("jackdevices") {}

    void TearDown() override {
        // A server left stopped would never end on SIGTERM.
        if (jack && stopped) kill(jack->Pid(), SIGCONT);
        for (Process* p : {&other, &peer})
            if (p->Running()) p->Stop(SIGTERM);
        ProgramOnJack::TearDown();
        if (own) own->Stop();
    }

    void StartProgram() {
        ASSERT_NO_FATAL_FAILURE(ProgramOnJack::StartProgram());
        ASSERT_TRUE(Shows(kLedFace, kLedOffColour)) << "the first frame never showed";
    }

    Image Shot(const std::string& name = "") const {
        const char* dir = std::getenv("KEMBRA_SHOTS");
        return Screenshot(x->Display(),
                          name.empty() ? "" : std::string(dir ? dir : "/tmp") + "/kembra-jackdevices-" + name + ".png");
    }
    bool Shows(Point s, std::uint32_t rgb) const {
        return WaitUntil([&] { return Shot().At(win.X + s.x, win.Y + s.y) == rgb; }, 5s);
    }
    void MoveTo(Point s) const { Xdo("mousemove " + std::to_string(win.X + s.x) + " " + std::to_string(win.Y + s.y)); }
    void Click(Point s) const {
        MoveTo(s);
        Xdo("click 1");
    }

    // Whether a port of ours is connected to `port`.
    bool OursOn(const std::string& port) const {
        std::istringstream in(jack->Connections());
        bool under = false;
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            if (line[0] != ' ' && line[0] != '\t') {
                under = line == port;
                continue;
            }
            if (under && line.find("MIDI Kembra") != std::string::npos) return true;
        }
        return false;
    }
    bool PortExists(const std::string& port) const { return jack->Connections().find(port) != std::string::npos; }

    static bool Has(const std::vector<std::string>& wire, const std::string& msg) {
        return std::find(wire.begin(), wire.end(), msg) != wire.end();
    }
    std::vector<std::string> Log(const std::string& file) const { return DumpedMessages(Slurp(file)); }

    // Ends the program by `sig` (0: the close button); its exit status as
    // waitpid gives it, and how long it took.
    std::pair<int, long long> End(int sig) {
        const auto t0 = std::chrono::steady_clock::now();
        if (sig)
            kill(app.Pid(), sig);
        else
            EXPECT_TRUE(RequestClose(x->Display(), win.Id));
        const int st = app.Wait(10s);
        const long long took = MsSince(t0);
        if (st == -1) app.Stop(SIGKILL);  // a hung program, not a server
        return {st, took};
    }

    Process peer, other;
    std::unique_ptr<XServer> own;
    bool stopped = false;  // the JACK server, by SIGSTOP
};

// A synthesizer started after the program is in the output list within a
// second, and once picked, the keyboard plays it.
TEST_F(JackDevices, APeerStartedAfterTheProgramIsListedPickedAndPlayed) {
    StartJack(false);
    if (HasFatalFailure() || IsSkipped()) return;  // no JACK server
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(WaitUntil([&] { return OursOn("monitor:input"); }, 10s));
    // "zlate" sorts after "monitor": the second entry.
    ASSERT_TRUE(peer.Start({"stdbuf", "-oL", "jack_midi_dump", "zlate"}, env, Tmp("late.log")));
    ASSERT_TRUE(WaitUntil([&] { return PortExists("zlate:input"); }, 10s));
    std::this_thread::sleep_for(1s);
    const Point second = ListItem(kOutputList, 1);
    const Rect drop = DropArea(kOutputList);
    const auto area = [&](const Image& img) {
        std::vector<std::uint32_t> v;
        for (int y = drop.top; y < drop.Bottom(); ++y)
            for (int x = drop.left; x < drop.Right(); ++x) v.push_back(img.At(win.X + x, win.Y + y));
        return v;
    };
    const auto closed = area(Shot());
    Click(DropButton(kOutputList));
    ASSERT_TRUE(WaitUntil([&] { return area(Shot()) != closed; }, 5s)) << "no list opened";
    Shot("late-peer-listed");
    Click(second);
    ASSERT_TRUE(WaitUntil([&] { return OursOn("zlate:input"); }, 5s)) << jack->Connections();
    EXPECT_FALSE(OursOn("monitor:input"));
    // jack_midi_dump's port is listed before its client runs: a few keys
    // until one comes through, then the one that counts.
    ASSERT_TRUE(WaitUntil([&] {
        Click(kOutKey38);
        return Has(Log(Tmp("late.log")), "80 3e 70");
    }, 10s)) << Slurp(Tmp("late.log"));
    const std::size_t before = Log(Tmp("late.log")).size();
    Click(kOutKey36);
    ASSERT_TRUE(WaitUntil([&] { return Log(Tmp("late.log")).size() >= before + 2; }, 5s));
    const auto wire = Log(Tmp("late.log"));
    EXPECT_EQ(std::vector<std::string>(wire.begin() + static_cast<long>(before), wire.end()),
              (std::vector<std::string>{"90 3c 70", "80 3c 70"}));
}

// The open input (a sequencer holding note 72 on, which Thru forwards) and
// the open output both end while a key is held, and start again under the
// same names: what Thru left sounding ends on the output while it is still
// there; once both are back, they are taken back, and the next key and what
// the sequencer plays reach the output again.
TEST_F(JackDevices, OpenPeersEndedAndStartedAgainAreTakenBack) {
    // Note 72 on for good: its note off would come after the loop's end.
    StartJack(true, "72", "96000");
    if (HasFatalFailure() || IsSkipped()) return;  // no JACK server
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(WaitUntil([&] { return Has(Wire(), "90 48 40"); }, 10s)) << "Thru forwarded nothing";
    MoveTo(kOutKey36);
    Xdo("mousedown 1");
    ASSERT_TRUE(WaitUntil([&] { return Has(Wire(), "90 3c 70"); }, 5s));

    ASSERT_NE(seq.Stop(SIGTERM), -1);
    EXPECT_TRUE(WaitUntil([&] { return Has(Wire(), "80 48 40") || Has(Wire(), "90 48 00"); }, 5s))
        << "what Thru left sounding never ended";
    ASSERT_NE(dump.Stop(SIGTERM), -1);
    Xdo("mouseup 1");
    ASSERT_TRUE(WaitUntil([&] { return !PortExists("monitor:input") && !PortExists("sequencer:out"); }, 10s));
    std::this_thread::sleep_for(1s);
    Shot("peers-gone");
    ASSERT_TRUE(app.Running()) << Slurp(Tmp("app.log"));

    ASSERT_TRUE(dump.Start({"stdbuf", "-oL", "jack_midi_dump", "monitor"}, env, Tmp("dump-again.log")));
    ASSERT_TRUE(seq.Start({"jack_midiseq", "sequencer", "48000", "0", "72", "96000"}, env));
    ASSERT_TRUE(WaitUntil([&] { return OursOn("monitor:input") && OursOn("sequencer:out"); }, 10s))
        << jack->Connections();
    Shot("peers-back");
    EXPECT_TRUE(WaitUntil([&] { return Has(Log(Tmp("dump-again.log")), "90 48 40"); }, 10s))
        << "Thru forwards nothing after the return";
    ASSERT_TRUE(WaitUntil([&] {
        Click(kOutKey36);
        return Has(Log(Tmp("dump-again.log")), "80 3c 70");
    }, 10s)) << Slurp(Tmp("dump-again.log"));
    ASSERT_TRUE(app.Running());
    EXPECT_TRUE(RequestClose(x->Display(), win.Id));
    const int st = app.Wait(10s);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

// A second copy of the program (on a display of its own) lists the first
// one's output port as an input device, opens it as its first, and lights
// the keys the first one plays.
TEST_F(JackDevices, ASecondCopyIsListedAndPlayedInto) {
    StartJack(false);
    if (HasFatalFailure() || IsSkipped()) return;  // no JACK server
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(WaitUntil([&] { return OursOn("monitor:input"); }, 10s));
    own = std::make_unique<XServer>();
    std::string why;
    if (!own->Start(&why)) KEMBRA_SKIP_UNLESS_CI(why);
    std::vector<std::string> e = env;
    e.push_back("DISPLAY=" + own->Display());
    ASSERT_TRUE(other.Start({ProgramPath()}, e, Tmp("other.log")));
    WindowInfo second;
    ASSERT_TRUE(WaitUntil([&] { return (second = FindWindow(own->Display(), "MIDI Kembra")).Viewable; }, 30s));
    ASSERT_TRUE(WaitUntil([&] { return OursOn("MIDI Kembra out:out"); }, 10s))
        << "the second copy did not take the first one's output\n"
        << jack->Connections();
    const auto lit = [&] { return Screenshot(own->Display()).At(second.X + kInKey36.x, second.Y + kInKey36.y); };
    MoveTo(kOutKey36);
    Xdo("mousedown 1");
    EXPECT_TRUE(WaitUntil([&] { return lit() == 0xFF0000u; }, 5s)) << "the second copy did not light the key";
    Screenshot(own->Display(), std::string(std::getenv("KEMBRA_SHOTS") ? std::getenv("KEMBRA_SHOTS") : "/tmp") +
                                   "/kembra-jackdevices-second-copy.png");
    Xdo("mouseup 1");
    EXPECT_TRUE(WaitUntil([&] { return lit() != 0xFF0000u; }, 5s));
    EXPECT_NE(other.Stop(SIGTERM), -1);
    EXPECT_EQ(other.ExitCode(), 0);
}

// A server that hangs as the program starts: the window shows as usual,
// and a signal or the close button ends the program at once with status 0,
// though a thread of it still waits inside libjack for the server.
TEST_F(JackDevices, StartedWhileTheServerIsStoppedShowsAndEndsAtOnce) {
    StartJack(false);
    if (HasFatalFailure() || IsSkipped()) return;  // no JACK server
    ASSERT_EQ(kill(jack->Pid(), SIGSTOP), 0);
    stopped = true;
    for (const int sig : {SIGTERM, 0}) {
        SCOPED_TRACE(sig ? "SIGTERM" : "the close button");
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        const long long shown = MsSince(t0);
        const auto [st, took] = End(sig);
        std::printf("%s, server stopped: window viewable after %lld ms; ended %lld ms after the request\n",
                    sig ? "SIGTERM" : "close button", shown, took);
        ASSERT_NE(st, -1) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << "\n" << Slurp(Tmp("app.log"));
        // Generous: it took 15 s and more while the close waited for the server.
        EXPECT_LT(took, 3000);
        EXPECT_LT(shown, 10000);
    }
    kill(jack->Pid(), SIGCONT);
    stopped = false;
    // The server, going on, serves its next client at once: it drops the
    // clients of a process that has gone.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(jack->Connections().find("monitor:input"), std::string::npos);
    EXPECT_LT(MsSince(t0), 3000);
}

// The server ended under the program and started again under its name,
// then the program closed: it ends with status 0 (it once ended with a
// segmentation fault in jack_deactivate, or with SIGPIPE), with or without
// the built-in synth, which has a JACK client of its own.
TEST_F(JackDevices, ServerEndedAndStartedAgainThenClosedExitsWithZero) {
    for (const bool synth : {false, true}) {
        SCOPED_TRACE(synth ? "with the built-in synth" : "without the synth");
        StartJack(true);
        if (HasFatalFailure() || IsSkipped()) return;  // no JACK server
        if (synth) env.push_back("KEMBRA_NO_SYNTH=");
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        std::this_thread::sleep_for(500ms);
        jack->Stop();
        for (Process* p : {&dump, &seq})
            if (p->Running()) p->Stop(SIGTERM);
        std::string why;
        ASSERT_TRUE(jack->Start(&why)) << why;
        // Its peers come back too, and the program reaches the server again.
        ASSERT_TRUE(dump.Start({"stdbuf", "-oL", "jack_midi_dump", "monitor"}, env, Tmp("dump2.log")));
        ASSERT_TRUE(WaitUntil([&] { return jack->Connections().find("monitor:input") != std::string::npos; }, 10s));
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(app.Running()) << Slurp(Tmp("app.log"));
        const auto [st, took] = End(SIGTERM);
        ASSERT_NE(st, -1) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << "\n" << Slurp(Tmp("app.log"));
        EXPECT_LT(took, 3000);
        std::printf("%s: ended %lld ms after SIGTERM, the server having been restarted\n",
                    synth ? "with the synth" : "without the synth", took);
        TearDown();
        jack.reset();
    }
}

}  // namespace
