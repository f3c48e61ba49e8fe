// What the end-to-end tests drive: real processes (Xvfb, jackd, JACK clients,
// the built program), real X input (xdotool) and screenshots (ImageMagick).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/Servers.h"

namespace e2e {

// The processes and private servers, shared with the other tests that need
// them.
using testsupport::Capture;
using testsupport::JackServer;
using testsupport::Process;
using testsupport::Quote;
using testsupport::WaitSettled;
using testsupport::WaitUntil;
using testsupport::XServer;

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

// A suite's processes, in order, with SIGTERM, then its JACK server and its
// X server; each is deleted. Null ones are passed over.
void StopSuite(std::initializer_list<Process*> processes, JackServer* jack, XServer* x);

// The built program: KEMBRA_PROGRAM, or the default build's.
std::string ProgramPath();
std::string Slurp(const std::string& path);
// The messages of a jack_midi_dump log, in order, each as its bytes in hex
// ("90 3c 70").
std::vector<std::string> DumpedMessages(const std::string& log);

}  // namespace e2e
