#include "midi/services/JackClient.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "midi/services/RtMidiBackend.h"

namespace midisvc::jackclient {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes handed from the UI thread (the one producer) to the process thread
// (the one consumer). Positions only grow; the capacity is a power of two.
class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : FBuf(new std::uint8_t[capacity]), FMask(capacity - 1) {}
    std::size_t Capacity() const { return FMask + 1; }
    // Producer.
    std::size_t WriteSpace() const {
        return Capacity() - (FHead.load(std::memory_order_relaxed) - FTail.load(std::memory_order_acquire));
    }
    // Copies `n` bytes to position `pos` (not yet published).
    void Write(std::size_t pos, const void* src, std::size_t n) {
        const auto* in = static_cast<const std::uint8_t*>(src);
        const std::size_t at = pos & FMask;
        const std::size_t first = std::min(n, Capacity() - at);
        std::memcpy(FBuf.get() + at, in, first);
        std::memcpy(FBuf.get(), in + first, n - first);
    }
    std::size_t Head() const { return FHead.load(std::memory_order_relaxed); }
    void Publish(std::size_t head) { FHead.store(head, std::memory_order_release); }
    // Consumer.
    std::size_t ReadSpace() const {
        return FHead.load(std::memory_order_acquire) - FTail.load(std::memory_order_relaxed);
    }
    void Peek(std::size_t offset, void* dst, std::size_t n) const {
        auto* out = static_cast<std::uint8_t*>(dst);
        const std::size_t at = (FTail.load(std::memory_order_relaxed) + offset) & FMask;
        const std::size_t first = std::min(n, Capacity() - at);
        std::memcpy(out, FBuf.get() + at, first);
        std::memcpy(out + first, FBuf.get(), n - first);
    }
    void Consume(std::size_t n) { FTail.store(FTail.load(std::memory_order_relaxed) + n, std::memory_order_release); }

private:
    std::unique_ptr<std::uint8_t[]> FBuf;
    std::size_t FMask;
    alignas(64) std::atomic<std::size_t> FHead{0};
    alignas(64) std::atomic<std::size_t> FTail{0};
};

// A port of ours. An output port's queue holds records of a 32-bit length
// followed by the message.
struct Port {
    jack_port_t* port = nullptr;
    std::shared_ptr<IInputSink> sink;  // input ports
    std::unique_ptr<ByteRing> queue;   // output ports
    std::size_t sent = 0;              // process thread: bytes of the first record already out
};

constexpr int kSlots = 32;

struct Session {
    jack_client_t* client = nullptr;
    std::string server;
    std::atomic<bool> gone{false};
    // The ports the process thread serves. A slot is published with a store
    // and withdrawn with a store followed by WaitOutCycle.
    std::atomic<Port*> slots[kSlots]{};
    // Odd while the process callback runs, even between runs.
    std::atomic<std::uint64_t> cycle{0};
    bool active = false;  // UI thread
};

// Outputs (and the listing) on one client, inputs on the other.
enum Role { kOutputs, kInputs };
std::weak_ptr<Session> gCurrent[2];  // UI thread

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

void WriteOutput(Port& p, void* buf) {
    jack_midi_clear_buffer(buf);
    // Larger than an empty buffer takes: such a message (a long system-
    // exclusive dump) can only go in pieces, one event after another.
    const std::size_t wholeLimit = jack_midi_max_event_size(buf);
    ByteRing& q = *p.queue;
    while (q.ReadSpace() >= sizeof(std::uint32_t)) {
        std::uint32_t len;
        q.Peek(0, &len, sizeof len);
        const std::size_t rest = len - p.sent;
        const std::size_t room = jack_midi_max_event_size(buf);
        std::size_t chunk;
        if (rest <= room) chunk = rest;
        else if (len > wholeLimit && room > 0) chunk = room;
        else break;  // the next period
        jack_midi_data_t* dst = jack_midi_event_reserve(buf, 0, chunk);
        if (!dst) break;
        q.Peek(sizeof len + p.sent, dst, chunk);
        p.sent += chunk;
        if (p.sent == len) {
            q.Consume(sizeof len + len);
            p.sent = 0;
        }
    }
}

