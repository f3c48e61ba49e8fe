// A fixture for the tests that give each test a JACK server of its own: a
// dump client as output device 0 and, when asked, a sequencer as input
// device 0, then the program on a given X server. Each test's files carry
// its name, so a failure leaves every test's logs to read.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/Harness.h"

namespace e2e {

class ProgramOnJack : public ::testing::Test {
protected:
    explicit ProgramOnJack(std::string suite) : FSuite(std::move(suite)) {}

    void TearDown() override {
        for (Process* p : {&app, &seq, &dump})
            if (p->Running()) p->Stop(SIGTERM);
        if (jack) jack->Stop();
    }

    std::string Tmp(const std::string& what) const {
        return "/tmp/kembra-" + FSuite + "-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + what;
    }

    // The sequencer plays `note` once a second, on for `length` frames of
    // 48,000; a length past the loop's end leaves its note-off out.
    void StartJack(bool sequencer, const std::string& note = "60", const std::string& length = "48000") {
        using namespace std::chrono_literals;
        static int n = 0;
        // Fixed names, so a slot left in JACK's machine-wide table is
        // reclaimed by the next run instead of piling up.
        jack = std::make_unique<JackServer>("kembra-" + FSuite + "-" + std::to_string(n++));
        std::string why;
        if (!jack->Start(&why)) KEMBRA_SKIP_UNLESS_CI(why);
        env = {"JACK_DEFAULT_SERVER=" + jack->Name()};
        ASSERT_TRUE(dump.Start({"stdbuf", "-oL", "jack_midi_dump", "monitor"}, env, Tmp("dump.log")));
        if (sequencer) {
            ASSERT_TRUE(seq.Start({"jack_midiseq", "sequencer", "48000", "0", note, length}, env));
        }
        ASSERT_TRUE(WaitUntil([&] {
            const std::string c = jack->Connections();
            return c.find("monitor:input") != std::string::npos &&
                   (!sequencer || c.find("sequencer:out") != std::string::npos);
        }, 10s));
    }

    // Starts the program and waits for its window to be viewable.
    void StartProgram() {
        using namespace std::chrono_literals;
        std::vector<std::string> e = env;
        e.push_back("DISPLAY=" + x->Display());
        ASSERT_TRUE(app.Start({ProgramPath()}, e, Tmp("app.log")));
        ASSERT_TRUE(WaitUntil([&] { return (win = FindWindow(x->Display(), "MIDI Kembra")).Viewable; }, 30s))
            << Slurp(Tmp("app.log"));
    }

    // What the dump client got, from byte `from` of its log on.
    std::vector<std::string> Wire(std::size_t from = 0) const {
        const std::string log = Slurp(Tmp("dump.log"));
        return DumpedMessages(log.substr(std::min(from, log.size())));
    }
    std::size_t WireSize() const { return Slurp(Tmp("dump.log")).size(); }

    void Xdo(const std::string& args) const { e2e::Xdo(x->Display(), args); }

    XServer* x = nullptr;
    std::unique_ptr<JackServer> jack;
    std::vector<std::string> env;
    Process dump, seq, app;
    WindowInfo win;

private:
    std::string FSuite;
};

// The same, with one X server for the whole suite (each test still has a
// JACK server of its own).
class ProgramOnSharedX : public ProgramOnJack {
protected:
    using ProgramOnJack::ProgramOnJack;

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
};

}  // namespace e2e
