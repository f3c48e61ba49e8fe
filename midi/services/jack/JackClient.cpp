#include "midi/services/jack/JackClient.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/services/DeviceNames.h"
#include "midi/services/MidiStream.h"
#include "midi/services/jack/ByteRing.h"
#include "midi/services/jack/JackEvents.h"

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
            if (jack_midi_event_get(&ev, buf, i) != 0 || !WholeJackEvent(ev.buffer, ev.size, FInSysEx)) continue;
            const auto at = static_cast<std::int64_t>(jack_frames_to_time(client, start + ev.time));
            FSink->DeliverAt(ev.buffer, ev.size, monoNow + std::max<std::int64_t>(at - jackNow, 0) * 1000);
        }
    }

    jack_port_t* const FPort;
    const std::shared_ptr<IInputSink> FSink;  // input ports
    const std::unique_ptr<ByteRing> FQueue;   // output ports
    std::size_t FSent = 0;                    // process thread: bytes of the first record already out
    bool FInSysEx = false;                    // process thread: an input's exclusive message goes on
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
//   client, server, name  the thread that opened it (OpenClient), before anyone else sees it;
//   gone               libjack's thread that reports the shutdown (OnShutdown);
//   slots              the UI thread (a JackPort, or FinishPort for one that drained);
//   cycle              the process thread (Process);
//   active             the thread that opened it, then the UI thread once it has taken it over;
//   draining           the UI thread.
struct Session {
    jack_client_t* client = nullptr;
    std::string server;
    std::string name;  // as JACK gave it: a second copy of the program gets "MIDI Kembra out-01"
    std::atomic<bool> gone{false};
    // The ports the process thread serves. A port is taken out of service
    // by FinishPort, in the steps written there.
    std::atomic<Port*> slots[kSlots]{};
    // Odd while the process callback runs, even between runs.
    std::atomic<std::uint64_t> cycle{0};
    bool active = false;
    std::vector<Draining> draining;
    std::atomic<bool> closed{false};  // by EndClients, on the reaching thread
};

// Outputs (and the listing) on one client, inputs on the other.
enum Role { kOutputs, kInputs };
// The clients open now (UI thread). What the reaching thread opens is taken
// over by Settle.
std::weak_ptr<Session> gCurrent[2];
// Held here: the output client for as long as its server runs (it watches
// the server, and the next listing finds it open); the input client until
// the first input device takes it over.
std::shared_ptr<Session> gKept[2];

