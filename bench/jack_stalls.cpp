// The longest time a UI thread that follows the JACK devices does not turn,
// under each fault: the server stopped (SIGSTOP) as the program starts and
// while it runs; a device that vanishes while it is being sent to; a client
// that registers and unregisters a thousand ports in a few seconds. Also:
// how long a device that appears takes to be listed, and, for the storm,
// the memory before and after and whether the list is right afterwards.
//
// The "UI thread" here is a loop of the program's shape: it waits for the
// loop's wake (NotifyDevicesChanged wakes it) or 5 ms, takes both device
// lists afresh after every wake (more often than the program does, which
// waits for a burst to settle), and sends a note on and off to the open
// output every turn. A turn is timed from its start to its end.
//
// Run by bench/jack_stalls.sh, which starts the private jackd and passes its
// process id. Nothing here asserts on time; the figures are printed.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "midi/services/Backend.h"
#include "midi/services/MMSystem.h"
#include "midi/services/SystemBackend.h"
#include "vcl/Messages.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A JACK client of the bench's own with one MIDI input port (an output
// device), running.
struct Peer {
    jack_client_t* client = nullptr;
    explicit Peer(const char* name) {
        client = jack_client_open(name, JackNoStartServer, nullptr);
        if (!client) return;
        jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_activate(client);
    }
    ~Peer() { Close(); }
    void Close() {
        if (client) jack_client_close(client);
        client = nullptr;
    }
};

std::vector<std::string> Outputs() {
    std::vector<std::string> names;
    const UINT n = midiOutGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        MIDIOUTCAPS c{};
        midiOutGetDevCapsA(i, &c, sizeof c);
        names.emplace_back(c.szPname);
    }
    return names;
}
void ListInputs() {
    const UINT n = midiInGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        MIDIINCAPS c{};
        midiInGetDevCapsA(i, &c, sizeof c);
    }
}
UINT FindOutput(const std::string& name) {
    const auto names = Outputs();
    return static_cast<UINT>(std::find(names.begin(), names.end(), name) - names.begin());
}
bool Listed(const std::string& name) { return FindOutput(name) < Outputs().size(); }

// Whether the loop's wake came within `ms`, consumed.
bool Woken(int ms) {
    bool woken = !vcl::MessageLoopMaySleep();
    if (!woken) {
        pollfd p{vcl::MessageLoopWakeFd(), POLLIN, 0};
        woken = poll(&p, 1, ms) == 1;
    }
    vcl::MessageLoopAwake();
    vcl::ConsumeMessageLoopWake();
    return woken;
}

// The UI loop, for `seconds`, with `during` called once at its start on a
// thread of its own. Returns the longest turn.
struct Loop {
    HMIDIOUT out = nullptr;
    double longest = 0;
    long turns = 0, relists = 0;
    template <class F>
    void Run(double seconds, F during) {
        std::thread t(during);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            const bool woken = Woken(5);
            const auto t0 = Clock::now();
            if (woken) {
                Outputs();
                ListInputs();
                ++relists;
            }
            if (out) {
                midiOutShortMsg(out, 0x403C90);
                midiOutShortMsg(out, 0x403C80);
            }
            longest = std::max(longest, MsSince(t0));
            ++turns;
        }
        t.join();
    }
};

