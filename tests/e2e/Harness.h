// What the end-to-end tests drive: real processes (Xvfb, jackd, JACK clients,
// the built program), real X input (xdotool) and screenshots (ImageMagick).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {

// Runs a shell command and returns what it printed on standard output.
std::string Capture(const std::string& cmd, int* exitStatus = nullptr);
// Quotes a string for the shell.
std::string Quote(const std::string& s);

// Polls `ready` every 20 ms until it is true or `timeout` passes.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// A child process, stopped by its own pid (never by name).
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

private:
    pid_t FPid = -1;
    int FStdin = -1;
    int FStatus = -1;
};

// A private X server.
class XServer {
public:
    // `screen`: Xvfb's WIDTHxHEIGHTxDEPTH.
    bool Start(const std::string& screen = "1024x768x24");
    void Stop();
    const std::string& Display() const { return FDisplay; }

private:
    std::string FDisplay;
    Process FProc;
};

// A private JACK server on the dummy driver.
class JackServer {
public:
    // KEMBRA_JACK_TAG, when set, is put before the name, so that two
    // checkouts testing on one machine never share a server's name.
    explicit JackServer(std::string name)
        : FName(std::string(getenv("KEMBRA_JACK_TAG") ? getenv("KEMBRA_JACK_TAG") : "") + std::move(name)) {}
    bool Start(std::string* why = nullptr);
    void Stop();
    const std::string& Name() const { return FName; }
    // jack_lsp -c output: every port and what it is connected to.
    std::string Connections() const;
    // True when the two ports are connected.
    bool Connected(const std::string& a, const std::string& b) const;

private:
    std::string FName;
    Process FProc;
};

struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb;
    std::uint32_t At(int x, int y) const;  // 0xRRGGBB
};
// The whole screen of a display, through `import -window root`; saved to
// `pngCopy` as well when that is given.
Image Screenshot(const std::string& display, const std::string& pngCopy = "");

struct WindowInfo {
    bool Found = false;
    bool Viewable = false;
    unsigned long Id = 0;
    int X = 0, Y = 0, Width = 0, Height = 0;
};
WindowInfo FindWindow(const std::string& display, const std::string& title);

// Real X input through xdotool.
void Xdo(const std::string& display, const std::string& args);
// Asks the window to close the way a window manager's close button does
// (a WM_DELETE_WINDOW client message).
bool RequestClose(const std::string& display, unsigned long window);

}  // namespace e2e
