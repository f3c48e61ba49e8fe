#include "midi/services/synth/SynthBackend.h"

#include <chrono>
#include <cstdlib>

namespace midisvc {

namespace {

// How long a listing waits for the synthesizer's output to be settled: the
// window answers no one meanwhile. With no server, and with a JACK server
// that answered the early start, it is settled well within this.
constexpr std::chrono::milliseconds kPatience{100};

class SynthConnection final : public IOutputConnection {
public:
    explicit SynthConnection(std::shared_ptr<synth::Synth> s) : FSynth(std::move(s)) {}
    MMRESULT Send(const std::uint8_t* bytes, std::size_t n) override {
        FSynth->Send(bytes, n);
        return MMSYSERR_NOERROR;
    }
    void Silence() override { FSynth->Silence(); }

private:
    std::shared_ptr<synth::Synth> FSynth;
};

class SynthBackend final : public IBackend {
public:
    explicit SynthBackend(synth::Options options) : FOptions(std::move(options)) {}
    explicit SynthBackend(std::shared_ptr<synth::Synth> engine) : FSynth(std::move(engine)) {}

    std::vector<DeviceEntry> Outputs() override {
        if (!Listed()) return {};
        // First in the list: device 0, which a port opens at start, sounds.
        DeviceEntry e(synth::kDeviceName, "synth");
        e.rank = -1;
        return {e};
    }
    std::vector<DeviceEntry> Inputs() override { return {}; }
    MMRESULT OpenOutput(const DeviceEntry&, std::unique_ptr<IOutputConnection>& out) override {
        if (!Listed()) return MMSYSERR_NODRIVER;
        out = std::make_unique<SynthConnection>(FSynth);
        return MMSYSERR_NOERROR;
    }
    MMRESULT OpenInput(const DeviceEntry&, std::shared_ptr<IInputSink>, std::unique_ptr<IInputConnection>&) override {
        return MMSYSERR_BADDEVICEID;
    }
    // Before the engine is made (its first listing or StartEarly).
    void SetServerProbe(std::shared_ptr<IServerProbe> probe) override { FOptions.jack = std::move(probe); }
    void StartEarly() override {
        if (!Engine()) return;
        // Whether a JACK server answers comes from the JACK back end's early
        // start, begun here first if it was not already.
        if (FOptions.jack) FOptions.jack->StartEarly();
        FSynth->Start();
    }

private:
    // Listed once its audio output is settled and while that output is
    // there. A listing waits a moment for the decision, no more: one made
    // later is told through NotifyDevicesChanged, and the next listing has
    // it. A JACK output whose server went away is taken back once the JACK
    // back end finds a server answering again (it then has the lists taken
    // afresh, which asks here).
    bool Listed() {
        if (!Engine()) return false;
        // Only the first listing waits: a synthesizer still undecided then
        // (a sound server that hangs) tells when it is decided.
        const synth::Output out = FSynth->WaitForOutput(FAsked ? std::chrono::milliseconds(0) : kPatience);
        FAsked = true;
        if (out == synth::Output::Undecided || out == synth::Output::None) return false;
        if (FSynth->Present()) return true;
        // With no probe of the JACK back end's (the synthesizer on its own, as
        // in its tests) a server is taken to answer: trying costs a failed
        // client open, on the synthesizer's retaking thread.
        if (!FOptions.jack || FOptions.jack->Answering()) FSynth->TakeBack();
        return false;
    }
    synth::Synth* Engine() {
        const char* off = std::getenv("KEMBRA_NO_SYNTH");
        if (off && *off) return nullptr;
        if (!FSynth) FSynth = std::make_shared<synth::Synth>(FOptions);
        return FSynth.get();
    }

    synth::Options FOptions;
    std::shared_ptr<synth::Synth> FSynth;
    bool FAsked = false;
};

}  // namespace

std::shared_ptr<IBackend> MakeSynthBackend(synth::Options options) {
    return std::make_shared<SynthBackend>(std::move(options));
}

std::shared_ptr<IBackend> MakeSynthBackend(std::shared_ptr<synth::Synth> engine) {
    return std::make_shared<SynthBackend>(std::move(engine));
}

}  // namespace midisvc
