/*
 * Runs child processes for tests and, through them, one keeper script for each private X or JACK
 * server. Process forks the child and keeps its pid until Running reaps it; Wait and Stop both
 * rely on that reaping. StartKeeper sends a keeper's output to a log file and polls it until an
 * "up " line appears or the keeper ends. A server is stopped by signalling its keeper, whose log
 * is removed only after that.
 */
#include "support/Servers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

// Reads to the end of the output before pclose, so the command can finish writing. The status is
// -1 both when popen fails and when a signal ended the shell.
std::string Capture(const std::string& cmd, int* exitStatus) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (exitStatus) *exitStatus = -1;
        return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int st = pclose(p);
    if (exitStatus) *exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadFile(const std::string& path) {
    if (path.empty()) return "";
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the clock, so a zero timeout still gets one try and a condition that came
        // true during the last sleep counts.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool WaitSettled(const std::function<std::size_t()>& count, std::chrono::milliseconds quiet,
                 std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::size_t last = count();
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        const std::size_t n = count();
        // Any change restarts the quiet time: with quiet at 100 ms, a change seen at 60 ms means
        // true at 160 ms at the earliest.
        if (n != last) {
            last = n;
            since = now;
        } else if (now - since >= quiet) {
            return true;
        }
        if (now > end) return false;
    }
}

bool UnderCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

Process::~Process() {
    if (FPid > 0) Stop(SIGTERM);
}

bool Process::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& logFile) {
    // Everything the child needs is made before the fork: between fork and
    // exec a child of a threaded program may only make async-signal-safe calls.
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool overridden = false;
        // An inherited entry gives way to one of the same name. The = is part of the comparison,
        // so PATH=x replaces PATH=y but leaves PATHS=y alone.
        for (const auto& o : env)
            if (entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1)) overridden = true;
        if (!overridden) envs.push_back(entry);
    }
    for (const auto& o : env) envs.push_back(o);
    // These point into the strings of argv and envs, so envs must be complete by now: a later
    // push_back could move them.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    FLog = logFile;
    const int out = open(logFile.empty() ? "/dev/null" : logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    int in[2];
    // Close-on-exec keeps the write end out of the child and of other programs started meanwhile;
    // a copy there would hold the input open after FStdin is closed.
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out);
        return false;
    }
    // Taken before the fork: a parent that dies before prctl takes effect causes no signal, and
    // only a changed getppid shows it.
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(126);  // the test program is gone already
        if (dup2(in[0], 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        execvpe(cargv[0], cargv.data(), cenv.data());
        // Start still returns true in the parent, so a program that cannot be run shows up later,
        // as exit code 127. _exit leaves the exit handlers and stdio buffers copied by fork alone.
        _exit(127);
    }
    close(in[0]);
    close(out);
    if (FPid < 0) {
        close(in[1]);
        return false;
    }
    FStdin = in[1];
    return true;
}

bool Process::Running() {
    if (FPid <= 0) return false;
    int st;
    // Reaping happens here, without blocking. The pid is then forgotten, since the system may give
    // it to another process, which a later Stop would signal.
    pid_t r = waitpid(FPid, &st, WNOHANG);
    if (r == FPid) {
        FStatus = st;
        FPid = -1;
        if (FStdin >= 0) close(FStdin);
        FStdin = -1;
        return false;
    }
    return true;
}

int Process::Wait(std::chrono::milliseconds timeout) {
    if (FPid <= 0) return FStatus;
    if (!WaitUntil([&] { return !Running(); }, timeout)) return -1;
    return FStatus;
}

int Process::Stop(int sig, std::chrono::milliseconds timeout) {
    if (FPid <= 0) return FStatus;
    kill(FPid, sig);
    return Wait(timeout);
}

// FStatus is the raw wait status, with -1 for no end seen yet: exit code 3 is stored as 768, while
// an end by SIGTERM is stored as 15 and gives -1.
int Process::ExitCode() const { return FStatus != -1 && WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1; }

