#include "e2e/Harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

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

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Process::~Process() {
    if (FPid > 0) Stop(SIGTERM);
}

bool Process::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& logFile) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool overridden = false;
        for (const auto& o : env)
            if (entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1)) overridden = true;
        if (!overridden) envs.push_back(entry);
    }
    for (const auto& o : env) envs.push_back(o);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    const char* out = logFile.empty() ? "/dev/null" : logFile.c_str();
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int rc = posix_spawnp(&FPid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    if (rc != 0) {
        close(in[1]);
        FPid = -1;
        return false;
    }
    FStdin = in[1];
    return true;
}

bool Process::Running() {
    if (FPid <= 0) return false;
    int st;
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

bool XServer::Start(const std::string& screen) {
    // A display number nobody uses, so parallel runs never meet.
    for (int n = 40 + getpid() % 200; n < 1000; ++n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st;
        if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0) continue;
        // Not built from ":" and the number: GCC 12 at -O3 warns falsely
        // (-Wrestrict) on every way of joining the two here.
        FDisplay = std::to_string(n);
        FDisplay.insert(FDisplay.begin(), ':');
        break;
    }
    if (FDisplay.empty()) return false;
    // -noreset: no server reset each time its last client (a probe, the
    // program under test) leaves.
    if (!FProc.Start({"Xvfb", FDisplay, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"})) return false;
    // Ours answers while it still runs: one started by someone else on the
    // same number at the same moment would answer too, and ours would exit.
    return WaitUntil(
               [&] {
                   if (!FProc.Running()) return true;
                   int st;
                   Capture("xdpyinfo -display " + FDisplay + " >/dev/null 2>&1", &st);
                   return st == 0;
               },
               std::chrono::seconds(30)) &&
           FProc.Running();
}

void XServer::Stop() { FProc.Stop(SIGTERM); }

bool JackServer::Start(std::string* why) {
    std::string log = "/tmp/kembra-" + FName + ".log";
    // JACK keeps a machine-wide table of at most 8 servers; other users of
    // the machine may hold every slot for a while, so a full table is waited
    // out before giving up.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!FProc.Start({"jackd", "-n", FName, "-S", "-d", "dummy", "-r", "48000", "-p", "256"}, {}, log)) {
            if (why) *why = "jackd could not be started";
            return false;
        }
        bool up = WaitUntil(
            [&] {
                if (!FProc.Running()) return true;
                // Prints "running" or "not running".
                std::string state = Capture("jack_wait -s " + Quote(FName) + " -c 2>/dev/null");
                return state == "running\n" || state == "running";
            },
            std::chrono::seconds(15));
        if (up && FProc.Running()) return true;
        FProc.Stop(SIGTERM);
        const std::string tail = Capture("tail -n 5 " + Quote(log));
        if (why) *why = "jackd did not come up: " + tail;
        if (tail.find("Too many servers") == std::string::npos) return false;
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    return false;
}

void JackServer::Stop() { FProc.Stop(SIGTERM, std::chrono::seconds(20)); }

std::string JackServer::Connections() const {
    return Capture("jack_lsp -s " + Quote(FName) + " -c 2>/dev/null");
}

bool JackServer::Connected(const std::string& a, const std::string& b) const {
    std::istringstream in(Connections());
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] != ' ' && line[0] != '\t') {
            current = line;
            continue;
        }
        std::string peer = line.substr(line.find_first_not_of(" \t"));
        if ((current == a && peer == b) || (current == b && peer == a)) return true;
    }
    return false;
}

std::uint32_t Image::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0xFFFFFFFFu;
    size_t i = (static_cast<size_t>(y) * Width + x) * 3;
    return (std::uint32_t(Rgb[i]) << 16) | (std::uint32_t(Rgb[i + 1]) << 8) | Rgb[i + 2];
}

Image Screenshot(const std::string& display, const std::string& pngCopy) {
    Image img;
    std::string ppm = Capture("import -display " + display + " -window root -depth 8 ppm:- 2>/dev/null");
    // P6 header: magic, width, height, maxval, one whitespace, then the bytes.
    std::istringstream in(ppm);
    std::string magic;
    int maxval = 0;
    in >> magic >> img.Width >> img.Height >> maxval;
    if (magic != "P6" || maxval != 255) return {};
    in.get();
    size_t n = static_cast<size_t>(img.Width) * img.Height * 3;
    size_t off = static_cast<size_t>(in.tellg());
    if (ppm.size() < off + n) return {};
    img.Rgb.assign(ppm.begin() + off, ppm.begin() + off + n);
    if (!pngCopy.empty()) Capture("import -display " + display + " -window root " + Quote(pngCopy));
    return img;
}

WindowInfo FindWindow(const std::string& display, const std::string& title) {
    WindowInfo w;
    int st;
    std::string out = Capture("xwininfo -display " + display + " -name " + Quote(title) + " 2>/dev/null", &st);
    if (st != 0 || out.empty()) return w;
    w.Found = true;
    auto num = [&](const std::string& key) {
        size_t p = out.find(key);
        return p == std::string::npos ? 0 : std::atoi(out.c_str() + p + key.size());
    };
    size_t id = out.find("Window id: ");
    if (id != std::string::npos) w.Id = std::strtoul(out.c_str() + id + 11, nullptr, 0);
    w.X = num("Absolute upper-left X:");
    w.Y = num("Absolute upper-left Y:");
    w.Width = num("Width:");
    w.Height = num("Height:");
    w.Viewable = out.find("IsViewable") != std::string::npos;
    return w;
}

void Xdo(const std::string& display, const std::string& args) {
    Capture("DISPLAY=" + display + " xdotool " + args + " 2>/dev/null", nullptr);
}

bool RequestClose(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    Status ok = XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return ok != 0;
}

}  // namespace e2e
