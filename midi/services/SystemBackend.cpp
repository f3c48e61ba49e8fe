#include "midi/services/SystemBackend.h"

#include "midi/services/alsa/AlsaBackend.h"
#include "midi/services/jack/JackBackend.h"
#include "midi/services/synth/SynthBackend.h"

namespace midisvc {

namespace {

// A device's key is that of the part that listed it, after one character
// that says which part it was.
class CombinedBackend final : public IBackend {
public:
    explicit CombinedBackend(std::vector<std::shared_ptr<IBackend>> parts) : FParts(std::move(parts)) {}

    std::vector<DeviceEntry> Outputs() override { return List(&IBackend::Outputs); }
    std::vector<DeviceEntry> Inputs() override { return List(&IBackend::Inputs); }
    MMRESULT OpenOutput(const DeviceEntry& dev, std::unique_ptr<IOutputConnection>& out) override {
        DeviceEntry inner;
        IBackend* part = Find(dev, inner);
        return part ? part->OpenOutput(inner, out) : MMSYSERR_BADDEVICEID;
    }
    MMRESULT OpenInput(const DeviceEntry& dev, std::shared_ptr<IInputSink> sink,
                       std::unique_ptr<IInputConnection>& out) override {
        DeviceEntry inner;
        IBackend* part = Find(dev, inner);
        return part ? part->OpenInput(inner, std::move(sink), out) : MMSYSERR_BADDEVICEID;
    }
    void StartEarly() override {
        for (auto& p : FParts) p->StartEarly();
    }

private:
    std::vector<DeviceEntry> List(std::vector<DeviceEntry> (IBackend::*list)()) {
        std::vector<DeviceEntry> all;
        for (std::size_t i = 0; i < FParts.size(); ++i)
            for (DeviceEntry& d : ((*FParts[i]).*list)())
                all.push_back({std::move(d.name), static_cast<char>('0' + i) + d.key});
        return all;
    }
    IBackend* Find(const DeviceEntry& dev, DeviceEntry& inner) {
        if (dev.key.empty()) return nullptr;
        const std::size_t i = static_cast<unsigned char>(dev.key[0]) - static_cast<std::size_t>('0');
        if (i >= FParts.size()) return nullptr;
        inner = {dev.name, dev.key.substr(1)};
        return FParts[i].get();
    }

    std::vector<std::shared_ptr<IBackend>> FParts;
};

}  // namespace

std::shared_ptr<IBackend> MakeCombinedBackend(std::vector<std::shared_ptr<IBackend>> parts) {
    return std::make_shared<CombinedBackend>(std::move(parts));
}

std::shared_ptr<IBackend> MakeSystemBackend() {
    return MakeCombinedBackend({
        MakeSynthBackend(),
        MakeAlsaBackend(),
        MakeJackBackend(),
    });
}

}  // namespace midisvc
