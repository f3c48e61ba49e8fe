// How long the device services' calls keep the UI thread under JACK, each
// timed on its own: listing, opening and closing outputs and inputs, sends
// into a full queue, and all of it again with the server stalled (SIGSTOP)
// and after it goes on (SIGCONT), when what was sent must still arrive.
//
// Run by bench/jack_waits.sh, which starts the private jackd and passes its
// process id. Peers are JACK clients of this program's own: "kpeer" (a MIDI
// input and output port, running) and "klate" (an input port, never
// started). Nothing here asserts on time; the figures are printed.
#include <signal.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "midi/services/MMSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

// A peer that keeps the last three bytes it received and counts them all.
struct Peer {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint32_t> last{0};
    bool on[16][128] = {};  // process thread
    std::atomic<int> sounding{0};

    Peer(const char* name, bool run) {
        client = jack_client_open(name, JackNoStartServer, nullptr);
        if (!client) return;
        in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, &Peer::Process, this);
        if (run) jack_activate(client);
    }
    ~Peer() {
        if (client) jack_client_close(client);
    }
    // Notes on and not yet off; All Notes Off ends a channel's.
    void Track(const jack_midi_data_t* m) {
        const int ch = m[0] & 0x0F, kind = m[0] & 0xF0;
        auto set = [&](int note, bool v) {
            if (on[ch][note] != v) sounding.fetch_add(v ? 1 : -1, std::memory_order_relaxed);
            on[ch][note] = v;
        };
        if (kind == 0x90 || kind == 0x80) set(m[1] & 0x7F, kind == 0x90 && m[2] > 0);
        if (kind == 0xB0 && m[1] == 123)
            for (int n = 0; n < 128; ++n) set(n, false);
    }
    static int Process(jack_nframes_t frames, void* arg) {
        auto& p = *static_cast<Peer*>(arg);
        jack_midi_clear_buffer(jack_port_get_buffer(p.out, frames));
        void* buf = jack_port_get_buffer(p.in, frames);
        for (std::uint32_t i = 0, n = jack_midi_get_event_count(buf); i < n; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buf, i) != 0) continue;
            std::uint32_t last = p.last.load(std::memory_order_relaxed);
            for (std::size_t k = 0; k < ev.size; ++k) last = (last << 8 | ev.buffer[k]) & 0xFFFFFF;
            p.last.store(last, std::memory_order_relaxed);
            p.bytes.fetch_add(ev.size, std::memory_order_relaxed);
            if (ev.size == 3) p.Track(ev.buffer);
        }
        return 0;
    }
};

