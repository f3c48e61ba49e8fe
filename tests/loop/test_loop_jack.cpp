// The built midikembra-loop against cables of our own (loop_cable) on a
// JACK server of its own: a known delay, a lossy cable, a corrupting one,
// the exit statuses and the JSON report.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "support/Servers.h"

using namespace std::chrono_literals;
using testsupport::Quote;

namespace {

// 48 kHz, 256 frames a period (scripts/servers.sh).
constexpr double kPeriodMs = 256.0 / 48.0;

struct Result {
    int status = -1;
    std::string out, err;
};

class LoopOnJack : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<testsupport::JackServer>("kembra-loop");
        if (!server->Start(&why)) server.reset();
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!server) KEMBRA_SKIP_UNLESS_CI("no JACK server: " + why);
    }

    // A cable NAME with these options, there once its ports are.
    void Cable(const std::string& name, std::vector<std::string> options = {}) {
        std::vector<std::string> argv{KEMBRA_LOOP_CABLE, name};
        argv.insert(argv.end(), options.begin(), options.end());
        auto p = std::make_unique<testsupport::Process>();
        ASSERT_TRUE(p->Start(argv, {"JACK_DEFAULT_SERVER=" + server->Name()}, ::testing::TempDir() + "cable-" + name + ".log"));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return server->Connections().find(name + ":out") != std::string::npos; }, 10s));
        cables.push_back(std::move(p));
    }
    // The program, its output and exit status; standard error from a file.
    Result Loop(const std::string& args) {
        const std::string err = ::testing::TempDir() + "loop-err.txt";
        Result r;
        r.out = testsupport::Capture("JACK_DEFAULT_SERVER=" + Quote(server->Name()) + " " + Quote(KEMBRA_LOOP_PROGRAM) +
                                         " " + args + " 2>" + Quote(err),
                                     &r.status);
        r.err = testsupport::ReadFile(err);
        return r;
    }
    void TearDown() override {
        for (auto& c : cables) c->Stop(SIGTERM);
        cables.clear();
    }

    static std::unique_ptr<testsupport::JackServer> server;
    static std::string why;
    std::vector<std::unique_ptr<testsupport::Process>> cables;
};

std::unique_ptr<testsupport::JackServer> LoopOnJack::server;
std::string LoopOnJack::why;

// A figure of the JSON report: `"key": value`, the first one by that key.
double Field(const std::string& json, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\": ([0-9.]+)"))) {
        ADD_FAILURE() << "no " << key << " in " << json;
        return -1;
    }
    return std::stod(m[1]);
}

}  // namespace

