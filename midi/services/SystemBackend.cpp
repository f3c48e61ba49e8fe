#include "midi/services/SystemBackend.h"

#include <algorithm>

#include "midi/services/DeviceListing.h"
#include "midi/services/alsa/AlsaBackend.h"
#include "midi/services/jack/JackBackend.h"
#include "midi/services/synth/SynthBackend.h"

namespace midisvc {

namespace {

// A device's key is that of the part that listed it, after one character
// that says which part it was.
class CombinedBackend final : public IBackend {
public:
    explicit CombinedBackend(std::vector<std::shared_ptr<IBackend>> parts) : FParts(std::move(parts)) {
        std::shared_ptr<IServerProbe> probe;
        for (auto& p : FParts)
            if (!probe) probe = p->ServerProbe();
        for (auto& p : FParts) p->SetServerProbe(probe);
    }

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
    void Watch() override {
        for (auto& p : FParts) p->Watch();
    }

private:
    // One list over every part, so that the order (hardware first) and the
    // names that tell entries apart hold across services.
    std::vector<DeviceEntry> List(std::vector<DeviceEntry> (IBackend::*list)()) {
        std::vector<std::vector<DeviceEntry>> found;
        for (auto& p : FParts) found.push_back(((*p).*list)());
        std::vector<DevicePort> all;
        for (std::size_t i = 0; i < found.size(); ++i)
            for (DeviceEntry& d : found[i]) {
                if (ReachedDirectly(d, found)) continue;
                const char part = static_cast<char>('0' + i);
                // Loopbacks go last, so that a list opens a real device
                // first: one opened on both sides with Thru on would send
                // every message round and round.
                const int rank = d.loop.empty() ? d.rank : std::max(d.rank, 1);
                // Prefixed as the key is: two services' identities never meet.
                all.push_back({std::move(d.client), std::move(d.name), d.hardware, part + d.key, rank,
                               d.loop.empty() ? "" : part + d.loop, d.identity.empty() ? "" : part + d.identity});
            }
        return ListDevices(std::move(all));
    }
    // A bridge whose sequencer port is listed too, by the sequencer's own
    // part: that road is the shorter (a bridge adds a period or two of its
    // server each way), and one device is listed once. A bridge that only
    // its name tells of counts only when the sequencer shows it subscribed
    // to that port: its process, where JACK tells which, else any other.
    static bool ReachedDirectly(const DeviceEntry& d, const std::vector<std::vector<DeviceEntry>>& found) {
        if (!d.bridge || d.sequencerPort.empty()) return false;
        for (const auto& part : found)
            for (const DeviceEntry& s : part) {
                if (s.bridge || s.sequencerPort != d.sequencerPort) continue;
                const auto& subs = s.subscribers;
                if (!d.byNameOnly) return true;
                if (d.bridgeProcess == 0 ? !subs.empty()
                                         : std::find(subs.begin(), subs.end(), d.bridgeProcess) != subs.end())
                    return true;
            }
        return false;
    }
    IBackend* Find(const DeviceEntry& dev, DeviceEntry& inner) {
        if (dev.key.empty()) return nullptr;
        const std::size_t i = static_cast<unsigned char>(dev.key[0]) - static_cast<std::size_t>('0');
        if (i >= FParts.size()) return nullptr;
        inner = {dev.name, dev.key.substr(1), dev.loop.empty() ? "" : dev.loop.substr(1)};
        inner.identity = dev.identity.empty() ? "" : dev.identity.substr(1);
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
