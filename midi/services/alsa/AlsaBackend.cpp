#include "midi/services/alsa/AlsaBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "midi/services/DeviceNames.h"

namespace midisvc {

namespace {

// libasound prints its own complaints (no sequencer, a vanished port);
// nothing of ours should reach the terminal that way.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Without the sequencer device ALSA cannot answer; asking would only
// produce complaints.
bool SequencerPresent() {
    static const bool quiet = snd_lib_error_set_handler(&QuietAlsa) == 0;
    (void)quiet;
    return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

// Every client we open is known as ours by its number while it is open
// (DeviceNames), as well as by its process here.
snd_seq_t* OpenSequencer(int streams) {
    if (!SequencerPresent()) return nullptr;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", streams, SND_SEQ_NONBLOCK) < 0) return nullptr;
    NoteOwnSequencerClient(snd_seq_client_id(seq), true);
    snd_seq_set_client_name(seq, kOwnClientName);
    return seq;
}

void CloseSequencer(snd_seq_t* seq) {
    if (!seq) return;
    const int client = snd_seq_client_id(seq);
    snd_seq_close(seq);
    NoteOwnSequencerClient(client, false);
}

// Whether the client `ci` describes is one of this process's own: a second
// copy of the program, named the same, is a device like any other.
bool OwnClient(const snd_seq_client_info_t* ci) {
    return snd_seq_client_info_get_pid(ci) == getpid() ||
           IsOwnSequencerClient(snd_seq_client_info_get_client(ci));
}

// Sequencer events carry at most this many bytes of an exclusive message
// each, as the kernel's own raw MIDI drivers split them; a whole long
// message in one event would exceed the client's memory pool.
constexpr long kChunk = 256;

struct Port {
    std::string client, port;
    snd_seq_addr_t addr{};
    bool kernel = false;    // a driver's client, whose port names tell its ports apart
    bool loopback = false;  // the kernel's "Midi Through": what it is sent comes back out
    bool hardware = false;  // the sequencer marks it as standing for hardware
    std::vector<int> subscribers;  // the processes of the clients subscribed in that direction
    // "client:port 20:0": what finds the port again while it exists.
    std::string Key() const { return Identity() + " " + std::to_string(addr.client) + ":" + std::to_string(addr.port); }
    // "client:port": what stays when the client comes back under another
    // number (a replugged USB device, a restarted program).
    std::string Identity() const { return client + ":" + port; }
};

// The processes of the clients that send to the port at `addr` (`outputs`)
// or receive from it, ours left out. A bridge into JACK (a2jmidid)
// subscribes to every port it bridges, so its process is among them.
std::vector<int> SubscriberProcesses(snd_seq_t* seq, const snd_seq_addr_t& addr, bool outputs,
                                     snd_seq_client_info_t* ci) {
    std::vector<int> pids;
    snd_seq_query_subscribe_t* qs = nullptr;
    if (snd_seq_query_subscribe_malloc(&qs) < 0) return pids;
    snd_seq_query_subscribe_set_root(qs, &addr);
    snd_seq_query_subscribe_set_type(qs, outputs ? SND_SEQ_QUERY_SUBS_WRITE : SND_SEQ_QUERY_SUBS_READ);
    for (int i = 0;; ++i) {
        snd_seq_query_subscribe_set_index(qs, i);
        if (snd_seq_query_port_subscribers(seq, qs) < 0) break;
        const snd_seq_addr_t* peer = snd_seq_query_subscribe_get_addr(qs);
        if (snd_seq_get_any_client_info(seq, peer->client, ci) < 0) continue;
        const int pid = snd_seq_client_info_get_pid(ci);
        if (pid > 0 && pid != getpid()) pids.push_back(pid);
    }
    snd_seq_query_subscribe_free(qs);
    return pids;
}

// Every port of another client that a MIDI program can send to (`outputs`)
// or receive from, in the sequencer's order (client, then port number).
std::vector<Port> Ports(snd_seq_t* seq, bool outputs) {
    std::vector<Port> all;
    snd_seq_client_info_t* ci = nullptr;
    snd_seq_port_info_t* pi = nullptr;
    if (snd_seq_client_info_malloc(&ci) < 0) return all;
    if (snd_seq_port_info_malloc(&pi) < 0) {
        snd_seq_client_info_free(ci);
        return all;
    }
    const unsigned want = outputs ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                                  : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    const unsigned kinds = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION;
    const int self = snd_seq_client_id(seq);
    snd_seq_client_info_set_client(ci, -1);
    while (snd_seq_query_next_client(seq, ci) >= 0) {
        const int client = snd_seq_client_info_get_client(ci);
        if (client == SND_SEQ_CLIENT_SYSTEM || client == self) continue;
        if (OwnClient(ci)) continue;
        const std::string name = snd_seq_client_info_get_name(ci);
        const bool kernel = snd_seq_client_info_get_type(ci) == SND_SEQ_KERNEL_CLIENT;
        // snd-seq-dummy: the kernel client under the number the kernel keeps
        // for it, on no sound card. Each port hands on what it is sent (or,
        // loaded as duplex, its partner port does).
        const bool loopback = kernel && client == kSequencerThroughClient && snd_seq_client_info_get_card(ci) < 0;
        snd_seq_port_info_set_client(pi, client);
        snd_seq_port_info_set_port(pi, -1);
        while (snd_seq_query_next_port(seq, pi) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(pi);
            if ((caps & want) != want || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
            const unsigned type = snd_seq_port_info_get_type(pi);
            if ((type & kinds) == 0) continue;
            Port p;
            p.client = name;
            p.port = snd_seq_port_info_get_name(pi);
            p.addr = *snd_seq_port_info_get_addr(pi);
            p.kernel = kernel;
            p.loopback = loopback;
            p.hardware = (type & SND_SEQ_PORT_TYPE_HARDWARE) != 0;
            all.push_back(std::move(p));
        }
    }
    for (Port& p : all) p.subscribers = SubscriberProcesses(seq, p.addr, outputs, ci);
    snd_seq_port_info_free(pi);
    snd_seq_client_info_free(ci);
    return all;
}

// What the list is made from (DeviceListing), asked through `seq`.
std::vector<DeviceEntry> List(snd_seq_t* seq, bool outputs) {
    std::vector<DeviceEntry> all;
    if (!seq) return all;
    for (const Port& p : Ports(seq, outputs)) {
        DeviceEntry e(p.port, p.Key(), p.loopback ? std::to_string(p.addr.client) : "");
        e.client = ShownSequencerClient(p.client, p.port, p.kernel);
        e.hardware = p.hardware;
        e.identity = p.Identity();
        e.sequencerPort = SequencerPortId(p.addr.client, p.client, p.port);
        e.subscribers = p.subscribers;
        all.push_back(std::move(e));
    }
    return all;
}

// The port listed under `key`, if it is still there (clients come and go,
// and a new one may take a vanished one's number).
bool Find(snd_seq_t* seq, bool outputs, const std::string& key, snd_seq_addr_t& addr) {
    for (const Port& p : Ports(seq, outputs))
        if (p.Key() == key) {
            addr = p.addr;
            return true;
        }
    return false;
}

// Our own port of a connection, subscribed to the device's port.
MMRESULT Connect(snd_seq_t* seq, bool output, const std::string& key, int& port) {
    snd_seq_addr_t addr{};
    if (!Find(seq, output, key, addr)) return MMSYSERR_NODRIVER;
    port = snd_seq_create_simple_port(seq, output ? "out" : "in",
                                      output ? SND_SEQ_PORT_CAP_READ : SND_SEQ_PORT_CAP_WRITE,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return MMSYSERR_NOMEM;
    const int r = output ? snd_seq_connect_to(seq, port, addr.client, addr.port)
                         : snd_seq_connect_from(seq, port, addr.client, addr.port);
    return r < 0 ? MMSYSERR_ALLOCATED : MMSYSERR_NOERROR;
}

using Clock = std::chrono::steady_clock;

// How long a send waits for a reader that takes nothing (its queue in the
// kernel is full): once per stall, and no more than this in all over a
// stretch of kPatienceSpan, so that a Reset's dozens of messages wait no
// longer than one.
constexpr auto kPatience = std::chrono::milliseconds(50);
constexpr auto kPatienceSpan = std::chrono::milliseconds(200);

// The place where a message that ends a sound waits while the reader
// refuses it: one per note of each channel (a note off, or a note on at
// velocity 0), and per channel one each for the damper let go, All Sound Off
// and All Notes Off. -1: the message ends nothing.
constexpr int kEndingPlaces = 16 * 128 + 16 * 3;
int EndingPlace(const std::uint8_t* b, std::size_t n) {
    if (n != 3 || ((b[1] | b[2]) & 0x80)) return -1;
    const int ch = b[0] & 0x0F;
    switch (b[0] & 0xF0) {
        case 0x80: return ch * 128 + b[1];
        case 0x90: return b[2] == 0 ? ch * 128 + b[1] : -1;
        case 0xB0: {
            const int controllers = 16 * 128 + ch * 3;
            if (b[1] == 64 && b[2] < 64) return controllers;
            if (b[1] == 120) return controllers + 1;
            if (b[1] == 123) return controllers + 2;
            return -1;
        }
        default: return -1;
    }
}

class SeqOutput final : public IOutputConnection {
public:
    SeqOutput() { FHeldOrder.reserve(kEndingPlaces); }
    ~SeqOutput() override {
        // One last try for what ends a sound; what a reader that is still
        // stopped refuses now goes with the connection.
        if (FSeq && FCoder) SendHeld();
        if (FCoder) snd_midi_event_free(FCoder);
        CloseSequencer(FSeq);
    }
    MMRESULT Open(const std::string& key) {
        FSeq = OpenSequencer(SND_SEQ_OPEN_OUTPUT);
        if (!FSeq || snd_midi_event_new(kChunk, &FCoder) < 0) return MMSYSERR_NODRIVER;
        return Connect(FSeq, true, key, FPort);
    }
    // Encodes the bytes into sequencer events (an exclusive message into
    // several) and hands each to the sequencer at once. What ends a sound
    // and is refused is kept, and sent before anything else once the reader
    // takes events again: until then everything else is refused.
    MMRESULT Send(const std::uint8_t* bytes, std::size_t n) override {
        const int ending = EndingPlace(bytes, n);
        if (!SendHeld()) return ending >= 0 ? Hold(ending, bytes) : MIDIERR_NOTREADY;
        snd_midi_event_reset_encode(FCoder);
        const std::uint8_t* const message = bytes;
        bool sent = false;
        while (n > 0) {
            snd_seq_event_t ev;
            long used = 0;
            if (!Encode(bytes, n, ev, used)) return MMSYSERR_INVALPARAM;
            bytes += used;
            n -= static_cast<std::size_t>(used);
            if (ev.type == SND_SEQ_EVENT_NONE) continue;
            switch (Output(ev)) {
                case Outcome::Sent: sent = true; break;
                case Outcome::Refused: return ending >= 0 ? Hold(ending, message) : MIDIERR_NOTREADY;
                case Outcome::Failed: return MIDIERR_NOTREADY;
            }
        }
        return sent ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;  // an unfinished message
    }

private:
    enum class Outcome { Sent, Refused, Failed };

    bool Encode(const std::uint8_t* bytes, std::size_t n, snd_seq_event_t& ev, long& used) {
        snd_seq_ev_clear(&ev);
        used = snd_midi_event_encode(FCoder, bytes, static_cast<long>(n), &ev);
        if (used <= 0) return false;
        snd_seq_ev_set_source(&ev, FPort);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        return true;
    }
    // The sequencer refuses an event when the reader's queue is full (a
    // reader that stopped, or one slower than what it is sent).
    Outcome TryOutput(snd_seq_event_t& ev) {
        const int r = snd_seq_event_output_direct(FSeq, &ev);
        if (r >= 0) return Outcome::Sent;
        return r == -EAGAIN || r == -ENOMEM ? Outcome::Refused : Outcome::Failed;
    }
    // A refused event is tried again for a while, in case the reader is
    // only late; if it is still refused the reader counts as stalled, and
    // from then on every event is tried once, without waiting, until one
    // goes.
    Outcome Output(snd_seq_event_t& ev) {
        Outcome o = TryOutput(ev);
        if (o != Outcome::Refused || FStalled) {
            if (o == Outcome::Sent) FStalled = false;
            return o;
        }
        const auto start = Clock::now();
        if (start - FSpanStart > kPatienceSpan) {
            FSpanStart = start;
            FWaited = {};
        }
        const auto deadline = start + (kPatience - FWaited);
        while (o == Outcome::Refused && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            o = TryOutput(ev);
        }
        FWaited += Clock::now() - start;
        FStalled = o == Outcome::Refused;
        return o;
    }
    MMRESULT Hold(int place, const std::uint8_t* bytes) {
        if (!FHeld.test(static_cast<std::size_t>(place))) FHeldOrder.push_back(place);
        FHeldBytes[place] = {bytes[0], bytes[1], bytes[2]};
        FHeld.set(static_cast<std::size_t>(place));
        return MMSYSERR_NOERROR;
    }
    // What was held goes out in the order it came, each tried once. False
    // while some of it is still refused.
    bool SendHeld() {
        std::size_t done = 0;
        for (; done < FHeldOrder.size(); ++done) {
            const int place = FHeldOrder[done];
            snd_seq_event_t ev;
            long used = 0;
            snd_midi_event_reset_encode(FCoder);
            if (Encode(FHeldBytes[place].data(), 3, ev, used)) {
                const Outcome o = TryOutput(ev);
                if (o == Outcome::Refused) break;
                if (o == Outcome::Sent) FStalled = false;
            }
            FHeld.reset(static_cast<std::size_t>(place));  // sent, or gone with its port
        }
        FHeldOrder.erase(FHeldOrder.begin(), FHeldOrder.begin() + static_cast<long>(done));
        return FHeldOrder.empty();
    }

    snd_seq_t* FSeq = nullptr;
    snd_midi_event_t* FCoder = nullptr;
    int FPort = -1;
    bool FStalled = false;
    Clock::time_point FSpanStart{};
    Clock::duration FWaited{};
    std::array<std::array<std::uint8_t, 3>, kEndingPlaces> FHeldBytes{};
    std::bitset<kEndingPlaces> FHeld;
    std::vector<int> FHeldOrder;
};

// A thread that sleeps in poll on a sequencer client, and on a pipe that
// stopping writes to, and has the client's events read when they come.
class SeqThread {
public:
    ~SeqThread() {
        Stop();
        for (int fd : FWake)
            if (fd >= 0) close(fd);
    }
    // UI thread, before Start.
    bool Prepare(snd_seq_t* seq) {
        const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
        if (count <= 0 || pipe(FWake) < 0) return false;
        FFds.resize(static_cast<std::size_t>(count) + 1);
        if (snd_seq_poll_descriptors(seq, FFds.data(), static_cast<unsigned>(count), POLLIN) != count) return false;
        FFds.back() = {FWake[0], POLLIN, 0};
        return true;
    }
    // `read` runs on the thread whenever the client has events. `failure`
    // (a literal) is reported once if waiting fails, and the thread ends.
    void Start(std::function<void()> read, const char* failure) {
        FRead = std::move(read);
        FThread = std::thread([this, failure] { Run(failure); });
    }
    void Stop() {
        if (!FThread.joinable()) return;
        const char stop = 1;
        (void)!write(FWake[1], &stop, 1);
        FThread.join();
    }

private:
    void Run(const char* failure) {
        for (;;) {
            if (poll(FFds.data(), static_cast<nfds_t>(FFds.size()), -1) < 0) {
                if (errno == EINTR) continue;
                ReportServiceFailure(failure);
                return;
            }
            if (FFds.back().revents) return;
            for (std::size_t i = 0; i + 1 < FFds.size(); ++i)
                if (FFds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    ReportServiceFailure(failure);  // it would wake us for ever
                    return;
                }
            FRead();
        }
    }

    std::vector<pollfd> FFds;
    int FWake[2] = {-1, -1};
    std::function<void()> FRead;
    std::thread FThread;
};

// The thread of an input connection hands bytes to the sink and nothing
// else: no lock, no allocation, no output.
class SeqInput final : public IInputConnection {
public:
    explicit SeqInput(std::shared_ptr<IInputSink> sink) : FSink(std::move(sink)) {}
    ~SeqInput() override {
        FThread.Stop();
        if (FDecoder) snd_midi_event_free(FDecoder);
        CloseSequencer(FSeq);
    }
    MMRESULT Open(const std::string& key) {
        FSeq = OpenSequencer(SND_SEQ_OPEN_DUPLEX);
        if (!FSeq || snd_midi_event_new(16, &FDecoder) < 0) return MMSYSERR_NODRIVER;
        // Each message as it came, without running status.
        snd_midi_event_no_status(FDecoder, 1);
        // Room for a burst (a long exclusive message arrives as many events)
        // while this thread is not scheduled.
        snd_seq_set_client_pool_input(FSeq, 2000);
        int port = -1;
        const MMRESULT r = Connect(FSeq, false, key, port);
        if (r != MMSYSERR_NOERROR) return r;
        if (!FThread.Prepare(FSeq)) return MMSYSERR_NOMEM;
        FThread.Start([this] { Drain(); }, "the ALSA sequencer failed an open input device; it receives nothing more");
        return MMSYSERR_NOERROR;
    }

private:
    void Drain() {
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(FSeq, &ev);
            if (r == -ENOSPC) {
                // The kernel's queue for us ran over while we were late (a
                // sender faster than this thread), and it threw away all it
                // held. What is left of an exclusive message under way is
                // no longer whole: it is left out, so that its end never
                // makes a whole-looking message of the pieces (the next
                // status byte then cuts the message short).
                FLost = true;
                FSink->Overran();
                continue;
            }
            if (r < 0 || !ev) return;  // -EAGAIN: all read
            if (ev->type == SND_SEQ_EVENT_SYSEX) {
                const auto* data = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
                const std::size_t len = ev->data.ext.len;
                if (len > 0 && data[0] == 0xF0) FLost = false;
                if (len > 0 && !FLost) FSink->Deliver(data, len);
                continue;
            }
            unsigned char bytes[16];
            const long got = snd_midi_event_decode(FDecoder, bytes, sizeof bytes, ev);
            if (got <= 0) continue;
            if (bytes[0] < 0xF8) FLost = false;  // real-time bytes may come inside an exclusive message
            FSink->Deliver(bytes, static_cast<std::size_t>(got));
        }
    }

    std::shared_ptr<IInputSink> FSink;
    snd_seq_t* FSeq = nullptr;
    snd_midi_event_t* FDecoder = nullptr;
    SeqThread FThread;
    bool FLost = false;  // this thread's: events were lost since the last message began
};

// A client of ours subscribed to the sequencer's announce port: every
// client and port that comes, goes or changes, and every subscription made
// or undone (a bridge into JACK subscribes to the ports it bridges), is
// news, unless it is one of our own clients opening or closing a device.
class Watcher {
public:
    explicit Watcher(void (*changed)()) : FChanged(changed) {}
    ~Watcher() {
        FThread.Stop();
        if (FInfo) snd_seq_client_info_free(FInfo);
        CloseSequencer(FSeq);
    }
    bool Start() {
        FSeq = OpenSequencer(SND_SEQ_OPEN_INPUT);
        if (!FSeq || snd_seq_client_info_malloc(&FInfo) < 0) return false;
        // Our clients opened before now: their leaving is no news either.
        snd_seq_client_info_set_client(FInfo, -1);
        while (snd_seq_query_next_client(FSeq, FInfo) >= 0)
            if (OwnClient(FInfo)) FOwn.push_back(snd_seq_client_info_get_client(FInfo));
        const int port = snd_seq_create_simple_port(FSeq, "watch", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                    SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0 || snd_seq_connect_from(FSeq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
            return false;
        if (!FThread.Prepare(FSeq)) return false;
        FThread.Start([this] { Read(); }, "the ALSA sequencer stopped telling its devices' comings and goings");
        return true;
    }

private:
    void Read() {
        bool news = false;
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(FSeq, &ev);
            if (r == -ENOSPC) {
                news = true;  // some news was lost: the lists are taken afresh anyway
                continue;
            }
            if (r < 0 || !ev) break;
            news = Tells(*ev) || news;
        }
        if (news) FChanged();
    }
    bool Tells(const snd_seq_event_t& ev) {
        switch (ev.type) {
            case SND_SEQ_EVENT_CLIENT_START: {
                const int c = ev.data.addr.client;
                if (snd_seq_get_any_client_info(FSeq, c, FInfo) < 0 || !OwnClient(FInfo)) return true;
                FOwn.push_back(c);
                return false;
            }
            case SND_SEQ_EVENT_CLIENT_EXIT: {
                const auto it = std::find(FOwn.begin(), FOwn.end(), ev.data.addr.client);
                if (it == FOwn.end()) return !IsOwnSequencerClient(ev.data.addr.client);
                FOwn.erase(it);
                return false;
            }
            case SND_SEQ_EVENT_CLIENT_CHANGE:
            case SND_SEQ_EVENT_PORT_START:
            case SND_SEQ_EVENT_PORT_EXIT:
            case SND_SEQ_EVENT_PORT_CHANGE:
                return !Own(ev.data.addr.client);
            case SND_SEQ_EVENT_PORT_SUBSCRIBED:
            case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
                return !Own(ev.data.connect.sender.client) && !Own(ev.data.connect.dest.client);
            default:
                return false;
        }
    }
    bool Own(int client) const {
        return std::find(FOwn.begin(), FOwn.end(), client) != FOwn.end() || IsOwnSequencerClient(client);
    }

    void (*FChanged)();
    snd_seq_t* FSeq = nullptr;
    snd_seq_client_info_t* FInfo = nullptr;  // the thread's
    std::vector<int> FOwn;                   // the thread's: our clients it has seen come
    SeqThread FThread;
};

class AlsaBackend final : public IBackend {
public:
    explicit AlsaBackend(void (*changed)()) : FChanged(changed) {}
    ~AlsaBackend() override {
        FWatcher.reset();
        CloseSequencer(FList);
    }
    std::vector<DeviceEntry> Outputs() override { return List(Lister(), true); }
    std::vector<DeviceEntry> Inputs() override { return List(Lister(), false); }
    MMRESULT OpenOutput(const DeviceEntry& dev, std::unique_ptr<IOutputConnection>& out) override {
        auto c = std::make_unique<SeqOutput>();
        const MMRESULT r = c->Open(dev.key);
        if (r == MMSYSERR_NOERROR) out = std::move(c);
        return r;
    }
    MMRESULT OpenInput(const DeviceEntry& dev, std::shared_ptr<IInputSink> sink,
                       std::unique_ptr<IInputConnection>& out) override {
        auto c = std::make_unique<SeqInput>(std::move(sink));
        const MMRESULT r = c->Open(dev.key);
        if (r == MMSYSERR_NOERROR) out = std::move(c);
        return r;
    }
    void Watch() override {
        if (FWatcher) return;
        auto w = std::make_unique<Watcher>(FChanged);
        if (w->Start()) FWatcher = std::move(w);
    }

private:
    // One client of ours for every listing: a client opened and closed for
    // each would be news to every program that follows the sequencer.
    snd_seq_t* Lister() {
        if (!FList) FList = OpenSequencer(SND_SEQ_OPEN_OUTPUT);
        return FList;
    }

    void (*FChanged)();
    snd_seq_t* FList = nullptr;
    std::unique_ptr<Watcher> FWatcher;
};

}  // namespace

std::shared_ptr<IBackend> MakeAlsaBackend(void (*changed)()) { return std::make_shared<AlsaBackend>(changed); }

}  // namespace midisvc
