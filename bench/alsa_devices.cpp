// Devices that come and go, and a reader that stops, on the kernel's ALSA
// sequencer (in the virtual machine of scripts/guest.sh; bench/alsa_guest.sh
// runs it). Emulated: only ratios to a floor measured in the same boot mean
// much.
//
//   1. A client of another process appears (client and port opened): the
//      time until the back end's watch tells of it, until a listing has
//      it, and until it is in the device services' list, as the program
//      takes it once the news has settled.
//   2. The UI thread's time for one click on a key (note on, note off) and
//      for Reset, on an output whose reader (aseqdump) is stopped and its
//      queue filled, as a ratio to the same with the reader running.
//
// Usage: bench_alsa_devices [rounds]   (default 20)
#include <alsa/asoundlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "midi/MidiOut.h"
#include "midi/services/Backend.h"
#include "midi/services/MMSystem.h"
#include "midi/services/alsa/AlsaBackend.h"
#include "vcl/Forms.h"
#include "vcl/display/Headless.h"

namespace {

std::atomic<std::int64_t> gLastNews{0};
void News() { gLastNews.store(bench::NowNs()); }

double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// A client of a child process: opened when a byte comes through `go`, kept
// until the child is stopped.
pid_t StartClient(int& go, const std::string& name) {
    int fds[2];
    if (pipe(fds) < 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[1]);
        char b;
        if (read(fds[0], &b, 1) != 1) _exit(0);
        snd_seq_t* seq = nullptr;
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) _exit(1);
        snd_seq_set_client_name(seq, name.c_str());
        snd_seq_create_simple_port(seq, "keys", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        for (;;) pause();
    }
    close(fds[0]);
    go = fds[1];
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

void Show(const char* what, std::vector<double> v, int rounds) {
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        std::printf("%-32s none of %d\n", what, rounds);
        return;
    }
    std::printf("%-32s median %6.1f ms, max %6.1f ms (%zu of %d)\n", what, v[v.size() / 2], v.back(), v.size(), rounds);
}

void Appearance(int rounds) {
    auto alsa = midisvc::MakeAlsaBackend(&News);
    alsa->Watch();
    std::vector<double> news, listed;
    for (int i = 0; i < rounds; ++i) {
        const std::string name = "Newcomer " + std::to_string(i);
        int go = -1;
        const pid_t child = StartClient(go, name);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the fork's own news settled
        const std::int64_t t0 = bench::NowNs();
        gLastNews.store(0);
        (void)!write(go, "x", 1);
        std::int64_t told = 0, found = 0;
        while (bench::NowNs() - t0 < 5'000'000'000 && !found) {
            if (!told && gLastNews.load()) told = gLastNews.load();
            for (const auto& e : alsa->Outputs())
                if (e.client == name) found = bench::NowNs();
            if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A listing may find the port before the watching thread has run.
        while (!told && bench::NowNs() - t0 < 5'000'000'000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            told = gLastNews.load();
        }
        if (told) news.push_back(Ms(told - t0));
        if (found) listed.push_back(Ms(found - t0));
        close(go);
        Stop(child);
    }
    std::printf("-- a client of another process appears\n");
    Show("told by the watch", news, rounds);
    Show("in a listing (polled each ms)", listed, rounds);
}

// The same, as the program sees it: the device services follow the
// sequencer (WatchDevices), and the entry is looked for in the list they
// keep, the UI loop turning meanwhile.
void ListedByTheServices(int rounds) {
    midisvc::UseSystemBackend();
    midisvc::WatchDevices();
    std::vector<double> listed;
    for (int i = 0; i < rounds; ++i) {
        const std::string identity = "Newcomer " + std::to_string(i) + ":keys";
        int go = -1;
        const pid_t child = StartClient(go, "Newcomer " + std::to_string(i));
        for (const std::int64_t t = bench::NowNs(); bench::NowNs() - t < 300'000'000;)
            vcl::Application->HandleMessage(5);
        const std::int64_t t0 = bench::NowNs();
        (void)!write(go, "x", 1);
        std::int64_t found = 0;
        while (!found && bench::NowNs() - t0 < 5'000'000'000) {
            vcl::Application->HandleMessage(5);
            for (UINT d = 0;; ++d) {
                const std::string id = midisvc::OutputIdentity(d);
                if (id.empty()) break;
                // The services put a mark of the back end before it.
                if (id.size() > identity.size() && id.ends_with(identity)) found = bench::NowNs();
            }
        }
        if (found) listed.push_back(Ms(found - t0));
        close(go);
        Stop(child);
    }
    Show("in the program's list", listed, rounds);
}

struct Times {
    double click = 0, reset = 0;  // longest click, Reset
};

Times Clicks(TMidiOut& out, int clicks) {
    Times t;
    for (int i = 0; i < clicks; ++i) {
        const std::int64_t t0 = bench::NowNs();
        out.Put(0x90, 60, 112);
        out.Put(0x80, 60, 0);
        t.click = std::max(t.click, Ms(bench::NowNs() - t0));
    }
    const std::int64_t t0 = bench::NowNs();
    out.Reset();
    t.reset = Ms(bench::NowNs() - t0);
    return t;
}

int StoppedReader() {
    const pid_t dump = fork();
    if (dump == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execlp("aseqdump", "aseqdump", nullptr);
        _exit(127);
    }
    midisvc::UseSystemBackend();
    int port = -1;
    for (int i = 0; i < 100 && port < 0; ++i) {
        TMidiOut probe(nullptr);
        for (int d = 0; d < probe.NumDevs(); ++d)
            if (std::string(probe.Caps[d].szPname) == "aseqdump") port = d;
        if (port < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port < 0) {
        std::printf("aseqdump was not listed\n");
        Stop(dump);
        return 1;
    }
    TMidiOut out(nullptr);
    out.SetPort(port);
    out.SetUsing(true);
    const Times running = Clicks(out, 50);
    kill(dump, SIGSTOP);
    const Times stopped = Clicks(out, 1000);  // its queue fills on the way
    kill(dump, SIGCONT);
    out.SetUsing(false);
    Stop(dump);
    std::printf("-- the UI thread's time with the output's reader stopped (aseqdump)\n");
    std::printf("%-32s running %6.2f ms, stopped %6.2f ms, ratio %.1f\n", "longest click (note on, off)",
                running.click, stopped.click, running.click > 0 ? stopped.click / running.click : 0);
    std::printf("%-32s running %6.2f ms, stopped %6.2f ms, ratio %.1f\n", "Reset", running.reset, stopped.reset,
                running.reset > 0 ? stopped.reset / running.reset : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vcl::headless::Use();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    Appearance(rounds);
    ListedByTheServices(rounds);
    return StoppedReader();
}
