// A MIDI cable as a JACK client, for the loop tests: what comes in on its
// port "in" goes out of its port "out", a given number of frames later, and
// optionally worse for the trip.
//
// Usage: loop_cable NAME [--delay FRAMES] [--lose-every N] [--corrupt-sysex]
//   --lose-every N    every N-th event is dropped
//   --corrupt-sysex   one data byte of the first exclusive message is changed
// The server is JACK_DEFAULT_SERVER's. Prints "ready" once active, then runs
// until SIGTERM or SIGINT. Prints "late N" whenever the N-th period began a
// two milliseconds or more after JACK's clock says it should have (a busy machine
// holding the server up): a delay in frames then no longer lasts its time.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "midi/services/jack/ByteRing.h"

namespace {

jack_client_t* gClient = nullptr;
jack_port_t *gIn = nullptr, *gOut = nullptr;
jack_nframes_t gDelay = 0;
unsigned gLoseEvery = 0;
bool gCorrupt = false;

// Process thread only: events on their way, as records of the frame they are
// due at, their length and their bytes.
midisvc::ByteRing gPending(std::size_t{1} << 22);
unsigned gSeen = 0;
std::atomic<unsigned> gLate{0};
bool gCorrupted = false;
constexpr std::size_t kHeader = sizeof(jack_nframes_t) + sizeof(std::uint32_t);

int Process(jack_nframes_t frames, void*) {
    const jack_nframes_t now = jack_last_frame_time(gClient);
    if (jack_get_time() > jack_frames_to_time(gClient, now) + 2000) gLate.fetch_add(1, std::memory_order_relaxed);
    void* in = jack_port_get_buffer(gIn, frames);
    void* out = jack_port_get_buffer(gOut, frames);
    const std::uint32_t n = jack_midi_get_event_count(in);
    for (std::uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, in, i) != 0) continue;
        ++gSeen;
        if (gLoseEvery && gSeen % gLoseEvery == 0) continue;
        const std::uint32_t len = static_cast<std::uint32_t>(ev.size);
        if (gPending.WriteSpace() < kHeader + len) continue;
        const jack_nframes_t due = now + ev.time + gDelay;
        const std::size_t head = gPending.Head();
        gPending.Write(head, &due, sizeof due);
        gPending.Write(head + sizeof due, &len, sizeof len);
        gPending.Write(head + kHeader, ev.buffer, len);
        if (gCorrupt && !gCorrupted && len >= 8 && ev.buffer[0] == 0xF0) {
            const std::uint8_t changed = ev.buffer[len / 2] ^ 0x01;
            gPending.Write(head + kHeader + len / 2, &changed, 1);
            gCorrupted = true;
        }
        gPending.Publish(head + kHeader + len);
    }
    jack_midi_clear_buffer(out);
    jack_nframes_t last = 0;
    while (gPending.ReadSpace() >= kHeader) {
        jack_nframes_t due;
        std::uint32_t len;
        gPending.Peek(0, &due, sizeof due);
        gPending.Peek(sizeof due, &len, sizeof len);
        const auto ahead = static_cast<std::int32_t>(due - now);
        if (ahead >= static_cast<std::int32_t>(frames)) break;
        jack_nframes_t at = ahead < 0 ? 0 : static_cast<jack_nframes_t>(ahead);
        if (at < last) at = last;
        jack_midi_data_t* dst = jack_midi_event_reserve(out, at, len);
        if (!dst) break;  // full: the next period
        gPending.Peek(kHeader, dst, len);
        gPending.Consume(kHeader + len);
        last = at;
    }
    return 0;
}

volatile sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: loop_cable NAME [--delay FRAMES] [--lose-every N] [--corrupt-sysex]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--delay" && i + 1 < argc) gDelay = static_cast<jack_nframes_t>(std::atol(argv[++i]));
        else if (a == "--lose-every" && i + 1 < argc) gLoseEvery = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--corrupt-sysex") gCorrupt = true;
        else {
            std::fprintf(stderr, "loop_cable: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    jack_status_t status;
    gClient = jack_client_open(argv[1], JackNoStartServer, &status);
    if (!gClient) {
        std::fprintf(stderr, "loop_cable: no JACK server\n");
        return 1;
    }
    gIn = jack_port_register(gClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    gOut = jack_port_register(gClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!gIn || !gOut || jack_set_process_callback(gClient, Process, nullptr) != 0 || jack_activate(gClient) != 0) {
        std::fprintf(stderr, "loop_cable: cannot set up the client\n");
        jack_client_close(gClient);
        return 1;
    }
    signal(SIGTERM, OnStop);
    signal(SIGINT, OnStop);
    std::printf("ready\n");
    std::fflush(stdout);
    unsigned told = 0;
    while (!gStop) {
        usleep(20'000);
        if (const unsigned late = gLate.load(std::memory_order_relaxed); late != told) {
            std::printf("late %u\n", late);
            std::fflush(stdout);
            told = late;
        }
    }
    jack_client_close(gClient);
    return 0;
}