namespace {

std::string KeeperLog(const std::string& what) {
    static int n = 0;
    return "/tmp/kembra-keeper-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "-" + what + ".log";
}

// Runs scripts/servers.sh as the keeper of one server and waits for its
// "up ..." line; returns what follows "up ", or "" when the keeper gave up
// (its exit code in `exitCode`, what it said in `why`). The keeper has its
// own patience (30 s for Xvfb, two minutes for a free slot in JACK's table).
std::string StartKeeper(Process& keeper, const std::vector<std::string>& args, const std::string& log,
                        int* exitCode, std::string* why) {
    std::vector<std::string> argv{"bash", KEMBRA_SERVERS_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    *exitCode = 0;
    if (!keeper.Start(argv, {}, log)) {
        if (why) *why = "bash could not be started";
        *exitCode = 1;
        return "";
    }
    std::string up;
    WaitUntil(
        [&] {
            // Asked before the log is read: if the keeper writes its line and exits in between,
            // the line is still found, which the opposite order could miss.
            const bool running = keeper.Running();
            std::istringstream lines(ReadFile(log));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("up ", 0) == 0) up = line.substr(3);
            return !up.empty() || !running;
        },
        std::chrono::minutes(3));
    if (up.empty()) {
        if (keeper.Running()) keeper.Stop(SIGTERM, std::chrono::seconds(30));
        *exitCode = keeper.ExitCode();
        if (why) *why = ReadFile(log);
    }
    return up;
}

}  // namespace

bool XServer::Start(const std::string& screen, std::string* why) {
    FKeeperLog = KeeperLog("xvfb");
    int code;
    FDisplay = StartKeeper(FKeeper, {"xvfb", "/dev/null", screen}, FKeeperLog, &code, why);
    if (FDisplay.empty() && why && why->empty()) *why = "Xvfb could not start";
    return !FDisplay.empty();
}

void XServer::Stop() {
    FKeeper.Stop(SIGTERM);
    if (!FKeeperLog.empty()) std::remove(FKeeperLog.c_str());
}

// FName is declared before FLog, so it is ready when the log path is built from it: tag a- and
// name x give /tmp/kembra-a-x.log.
JackServer::JackServer(const std::string& name)
    : FName(std::string(getenv("KEMBRA_JACK_TAG") ? getenv("KEMBRA_JACK_TAG") : "") + name),
      FLog("/tmp/kembra-" + FName + ".log") {}

bool JackServer::Start(std::string* why) {
    FKeeperLog = KeeperLog("jackd");
    const bool up = !StartKeeper(FKeeper, {"jackd", FName, FLog}, FKeeperLog, &FKeeperExit, why).empty();
    // The pid line is read now because Stop removes this log.
    std::istringstream lines(ReadFile(FKeeperLog));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("pid ", 0) == 0) FPid = static_cast<pid_t>(std::stol(line.substr(4)));
    if (!up && why && Missing()) *why = "jackd could not start: it is not installed";
    return up;
}

void JackServer::Stop() {
    // The keeper passes SIGTERM on to jackd and waits for it.
    FKeeper.Stop(SIGTERM, std::chrono::seconds(20));
    if (!FKeeperLog.empty()) std::remove(FKeeperLog.c_str());
}

std::string JackServer::Connections() const {
    return Capture("jack_lsp -s " + Quote(FName) + " -c 2>/dev/null");
}

bool JackServer::Connected(const std::string& a, const std::string& b) const {
    std::istringstream in(Connections());
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A line that starts without a blank names a port, and the indented lines below it name
        // its peers. Either port may be the heading, so the order of a and b does not matter.
        if (line[0] != ' ' && line[0] != '\t') {
            current = line;
            continue;
        }
        std::string peer = line.substr(line.find_first_not_of(" \t"));
        if ((current == a && peer == b) || (current == b && peer == a)) return true;
    }
    return false;
}

}  // namespace testsupport
