#include "midi/services/jack/JackClient.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "midi/services/DeviceNames.h"
#include "midi/services/jack/ByteRing.h"

namespace midisvc::jackclient {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A port of ours as the process thread serves it: an input port hands what
// it received to its sink; an output port writes out what its queue holds,
// records of a 32-bit length followed by the message.
class Port {
public:
    Port(jack_port_t* port, std::shared_ptr<IInputSink> sink) : FPort(port), FSink(std::move(sink)) {}
    Port(jack_port_t* port, std::size_t queueBytes) : FPort(port), FQueue(std::make_unique<ByteRing>(queueBytes)) {}

    jack_port_t* Handle() const { return FPort; }
    // Output ports only: the UI thread writes, the process thread reads.
    ByteRing& Queue() const { return *FQueue; }
    bool IsOutput() const { return FQueue != nullptr; }

    // Process thread.
    void Process(jack_client_t* client, jack_nframes_t frames) {
        void* buf = jack_port_get_buffer(FPort, frames);
        if (!buf) return;
        if (FQueue) WriteOutput(buf);
        else ReadInput(client, buf);
    }

private:
    void WriteOutput(void* buf) {
        jack_midi_clear_buffer(buf);
        // Larger than an empty buffer takes: such a message (a long system-
        // exclusive dump) can only go in pieces, one event after another.
        const std::size_t wholeLimit = jack_midi_max_event_size(buf);
        ByteRing& q = *FQueue;
        while (q.ReadSpace() >= sizeof(std::uint32_t)) {
            std::uint32_t len;
            q.Peek(0, &len, sizeof len);
            const std::size_t rest = len - FSent;
            const std::size_t room = jack_midi_max_event_size(buf);
            std::size_t chunk;
            if (rest <= room) chunk = rest;
            else if (len > wholeLimit && room > 0) chunk = room;
            else break;  // the next period
            jack_midi_data_t* dst = jack_midi_event_reserve(buf, 0, chunk);
            if (!dst) break;
            q.Peek(sizeof len + FSent, dst, chunk);
            FSent += chunk;
            if (FSent == len) {
                q.Consume(sizeof len + len);
                FSent = 0;
            }
        }
    }
    // Each event with the time of its own frame, or the time it reached us
    // if that is later: a cycle that began late (a busy machine) would date
    // its events before some of them were even sent. JACK's clock is not
    // CLOCK_MONOTONIC (jackd2 reads CLOCK_MONOTONIC_RAW, which drifts from
    // it), so its times are taken as distances from its own now.
    void ReadInput(jack_client_t* client, void* buf) {
        const std::uint32_t n = jack_midi_get_event_count(buf);
        if (n == 0) return;
        const jack_nframes_t start = jack_last_frame_time(client);
        timespec mono{};
        clock_gettime(CLOCK_MONOTONIC, &mono);
        const auto jackNow = static_cast<std::int64_t>(jack_get_time());
        const std::int64_t monoNow = static_cast<std::int64_t>(mono.tv_sec) * 1'000'000'000 + mono.tv_nsec;
        for (std::uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buf, i) != 0 || ev.size == 0) continue;
            const auto at = static_cast<std::int64_t>(jack_frames_to_time(client, start + ev.time));
            FSink->DeliverAt(ev.buffer, ev.size, monoNow + std::max<std::int64_t>(at - jackNow, 0) * 1000);
        }
    }

    jack_port_t* const FPort;
    const std::shared_ptr<IInputSink> FSink;  // input ports
    const std::unique_ptr<ByteRing> FQueue;   // output ports
    std::size_t FSent = 0;                    // process thread: bytes of the first record already out
};

constexpr int kSlots = 32;

// An output port that was closed before its queue was out: the process
// thread goes on writing it out, and the UI thread lets it go once it is
// (FinishDraining).
struct Draining {
    std::unique_ptr<Port> port;
    int slot;
    std::uint64_t emptyAt;  // the run counter when its queue was first seen empty; 0: not yet
};

// One client of ours. Who writes what:
//   client, server     the thread that opened it (Open), before anyone else sees it;
//   gone               libjack's thread that reports the shutdown (OnShutdown);
//   slots              the UI thread (a JackPort, or FinishPort for one that drained);
//   cycle              the process thread (Process);
//   active, draining   the UI thread.
struct Session {
    jack_client_t* client = nullptr;
    std::string server;
    std::atomic<bool> gone{false};
    // The ports the process thread serves. A port is taken out of service
    // by FinishPort, in the steps written there.
    std::atomic<Port*> slots[kSlots]{};
    // Odd while the process callback runs, even between runs.
    std::atomic<std::uint64_t> cycle{0};
    bool active = false;
    std::vector<Draining> draining;
};

