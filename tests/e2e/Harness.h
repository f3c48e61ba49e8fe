// What the end-to-end tests drive: real processes (Xvfb, jackd, JACK clients,
// the built program), real X input (xdotool) and screenshots (ImageMagick).
#pragma once

#include <cstdint>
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

}  // namespace e2e
