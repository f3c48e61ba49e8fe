#include "midi/services/jack/JackBackend.h"

#include "midi/services/DeviceNames.h"
#include "midi/services/jack/JackClient.h"

namespace midisvc {

namespace {

class JackBackend final : public IBackend {
public:
    std::vector<DeviceEntry> Outputs() override { return List(true); }
    std::vector<DeviceEntry> Inputs() override { return List(false); }
    // The key is the peer port's full name, "client:port".
    MMRESULT OpenOutput(const DeviceEntry& dev, std::unique_ptr<IOutputConnection>& out) override {
        return jackclient::OpenOutput(dev.key, out);
    }
    MMRESULT OpenInput(const DeviceEntry& dev, std::shared_ptr<IInputSink> sink,
                       std::unique_ptr<IInputConnection>& out) override {
        return jackclient::OpenInput(dev.key, std::move(sink), out);
    }
    void StartEarly() override { jackclient::StartEarly(); }

private:
    std::vector<DeviceEntry> List(bool outputs) {
        std::vector<DeviceEntry> all;
        std::vector<std::string> names;
        FListWatch = jackclient::Connect();
        // An output device is a JACK input port.
        if (!FListWatch || !jackclient::ListMidiPorts(outputs, names)) return all;
        for (const auto& full : names) {
            if (full.empty()) continue;
            const auto colon = full.find(':');
            const std::string client = colon == std::string::npos ? "" : full.substr(0, colon);
            if (IsOwnClient(client)) continue;
            DeviceEntry e(colon == std::string::npos ? full : full.substr(colon + 1), full);
            e.client = client;
            e.hardware = jackclient::IsPhysicalPort(full);
            all.push_back(std::move(e));
        }
        return all;
    }

    // The JACK client that a listing opened, kept: the devices opened next,
    // and the next listing, find it open. Opening and closing a JACK client
    // takes about a quarter of a second on a synchronous server.
    std::shared_ptr<void> FListWatch;
};

}  // namespace

std::shared_ptr<IBackend> MakeJackBackend() { return std::make_shared<JackBackend>(); }

}  // namespace midisvc