std::string ServerName() {
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

std::shared_ptr<Session> Running(Role role) {
    auto s = gCurrent[role].lock();
    if (s && s->server == ServerName() && !s->gone.load(std::memory_order_acquire)) return s;
    return nullptr;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Whether the devices are followed (Watch): from then on the output client
// stays active, and what it hears of the server is passed on.
std::atomic<bool> gWatching{false};
// When a process callback of ours last ran (NowNs): a server that has not
// run an active client for this long has stopped (SIGSTOP, a hung driver),
// and a call that needs its answer would wait until it goes on.
std::atomic<std::int64_t> gLastRun{0};
// Ports that went, as the output client heard (while it is active).
std::atomic<std::uint64_t> gPortsGone{0};
constexpr std::int64_t kStalledAfterNs = 200'000'000;
// For other threads (ServerAnswering): the output client taken over by the
// UI thread, only compared, never followed; whether it is active.
std::atomic<const Session*> gLiveOut{nullptr};
std::atomic<bool> gLiveActive{false};
// A server of ours went away during this run: a client of it may still be
// held (the built-in synth's), and closing one can crash libjack.
std::atomic<bool> gEverLost{false};

// Whether jackd's process for `server` runs now, as JACK's registry of
// servers (shared memory every JACK client maps) names it and the kernel
// tells its state. Unknown for another JACK, or PipeWire's.
enum class ServerProcess { Unknown, Runs, Stopped };
ServerProcess ServerProcessState(const std::string& server) {
    // jack_shm_header_t, then 8 entries of {pid_t pid; char name[257];}.
    constexpr std::size_t kHeader = 24, kEntry = 264, kServers = 8;
    std::FILE* f = std::fopen("/dev/shm/jack-shm-registry", "rb");
    if (!f) return ServerProcess::Unknown;
    char buf[kHeader + kEntry * kServers];
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    if (n < sizeof buf) return ServerProcess::Unknown;
    // Each named "jack-<uid>:<server>:".
    const std::string name = "jack-" + std::to_string(getuid()) + ":" + server + ":";
    for (std::size_t k = 0; k < kServers; ++k) {
        const char* e = buf + kHeader + kEntry * k;
        std::int32_t pid;
        std::memcpy(&pid, e, sizeof pid);
        if (pid <= 0 || std::strncmp(e + 4, name.c_str(), kEntry - 4) != 0) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        std::FILE* st = std::fopen(path, "r");
        if (!st) return ServerProcess::Unknown;
        char line[512] = {};
        const bool read = std::fgets(line, sizeof line, st) != nullptr;
        std::fclose(st);
        // "pid (comm) S ...": the state follows the last ')'.
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        if (!close || close[1] != ' ') return ServerProcess::Unknown;
        return close[2] == 'T' || close[2] == 't' || close[2] == 'Z' ? ServerProcess::Stopped : ServerProcess::Runs;
    }
    return ServerProcess::Unknown;
}

// A server that has not run our active client for a while, or whose
// process the kernel shows stopped: a call that needs its answer would
// wait until it goes on.
bool Stalled(const Session& s) {
    if (s.active && NowNs() - gLastRun.load(std::memory_order_relaxed) > kStalledAfterNs) return true;
    return ServerProcessState(s.server) == ServerProcess::Stopped;
}
// Whether a call that needs the server's answer would get one now.
bool Answers(const Session& s) { return !s.gone.load(std::memory_order_acquire) && !Stalled(s); }

void Quiet(const char*) {}

void OnShutdown(jack_status_t, const char*, void* arg) {
    auto* s = static_cast<Session*>(arg);
    s->gone.store(true, std::memory_order_release);
    gEverLost.store(true, std::memory_order_release);
    const Session* live = s;
    gLiveOut.compare_exchange_strong(live, nullptr);
    ReportServiceFailure("the JACK server has shut down; its MIDI devices are gone until it answers again");
    NotifyDevicesChanged();
}

// JACK's notification thread: a client or a port came, went or was renamed.
void OnClientRegistration(const char*, int, void*) {
    if (gWatching.load(std::memory_order_relaxed)) NotifyDevicesChanged();
}
void OnPortRegistration(jack_port_id_t, int registered, void*) {
    if (!registered) gPortsGone.fetch_add(1, std::memory_order_relaxed);
    if (gWatching.load(std::memory_order_relaxed)) NotifyDevicesChanged();
}
void OnPortRename(jack_port_id_t, const char*, const char*, void*) {
    if (gWatching.load(std::memory_order_relaxed)) NotifyDevicesChanged();
}

int Process(jack_nframes_t frames, void* arg) {
    auto& s = *static_cast<Session*>(arg);
    s.cycle.fetch_add(1, std::memory_order_seq_cst);
    for (auto& slot : s.slots)
        if (Port* p = slot.load(std::memory_order_seq_cst)) p->Process(s.client, frames);
    s.cycle.fetch_add(1, std::memory_order_seq_cst);
    // A server that goes on after a stall: what failed meanwhile (an open)
    // may be tried again.
    const std::int64_t now = NowNs();
    const std::int64_t last = gLastRun.exchange(now, std::memory_order_relaxed);
    if (last != 0 && now - last > kStalledAfterNs && gWatching.load(std::memory_order_relaxed))
        NotifyDevicesChanged();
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

// Hands a call that needs the server's answer to the reaching thread, in
// order: the UI thread waits for it only as long as it chooses (a server
// that stops meanwhile would hold it until it goes on). Only for a client
// that no other thread asks anything any more: closing it.
// Returns its ticket, for AwaitCall: whether it was done within `patience`.
std::uint64_t Later(std::function<void()> call);
bool AwaitCall(std::uint64_t ticket, milliseconds patience);
bool OnReachThread();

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
    // 3. Unregister it; with the server gone there is nothing to tell, and
    //    one that has stopped would hold the call until it goes on. (On
    //    this thread: libjack takes one request at a time of a client, and
    //    two threads asking at once break its channel to the server, which
    //    then drops the client.)
    if (Answers(s)) jack_port_unregister(s.client, port->Handle());
    // 4. `port` goes: nothing reaches it any more.
}

// Output ports closed while their queue was still going out: the ones that
// are out now (their last bytes a whole run behind) are let go. With `wait`,
// waits up to kDrainPatienceMs for all of them (the client is closing).
void FinishDraining(Session& s, bool wait) {
    const auto deadline = Clock::now() + milliseconds(kDrainPatienceMs);
    for (;;) {
        const bool gone = !Answers(s);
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

// Sessions whose client was left to a server that went or stopped: kept for
// the life of the process (libjack may still call back with them), one per
// server lost, and in reach, so that they are not taken for leaks. Never
// destroyed: a session may be let go by another static's destructor at exit.
struct Left {
    std::mutex lock;
    std::vector<Session*> sessions;
};
Left& LeftSessions() {
    static Left* left = new Left;
    return *left;
}

// Closing the client stops libjack's thread, after which nothing calls back
// with `s`. A client whose server has gone or stopped is left as it is, and
// `s` with it: closing one can crash libjack, or wait for ever.
void Release(Session* s) {
    FinishDraining(*s, true);
    if (s->closed.load(std::memory_order_acquire)) {
        delete s;
        return;
    }
    if (!Answers(*s)) {
        Left& left = LeftSessions();
        std::lock_guard lock(left.lock);
        left.sessions.push_back(s);
        return;
    }
    // On the reaching thread, after the ports' unregistering; waited for a
    // moment, so that a client let go as the program ends is closed before
    // it has gone.
    auto close = [s] {
        jack_client_close(s->client);
        delete s;
    };
    if (OnReachThread()) return close();
    AwaitCall(Later(close), milliseconds(kCloseClientWaitMs));
}

// Opens a client of ours on `server`, on the calling thread, with every
// callback set (they can be set only before activation).
std::shared_ptr<Session> OpenClient(Role role, const std::string& server, jack_status_t* status) {
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    const std::string name = std::string(kOwnClientName) + (role == kInputs ? " in" : " out");
    jack_client_t* client =
        jack_client_open(name.c_str(), JackOptions(JackNoStartServer | JackServerName), status, server.c_str());
    if (!client) return nullptr;
    std::shared_ptr<Session> s(new Session, &Release);
    s->client = client;
    s->server = server;
    s->name = jack_get_client_name(client);
    jack_on_info_shutdown(client, &OnShutdown, s.get());
    if (jack_set_process_callback(client, &Process, s.get()) != 0) return nullptr;
    if (role == kOutputs) {
        jack_set_client_registration_callback(client, &OnClientRegistration, nullptr);
        jack_set_port_registration_callback(client, &OnPortRegistration, nullptr);
        jack_set_port_rename_callback(client, &OnPortRename, nullptr);
    }
    return s;
}

bool Activate(Session& s) {
    if (s.active) return true;
    if (jack_activate(s.client) != 0) return false;
    gLastRun.store(NowNs(), std::memory_order_relaxed);
    s.active = true;
    return true;
}

// Reaching a server takes a thread of its own: opening a client costs tens
// of milliseconds (and the first look at the port list maps much of the
// server's shared memory), which start-up spends while the window system
// starts; and a server that has stopped holds jack_client_open until it goes
// on, which must never hold the window. The same thread waits for a server
// that went away (or was not there) to answer again: it watches the folders
// where servers make their sockets (JACK's in /dev/shm, PipeWire's in
// XDG_RUNTIME_DIR) and tries only when one appears, so it costs nothing
// while nothing changes. What it opens is handed to the UI thread (Settle),
// which takes it over as if it had opened it itself.
//
// Never destroyed, and its thread never joined: at exit that thread may be
// inside libjack, waiting for a stopped server.
struct Reach {
    std::mutex m;
    std::condition_variable settled;
    // Asked by the UI thread.
    std::string ask;       // a server to reach now
    std::string lookFor;   // a server to wait for; "" none
    unsigned lookGen = 0;  // changes with each new wait
    bool busy = false;     // an attempt was asked for and is not over
    // The last attempt's result, until the UI thread takes it.
    bool done = false;
    std::string server;
    std::shared_ptr<Session> got[2];
    bool absent = false;  // no server of that name
    // The early start's answer (EarlyAnswer).
    bool early = false;
    Answer earlyAnswer = Answer::Unknown;
    std::string earlyServer;

    std::string asked;  // the server of the attempt under way
    // Calls handed over (Later), and how many are done.
    std::deque<std::function<void()>> calls;
    std::uint64_t handed = 0, done_calls = 0;

    int wake = -1;  // eventfd: the UI thread has asked something
    std::thread worker;
};

Reach& R() {
    static Reach* r = new Reach;
    return *r;
}

void WakeReach(Reach& r) {
    const std::uint64_t one = 1;
    if (r.wake >= 0) (void)!write(r.wake, &one, sizeof one);
}

// One try at `server` (the reaching thread). Asked for by the UI thread, its
// result is always handed over; tried because a server may have come back,
// only when it answered.
bool Attempt(Reach& r, const std::string& server, bool asked) {
    jack_status_t status{};
    auto out = OpenClient(kOutputs, server, &status);
    std::shared_ptr<Session> in;
    if (out) {
        if (const char** ports = jack_get_ports(out->client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0)) jack_free(ports);
        if (gWatching.load(std::memory_order_relaxed)) Activate(*out);
        jack_status_t ignored{};
        in = OpenClient(kInputs, server, &ignored);
    }
    const bool ok = out != nullptr;
    if (!ok && !asked) return false;
    {
        std::lock_guard lock(r.m);
        r.done = true;
        r.server = server;
        // What was not taken over goes once the lock is let go.
        std::swap(r.got[kOutputs], out);
        std::swap(r.got[kInputs], in);
        r.absent = !ok && (status & JackServerFailed);
        if (asked) r.busy = false;
        if (r.early) {
            r.early = false;
            r.earlyServer = server;
            r.earlyAnswer = ok ? Answer::Yes : r.absent ? Answer::No : Answer::Unknown;
        }
    }
    r.settled.notify_all();
    if (ok) NotifyDevicesChanged();
    return ok;
}

// Whether a file made in a watched folder may be the socket of `server`:
// jackd's "jack_<server>_<uid>_0" in /dev/shm, PipeWire's "pipewire-0".
bool ServerSign(const std::string& file, const std::string& server) {
    return file.rfind("jack_" + server + "_", 0) == 0 || file.rfind("pipewire-", 0) == 0;
}

void StartReachThread(Reach& r);

std::uint64_t Later(std::function<void()> call) {
    Reach& r = R();
    StartReachThread(r);
    std::uint64_t ticket;
    {
        std::lock_guard lock(r.m);
        r.calls.push_back(std::move(call));
        ticket = ++r.handed;
    }
    WakeReach(r);
    return ticket;
}

bool OnReachThread() { return std::this_thread::get_id() == R().worker.get_id(); }

bool AwaitCall(std::uint64_t ticket, milliseconds patience) {
    Reach& r = R();
    std::unique_lock lock(r.m);
    return r.settled.wait_for(lock, patience, [&] { return r.done_calls >= ticket; });
}

void ReachThread(Reach& r) {
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::vector<int> watches;
    unsigned armed = 0;
    std::string look;
    // When to try `look` next; none while nothing says it may answer.
    bool pending = false;
    Clock::time_point next{};
    int retries = 0;
    for (;;) {
        std::string ask;
        unsigned gen;
        std::function<void()> call;
        {
            std::lock_guard lock(r.m);
            if (!r.calls.empty()) {
                call = std::move(r.calls.front());
                r.calls.pop_front();
            }
        }
        if (call) {
            call();
            call = nullptr;  // what it held goes before it counts as done
            {
                std::lock_guard lock(r.m);
                ++r.done_calls;
            }
            r.settled.notify_all();
            continue;
        }
        {
            std::lock_guard lock(r.m);
            ask.swap(r.ask);
            look = r.lookFor;
            gen = r.lookGen;
        }
        if (!ask.empty()) {
            Attempt(r, ask, true);
            continue;
        }
        if (gen != armed) {
            armed = gen;
            for (int w : watches) inotify_rm_watch(notify, w);
            watches.clear();
            pending = false;
            if (!look.empty() && notify >= 0) {
                const char* run = std::getenv("XDG_RUNTIME_DIR");
                for (const std::string& dir : {std::string("/dev/shm"), std::string(run ? run : "")})
                    if (!dir.empty())
                        if (int w = inotify_add_watch(notify, dir.c_str(), IN_CREATE | IN_MOVED_TO); w >= 0)
                            watches.push_back(w);
                // It may have come back before the watch was set.
                pending = true;
                next = Clock::now();
                retries = 0;
            }
        }
        int timeout = -1;
        if (pending)
            timeout = static_cast<int>(
                std::max<std::int64_t>(0, std::chrono::duration_cast<milliseconds>(next - Clock::now()).count()));
        pollfd fds[2] = {{r.wake, POLLIN, 0}, {notify, POLLIN, 0}};
        const int n = poll(fds, notify >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR) std::this_thread::sleep_for(milliseconds(100));
        if (fds[0].revents & POLLIN) {
            std::uint64_t v;
            (void)!read(r.wake, &v, sizeof v);
        }
        if (notify >= 0 && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char buf[4096];
            for (ssize_t len; (len = read(notify, buf, sizeof buf)) > 0;) {
                for (char* p = buf; p < buf + len;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(p);
                    if (!look.empty() && e->len > 0 && ServerSign(e->name, look)) {
                        // A server makes its socket before it takes clients:
                        // a moment, then a few tries further and further apart.
                        pending = true;
                        next = Clock::now() + milliseconds(20);
                        retries = 0;
                    }
                    p += sizeof(inotify_event) + e->len;
                }
            }
        }
        if (pending && Clock::now() >= next) {
            bool stale;
            {
                // Asked meanwhile, or found and not yet taken over: no
                // second client beside the one on its way. An asked attempt
                // that failed, its answer not yet taken by the UI thread,
                // stands in the way of nothing: the UI thread may not come
                // for that answer before this attempt tells it something.
                std::lock_guard lock(r.m);
                stale = r.lookGen != armed || r.busy || !r.ask.empty() ||
                        (r.done && (r.got[kOutputs] || r.got[kInputs]));
            }
            if (stale || Attempt(r, look, false) || retries >= 6) {
                pending = false;
            } else {
                next = Clock::now() + milliseconds(50 << retries);
                ++retries;
            }
        }
    }
}

void StartReachThread(Reach& r) {
    if (r.worker.joinable()) return;
    r.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    r.worker = std::thread([&r] { ReachThread(r); });
}

// How long, in all, the UI thread waits for an attempt that is under way:
// a server that answers has done by then; one that has stopped is not
// waited for, and its devices join the lists once it answers
// (NotifyDevicesChanged).
constexpr milliseconds kReachPatience{kReachPatienceMs};
milliseconds gPatienceLeft = kReachPatience;
// Past that, while the server's process is seen running (a server that
// answers slowly, on a busy machine), as long as this in all: the devices
// are then there when the window opens them at start-up.
constexpr milliseconds kRunningServerPatience{3000};
milliseconds gRunningPatienceLeft = kRunningServerPatience;



// The server that last did not answer, and when. Each attempt to reach an
// absent server costs milliseconds (libjack sleeps between its tries), and
// start-up lists and opens devices several times in a row: within a second,
// the answer stands (and while following the devices, the reaching thread
// sees a server come).
struct {
    std::string server;
    Clock::time_point at;
} gAbsent;
constexpr auto kAbsentFor = std::chrono::seconds(1);

// What every entry point does first (UI thread): take over what the
// reaching thread opened, waiting for an attempt under way as long as
// patience lasts; look for a server that is not there, while following the
// devices; and let go of the closed output ports that are out by now.
void Settle(bool wait = true) {
    Reach& r = R();
    std::shared_ptr<Session> replaced[2];  // let go once the lock is
    {
        std::unique_lock lock(r.m);
        while (wait && r.busy) {
            milliseconds& left = gPatienceLeft > milliseconds(0) ? gPatienceLeft : gRunningPatienceLeft;
            if (left <= milliseconds(0)) break;
            if (&left == &gRunningPatienceLeft) {
                const std::string server = r.asked;
                lock.unlock();
                const bool runs = ServerProcessState(server) == ServerProcess::Runs;
                lock.lock();
                if (!runs) break;
            }
            const auto t0 = Clock::now();
            r.settled.wait_for(lock, std::min(left, milliseconds(20)), [&] { return !r.busy; });
            left -= std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(Clock::now() - t0));
        }
        if (r.done) {
            r.done = false;
            gPatienceLeft = kReachPatience;
            gRunningPatienceLeft = kRunningServerPatience;
            for (int role : {kOutputs, kInputs})
                if (r.got[role]) {
                    gCurrent[role] = r.got[role];
                    replaced[role] = std::move(gKept[role]);
                    gKept[role] = std::move(r.got[role]);
                }
            if (r.absent) gAbsent = {r.server, Clock::now()};
        }
    }
    for (auto& kept : gKept)
        if (kept && (kept->gone.load(std::memory_order_acquire) || kept->server != ServerName())) kept.reset();
    const auto out = Running(kOutputs);
    // Followed from now on, though opened before: it hears of changes only
    // once active.
    if (out && !out->active && gWatching.load(std::memory_order_relaxed) && Answers(*out)) Activate(*out);
    gLiveOut.store(out.get(), std::memory_order_release);
    gLiveActive.store(out && out->active, std::memory_order_release);
    if (gWatching.load(std::memory_order_relaxed) && r.worker.joinable()) {
        const std::string want = out ? "" : ServerName();
        std::lock_guard lock(r.m);
        if (want != r.lookFor && !r.busy && !r.done) {
            r.lookFor = want;
            ++r.lookGen;
            WakeReach(r);
        }
    }
    for (auto& current : gCurrent)
        if (auto s = current.lock()) FinishDraining(*s, false);
}

// Asks the reaching thread for `server` now (UI thread).
void Ask(const std::string& server) {
    Reach& r = R();
    StartReachThread(r);
    {
        std::lock_guard lock(r.m);
        r.ask = server;
        r.asked = server;
        r.busy = true;
    }
    WakeReach(r);
}

bool Busy() {
    Reach& r = R();
    std::lock_guard lock(r.m);
    return r.busy;
}

// The client of `role` on the server JACK clients reach now (UI thread).
std::shared_ptr<Session> Open(Role role) {
    Settle();
    if (auto s = Running(role)) return s;
    if (Busy()) return nullptr;  // a server that has not answered in time
    const std::string server = ServerName();
    // A server that runs our output client answers at once.
    if (const auto out = Running(kOutputs); out && Answers(*out)) {
        jack_status_t status{};
        auto s = OpenClient(role, server, &status);
        if (s) gCurrent[role] = s;
        return s;
    }
    if (server == gAbsent.server && Clock::now() - gAbsent.at < kAbsentFor) return nullptr;
    Ask(server);
    Settle();
    return Running(role);
}

// One port of ours, registered and in the process thread's table while it
// is open (UI thread).
class JackPort {
public:
    explicit JackPort(std::shared_ptr<Session> s) : FSession(std::move(s)) {}
    ~JackPort() { Close(); }

    Session& Owner() const { return *FSession; }
    const Port& Served() const { return *FPort; }

    // The connection has gone, and some port went since it was made: the
    // device's port went and one of its name came back (a program started
    // again) between two listings. Connections a user undoes in a patchbay
    // while nothing goes are left undone.
    bool Lost() const {
        if (FFull.empty() || !FPort || !Answers(*FSession)) return false;
        if (gPortsGone.load(std::memory_order_relaxed) == FGoneAtConnect) return false;
        return !jack_port_connected_to(FPort->Handle(), FFull.c_str());
    }

    // `sink` for an input port, none for an output port.
    MMRESULT Open(const std::string& full, std::shared_ptr<IInputSink> sink) {
        Session& s = *FSession;
        const bool output = sink == nullptr;
        // Registering and connecting need the server's answer.
        if (!Answers(s)) return MMSYSERR_NODRIVER;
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
        if (!Activate(s)) return MMSYSERR_ERROR;
        FSlot = free;
        s.slots[free].store(FPort.get(), std::memory_order_seq_cst);
        // A client's ports are listed as soon as it registers them, but JACK
        // connects them only once that client is active: a device that has
        // just appeared gets a moment to start.
        const char* ours = jack_port_name(port);
        const auto deadline = Clock::now() + milliseconds(kConnectPatienceMs);
        for (;;) {
            const std::uint64_t gone = gPortsGone.load(std::memory_order_relaxed);
            const int r =
                output ? jack_connect(s.client, ours, full.c_str()) : jack_connect(s.client, full.c_str(), ours);
            if (r == 0 || r == EEXIST) {
                FFull = full;
                FGoneAtConnect = gone;
                return MMSYSERR_NOERROR;
            }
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
    std::string FFull;            // the device's port, once connected
    std::uint64_t FGoneAtConnect = 0;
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
    // JACK's events are whole messages, each with its status byte: several
    // short ones (running status among them) go out one event each, or a
    // reader would take them for one message and drop it.
    MMRESULT Send(const std::uint8_t* bytes, std::size_t n) override {
        const int data = n > 0 ? ShortMessageDataBytes(bytes[0]) : -1;
        if (data < 0 || n <= static_cast<std::size_t>(1 + data)) return SendEvent(bytes, n);
        std::uint8_t running = 0;
        MMRESULT result = MMSYSERR_NOERROR;
        for (std::size_t i = 0; i < n;) {
            if (bytes[i] >= 0xF8) {  // real time: anywhere, and running status goes on
                const MMRESULT r = SendEvent(bytes + i++, 1);
                if (result == MMSYSERR_NOERROR) result = r;
                continue;
            }
            std::uint8_t m[3] = {running, 0, 0};
            if (bytes[i] & 0x80) {
                m[0] = bytes[i++];
                running = m[0] < 0xF0 ? m[0] : 0;
            }
            const int d = ShortMessageDataBytes(m[0]);
            if (d < 0) return MMSYSERR_INVALPARAM;  // no status, or an exclusive message among short ones
            if (i + static_cast<std::size_t>(d) > n) return MMSYSERR_INVALPARAM;  // unfinished
            for (int k = 0; k < d; ++k) {
                if (bytes[i] & 0x80) return MMSYSERR_INVALPARAM;
                m[1 + k] = bytes[i++];
            }
            const MMRESULT r = SendEvent(m, static_cast<std::size_t>(1 + d));
            if (result == MMSYSERR_NOERROR) result = r;
        }
        return result;
    }

private:
    MMRESULT SendEvent(const std::uint8_t* bytes, std::size_t n) {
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

    JackPort FPort;
    std::uint64_t FGaveUpAt = ~std::uint64_t(0);

public:
    bool Lost() override { return FPort.Lost(); }
};

class JackInput final : public IInputConnection {
public:
    explicit JackInput(std::shared_ptr<Session> s) : FPort(std::move(s)) {}
    MMRESULT Open(const std::string& full, std::shared_ptr<IInputSink> sink) { return FPort.Open(full, std::move(sink)); }
    bool Lost() override { return FPort.Lost(); }

private:
    JackPort FPort;
};

}  // namespace

void StartEarly() {
    Reach& r = R();
    if (Running(kOutputs)) return;
    {
        std::lock_guard lock(r.m);
        if (r.early) return;
        r.early = true;
    }
    Ask(ServerName());
}

Answer EarlyAnswer() {
    Reach& r = R();
    std::unique_lock lock(r.m);
    r.settled.wait(lock, [&] { return !r.early; });
    return r.earlyServer == ServerName() ? r.earlyAnswer : Answer::Unknown;
}

void Watch() {
    // Called at start-up, most likely while the early start is under way,
    // which then activates the output client itself.
    gWatching.store(true, std::memory_order_relaxed);
    StartReachThread(R());
    Settle(false);
}

bool ServerAnswering() {
    if (!gLiveOut.load(std::memory_order_acquire)) return false;
    if (!gLiveActive.load(std::memory_order_acquire)) return true;
    return NowNs() - gLastRun.load(std::memory_order_relaxed) <= kStalledAfterNs;
}

bool EndClients(std::chrono::milliseconds patience) {
    // A thread of ours held inside libjack by a stopped server would hold
    // every call handed to it as well.
    if (Busy()) return false;
    std::vector<std::shared_ptr<Session>> open;
    bool answering = true;
    for (const auto& current : gCurrent)
        if (auto s = current.lock()) {
            if (!Answers(*s)) {
                answering = false;
                continue;
            }
            FinishDraining(*s, false);
            open.push_back(std::move(s));
        }
    // Clients on a server that answers are closed, so that it need not find
    // out for itself that they have gone.
    bool closed = true;
    if (!open.empty())
        closed = AwaitCall(Later([open] {
                               for (const auto& s : open) {
                                   jack_client_close(s->client);
                                   s->closed.store(true, std::memory_order_release);
                               }
                           }),
                           patience);
    return closed && answering && !gEverLost.load(std::memory_order_acquire);
}

bool OwnClient(const std::string& client) {
    for (Role role : {kOutputs, kInputs})
        if (const auto s = Running(role); s && s->name == client) return true;
    return false;
}

std::shared_ptr<void> Connect() { return Open(kOutputs); }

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
    auto s = Open(kOutputs);
    if (!s) return MMSYSERR_NODRIVER;
    auto c = std::make_unique<JackOutput>(std::move(s));
    const MMRESULT r = c->Open(full);
    if (r == MMSYSERR_NOERROR) out = std::move(c);
    return r;
}

MMRESULT OpenInput(const std::string& full, std::shared_ptr<IInputSink> sink, std::unique_ptr<IInputConnection>& out) {
    auto s = Open(kInputs);
    gKept[kInputs].reset();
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