long RssKb() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void Print(const char* what, double ms, const std::string& note = "") {
    std::printf("%-62s %8.1f ms %s\n", what, ms, note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_jack_stalls JACKD_PID (JACK_DEFAULT_SERVER names the server)\n");
        return 2;
    }
    const pid_t jackd = static_cast<pid_t>(std::atoi(argv[1]));
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    setenv("KEMBRA_NO_SYNTH", "1", 1);  // the synth's own waits are its bench's
    Peer peer("kpeer");
    if (!peer.client) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }

    // 1. Started while the server is stopped: what start-up does on the UI
    //    thread (reach early, follow, list, open device 0), each call timed.
    kill(jackd, SIGSTOP);
    auto backend = midisvc::MakeSystemBackend();
    double longest = 0;
    auto timed = [&](auto f) {
        const auto t0 = Clock::now();
        f();
        longest = std::max(longest, MsSince(t0));
    };
    const auto start = Clock::now();
    timed([&] { midisvc::SetBackend(backend); });
    timed([&] { midisvc::ReachServersEarly(); });
    timed([&] { backend->Watch(); });
    std::size_t listed = 0;
    timed([&] { listed = Outputs().size(); });
    timed([&] { ListInputs(); });
    HMIDIOUT none = nullptr;
    timed([&] { midiOutOpen(&none, 0, 0, 0, CALLBACK_NULL); });
    Print("start-up with the server stopped: longest call", longest,
          "(all of it " + std::to_string(static_cast<int>(MsSince(start))) + " ms, " + std::to_string(listed) +
              " devices listed)");
    Woken(0);
    const auto cont = Clock::now();
    kill(jackd, SIGCONT);
    while (!Listed("kpeer:in") && MsSince(cont) < 10000) Woken(100);
    Print("  the server went on: its devices listed after", MsSince(cont));

    // 2. Stopped for 2 s while a device is open and played every turn.
    Loop loop;
    midiOutOpen(&loop.out, FindOutput("kpeer:in"), 0, 0, CALLBACK_NULL);
    loop.Run(4, [&] {
        std::this_thread::sleep_for(1s);
        kill(jackd, SIGSTOP);
        std::this_thread::sleep_for(2s);
        kill(jackd, SIGCONT);
    });
    Print("server stopped for 2 s while playing: longest turn", loop.longest,
          "(" + std::to_string(loop.turns) + " turns)");

    // 3. The open device vanishes while it is sent to (a 4 KiB dump and
    //    notes every turn).
    {
        Peer vanish("kvanish");
        while (!Listed("kvanish:in")) Woken(100);
        Loop l;
        midiOutOpen(&l.out, FindOutput("kvanish:in"), 0, 0, CALLBACK_NULL);
        std::vector<char> dump(4096, 0x11);
        dump.front() = '\xF0';
        dump.back() = '\xF7';
        MIDIHDR h{};
        h.lpData = dump.data();
        h.dwBufferLength = static_cast<DWORD>(dump.size());
        midiOutPrepareHeader(l.out, &h, sizeof h);
        midiOutLongMsg(l.out, &h, sizeof h);
        l.Run(2, [&] {
            std::this_thread::sleep_for(500ms);
            vanish.Close();
        });
        Print("device vanishing while sent to: longest turn", l.longest);
        midiOutUnprepareHeader(l.out, &h, sizeof h);
        midiOutClose(l.out);
    }

    // 4. A storm: a client registers and unregisters a thousand ports.
    {
        const auto before = Outputs();
        Loop l;
        l.out = loop.out;
        Woken(0);
        const long rssBefore = RssKb();
        double stormMs = 0;
        l.Run(6, [&] {
            jack_client_t* c = jack_client_open("kstorm", JackNoStartServer, nullptr);
            if (!c) return;
            jack_activate(c);
            const auto t0 = Clock::now();
            for (int i = 0; i < 1000; ++i) {
                jack_port_t* p = jack_port_register(c, ("p" + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                    JackPortIsInput, 0);
                if (p) jack_port_unregister(c, p);
            }
            stormMs = MsSince(t0);
            jack_client_close(c);
        });
        Woken(200);
        const bool right = Outputs() == before;
        Print("storm of 1000 port registrations: longest turn", l.longest,
              "(storm took " + std::to_string(static_cast<int>(stormMs)) + " ms, " + std::to_string(l.relists) +
                  " listings; memory " + std::to_string(rssBefore) + " -> " + std::to_string(RssKb()) +
                  " KiB; list afterwards " + (right ? "right" : "WRONG") + ")");
    }

    // 5. A device that appears: time until it is listed, eleven times.
    std::vector<double> took;
    for (int i = 0; i < 11; ++i) {
        Woken(0);
        const std::string name = "kappear" + std::to_string(i);
        const auto t0 = Clock::now();
        Peer p(name.c_str());
        while (!Listed(name + ":in") && MsSince(t0) < 5000) Woken(100);
        took.push_back(MsSince(t0));
    }
    std::sort(took.begin(), took.end());
    Print("a device that appears is listed after (median of 11)", took[took.size() / 2],
          "(longest " + std::to_string(static_cast<int>(took.back())) + " ms)");
    midiOutClose(loop.out);
    return 0;
}
