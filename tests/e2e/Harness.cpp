/*
 * Wraps command-line tools and Xlib calls, turning their output into plain values that tests
 * compare. FindWindow gives the id that RequestClose needs and the screen origin that tests add to
 * client coordinates before calling Xdo. Nothing is remembered between calls, so a test polls by
 * calling again, and failed lookups come back as empty or default values.
 */
#include "e2e/Harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace e2e {

std::uint32_t Image::At(int x, int y) const {
    // No real pixel can equal this value, since colours end at 0xFFFFFF.
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0xFFFFFFFFu;
    // Rows run top down, three bytes a pixel: at width 563, (2, 1) starts at byte (563 + 2) * 3 =
    // 1695.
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
    // Eats exactly one whitespace byte; skipping more could swallow pixel bytes that look like
    // spaces.
    in.get();
    size_t n = static_cast<size_t>(img.Width) * img.Height * 3;
    size_t off = static_cast<size_t>(in.tellg());
    if (ppm.size() < off + n) return {};
    img.Rgb.assign(ppm.begin() + off, ppm.begin() + off + n);
    // This is a second grab, so a changing screen can make the file differ from the returned
    // pixels.
    if (!pngCopy.empty()) Capture("import -display " + display + " -window root " + Quote(pngCopy));
    return img;
}

WindowInfo FindWindow(const std::string& display, const std::string& title) {
    WindowInfo w;
    int st;
    std::string out = Capture("xwininfo -display " + display + " -name " + Quote(title) + " 2>/dev/null", &st);
    if (st != 0 || out.empty()) return w;
    w.Found = true;
    // Reads the number after the first match of `key`; a missing key gives 0.
    auto num = [&](const std::string& key) {
        size_t p = out.find(key);
        return p == std::string::npos ? 0 : std::atoi(out.c_str() + p + key.size());
    };
    size_t id = out.find("Window id: ");
    // Base 0 lets strtoul accept the 0x prefix; 11 is the length of "Window id: ".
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
    // Success means only that the event was sent, so callers must still wait for the window to go.
    Status ok = XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return ok != 0;
}

void StopSuite(std::initializer_list<Process*> processes, JackServer* jack, XServer* x) {
    for (Process* p : processes)
        if (p) {
            p->Stop(SIGTERM);
            delete p;
        }
    // Clients are stopped before the servers they are connected to.
    if (jack) jack->Stop();
    if (x) x->Stop();
    delete jack;
    delete x;
}

std::string ProgramPath() {
    const char* p = std::getenv("KEMBRA_PROGRAM");
    // The default is relative to the working directory.
    return p ? p : "build/midikembra";
}

std::string Slurp(const std::string& path) {
    // A file that can't be opened reads as empty, so a log may be polled before it exists.
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> DumpedMessages(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // The bytes, then a description: "   0: 90 3c 70 note on (channel  0) ...".
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::istringstream words(line.substr(colon + 2));
        std::string msg;
        // Stops at the first word that isn't two hex digits: "90 3c 70 note on" gives "90 3c 70".
        for (std::string w; words >> w && w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
                            std::isxdigit(static_cast<unsigned char>(w[1]));)
            msg += (msg.empty() ? "" : " ") + w;
        if (!msg.empty()) out.push_back(msg);
    }
    return out;
}

}  // namespace e2e
