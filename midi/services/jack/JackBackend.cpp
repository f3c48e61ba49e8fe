#include "midi/services/jack/JackBackend.h"

#include "midi/services/DeviceNames.h"
#include "midi/services/jack/BridgePorts.h"
#include "midi/services/jack/JackClient.h"

namespace midisvc {

namespace {

// A bridge reads as the sequencer port it stands for, under the names the
// ALSA back end gives that port: a user who sees it (the sequencer out of
// reach) sees the device, not the bridge ("Virtual MIDI Card 1:(playback_0").
// And the kernel's "Midi Through" is a loopback by whatever road.
void ShowAsSequencerPort(const BridgedPort& b, DeviceEntry& e) {
    e.sequencerPort = SequencerPortId(b.client, b.clientName, b.portName);
    e.bridge = true;
    e.name = b.portName;
    // A bridge tells no client's kind; the kernel's ports are the physical ones.
    e.client = ShownSequencerClient(b.clientName, b.portName, e.hardware);
    if (b.client == kSequencerThroughClient && e.hardware) e.loop = "seq " + std::to_string(b.client);
}

class JackProbe final : public IServerProbe {
public:
    void StartEarly() override { jackclient::StartEarly(); }
    Answer EarlyAnswer() override {
        switch (jackclient::EarlyAnswer()) {
            case jackclient::Answer::Yes: return Answer::Yes;
            case jackclient::Answer::No: return Answer::No;
            default: return Answer::Unknown;
        }
    }
    bool Answering() override { return jackclient::ServerAnswering(); }
};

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
    void Watch() override { jackclient::Watch(); }
    std::shared_ptr<IServerProbe> ServerProbe() override { return std::make_shared<JackProbe>(); }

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
            // Ours by the names JACK gave our clients: another copy of the
            // program is a device like any other.
            if (jackclient::OwnClient(client)) continue;
            DeviceEntry e(colon == std::string::npos ? full : full.substr(colon + 1), full);
            e.client = client;
            e.identity = full;
            const jackclient::PortFacts facts = jackclient::DescribePort(full);
            e.hardware = facts.physical;
            const BridgedPort b = ParseBridgedPort(full, facts.aliases);
            if (b.client >= 0) {
                // Our own sequencer ports, bridged, are ours all the same; a
                // second copy's, named like ours, are a device.
                if (IsOwnSequencerClient(b.client)) continue;
                ShowAsSequencerPort(b, e);
                e.byNameOnly = b.byNameOnly;
                if (b.byNameOnly) e.bridgeProcess = jackclient::ClientProcess(client);
            }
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
