#include "midi/services/alsa/AlsaBackend.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <rtmidi/RtMidi.h>
#include <string>
#include <vector>

#include "midi/services/DeviceNames.h"

namespace midisvc {

namespace {

// RtMidi reports through a callback once one is installed; until then (in
// its constructors) it writes to std::cerr. The constructors run on the UI
// thread and nothing of ours writes to std::cerr meanwhile.
class MuteCerr {
public:
    MuteCerr() : FOld(std::cerr.rdbuf(nullptr)) {}
    ~MuteCerr() {
        std::cerr.rdbuf(FOld);
        std::cerr.clear();
    }

private:
    std::streambuf* FOld;
};

void Ignore(RtMidiError::Type, const std::string&, void*) {}

// libasound prints its own complaints (no sequencer). It comes in with
// librtmidi; we reach its quieting hook without linking it ourselves.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceLibraries() {
    static bool done = false;
    if (done) return;
    done = true;
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using AlsaHook = int (*)(AlsaHandler);
    if (auto set = reinterpret_cast<AlsaHook>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) set(&QuietAlsa);
}

// Without the sequencer device ALSA cannot answer; asking would only produce
// complaints.
bool SequencerPresent() {
    SilenceLibraries();
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    return std::find(compiled.begin(), compiled.end(), RtMidi::LINUX_ALSA) != compiled.end() &&
           access("/dev/snd/seq", R_OK | W_OK) == 0;
}

template <class T>
std::unique_ptr<T> Make() {
    MuteCerr mute;
    try {
        auto p = std::make_unique<T>(RtMidi::LINUX_ALSA, kOwnClientName);
        p->setErrorCallback(&Ignore, nullptr);
        return p;
    } catch (...) {
        return nullptr;
    }
}

struct PortName {
    std::string client, port;
    int clientNumber = -1;
};

// RtMidi names an ALSA port "client:port 20:0".
PortName SplitPortName(std::string full) {
    int number = -1;
    const auto sp = full.rfind(' ');
    if (sp != std::string::npos && full.find(':', sp) != std::string::npos) {
        number = std::atoi(full.c_str() + sp + 1);
        full.resize(sp);
    }
    const auto colon = full.find(':');
    if (colon == std::string::npos) return {"", full, number};
    return {full.substr(0, colon), full.substr(colon + 1), number};
}

// The client number the kernel keeps for snd-seq-dummy ("Midi Through";
// SNDRV_SEQ_CLIENT_DUMMY in the kernel's sequencer interface).
constexpr int kDummyClient = 14;

// What the sequencer itself says of a port's client.
struct ClientFacts {
    bool kernel = false;    // a driver's client, whose port names tell its ports apart
    bool loopback = false;  // the kernel's "Midi Through": what it is sent comes back out
};

class SequencerQuery {
public:
    SequencerQuery() {
        if (snd_seq_open(&FSeq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) FSeq = nullptr;
    }
    ~SequencerQuery() {
        if (FSeq) snd_seq_close(FSeq);
    }
    SequencerQuery(const SequencerQuery&) = delete;
    SequencerQuery& operator=(const SequencerQuery&) = delete;
    ClientFacts About(int client) const {
        ClientFacts f;
        snd_seq_client_info_t* info = nullptr;
        if (!FSeq || client < 0 || snd_seq_client_info_malloc(&info) < 0) return f;
        if (snd_seq_get_any_client_info(FSeq, client, info) == 0) {
            f.kernel = snd_seq_client_info_get_type(info) == SND_SEQ_KERNEL_CLIENT;
            // snd-seq-dummy: the kernel client under the number the kernel
            // keeps for it, on no sound card. Each port hands on what it
            // is sent (or, loaded as duplex, its partner port does).
            f.loopback = f.kernel && client == kDummyClient && snd_seq_client_info_get_card(info) < 0;
        }
        snd_seq_client_info_free(info);
        return f;
    }

private:
    snd_seq_t* FSeq = nullptr;
};

std::string DisplayName(const PortName& p, const ClientFacts& facts) {
    // ALSA ports usually repeat their client's name ("Midi Through" /
    // "Midi Through Port-0"): the port alone says it all then.
    if (!p.client.empty() && p.port.rfind(p.client, 0) == 0) return FitDeviceName("", p.port);
    // A driver names each of its ports apart ("VirMIDI 0-1"); cutting the
    // client short ("Virtual Raw MIDI 0-:VirMIDI 0-1") would say less.
    if (facts.kernel && !p.port.empty() && p.client.size() + 1 + p.port.size() > kMaxDeviceName)
        return FitDeviceName("", p.port);
    return FitDeviceName(p.client, p.port);
}

template <class T>
bool PortNames(std::vector<std::string>& names) {
    auto m = Make<T>();
    if (!m) return false;
    try {
        const unsigned n = m->getPortCount();
        for (unsigned i = 0; i < n; ++i) names.push_back(m->getPortName(i));
    } catch (...) {
        return false;
    }
    return true;
}

// The key is the port's full name. ALSA's order (client and port numbers) is
// stable already.
std::vector<DeviceEntry> List(bool outputs) {
    std::vector<DeviceEntry> all;
    std::vector<std::string> names;
    if (!SequencerPresent() || !(outputs ? PortNames<RtMidiOut>(names) : PortNames<RtMidiIn>(names))) return all;
    const SequencerQuery seq;
    for (const auto& full : names) {
        if (full.empty()) continue;
        const PortName p = SplitPortName(full);
        if (IsOwnClient(p.client)) continue;
        const ClientFacts facts = seq.About(p.clientNumber);
        all.push_back({DisplayName(p, facts), full, facts.loopback ? std::to_string(p.clientNumber) : ""});
    }
    return all;
}

// Finds the device again by its full name (ports are numbered afresh as
// clients come and go) and opens it.
template <class T>
MMRESULT OpenPort(T& m, const std::string& full, const char* ourPort, const std::atomic<bool>& failed) {
    try {
        const unsigned n = m.getPortCount();
        for (unsigned i = 0; i < n; ++i) {
            if (m.getPortName(i) != full) continue;
            m.openPort(i, ourPort);
            return m.isPortOpen() && !failed ? MMSYSERR_NOERROR : MMSYSERR_ALLOCATED;
        }
    } catch (...) {
        return MMSYSERR_ERROR;
    }
    return MMSYSERR_NODRIVER;
}

class RtOutput final : public IOutputConnection {
public:
    MMRESULT Open(const std::string& full) {
        FOut = Make<RtMidiOut>();
        if (!FOut) return MMSYSERR_NODRIVER;
        FOut->setErrorCallback(&RtOutput::OnError, this);
        return OpenPort(*FOut, full, "out", FFailed);
    }
    MMRESULT Send(const std::uint8_t* bytes, std::size_t n) override {
        // RtMidi reports a refused message (a full queue, a vanished
        // port) through the error callback, during the call.
        FFailed = false;
        try {
            FOut->sendMessage(bytes, n);
        } catch (...) {
            return MMSYSERR_ERROR;
        }
        return FFailed ? MIDIERR_NOTREADY : MMSYSERR_NOERROR;
    }

private:
    static void OnError(RtMidiError::Type type, const std::string&, void* self) {
        if (type != RtMidiError::DEBUG_WARNING) static_cast<RtOutput*>(self)->FFailed = true;
    }
    std::unique_ptr<RtMidiOut> FOut;
    std::atomic<bool> FFailed{false};
};

class RtInput final : public IInputConnection {
public:
    explicit RtInput(std::shared_ptr<IInputSink> sink) : FSink(std::move(sink)) {}
    ~RtInput() override {
        // Closes the port and stops RtMidi's thread before the sink goes.
        FIn.reset();
    }
    MMRESULT Open(const std::string& full) {
        FIn = Make<RtMidiIn>();
        if (!FIn) return MMSYSERR_NODRIVER;
        FIn->setErrorCallback(&RtInput::OnError, this);
        FIn->ignoreTypes(false, false, false);
        FIn->setCallback(&RtInput::OnMessage, FSink.get());
        return OpenPort(*FIn, full, "in", FFailed);
    }

private:
    // RtMidi's thread: hand the bytes over and return.
    static void OnMessage(double, std::vector<unsigned char>* message, void* sink) {
        if (message && !message->empty()) static_cast<IInputSink*>(sink)->Deliver(message->data(), message->size());
    }
    // Also called on RtMidi's thread (parse warnings): nothing to print there.
    static void OnError(RtMidiError::Type type, const std::string&, void* self) {
        auto* in = static_cast<RtInput*>(self);
        if (type != RtMidiError::DEBUG_WARNING && !in->FOpened) in->FFailed = true;
    }
    std::shared_ptr<IInputSink> FSink;
    std::unique_ptr<RtMidiIn> FIn;
    std::atomic<bool> FFailed{false};
    std::atomic<bool> FOpened{false};

    friend class AlsaBackend;
};

class AlsaBackend final : public IBackend {
public:
    std::vector<DeviceEntry> Outputs() override { return List(true); }
    std::vector<DeviceEntry> Inputs() override { return List(false); }
    MMRESULT OpenOutput(const DeviceEntry& dev, std::unique_ptr<IOutputConnection>& out) override {
        auto c = std::make_unique<RtOutput>();
        const MMRESULT r = c->Open(dev.key);
        if (r == MMSYSERR_NOERROR) out = std::move(c);
        return r;
    }
    MMRESULT OpenInput(const DeviceEntry& dev, std::shared_ptr<IInputSink> sink,
                       std::unique_ptr<IInputConnection>& out) override {
        auto c = std::make_unique<RtInput>(std::move(sink));
        const MMRESULT r = c->Open(dev.key);
        if (r != MMSYSERR_NOERROR) return r;
        c->FOpened = true;
        out = std::move(c);
        return r;
    }
};

}  // namespace

std::shared_ptr<IBackend> MakeAlsaBackend() { return std::make_shared<AlsaBackend>(); }

}  // namespace midisvc