void ReadInput(Port& p, void* buf) {
    const std::uint32_t n = jack_midi_get_event_count(buf);
    for (std::uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buf, i) == 0 && ev.size > 0) p.sink->Deliver(ev.buffer, ev.size);
    }
}

int Process(jack_nframes_t frames, void* arg) {
    auto& s = *static_cast<Session*>(arg);
    s.cycle.fetch_add(1, std::memory_order_seq_cst);
    for (auto& slot : s.slots) {
        Port* p = slot.load(std::memory_order_seq_cst);
        if (!p) continue;
        void* buf = jack_port_get_buffer(p->port, frames);
        if (!buf) continue;
        if (p->queue) WriteOutput(*p, buf);
        else ReadInput(*p, buf);
    }
    s.cycle.fetch_add(1, std::memory_order_seq_cst);
    return 0;
}

// Waits until the process callback has finished the run under way, if any,
// plus `full` whole runs begun after this call. False when that did not
// happen in time (a server that stalls or has gone).
bool WaitCycles(const Session& s, int full, std::chrono::milliseconds patience) {
    const std::uint64_t now = s.cycle.load(std::memory_order_seq_cst);
    const std::uint64_t target = (now % 2 ? now + 1 : now) + 2 * static_cast<std::uint64_t>(full);
    const auto deadline = Clock::now() + patience;
    while (s.cycle.load(std::memory_order_seq_cst) < target) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Closing the client stops libjack's thread, after which nothing calls back
// with `s`. A client whose server has gone is left as it is, and `s` with
// it: closing one can crash libjack.
void Release(Session* s) {
    if (s->gone.load(std::memory_order_acquire)) return;
    jack_client_close(s->client);
    delete s;
}

// The server that last did not answer, and when. Each attempt to reach an
// absent server costs milliseconds (libjack sleeps between its tries), and
// start-up lists and opens devices several times in a row: within a second,
// the answer stands.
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
// starts. Every entry point below waits for that thread first: what it
// opened is then found through gCurrent as if the UI thread had opened it.
struct EarlyStart {
    std::thread worker;
    // Held until the UI thread takes them over (the output client by the
    // first listing, the input client by the first input device).
    std::shared_ptr<Session> kept[2];
    ~EarlyStart() {
        if (worker.joinable()) worker.join();
    }
};

EarlyStart& Early() {
    static EarlyStart e;
    return e;
}

void Settle() {
    EarlyStart& e = Early();
    if (e.worker.joinable()) e.worker.join();
}

// One port of ours, in the process thread's table while it is open.
class JackPort {
public:
    explicit JackPort(std::shared_ptr<Session> s) : FSession(std::move(s)) {}
    ~JackPort() { Close(); }

    MMRESULT Open(const std::string& full, bool output) {
        Session& s = *FSession;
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
        for (int n = 1; n <= kSlots && !FPort->port; ++n) {
            const std::string name = n == 1 ? base : base + " " + std::to_string(n);
            FPort->port = jack_port_register(s.client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                             output ? JackPortIsOutput : JackPortIsInput, 0);
        }
        if (!FPort->port) return MMSYSERR_ALLOCATED;
        if (!s.active) {
            if (jack_activate(s.client) != 0) return MMSYSERR_ERROR;
            s.active = true;
        }
        FSlot = free;
        s.slots[free].store(FPort.get(), std::memory_order_seq_cst);
        // A client's ports are listed as soon as it registers them, but JACK
        // connects them only once that client is active: a device that has
        // just appeared gets a moment to start.
        const char* ours = jack_port_name(FPort->port);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectPatienceMs);
        for (;;) {
            const int r =
                output ? jack_connect(s.client, ours, full.c_str()) : jack_connect(s.client, full.c_str(), ours);
            if (r == 0 || r == EEXIST) return MMSYSERR_NOERROR;
            if (s.gone.load(std::memory_order_acquire)) return MMSYSERR_NODRIVER;
            if (!jack_port_by_name(s.client, full.c_str())) return MMSYSERR_NODRIVER;
            if (Clock::now() > deadline) return MMSYSERR_ALLOCATED;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::unique_ptr<Port> FPort = std::make_unique<Port>();
    std::shared_ptr<Session> FSession;

private:
    void Close() {
        Session& s = *FSession;
        if (FSlot >= 0) {
            // What was queued last (the note offs of a reset, say) goes out
            // before the port does.
            if (FPort->queue && !s.gone.load(std::memory_order_acquire)) {
                const auto deadline = Clock::now() + std::chrono::milliseconds(kSendPatienceMs);
                while (FPort->queue->ReadSpace() > 0 && Clock::now() < deadline && !s.gone.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                WaitCycles(s, 1, std::chrono::milliseconds(200));
            }
            s.slots[FSlot].store(nullptr, std::memory_order_seq_cst);
            if (!WaitCycles(s, 0, std::chrono::milliseconds(kSendPatienceMs))) {
                // The process thread may still hold the port (and its
                // sink): both are left to it.
                (void)FPort.release();
                return;
            }
        }
        if (FPort->port && !s.gone.load(std::memory_order_acquire)) jack_port_unregister(s.client, FPort->port);
    }
    int FSlot = -1;
};

class JackOutput final : public IOutputConnection {
public:
    explicit JackOutput(std::shared_ptr<Session> s) : FPort(std::move(s)) {
        FPort.FPort->queue = std::make_unique<ByteRing>(kOutputQueueBytes);
    }
    MMRESULT Open(const std::string& full) { return FPort.Open(full, true); }
    MMRESULT Send(const std::uint8_t* bytes, std::size_t n) override {
        const Session& s = *FPort.FSession;
        ByteRing& q = *FPort.FPort->queue;
        if (n == 0) return MMSYSERR_INVALPARAM;
        if (n + sizeof(std::uint32_t) > q.Capacity()) return MMSYSERR_NOMEM;
        // With the server gone nothing drains the queue any more.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kSendPatienceMs);
        while (q.WriteSpace() < n + sizeof(std::uint32_t)) {
            if (s.gone.load(std::memory_order_acquire)) return MMSYSERR_NODRIVER;
            if (Clock::now() > deadline) return MIDIERR_NOTREADY;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (s.gone.load(std::memory_order_acquire)) return MMSYSERR_NODRIVER;
        const auto len = static_cast<std::uint32_t>(n);
        const std::size_t head = q.Head();
        q.Write(head, &len, sizeof len);
        q.Write(head + sizeof len, bytes, n);
        q.Publish(head + sizeof len + n);
        return MMSYSERR_NOERROR;
    }

private:
    JackPort FPort;
};

class JackInput final : public IInputConnection {
public:
    JackInput(std::shared_ptr<Session> s, std::shared_ptr<IInputSink> sink) : FPort(std::move(s)) {
        FPort.FPort->sink = std::move(sink);
    }
    MMRESULT Open(const std::string& full) { return FPort.Open(full, false); }

private:
    JackPort FPort;
};

}  // namespace

void StartEarly() {
    EarlyStart& e = Early();
    if (e.worker.joinable() || gCurrent[kOutputs].lock()) return;
    e.worker = std::thread([&e] {
        auto out = Open(kOutputs);
        if (!out) return;
        const char** ports = jack_get_ports(out->client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
        if (ports) jack_free(ports);
        e.kept[kOutputs] = std::move(out);
        e.kept[kInputs] = Open(kInputs);
    });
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

bool IsPhysicalPort(const std::string& full) {
    const auto s = Running(kOutputs);
    jack_port_t* p = s ? jack_port_by_name(s->client, full.c_str()) : nullptr;
    return p && (jack_port_flags(p) & JackPortIsPhysical) != 0;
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
    auto c = std::make_unique<JackInput>(std::move(s), std::move(sink));
    const MMRESULT r = c->Open(full);
    if (r == MMSYSERR_NOERROR) out = std::move(c);
    return r;
}

}  // namespace midisvc::jackclient
