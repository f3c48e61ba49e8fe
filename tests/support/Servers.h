// What the tests that need real processes share: child processes stopped by
// their own pid, and the private servers (Xvfb, jackd) they run against,
// started through scripts/servers.sh, the one way every test, benchmark and
// script here starts them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Runs a shell command and returns what it printed on standard output.
std::string Capture(const std::string& cmd, int* exitStatus = nullptr);
// Quotes a string for the shell.
std::string Quote(const std::string& s);
// The whole content of a file ("" when there is none).
std::string ReadFile(const std::string& path);

// Polls `ready` every 20 ms until it is true or `timeout` passes.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);
// Waits until `count` has stayed the same for `quiet`, at most `timeout`: a
// stream whose last messages are still on their way has not settled, and a
// test that reads it too early takes a value that is about to change.
bool WaitSettled(const std::function<std::size_t()>& count, std::chrono::milliseconds quiet,
                 std::chrono::milliseconds timeout);

// True under continuous integration (CI=true), where a server that cannot be
// started is a failure rather than a reason to skip.
bool UnderCi();

// Skips the current test with `why`, or fails it under continuous
// integration. Returns from the calling function, like GTEST_SKIP.
#define KEMBRA_SKIP_UNLESS_CI(why)                                                    \
    do {                                                                              \
        if (::testsupport::UnderCi()) GTEST_FAIL() << (why) << " (CI=true: no skip)"; \
        GTEST_SKIP() << (why);                                                        \
    } while (0)

// A child process, stopped by its own pid (never by name). Should the test
// program die first, the child is sent SIGTERM, so no server outlives it.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Starts argv with extra environment entries ("NAME=value"); standard
    // output and error go to `logFile` (or /dev/null when empty); standard
    // input is an open pipe that stays open until the process is stopped.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& logFile = "");
    bool Running();
    // Sends `sig` and waits up to `timeout` for the exit; returns the exit
    // status as waitpid gives it, or -1 if it did not end.
    int Stop(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the process to end on its own; -1 on timeout.
    int Wait(std::chrono::milliseconds timeout);
    pid_t Pid() const { return FPid; }
    // Once it has ended: its exit code; 127 when it could not be run at
    // all, -1 when a signal ended it.
    int ExitCode() const;
    // What it has written to its log file so far.
    std::string Log() const { return ReadFile(FLog); }

private:
    pid_t FPid = -1;
    int FStdin = -1;
    int FStatus = -1;
    std::string FLog;
};

// A private X server on a free display number.
class XServer {
public:
    ~XServer() { Stop(); }
    // Waits until the server answers; `why` says what went wrong otherwise.
    // `screen`: Xvfb's WIDTHxHEIGHTxDEPTH.
    bool Start(const std::string& screen, std::string* why = nullptr);
    bool Start(std::string* why = nullptr) { return Start("1024x768x24", why); }
    void Stop();
    const std::string& Display() const { return FDisplay; }

private:
    std::string FDisplay, FKeeperLog;
    Process FKeeper;
};

// A private JACK server on the dummy driver.
class JackServer {
public:
    // KEMBRA_JACK_TAG, when set, is put before the name, so that two
    // checkouts testing on one machine never share a server's name.
    explicit JackServer(const std::string& name);
    ~JackServer() { Stop(); }
    // Waits until the server answers; `why` says what went wrong otherwise.
    bool Start(std::string* why = nullptr);
    // SIGTERM, and waits for the server to go: a killed jackd would keep
    // its slot in JACK's machine-wide table of 8 servers.
    void Stop();
    const std::string& Name() const { return FName; }
    // jackd's own process id (the keeper's child), once started.
    pid_t Pid() const { return FPid; }
    // After a failed Start: jackd is not installed.
    bool Missing() const { return FKeeperExit == 127; }
    // After a failed Start: jackd ran but never answered.
    bool NeverAnswered() const { return FKeeperExit == 3; }
    // What jackd printed, and where.
    std::string Log() const { return ReadFile(FLog); }
    const std::string& LogFile() const { return FLog; }
    // jack_lsp -c output: every port and what it is connected to.
    std::string Connections() const;
    // True when the two ports are connected.
    bool Connected(const std::string& a, const std::string& b) const;

private:
    std::string FName, FLog, FKeeperLog;
    int FKeeperExit = 0;
    pid_t FPid = -1;
    Process FKeeper;
};

}  // namespace testsupport
