#include "midi/services/synth/SynthBackend.h"

#include <cstdlib>

#include "midi/services/jack/JackClient.h"

namespace midisvc {

namespace {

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
        if (!Engine() || FSynth->WaitForOutput() == synth::Output::None) return {};
        // First in the list: device 0, which a port opens at start, sounds.
        DeviceEntry e(synth::kDeviceName, "synth");
        e.rank = -1;
        return {e};
    }
    std::vector<DeviceEntry> Inputs() override { return {}; }
    MMRESULT OpenOutput(const DeviceEntry&, std::unique_ptr<IOutputConnection>& out) override {
        if (!Engine() || FSynth->WaitForOutput() == synth::Output::None) return MMSYSERR_NODRIVER;
        out = std::make_unique<SynthConnection>(FSynth);
        return MMSYSERR_NOERROR;
    }
    MMRESULT OpenInput(const DeviceEntry&, std::shared_ptr<IInputSink>, std::unique_ptr<IInputConnection>&) override {
        return MMSYSERR_BADDEVICEID;
    }
    void StartEarly() override {
        if (!Engine()) return;
        // Whether a JACK server answers comes from the JACK back end's early
        // start, begun here first if it was not already.
        jackclient::StartEarly();
        FSynth->Start();
    }

private:
    synth::Synth* Engine() {
        const char* off = std::getenv("KEMBRA_NO_SYNTH");
        if (off && *off) return nullptr;
        if (!FSynth) FSynth = std::make_shared<synth::Synth>(FOptions);
        return FSynth.get();
    }

    synth::Options FOptions;
    std::shared_ptr<synth::Synth> FSynth;
};

}  // namespace

std::shared_ptr<IBackend> MakeSynthBackend(synth::Options options) {
    return std::make_shared<SynthBackend>(std::move(options));
}

std::shared_ptr<IBackend> MakeSynthBackend(std::shared_ptr<synth::Synth> engine) {
    return std::make_shared<SynthBackend>(std::move(engine));
}

}  // namespace midisvc
