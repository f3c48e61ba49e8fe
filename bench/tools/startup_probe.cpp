// Times a program's start from outside: from just before exec until its
// window is mapped, and until a given pixel of that window shows a given
// colour (its first frame is on the screen); then reads its peak resident
// memory and closes it through its window (SIGTERM if that fails).
//
// Usage: startup_probe X Y RRGGBB program [args...]
// Prints: map_ms=... frame_ms=... peak_rss_kb=... shmem_kb=...
#include <X11/Xlib.h>

#include "close_request.h"
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A field of /proc/<pid>/status, in kB.
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s X Y RRGGBB program [args...]\n", argv[0]);
        return 2;
    }
    const int px = std::atoi(argv[1]), py = std::atoi(argv[2]);
    const unsigned long want = std::strtoul(argv[3], nullptr, 16);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "startup_probe: no display\n");
        return 2;
    }
    XSetErrorHandler(IgnoreXErrors);  // a window may go away while we look at it
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    const auto deadline = t0 + std::chrono::seconds(30);
    Window win = 0;
    std::chrono::steady_clock::time_point tMap, tFrame;
    // Mapped: the first top-level window mapped on this private display.
    while (!win && std::chrono::steady_clock::now() < deadline) {
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 50);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && e.xmap.event == root) {
            tMap = std::chrono::steady_clock::now();
            win = e.xmap.window;
        }
    }
    bool shown = false;
    while (win && std::chrono::steady_clock::now() < deadline) {
        if (XImage* img = XGetImage(d, win, px, py, 1, 1, AllPlanes, ZPixmap)) {
            const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
            XDestroyImage(img);
            if (p == want) {
                tFrame = std::chrono::steady_clock::now();
                shown = true;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Whatever it still sets up right after its first frame counts too.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long peak = StatusKb(pid, "VmHWM");
    // Shared memory mapped from elsewhere: a JACK client maps the server's
    // port and graph segments, about 100 MB here, whatever the client does.
    const long shmem = StatusKb(pid, "RssShmem");
    // Closed as a window manager's close button closes it, so that it
    // closes its JACK clients: a client that is killed makes jackd die of
    // SIGPIPE when it stops, which leaves its entry in JACK's registry.
    int st = 0;
    bool ended = false;
    if (win) {
        SendCloseRequest(d, win);
        for (int i = 0; i < 500 && !ended; ++i) {
            ended = waitpid(pid, &st, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, &st, 0);
    }
    XCloseDisplay(d);
    if (!win || !shown) {
        std::fprintf(stderr, "startup_probe: %s\n", !win ? "no window was mapped" : "the pixel never showed");
        return 1;
    }
    std::printf("map_ms=%.1f frame_ms=%.1f peak_rss_kb=%ld shmem_kb=%ld\n", Ms(t0, tMap), Ms(t0, tFrame), peak, shmem);
    return 0;
}