// Outputs (and the listing) on one client, inputs on the other.
enum Role { kOutputs, kInputs };
// The clients open now. Written by Open: on the UI thread, or on the early
// start's thread while the UI thread waits for it (Settle).
std::weak_ptr<Session> gCurrent[2];

std::string ServerName() {
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

std::shared_ptr<Session> Running(Role role) {
    auto s = gCurrent[role].lock();
    if (s && s->server == ServerName() && !s->gone.load(std::memory_order_acquire)) return s;
    return nullptr;
}

void Quiet(const char*) {}

void OnShutdown(void* arg) {
    static_cast<Session*>(arg)->gone.store(true, std::memory_order_release);
    ReportServiceFailure("the JACK server has shut down; its MIDI devices no longer send or receive");
}

int Process(jack_nframes_t frames, void* arg) {
    auto& s = *static_cast<Session*>(arg);
    s.cycle.fetch_add(1, std::memory_order_seq_cst);
    for (auto& slot : s.slots)
        if (Port* p = slot.load(std::memory_order_seq_cst)) p->Process(s.client, frames);
    s.cycle.fetch_add(1, std::memory_order_seq_cst);
    return 0;
}

// The process callback's runs since the start, whole or under way.
std::uint64_t Runs(const Session& s) { return (s.cycle.load(std::memory_order_seq_cst) + 1) / 2; }

// Waits until the process callback has finished the run under way, if any,
// plus `full` whole runs begun after this call. False when that did not
// happen in time (a server that stalls or has gone).
bool WaitCycles(const Session& s, int full, milliseconds patience) {
    const std::uint64_t now = s.cycle.load(std::memory_order_seq_cst);
    const std::uint64_t target = (now % 2 ? now + 1 : now) + 2 * static_cast<std::uint64_t>(full);
    const auto deadline = Clock::now() + patience;
    while (s.cycle.load(std::memory_order_seq_cst) < target) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// Takes a port out of service and lets it go (UI thread).
void FinishPort(Session& s, std::unique_ptr<Port> port, int slot) {
    if (slot >= 0) {
        // 1. Withdraw the slot: the process thread's next run no longer
        //    sees the port.
        s.slots[slot].store(nullptr, std::memory_order_seq_cst);
        // 2. Wait out the run under way, which may have loaded the slot
        //    before step 1. A run takes microseconds, so this returns at
        //    once unless the process thread itself is held up; then the
        //    port (and its sink) are left to it, never freed.
        if (!WaitCycles(s, 0, milliseconds(kCloseWaitMs))) {
            (void)port.release();
            return;
        }
    }
    // 3. Unregister it; with the server gone there is nothing to tell.
    if (!s.gone.load(std::memory_order_acquire)) jack_port_unregister(s.client, port->Handle());
    // 4. `port` goes: nothing reaches it any more.
}

// Output ports closed while their queue was still going out: the ones that
// are out now (their last bytes a whole run behind) are let go. With `wait`,
// waits up to kDrainPatienceMs for all of them (the client is closing).
void FinishDraining(Session& s, bool wait) {
    const auto deadline = Clock::now() + milliseconds(kDrainPatienceMs);
    for (;;) {
        const bool gone = s.gone.load(std::memory_order_acquire);
        for (auto it = s.draining.begin(); it != s.draining.end();) {
            if (it->emptyAt == 0 && it->port->Queue().ReadSpace() == 0) it->emptyAt = Runs(s) + 1;
            if (gone || (it->emptyAt != 0 && Runs(s) > it->emptyAt)) {
                FinishPort(s, std::move(it->port), it->slot);
                it = s.draining.erase(it);
            } else {
                ++it;
            }
        }
        if (!wait || s.draining.empty() || Clock::now() > deadline) return;
        std::this_thread::sleep_for(milliseconds(1));
    }
}

// Closing the client stops libjack's thread, after which nothing calls back
// with `s`. A client whose server has gone is left as it is, and `s` with
// it: closing one can crash libjack.
void Release(Session* s) {
    FinishDraining(*s, true);
    if (s->gone.load(std::memory_order_acquire)) return;
    jack_client_close(s->client);
    delete s;
}

// The server that last did not answer, and when. Each attempt to reach an
// absent server costs milliseconds (libjack sleeps between its tries), and
// start-up lists and opens devices several times in a row: within a second,
// the answer stands. Written by Open, like gCurrent.
struct {
    std::string server;
    Clock::time_point at;
} gAbsent;
constexpr auto kAbsentFor = std::chrono::seconds(1);

std::shared_ptr<Session> Open(Role role) {
    if (auto s = Running(role)) return s;
    const std::string server = ServerName();
    if (server == gAbsent.server && Clock::now() - gAbsent.at < kAbsentFor) return nullptr;
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    jack_status_t status{};
    const std::string name = std::string(kOwnClientName) + (role == kInputs ? " in" : " out");
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client) {
        if (status & JackServerFailed) gAbsent = {server, Clock::now()};
        return nullptr;
    }
    std::shared_ptr<Session> s(new Session, &Release);
    s->client = client;
    s->server = server;
    jack_on_shutdown(client, &OnShutdown, s.get());
    if (jack_set_process_callback(client, &Process, s.get()) != 0) return nullptr;
    gCurrent[role] = s;
    return s;
}

// Reaching a server costs tens of milliseconds (a client opened, and the
// first look at the port list maps much of the server's shared memory),
// so at start-up it is done on a thread of its own while the window system
// starts. Every entry point below waits for that thread first (Settle):
// what it opened is then found through gCurrent as if the UI thread had
// opened it.
struct EarlyStart {
    std::thread worker;
    // Whether the server answered, for other threads (EarlyAnswer).
    std::mutex m;
    std::condition_variable settled;
    bool asking = false;
    Answer answer = Answer::Unknown;
    std::string answered;  // the server it was asked of
    // Written by the worker; then held by the UI thread until it takes them
    // over (the output client by the first listing, the input client by the
    // first input device).
    std::shared_ptr<Session> kept[2];
    ~EarlyStart() {
        if (worker.joinable()) worker.join();
    }
};

EarlyStart& Early() {
    static EarlyStart e;
    return e;
}

// What every entry point does first: wait for the early start, and let go
// of the closed output ports that are out by now.
void Settle() {
    EarlyStart& e = Early();
    if (e.worker.joinable()) e.worker.join();
    for (auto& current : gCurrent)
        if (auto s = current.lock()) FinishDraining(*s, false);
}

// One port of ours, registered and in the process thread's table while it
// is open (UI thread).
class JackPort {
public:
    explicit JackPort(std::shared_ptr<Session> s) : FSession(std::move(s)) {}
    ~JackPort() { Close(); }

    Session& Owner() const { return *FSession; }
    const Port& Served() const { return *FPort; }

    // `sink` for an input port, none for an output port.
    MMRESULT Open(const std::string& full, std::shared_ptr<IInputSink> sink) {
        Session& s = *FSession;
        const bool output = sink == nullptr;
        jack_port_t* peer = jack_port_by_name(s.client, full.c_str());
        if (!peer) return MMSYSERR_NODRIVER;
        // An output device is a port that takes MIDI in, and the other way round.
        if (!(jack_port_flags(peer) & (output ? JackPortIsInput : JackPortIsOutput)) ||
            std::strcmp(jack_port_type(peer), JACK_DEFAULT_MIDI_TYPE) != 0)
            return MMSYSERR_NODRIVER;
        int free = -1;
        for (int i = 0; i < kSlots && free < 0; ++i)
            if (!s.slots[i].load(std::memory_order_relaxed)) free = i;
        if (free < 0) return MMSYSERR_ALLOCATED;
        // Our port names: "in", "out", and "in 2", "out 2"... while more are open.
        const std::string base = output ? "out" : "in";
        jack_port_t* port = nullptr;
        for (int n = 1; n <= kSlots && !port; ++n) {
            const std::string name = n == 1 ? base : base + " " + std::to_string(n);
            port = jack_port_register(s.client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                      output ? JackPortIsOutput : JackPortIsInput, 0);
        }
        if (!port) return MMSYSERR_ALLOCATED;
        FPort = output ? std::make_unique<Port>(port, kOutputQueueBytes) : std::make_unique<Port>(port, std::move(sink));
        if (!s.active) {
            if (jack_activate(s.client) != 0) return MMSYSERR_ERROR;
            s.active = true;
        }
        FSlot = free;
        s.slots[free].store(FPort.get(), std::memory_order_seq_cst);
        // A client's ports are listed as soon as it registers them, but JACK
        // connects them only once that client is active: a device that has
        // just appeared gets a moment to start.
        const char* ours = jack_port_name(port);
        const auto deadline = Clock::now() + milliseconds(kConnectPatienceMs);
        for (;;) {
            const int r =
                output ? jack_connect(s.client, ours, full.c_str()) : jack_connect(s.client, full.c_str(), ours);
            if (r == 0 || r == EEXIST) return MMSYSERR_NOERROR;
            if (s.gone.load(std::memory_order_acquire)) return MMSYSERR_NODRIVER;
            if (!jack_port_by_name(s.client, full.c_str())) return MMSYSERR_NODRIVER;
            if (Clock::now() > deadline) return MMSYSERR_ALLOCATED;
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

private:
    void Close() {
        if (!FPort) return;
        Session& s = *FSession;
        // What was queued last (the note offs of a reset, say) goes out
        // before the port does: a moment's wait, then the port is left to
        // finish on its own.
        if (FSlot >= 0 && FPort->IsOutput() && !s.gone.load(std::memory_order_acquire)) {
            const auto deadline = Clock::now() + milliseconds(kCloseWaitMs);
            const ByteRing& q = FPort->Queue();
            while (q.ReadSpace() > 0 && Clock::now() < deadline && !s.gone.load(std::memory_order_acquire))
                std::this_thread::sleep_for(milliseconds(1));
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (q.ReadSpace() > 0 || !WaitCycles(s, 1, std::max(left, milliseconds(0)))) {
                s.draining.push_back({std::move(FPort), FSlot, 0});
                return;
            }
        }
        FinishPort(s, std::move(FPort), FSlot);
    }

    std::shared_ptr<Session> FSession;
    std::unique_ptr<Port> FPort;  // once registered
    int FSlot = -1;               // once published
};

// A note off (or a note on at velocity 0), the damper pedal let go, All
// Sound Off or All Notes Off.
bool EndsSound(const std::uint8_t* b, std::size_t n) {
    if (n != 3) return false;
    switch (b[0] & 0xF0) {
        case 0x80: return true;
        case 0x90: return b[2] == 0;
        case 0xB0: return (b[1] == 64 && b[2] < 64) || b[1] == 120 || b[1] == 123;
        default: return false;
    }
}

class JackOutput final : public IOutputConnection {
public:
    explicit JackOutput(std::shared_ptr<Session> s) : FPort(std::move(s)) {}
    MMRESULT Open(const std::string& full) { return FPort.Open(full, nullptr); }
    MMRESULT Send(const std::uint8_t* bytes, std::size_t n) override {
        const Session& s = FPort.Owner();
        ByteRing& q = FPort.Served().Queue();
        if (n == 0) return MMSYSERR_INVALPARAM;
        const std::size_t record = sizeof(std::uint32_t) + n;
        // Room kept back: from longer messages for short ones, and from
        // everything else for what ends a sound, so that a note off finds
        // room behind any flood, even while the server stalls.
        const std::size_t need =
            record + (n > 3 ? kShortReserveBytes : 0) + (EndsSound(bytes, n) ? 0 : kEndingReserveBytes);
        if (need > q.Capacity()) return MMSYSERR_NOMEM;
        if (q.WriteSpace() < need) {
            // A process thread that has not run since the last send gave up
            // will not make room now either.
            if (Runs(s) == FGaveUpAt) return MIDIERR_NOTREADY;
            const auto deadline = Clock::now() + milliseconds(kSendPatienceMs);
            while (q.WriteSpace() < need) {
                // With the server gone nothing drains the queue any more.
                if (s.gone.load(std::memory_order_acquire)) return MMSYSERR_NODRIVER;
                if (Clock::now() > deadline) {
                    FGaveUpAt = Runs(s);
                    return MIDIERR_NOTREADY;
                }
                std::this_thread::sleep_for(milliseconds(1));
            }
        }
        if (s.gone.load(std::memory_order_acquire)) return MMSYSERR_NODRIVER;
        const auto len = static_cast<std::uint32_t>(n);
        const std::size_t head = q.Head();
        q.Write(head, &len, sizeof len);
        q.Write(head + sizeof len, bytes, n);
        q.Publish(head + record);
        return MMSYSERR_NOERROR;
    }

private:
    JackPort FPort;
    std::uint64_t FGaveUpAt = ~std::uint64_t(0);
};

class JackInput final : public IInputConnection {
public:
    explicit JackInput(std::shared_ptr<Session> s) : FPort(std::move(s)) {}
    MMRESULT Open(const std::string& full, std::shared_ptr<IInputSink> sink) { return FPort.Open(full, std::move(sink)); }

private:
    JackPort FPort;
};

}  // namespace

void StartEarly() {
    EarlyStart& e = Early();
    if (e.worker.joinable() || gCurrent[kOutputs].lock()) return;
    {
        std::lock_guard lock(e.m);
        e.asking = true;
    }
    e.worker = std::thread([&e] {
        auto out = Open(kOutputs);
        if (out) {
            const char** ports = jack_get_ports(out->client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
            if (ports) jack_free(ports);
            e.kept[kOutputs] = std::move(out);
            e.kept[kInputs] = Open(kInputs);
        }
        std::lock_guard lock(e.m);
        e.asking = false;
        e.answered = ServerName();
        e.answer = e.kept[kOutputs] ? Answer::Yes : gAbsent.server == e.answered ? Answer::No : Answer::Unknown;
        e.settled.notify_all();
    });
}

Answer EarlyAnswer() {
    EarlyStart& e = Early();
    std::unique_lock lock(e.m);
    e.settled.wait(lock, [&] { return !e.asking; });
    return e.answered == ServerName() ? e.answer : Answer::Unknown;
}

std::shared_ptr<void> Connect() {
    Settle();
    auto s = Open(kOutputs);
    Early().kept[kOutputs].reset();
    return s;
}

bool ListMidiPorts(bool outputs, std::vector<std::string>& names) {
    Settle();
    const auto s = Running(kOutputs);
    if (!s) return false;
    const char** ports =
        jack_get_ports(s->client, nullptr, JACK_DEFAULT_MIDI_TYPE, outputs ? JackPortIsInput : JackPortIsOutput);
    for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
    if (ports) jack_free(ports);
    return true;
}

PortFacts DescribePort(const std::string& full) {
    PortFacts facts;
    const auto s = Running(kOutputs);
    jack_port_t* p = s ? jack_port_by_name(s->client, full.c_str()) : nullptr;
    if (!p) return facts;
    facts.physical = (jack_port_flags(p) & JackPortIsPhysical) != 0;
    const int size = jack_port_name_size();
    std::vector<char> a(static_cast<std::size_t>(size) + 1, '\0'), b(a);
    char* both[2] = {a.data(), b.data()};
    const int n = jack_port_get_aliases(p, both);
    for (int i = 0; i < n && i < 2; ++i) {
        both[i][size] = '\0';
        if (*both[i]) facts.aliases.emplace_back(both[i]);
    }
    return facts;
}

int ClientProcess(const std::string& client) {
    return Running(kOutputs) ? std::max(jack_get_client_pid(client.c_str()), 0) : 0;
}

MMRESULT OpenOutput(const std::string& full, std::unique_ptr<IOutputConnection>& out) {
    Settle();
    auto s = Open(kOutputs);
    if (!s) return MMSYSERR_NODRIVER;
    auto c = std::make_unique<JackOutput>(std::move(s));
    const MMRESULT r = c->Open(full);
    if (r == MMSYSERR_NOERROR) out = std::move(c);
    return r;
}

MMRESULT OpenInput(const std::string& full, std::shared_ptr<IInputSink> sink, std::unique_ptr<IInputConnection>& out) {
    Settle();
    auto s = Open(kInputs);
    Early().kept[kInputs].reset();
    if (!s) return MMSYSERR_NODRIVER;
    auto c = std::make_unique<JackInput>(std::move(s));
    const MMRESULT r = c->Open(full, std::move(sink));
    if (r == MMSYSERR_NOERROR) out = std::move(c);
    return r;
}

}  // namespace midisvc::jackclient

#if defined(__SANITIZE_THREAD__)
// libjack's own threads share its state with the calling thread through
// shared memory and barriers that ThreadSanitizer cannot see. And the thread
// of a JACK client whose server went away is never joined: closing such a
// client can crash libjack (see Release).
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "race:libjack.so*\nthread:libjack.so*\n";
}
#endif
