// Input through the kernel's ALSA sequencer (in the virtual machine of
// scripts/guest.sh; bench/alsa_guest.sh runs it): note messages written into
// the raw side of "VirMIDI 0-1" (hw:0,1) as fast as the reader takes them,
// counted where they arrive.
//
//   floor:   a bare sequencer client of this process, subscribed to the
//            port, reading events on its own thread;
//   program: TMidiIn on that device, counting in OnShort on the UI thread
//            (the message loop runs as in the program).
//
// The writer never gets more than kWindow messages ahead of what has been
// counted, so a reader that keeps up loses nothing; the figure is messages
// per second with none lost, and the lost count is printed beside it.
//
// Usage: bench_alsa_input [messages]   (default 200000)
#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/services/Backend.h"
#include "vcl/Forms.h"
#include "vcl/display/Headless.h"

namespace {

constexpr long kWindow = 256;  // messages in flight at most
constexpr int kBatch = 32;     // messages per raw write

// Writes `count` note messages into hw:0,1 while `counted` follows.
void Write(long count, const std::atomic<long>& counted, std::atomic<bool>& stop) {
    snd_rawmidi_t* out = nullptr;
    if (snd_rawmidi_open(nullptr, &out, "hw:0,1", 0) < 0) return;
    std::vector<unsigned char> buf(3 * kBatch);
    for (long sent = 0; sent < count && !stop;) {
        while (sent - counted.load() > kWindow - kBatch && !stop) std::this_thread::yield();
        const long n = std::min<long>(kBatch, count - sent);
        for (long i = 0; i < n; ++i) {
            buf[3 * i] = 0x90;
            buf[3 * i + 1] = static_cast<unsigned char>((sent + i) % 128);
            buf[3 * i + 2] = static_cast<unsigned char>(1 + (sent + i) % 127);
        }
        snd_rawmidi_write(out, buf.data(), static_cast<std::size_t>(3 * n));
        sent += n;
    }
    snd_rawmidi_drain(out);
    snd_rawmidi_close(out);
}

struct Result {
    long counted = 0;
    double seconds = 0;
};

// Runs the writer against a reader until everything came or nothing came
// for two seconds. `poll` is what the calling thread does meanwhile.
Result Run(long count, std::atomic<long>& counted, const std::function<void()>& poll) {
    std::atomic<bool> stop{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread writer(Write, count, std::cref(counted), std::ref(stop));
    long last = -1;
    auto lastChange = t0;
    while (counted.load() < count) {
        poll();
        const auto now = std::chrono::steady_clock::now();
        if (counted.load() != last) {
            last = counted.load();
            lastChange = now;
        } else if (now - lastChange > std::chrono::seconds(2)) {
            break;
        }
    }
    const auto t1 = std::chrono::steady_clock::now();
    stop = true;
    writer.join();
    return {counted.load(), std::chrono::duration<double>(t1 - t0).count()};
}

Result Floor(long count) {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0) < 0) return {};
    snd_seq_set_client_name(seq, "bench floor");
    const int port = snd_seq_create_simple_port(seq, "in", SND_SEQ_PORT_CAP_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_addr_t from{};
    if (snd_seq_parse_address(seq, &from, "Virtual Raw MIDI 0-1:0") < 0 ||
        snd_seq_connect_from(seq, port, from.client, from.port) < 0) {
        snd_seq_close(seq);
        return {};
    }
    snd_seq_set_client_pool_input(seq, 2000);
    std::atomic<long> counted{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        snd_seq_nonblock(seq, 1);
        pollfd p{};
        snd_seq_poll_descriptors(seq, &p, 1, POLLIN);
        while (!done) {
            if (::poll(&p, 1, 50) <= 0) continue;
            snd_seq_event_t* ev = nullptr;
            while (snd_seq_event_input(seq, &ev) >= 0 && ev)
                if (ev->type == SND_SEQ_EVENT_NOTEON) counted.fetch_add(1);
        }
    });
    const Result r = Run(count, counted, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    done = true;
    reader.join();
    snd_seq_close(seq);
    return r;
}

Result Program(long count) {
    midisvc::UseSystemBackend();
    TMidiIn in(nullptr);
    int port = -1;
    for (int i = 0; i < in.NumDevs(); ++i)
        if (std::string(in.Caps[i].szPname) == "VirMIDI 0-1") port = i;
    if (port < 0) return {};
    std::atomic<long> counted{0};
    in.OnShort = [&](vcl::TObject*, vcl::Byte s, vcl::Byte, vcl::Byte) {
        if (s == 0x90) counted.fetch_add(1, std::memory_order_relaxed);
    };
    in.SetPort(port);
    in.SetUsing(true);
    const Result r = Run(count, counted, [] { vcl::Application->HandleMessage(5); });
    in.SetUsing(false);
    return r;
}

void Print(const char* what, long count, const Result& r) {
    std::printf("%-8s %8.0f messages/s  (%ld of %ld in %.2f s, %ld lost)\n", what,
                r.seconds > 0 ? r.counted / r.seconds : 0.0, r.counted, count, r.seconds, count - r.counted);
}

}  // namespace

int main(int argc, char** argv) {
    vcl::headless::Use();  // the message loop runs, with no window to show
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;
    const Result floor = Floor(count);
    const Result program = Program(count);
    Print("floor", count, floor);
    Print("program", count, program);
    if (floor.seconds > 0 && program.seconds > 0 && program.counted > 0)
        std::printf("program / floor: %.2f of the floor's rate\n",
                    (program.counted / program.seconds) / (floor.counted / floor.seconds));
    return floor.counted == count && program.counted == count ? 0 : 1;
}