template <class F>
double Ms(F f) {
    const auto t = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void Print(const char* what, double ms, const char* note = "") { std::printf("%-58s %8.1f ms %s\n", what, ms, note); }

template <class Caps, UINT (*Count)(), MMRESULT (*Get)(UINT_PTR, Caps*, UINT)>
UINT Find(const char* name) {
    const UINT n = Count();
    for (UINT i = 0; i < n; ++i) {
        Caps c{};
        if (Get(i, &c, sizeof c) == MMSYSERR_NOERROR && std::strcmp(c.szPname, name) == 0) return i;
    }
    return n;
}
constexpr auto FindOutput = &Find<MIDIOUTCAPS, midiOutGetNumDevs, midiOutGetDevCapsA>;
constexpr auto FindInput = &Find<MIDIINCAPS, midiInGetNumDevs, midiInGetDevCapsA>;

// A 64 KiB system-exclusive dump.
struct Dump {
    std::vector<char> data = std::vector<char>(65536, 0x11);
    MIDIHDR hdr{};
    Dump() {
        data.front() = '\xF0';
        data.back() = '\xF7';
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<DWORD>(data.size());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_jack_waits JACKD_PID (JACK_DEFAULT_SERVER names the server)\n");
        return 2;
    }
    const pid_t jackd = static_cast<pid_t>(std::atoi(argv[1]));
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Peer peer("kpeer", true), late("klate", false);
    if (!peer.client || !late.client) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    UINT outDev = 0, lateDev = 0, inDev = 0;
    Print("first listing (our output client opened)", Ms([&] { outDev = FindOutput("kpeer:in"); }));
    lateDev = FindOutput("klate:in");
    HMIDIOUT out = nullptr;
    HMIDIIN in = nullptr;
    MMRESULT r = 0;
    Print("open output, running peer", Ms([&] { r = midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL); }));
    inDev = FindInput("kpeer:out");
    Print("open first input (our input client opened)", Ms([&] { midiInOpen(&in, inDev, 0, 0, CALLBACK_NULL); }));
    Print("close last input (our input client closed)", Ms([&] { midiInClose(in); }));
    HMIDIOUT never = nullptr;
    char note[96];
    const double neverMs = Ms([&] { r = midiOutOpen(&never, lateDev, 0, 0, CALLBACK_NULL); });
    std::snprintf(note, sizeof note, "result %u", r);
    Print("open output, peer registered but never started", neverMs, note);
    if (never) midiOutClose(never);

    // Running: four dumps and a note on, then closing sends the note off.
    Dump dump;
    midiOutPrepareHeader(out, &dump.hdr, sizeof dump.hdr);
    double worst = 0;
    for (int i = 0; i < 4; ++i) worst = std::max(worst, Ms([&] { midiOutLongMsg(out, &dump.hdr, sizeof dump.hdr); }));
    Print("send a 64 KiB dump (worst of 4), running", worst);
    midiOutShortMsg(out, 0x643C90);
    midiOutUnprepareHeader(out, &dump.hdr, sizeof dump.hdr);
    Print("close output with 256 KiB queued, running", Ms([&] { midiOutClose(out); }));
    const bool onReturn = peer.last.load() == 0x803C40;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::snprintf(note, sizeof note, "note off arrived: on return %s, a second later %s", onReturn ? "yes" : "no",
                  peer.last.load() == 0x803C40 ? "yes" : "no");
    std::printf("%-58s %s\n", "", note);

    // Stalled: the queue fills and nothing drains it until the server goes on.
    midiOutOpen(&out, outDev, 0, 0, CALLBACK_NULL);
    midiOutShortMsg(out, 0x643C90);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(jackd, SIGSTOP);
    // A call that needs the server's answer waits for it; the server goes
    // on after 20 s whatever happens, so such a wait shows as about 20 s.
    std::atomic<bool> resumed{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 2000 && !resumed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(jackd, SIGCONT);
    });
    midiOutPrepareHeader(out, &dump.hdr, sizeof dump.hdr);
    worst = 0;
    int refused = 0;
    for (int i = 0; i < 5; ++i)
        worst = std::max(worst, Ms([&] { refused += midiOutLongMsg(out, &dump.hdr, sizeof dump.hdr) != 0; }));
    std::snprintf(note, sizeof note, "%d of 5 refused", refused);
    Print("send a 64 KiB dump (worst of 5), stalled", worst, note);
    // Then notes until the queue takes no more.
    worst = 0;
    int sent = 0;
    for (r = 0; r == 0 && sent < 100000; ++sent)
        worst = std::max(worst, Ms([&] { r = midiOutShortMsg(out, 0x400090 | (sent % 128) << 8); }));
    std::snprintf(note, sizeof note, "%d sent, the last one refused (%u)", sent, r);
    Print("send a note on (worst), stalled", worst, note);
    const double offMs = Ms([&] { r = midiOutShortMsg(out, 0x403C80); });
    std::snprintf(note, sizeof note, "result %u", r);
    Print("send a note off, stalled, queue full", offMs, note);
    Print("reset (note offs, pedal and all notes off), stalled", Ms([&] { midiOutReset(out); }));
    midiOutShortMsg(out, 0x643C90);
    midiOutUnprepareHeader(out, &dump.hdr, sizeof dump.hdr);
    Print("close output, stalled", Ms([&] { midiOutClose(out); }));
    const std::uint64_t before = peer.bytes.load();
    resumed = true;
    watchdog.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Print("listing after the server went on (and anything left over finished)",
          Ms([&] { midiOutGetNumDevs(); }));
    std::snprintf(note, sizeof note, "%llu bytes arrived after the stall; notes left sounding: %d",
                  static_cast<unsigned long long>(peer.bytes.load() - before), peer.sounding.load());
    std::printf("%-58s %s\n", "", note);
    return 0;
}
