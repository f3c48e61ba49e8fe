#include "midi/services/alsa/AlsaBackend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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

snd_seq_t* OpenSequencer(int streams) {
    if (!SequencerPresent()) return nullptr;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", streams, SND_SEQ_NONBLOCK) < 0) return nullptr;
    snd_seq_set_client_name(seq, kOwnClientName);
    return seq;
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
    std::string Key() const {
        return client + ":" + port + " " + std::to_string(addr.client) + ":" + std::to_string(addr.port);
    }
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
        const std::string name = snd_seq_client_info_get_name(ci);
        if (IsOwnClient(name)) continue;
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

// What the list is made from (DeviceListing).
std::vector<DeviceEntry> List(bool outputs) {
    std::vector<DeviceEntry> all;
    snd_seq_t* seq = OpenSequencer(SND_SEQ_OPEN_OUTPUT);
    if (!seq) return all;
    for (const Port& p : Ports(seq, outputs)) {
        DeviceEntry e(p.port, p.Key(), p.loopback ? std::to_string(p.addr.client) : "");
        e.client = ShownSequencerClient(p.client, p.port, p.kernel);
        e.hardware = p.hardware;
        e.sequencerPort = SequencerPortId(p.addr.client, p.client, p.port);
        e.subscribers = p.subscribers;
        all.push_back(std::move(e));
    }
    snd_seq_close(seq);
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

class SeqOutput final : public IOutputConnection {
public:
    ~SeqOutput() override {
        if (FCoder) snd_midi_event_free(FCoder);
        if (FSeq) snd_seq_close(FSeq);
    }
    MMRESULT Open(const std::string& key) {
        FSeq = OpenSequencer(SND_SEQ_OPEN_OUTPUT);
        if (!FSeq || snd_midi_event_new(kChunk, &FCoder) < 0) return MMSYSERR_NODRIVER;
        return Connect(FSeq, true, key, FPort);
    }
    // Encodes the bytes into sequencer events (an exclusive message into
    // several) and hands each to the sequencer at once.
    MMRESULT Send(const std::uint8_t* bytes, std::size_t n) override {
        snd_midi_event_reset_encode(FCoder);
        bool sent = false;
        while (n > 0) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            const long used = snd_midi_event_encode(FCoder, bytes, static_cast<long>(n), &ev);
            if (used <= 0) return MMSYSERR_INVALPARAM;
            bytes += used;
            n -= static_cast<std::size_t>(used);
            if (ev.type == SND_SEQ_EVENT_NONE) continue;
            snd_seq_ev_set_source(&ev, FPort);
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
            if (!Output(ev)) return MIDIERR_NOTREADY;
            sent = true;
        }
        return sent ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;  // an unfinished message
    }

private:
    // The sequencer takes events as fast as its memory pool lets it: a long
    // exclusive message may have to wait for a reader now and then. A reader
    // that takes nothing for a second makes the send fail.
    bool Output(snd_seq_event_t& ev) {
        for (int waited = 0;; ++waited) {
            const int r = snd_seq_event_output_direct(FSeq, &ev);
            if (r >= 0) return true;
            if (r != -EAGAIN && r != -ENOMEM) return false;
            if (waited == 1000) return false;
            usleep(1000);
        }
    }

    snd_seq_t* FSeq = nullptr;
    snd_midi_event_t* FCoder = nullptr;
    int FPort = -1;
};

// The thread of an input connection waits on the sequencer and on a pipe
// that stopping writes to. It hands bytes to the sink and nothing else:
// no lock, no allocation, no output.
class SeqInput final : public IInputConnection {
public:
    explicit SeqInput(std::shared_ptr<IInputSink> sink) : FSink(std::move(sink)) {}
    ~SeqInput() override {
        if (FThread.joinable()) {
            const char stop = 1;
            (void)!write(FWake[1], &stop, 1);
            FThread.join();
        }
        for (int fd : FWake)
            if (fd >= 0) close(fd);
        if (FDecoder) snd_midi_event_free(FDecoder);
        if (FSeq) snd_seq_close(FSeq);
    }
    MMRESULT Open(const std::string& key) {
        FSeq = OpenSequencer(SND_SEQ_OPEN_DUPLEX);
        if (!FSeq || snd_midi_event_new(16, &FDecoder) < 0 || pipe(FWake) < 0) return MMSYSERR_NODRIVER;
        // Each message as it came, without running status.
        snd_midi_event_no_status(FDecoder, 1);
        // Room for a burst (a long exclusive message arrives as many events)
        // while this thread is not scheduled.
        snd_seq_set_client_pool_input(FSeq, 2000);
        int port = -1;
        const MMRESULT r = Connect(FSeq, false, key, port);
        if (r != MMSYSERR_NOERROR) return r;
        FThread = std::thread([this] { Run(); });
        return MMSYSERR_NOERROR;
    }

private:
    void Run() {
        pollfd fds[8];
        int n = snd_seq_poll_descriptors(FSeq, fds, 7, POLLIN);
        if (n < 0) n = 0;
        fds[n] = {FWake[0], POLLIN, 0};
        for (;;) {
            if (poll(fds, static_cast<nfds_t>(n + 1), -1) < 0 && errno != EINTR) return;
            if (fds[n].revents) return;
            Drain();
        }
    }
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
    int FWake[2] = {-1, -1};
    std::thread FThread;
    bool FLost = false;  // this thread's: events were lost since the last message began
};

class AlsaBackend final : public IBackend {
public:
    std::vector<DeviceEntry> Outputs() override { return List(true); }
    std::vector<DeviceEntry> Inputs() override { return List(false); }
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
};

}  // namespace

std::shared_ptr<IBackend> MakeAlsaBackend() { return std::make_shared<AlsaBackend>(); }

}  // namespace midisvc
