#include "midi/services/JackWatch.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "midi/services/Backend.h"
#include "midi/services/RtMidiBackend.h"

namespace midisvc::jackwatch {

namespace {

// libjack comes in with librtmidi; its functions are reached the way the
// back end reaches its quieting hooks, without linking it ourselves.
struct Client;
using OpenFn = Client* (*)(const char*, int, int*, ...);
using OnShutdownFn = void (*)(Client*, void (*)(void*), void*);
constexpr int kJackNoStartServer = 0x01;

// Never freed, and its client never closed: libjack may call back with it at
// any time, and closing a client whose server has gone can crash libjack.
struct Watched {
    std::string server;
    std::atomic<bool> gone{false};
};
Watched* gCurrent = nullptr;  // UI thread

void OnShutdown(void* arg) {
    static_cast<Watched*>(arg)->gone.store(true, std::memory_order_release);
    ReportServiceFailure("the JACK server has shut down; its MIDI devices no longer send or receive");
}

}  // namespace

const std::atomic<bool>* Watch() {
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = env && *env ? env : "default";
    if (gCurrent && gCurrent->server == server && !gCurrent->gone.load(std::memory_order_acquire))
        return &gCurrent->gone;
    auto open = reinterpret_cast<OpenFn>(dlsym(RTLD_DEFAULT, "jack_client_open"));
    auto onShutdown = reinterpret_cast<OnShutdownFn>(dlsym(RTLD_DEFAULT, "jack_on_shutdown"));
    if (!open || !onShutdown) return nullptr;
    int status = 0;
    Client* client = open((std::string(kOwnClientName) + " watch").c_str(), kJackNoStartServer, &status);
    if (!client) return nullptr;
    gCurrent = new Watched{server};
    onShutdown(client, &OnShutdown, gCurrent);
    return &gCurrent->gone;
}

}  // namespace midisvc::jackwatch
