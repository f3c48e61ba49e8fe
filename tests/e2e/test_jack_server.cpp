// The built program while its JACK server stops, goes away and comes back:
// started while the server is stopped (SIGSTOP, a server that hangs), and
// closed after the server was ended (SIGTERM) and started again under the
// same name, as a user restarts it from a control panel. Each test has a
// JACK server of its own, stopped with SIGTERM (or SIGSTOP and SIGCONT),
// never killed; the X server is shared.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "e2e/Harness.h"
#include "e2e/Layout.h"
#include "e2e/ProgramOnJack.h"

using namespace e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using namespace e2e::layout;

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class JackServerFaults : public ProgramOnJack {
protected:
    JackServerFaults() : ProgramOnJack("jackserver") {}

    static inline XServer* shared = nullptr;
    static inline bool xUp = false;
    static inline std::string xWhy;

    static void SetUpTestSuite() {
        shared = new XServer;
        xUp = shared->Start(&xWhy);
    }
    static void TearDownTestSuite() {
        shared->Stop();
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        if (!xUp) KEMBRA_SKIP_UNLESS_CI(xWhy);
        x = shared;
    }
    void TearDown() override {
        // A server left stopped would never end on SIGTERM.
        if (jack && stopped) kill(jack->Pid(), SIGCONT);
        ProgramOnJack::TearDown();
    }

    // Ends the program by `sig` (0: the close button); its exit status as
    // waitpid gives it, and how long it took.
    std::pair<int, long long> End(int sig) {
        const auto t0 = Clock::now();
        if (sig)
            kill(app.Pid(), sig);
        else
            EXPECT_TRUE(RequestClose(x->Display(), win.Id));
        const int st = app.Wait(10s);
        const long long took = Ms(Clock::now() - t0);
        if (st == -1) app.Stop(SIGKILL);  // a hung program, not a server
        return {st, took};
    }

    bool stopped = false;
};

// A server that hangs as the program starts: the window shows as usual,
// and a signal or the close button ends the program at once with status 0,
// though a thread of it still waits inside libjack for the server.
TEST_F(JackServerFaults, StartedWhileTheServerIsStoppedShowsAndEndsAtOnce) {
    StartJack(false);
    if (HasFatalFailure() || IsSkipped()) return;  // no JACK server
    ASSERT_EQ(kill(jack->Pid(), SIGSTOP), 0);
    stopped = true;
    for (const int sig : {SIGTERM, 0}) {
        SCOPED_TRACE(sig ? "SIGTERM" : "the close button");
        const auto t0 = Clock::now();
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        const long long shown = Ms(Clock::now() - t0);
        // Its first frame, drawn: the LED's face.
        EXPECT_TRUE(WaitUntil([&] { return Screenshot(x->Display()).At(win.X + kLedFace.x, win.Y + kLedFace.y) ==
                                           kLedOffColour; },
                              10s));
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
    const auto t0 = Clock::now();
    EXPECT_NE(jack->Connections().find("monitor:input"), std::string::npos);
    EXPECT_LT(Ms(Clock::now() - t0), 3000);
}

// The server ended under the program and started again under its name,
// then the program closed: it ends with status 0 (it once ended with a
// segmentation fault in jack_deactivate, or with SIGPIPE), with or without
// the built-in synth, which has a JACK client of its own.
TEST_F(JackServerFaults, ServerEndedAndStartedAgainThenClosedExitsWithZero) {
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