TEST_F(LoopOnJack, KnownDelayMeasuredWithinOnePeriod) {
    // 4,800 frames: 100 ms. What the program adds is the wait for the next
    // period to take its message out: at most one.
    // A run is a measurement only while the server kept time: on a busy
    // machine the dummy driver now and then wakes milliseconds late and
    // then catches up, and the cable's 4,800 frames no longer last 100 ms.
    // The cable tells of such periods; a run with one is made again.
    Cable("delay", {"--delay", "4800"});
    Result r;
    for (int attempt = 1;; ++attempt) {
        const std::string before = cables.front()->Log();
        r = Loop("--count 20 --interval 15 --json delay:in delay:out");
        if (cables.front()->Log() == before) break;
        ASSERT_LT(attempt, 8) << "the JACK server never kept time for a whole run";
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Field(r.out, "sent"), 20);
    EXPECT_EQ(Field(r.out, "received"), 20);
    EXPECT_GE(Field(r.out, "median"), 100.0) << r.out;
    EXPECT_LE(Field(r.out, "median"), 100.0 + kPeriodMs) << r.out;
    // The extremes may be off by as much as a period may begin late
    // without the cable telling of it (2 ms).
    EXPECT_GE(Field(r.out, "min"), 98.0) << r.out;
    EXPECT_LE(Field(r.out, "max"), 102.0 + kPeriodMs) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(LoopOnJack, JsonReportHasExactlyTheKeys) {
    Cable("wire");
    const Result r = Loop("--count 5 --interval 2 --json wire:in wire:out");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> keys;
    const std::regex key("\"([a-z0-9_]+)\":");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    EXPECT_EQ(keys, (std::vector<std::string>{"sent", "received", "lost", "unexpected", "corrupted", "latency_ms", "min",
                                              "median", "mean", "p99", "max", "jitter_ms", "peak", "mean"}));
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
}

TEST_F(LoopOnJack, LossyCableReported) {
    Cable("lossy", {"--lose-every", "10"});
    const Result r = Loop("--count 50 --interval 2 --timeout 0.5 lossy:in lossy:out");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("sent 50, received 45, lost 5, unexpected 0, corrupted 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("latency (ms): min "), std::string::npos) << r.out;
}

TEST_F(LoopOnJack, StressRunThroughAWireIsWhole) {
    Cable("wire");
    const Result r = Loop("--stress --json wire:in wire:out");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Field(r.out, "lost"), 0) << r.out;
    EXPECT_EQ(Field(r.out, "corrupted"), 0) << r.out;
    EXPECT_EQ(Field(r.out, "unexpected"), 0) << r.out;
    EXPECT_GT(Field(r.out, "received"), 600) << r.out;
}

TEST_F(LoopOnJack, CorruptingCableReportedAsCorrupted) {
    Cable("mangle", {"--corrupt-sysex"});
    const Result r = Loop("--stress --json mangle:in mangle:out");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(Field(r.out, "corrupted"), 1) << r.out;
    EXPECT_EQ(Field(r.out, "lost"), 0) << r.out;
    EXPECT_EQ(Field(r.out, "unexpected"), 0) << r.out;
}

TEST_F(LoopOnJack, DevicesListedNumberedAndTakenByNumber) {
    Cable("wire");
    const Result list = Loop("--list");
    ASSERT_EQ(list.status, 0) << list.err;
    std::smatch out, in;
    ASSERT_TRUE(std::regex_search(list.out, out, std::regex("Outputs:\n(?:.*\n)*? *([0-9]+)  wire:in\n"))) << list.out;
    ASSERT_TRUE(std::regex_search(list.out, in, std::regex("Inputs:\n(?:.*\n)*? *([0-9]+)  wire:out\n"))) << list.out;
    EXPECT_EQ(list.out.find("Built-in synth"), std::string::npos) << "the synthesizer is no loop";
    const Result r = Loop("--count 3 --interval 1 " + out[1].str() + " " + in[1].str());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(LoopOnJack, UsageAndDeviceErrorsExitTwoWithOneLine) {
    Cable("wire");
    struct Case {
        std::string args, line;
    };
    const Case cases[] = {
        {"nope wire:out", "midikembra-loop: unknown output device \"nope\" (midikembra-loop --list shows them)\n"},
        {"wire:in wire:in", "midikembra-loop: unknown input device \"wire:in\" (midikembra-loop --list shows them)\n"},
        {"--count x wire:in wire:out", "midikembra-loop: --count wants a whole number from 1 up, not \"x\" (midikembra-loop --help tells the options)\n"},
    };
    for (const Case& c : cases) {
        const Result r = Loop(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST_F(LoopOnJack, CableThatGoesAwayMidRun) {
    Cable("brief");
    const std::string err = ::testing::TempDir() + "loop-gone.txt", outFile = ::testing::TempDir() + "loop-gone.out";
    testsupport::Process loop;
    ASSERT_TRUE(loop.Start({"/bin/sh", "-c", std::string(KEMBRA_LOOP_PROGRAM) + " --count 400 --interval 10 --timeout 0.3 brief:in brief:out >" + Quote(outFile) + " 2>" + Quote(err)},
                           {"JACK_DEFAULT_SERVER=" + server->Name()}));
    std::this_thread::sleep_for(800ms);
    cables.front()->Stop(SIGTERM);
    ASSERT_GE(loop.Wait(15s), 0);
    EXPECT_EQ(loop.ExitCode(), 2);
    EXPECT_NE(testsupport::ReadFile(err).find("device \"brief:"), std::string::npos) << testsupport::ReadFile(err);
    EXPECT_NE(testsupport::ReadFile(err).find("has gone during the run\n"), std::string::npos);
    EXPECT_NE(testsupport::ReadFile(outFile).find("sent "), std::string::npos) << "the figures so far";
}
