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
using CloseFn = int (*)(Client*);
using OnShutdownFn = void (*)(Client*, void (*)(void*), void*);
using GetPortsFn = const char** (*)(Client*, const char*, const char*, unsigned long);
using FreeFn = void (*)(void*);
constexpr int kJackNoStartServer = 0x01;
constexpr unsigned long kJackPortIsInput = 0x1, kJackPortIsOutput = 0x2;

struct Watched {
    Client* client;
    std::string server;
    std::atomic<bool> gone{false};
};
std::weak_ptr<Watched> gCurrent;  // UI thread

std::string ServerName() {
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

// The watch running on the server JACK clients reach now, if any.
std::shared_ptr<Watched> Running() {
    auto w = gCurrent.lock();
    if (w && w->server == ServerName() && !w->gone.load(std::memory_order_acquire)) return w;
    return nullptr;
}

void OnShutdown(void* arg) {
    static_cast<Watched*>(arg)->gone.store(true, std::memory_order_release);
    ReportServiceFailure("the JACK server has shut down; its MIDI devices no longer send or receive");
}

// Closing the client stops libjack's thread, after which nothing calls back
// with `w`. A client whose server has gone is left as it is, and `w` with it:
// closing one can crash libjack.
void Release(Watched* w) {
    if (w->gone.load(std::memory_order_acquire)) return;
    if (auto close = reinterpret_cast<CloseFn>(dlsym(RTLD_DEFAULT, "jack_client_close"))) close(w->client);
    delete w;
}

}  // namespace

std::shared_ptr<const std::atomic<bool>> Watch() {
    if (auto w = Running()) return {w, &w->gone};
    auto open = reinterpret_cast<OpenFn>(dlsym(RTLD_DEFAULT, "jack_client_open"));
    auto onShutdown = reinterpret_cast<OnShutdownFn>(dlsym(RTLD_DEFAULT, "jack_on_shutdown"));
    if (!open || !onShutdown) return nullptr;
    int status = 0;
    Client* client = open((std::string(kOwnClientName) + " watch").c_str(), kJackNoStartServer, &status);
    if (!client) return nullptr;
    std::shared_ptr<Watched> w(new Watched{client, ServerName()}, &Release);
    onShutdown(client, &OnShutdown, w.get());
    gCurrent = w;
    return {w, &w->gone};
}

bool ListMidiPorts(bool outputs, std::vector<std::string>& names) {
    const auto w = Running();
    auto getPorts = reinterpret_cast<GetPortsFn>(dlsym(RTLD_DEFAULT, "jack_get_ports"));
    auto release = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "jack_free"));
    if (!w || !getPorts || !release) return false;
    const char** ports = getPorts(w->client, nullptr, "8 bit raw midi", outputs ? kJackPortIsInput : kJackPortIsOutput);
    for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
    if (ports) release(ports);
    return true;
}

}  // namespace midisvc::jackwatch
