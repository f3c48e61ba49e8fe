// Latency to the first sound at a synthesizer's JACK output: a JACK client
// with one MIDI output port and one audio input port. Each round it starts
// a note, either as a MIDI note on written at the start of a period ("midi")
// or as a mouse press through XTest at a random moment of a period
// ("mouse"), and finds the first sample above -100 dB at its audio input.
// The latency is the time between the two, in frames at 48 kHz. Then the note is ended and its sound left to die away.
//
//   synth_latency SERVER midi ROUNDS
//   synth_latency SERVER mouse ROUNDS X Y      (screen point of a key; DISPLAY)
//   synth_latency SERVER chord SECONDS         (32 notes held, for CPU figures)
// Prints one line per round ("latency N frames") and a summary ("summary:",
// wall clock; for MIDI also "frames:", on JACK's frame counter, which shows
// in which period the sound came, whatever the machine's load); the chord
// prints "sounding" once the notes are heard and ends them after SECONDS.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr float kThreshold = 1e-5f;  // -100 dB
jack_client_t* gClient;
jack_port_t *gMidi, *gAudio;
std::atomic<int> gSend{0};  // 0x90 or 0x80: a message to write in the next period
std::atomic<int> gChord{0};  // 0x90 or 0x80: 32 of them (program 48, strings, first)
// Times on JACK's microsecond clock (jack_get_time): when the period that
// carried the note on began to be processed, or when the mouse was pressed;
// and when the first sound was written, the period's start plus the
// sample's place in it. (JACK's frame counter would do for MIDI alone, but
// a mouse press is timed from outside any period, and on a busy machine
// the dummy driver's frame estimate drifts by periods.)
std::atomic<jack_time_t> gSentAt{0};
// The same on JACK's frame counter: the period's first frame, and the
// frame of the first sound (MIDI only).
std::atomic<jack_nframes_t> gSentFrame{0}, gHeardFrame{0};
std::atomic<bool> gArmed{false};
std::atomic<jack_time_t> gHeardAt{0};
std::atomic<bool> gHeard{false};
std::atomic<float> gLast{0};

int Process(jack_nframes_t n, void*) {
    const jack_time_t start = jack_get_time();
    const jack_nframes_t first = jack_last_frame_time(gClient);
    void* midi = jack_port_get_buffer(gMidi, n);
    jack_midi_clear_buffer(midi);
    if (const int status = gSend.exchange(0)) {
        const jack_midi_data_t msg[3] = {static_cast<jack_midi_data_t>(status), 60, 112};
        jack_midi_event_write(midi, 0, msg, 3);
        gSentAt.store(start);
        gSentFrame.store(first);
    }
    if (const int status = gChord.exchange(0)) {
        const jack_midi_data_t program[2] = {0xC0, 48};
        if (status == 0x90) jack_midi_event_write(midi, 0, program, 2);
        for (int k = 0; k < 32; ++k) {
            const jack_midi_data_t msg[3] = {static_cast<jack_midi_data_t>(status), static_cast<jack_midi_data_t>(36 + k), 100};
            jack_midi_event_write(midi, 0, msg, 3);
        }
    }
    const auto* in = static_cast<const float*>(jack_port_get_buffer(gAudio, n));
    float peak = 0;
    for (jack_nframes_t i = 0; i < n; ++i) {
        const float a = std::fabs(in[i]);
        peak = std::max(peak, a);
        if (gArmed.load() && !gHeard.load() && a > kThreshold) {
            gHeardAt.store(start + static_cast<jack_time_t>(i * 1e6 / jack_get_sample_rate(gClient)));
            gHeardFrame.store(first + i);
            gHeard.store(true);
        }
    }
    gLast.store(peak);
    return 0;
}

bool WaitFor(const std::atomic<bool>& flag, int ms) {
    for (int i = 0; i < ms && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// Quiet for 200 ms on end (at most 5 s).
void WaitForSilence() {
    int quiet = 0;
    for (int i = 0; i < 5000 && quiet < 200; ++i) {
        quiet = gLast.load() < kThreshold ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SERVER midi|mouse ROUNDS [X Y]\n", argv[0]);
        return 2;
    }
    const bool mouse = std::string_view(argv[2]) == "mouse", chord = std::string_view(argv[2]) == "chord";
    const int rounds = std::atoi(argv[3]);
    Display* dpy = nullptr;
    if (mouse) {
        if (argc < 6 || !(dpy = XOpenDisplay(nullptr))) return 2;
        XTestFakeMotionEvent(dpy, -1, std::atoi(argv[4]), std::atoi(argv[5]), 0);
        XSync(dpy, False);
    }
    jack_status_t st;
    gClient = jack_client_open("kembra-lat", static_cast<jack_options_t>(JackServerName | JackNoStartServer), &st, argv[1]);
    if (!gClient) return 1;
    gMidi = jack_port_register(gClient, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    gAudio = jack_port_register(gClient, "audio_in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(gClient, &Process, nullptr);
    jack_activate(gClient);
    std::printf("ready\n");
    std::fflush(stdout);
    // Until the script has made the connections.
    while (!jack_port_connected(gAudio)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    WaitForSilence();

    if (chord) {
        gHeard.store(false);
        gArmed.store(true);
        gChord.store(0x90);
        if (!WaitFor(gHeard, 2000)) return 1;
        std::printf("sounding\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(1000 * rounds)));
        gChord.store(0x80);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        jack_client_close(gClient);
        return 0;
    }

    std::mt19937 rng(1);
    std::vector<long> lat, latFrames;
    for (int r = 0; r < rounds; ++r) {
        gHeard.store(false);
        gArmed.store(true);
        jack_time_t t0;
        if (mouse) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
            t0 = jack_get_time();
            XTestFakeButtonEvent(dpy, 1, True, 0);
            XFlush(dpy);
        } else {
            gSentAt.store(0);
            gSend.store(0x90);
        }
        const bool heard = WaitFor(gHeard, 2000);
        if (!mouse) t0 = gSentAt.load();
        gArmed.store(false);
        if (mouse) {
            XTestFakeButtonEvent(dpy, 1, False, 0);
            XFlush(dpy);
        } else {
            gSend.store(0x80);
        }
        if (heard) {
            // In frames at 48 kHz.
            const long l = std::lround((static_cast<double>(gHeardAt.load()) - static_cast<double>(t0)) * 0.048);
            lat.push_back(l);
            if (mouse) {
                std::printf("latency %ld frames\n", l);
            } else {
                latFrames.push_back(static_cast<std::int32_t>(gHeardFrame.load() - gSentFrame.load()));
                std::printf("latency %ld frames (JACK's frame counter: %ld)\n", l, latFrames.back());
            }
        } else {
            std::printf("latency none (nothing heard)\n");
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WaitForSilence();
    }
    jack_client_close(gClient);
    if (dpy) XCloseDisplay(dpy);
    if (lat.empty()) return 1;
    const auto summary = [&](const char* what, std::vector<long>& v) {
        std::sort(v.begin(), v.end());
        const double perMs = 48000.0 / 1000.0;
        std::printf("%s: %zu of %d heard; lowest %ld, median %ld, highest %ld frames (%.2f / %.2f / %.2f ms)\n", what,
                    v.size(), rounds, v.front(), v[v.size() / 2], v.back(), v.front() / perMs, v[v.size() / 2] / perMs,
                    v.back() / perMs);
    };
    summary("summary", lat);
    if (!latFrames.empty()) summary("frames", latFrames);
    return 0;
}
