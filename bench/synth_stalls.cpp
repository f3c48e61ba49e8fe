// Whether the built-in synth's audio stalls while the program spin edit is
// held down: notes held on channel 1 while its program steps from 0 to 127
// at the spin button's repeat rate (one step per 100 ms), each step a
// program change sent on this program's main thread as the window sends it.
// With dynamic sample loading FluidSynth loads each program's samples under
// its lock, on the synth's own thread: how long Send held the main thread,
// and how long until the synth's thread had played the change (Flush).
//
// The figures come from a JACK client of our own, "kembra-stall":
//
//   bench_synth_stalls synth FONT
//        the built-in synth, rendered by this client's process callback as
//        by the synth's own JACK client (the same Synth::Render), each call
//        timed: the longest callback
//   bench_synth_stalls floor PORT LEFT RIGHT
//        a synthesizer of another program: the same notes and program
//        changes are written to its MIDI input PORT, and its outputs LEFT
//        and RIGHT feed this client's input, so that JACK runs it right
//        after that synthesizer in every period
//
// For both: how far into its period the synthesizer was done (on this
// loaded machine that includes waiting for a core), the longest gap between
// two periods, and the xruns the server reports.
//
// Each run first holds the notes for 3 s with no program change (the norm),
// then steps through the programs. JACK_DEFAULT_SERVER names the server.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/services/synth/Synth.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

jack_client_t* gClient = nullptr;
jack_port_t *gIn = nullptr, *gMidi = nullptr, *gOut[2] = {};
midisvc::synth::Synth* gSynth = nullptr;
std::atomic<std::int64_t> gLongestRender{0};  // ns

// Written by the process thread, read and reset by the main thread.
std::atomic<jack_nframes_t> gLatest{0};  // most frames from a period's start to our callback's end
double gRate = 48000;
std::atomic<jack_time_t> gLongestGap{0};
std::atomic<int> gXruns{0};
jack_time_t gLastCall = 0;  // process thread only

// One message at a time for the MIDI port (floor mode): the main thread
// stores it, the process thread writes it in the next period.
std::atomic<std::uint32_t> gPending{0};

int Process(jack_nframes_t frames, void*) {
    const jack_time_t now = jack_get_time();
    auto done = [] {
        const jack_nframes_t since = jack_frames_since_cycle_start(gClient);
        if (since > gLatest.load()) gLatest.store(since);
    };
    if (gLastCall && now - gLastCall > gLongestGap.load()) gLongestGap.store(now - gLastCall);
    gLastCall = now;
    if (gSynth) {
        const auto t0 = Clock::now();
        gSynth->Render(static_cast<float*>(jack_port_get_buffer(gOut[0], frames)),
                       static_cast<float*>(jack_port_get_buffer(gOut[1], frames)), static_cast<int>(frames));
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        if (ns > gLongestRender.load()) gLongestRender.store(ns);
        done();
        return 0;
    }
    done();
    jack_port_get_buffer(gIn, frames);
    if (gMidi) {
        void* buf = jack_port_get_buffer(gMidi, frames);
        jack_midi_clear_buffer(buf);
        if (const std::uint32_t m = gPending.exchange(0)) {
            const jack_midi_data_t b[3] = {static_cast<jack_midi_data_t>(m), static_cast<jack_midi_data_t>(m >> 8),
                                           static_cast<jack_midi_data_t>(m >> 16)};
            jack_midi_event_write(buf, 0, b, (b[0] & 0xE0) == 0xC0 ? 2 : 3);
        }
    }
    return 0;
}

int Xrun(void*) {
    gXruns.fetch_add(1);
    return 0;
}

// Synth mode: each Send of this stretch, and the longest from a Send until
// the synth's thread had played it.
std::vector<double> gSendMs;
double gSlowestPlayedMs = 0;

struct Figures {
    double latestMs, gapMs, medianSendMs, slowestSendMs, slowestPlayedMs, renderMs;
    int xruns;
};

// Holds the notes and, with `programs`, steps through the programs, each
// message sent through `send`; the figures are those of this stretch.
template <class Send>
Figures Measure(Send&& send, bool programs) {
    gLatest.store(0);
    gLongestRender.store(0);
    gLongestGap.store(0);
    gXruns.store(0);
    gSendMs.clear();
    gSlowestPlayedMs = 0;
    for (std::uint32_t note : {48u, 55u, 60u, 64u}) send(0x90 | note << 8 | 100u << 16);
    if (programs) {
        for (std::uint32_t p = 0; p < 128; ++p) {
            const auto step = Clock::now();
            send(0xC0 | p << 8);
            std::this_thread::sleep_until(step + 100ms);
        }
    } else {
        std::this_thread::sleep_for(3s);
    }
    for (std::uint32_t note : {48u, 55u, 60u, 64u}) send(0x80 | note << 8);
    std::this_thread::sleep_for(300ms);
    std::sort(gSendMs.begin(), gSendMs.end());
    const double median = gSendMs.empty() ? 0 : gSendMs[gSendMs.size() / 2];
    const double slowest = gSendMs.empty() ? 0 : gSendMs.back();
    return {gLatest.load() * 1000.0 / gRate, gLongestGap.load() / 1000.0, median, slowest, gSlowestPlayedMs,
            gLongestRender.load() / 1e6, gXruns.load()};
}

// The slowest send is the main thread's time in Synth::Send; the floor's
// sends only wait for the next period, so they are not shown.
void Print(const char* what, const Figures& f, bool sends) {
    std::printf("  %-19s", what);
    if (sends) std::printf(" longest callback %5.2f ms;", f.renderMs);
    std::printf(" done at most %6.2f ms into a period; longest gap between periods %6.2f ms; xruns %d", f.latestMs,
                f.gapMs, f.xruns);
    if (sends)
        std::printf("; a send holds the main thread %.3f ms (median), %.3f ms at most; played by the synth's thread within %.2f ms",
                    f.medianSendMs, f.slowestSendMs, f.slowestPlayedMs);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "synth" && argc == 3) || (mode == "floor" && argc == 5))) {
        std::fprintf(stderr, "usage: %s synth FONT | floor MIDI-PORT LEFT RIGHT\n", argv[0]);
        return 2;
    }
    jack_status_t status{};
    gClient = jack_client_open("kembra-stall", JackNoStartServer, &status);
    if (!gClient) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    gRate = jack_get_sample_rate(gClient);
    std::unique_ptr<midisvc::synth::Synth> synth;
    if (mode == "synth") {
        synth = std::make_unique<midisvc::synth::Synth>(
            midisvc::synth::Options(argv[2], false, jack_get_sample_rate(gClient)));
        if (!synth->WaitUntilPlaying(60s)) {
            std::fprintf(stderr, "the synth did not start\n");
            return 1;
        }
        gSynth = synth.get();
        gOut[0] = jack_port_register(gClient, "out_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        gOut[1] = jack_port_register(gClient, "out_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    } else {
        gIn = jack_port_register(gClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        gMidi = jack_port_register(gClient, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    }
    jack_set_process_callback(gClient, &Process, nullptr);
    jack_set_xrun_callback(gClient, &Xrun, nullptr);
    if (jack_activate(gClient) != 0) return 1;
    if (!synth && !(jack_connect(gClient, argv[3], jack_port_name(gIn)) == 0 &&
                    jack_connect(gClient, argv[4], jack_port_name(gIn)) == 0 &&
                    jack_connect(gClient, jack_port_name(gMidi), argv[2]) == 0)) {
        std::fprintf(stderr, "could not connect\n");
        return 1;
    }
    std::this_thread::sleep_for(500ms);
    auto send = [&](std::uint32_t m) {
        if (synth) {
            const std::uint8_t b[3] = {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8),
                                       static_cast<std::uint8_t>(m >> 16)};
            const auto t0 = Clock::now();
            synth->Send(b, (b[0] & 0xE0) == 0xC0 ? 2 : 3);
            const auto sent = Clock::now();
            synth->Flush();
            const auto played = Clock::now();
            gSendMs.push_back(std::chrono::duration<double, std::milli>(sent - t0).count());
            gSlowestPlayedMs = std::max(gSlowestPlayedMs, std::chrono::duration<double, std::milli>(played - t0).count());
            return;
        }
        gPending.store(m);
        while (gPending.load()) std::this_thread::sleep_for(200us);
    };
    if (synth) synth->Send(reinterpret_cast<const std::uint8_t*>("\xC0\x00"), 2);
    else send(0xC0);
    Print("notes held:", Measure(send, false), synth != nullptr);
    Print("programs 0 to 127:", Measure(send, true), synth != nullptr);
    jack_client_close(gClient);
    gSynth = nullptr;
    return 0;
}
