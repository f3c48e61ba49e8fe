// The combination of several back ends into one, without any MIDI service.
#include <gtest/gtest.h>

#include <string>

#include "midi/services/SystemBackend.h"
#include "midi/services/jack/BridgePorts.h"

namespace {

// A back end that lists fixed devices and notes what it was asked to open.
class FakeBackend final : public midisvc::IBackend {
public:
    FakeBackend(std::vector<midisvc::DeviceEntry> outs, std::vector<midisvc::DeviceEntry> ins)
        : FOuts(std::move(outs)), FIns(std::move(ins)) {}
    std::vector<midisvc::DeviceEntry> Outputs() override { return FOuts; }
    std::vector<midisvc::DeviceEntry> Inputs() override { return FIns; }
    MMRESULT OpenOutput(const midisvc::DeviceEntry& dev, std::unique_ptr<midisvc::IOutputConnection>&) override {
        opened.push_back("out " + dev.name + " " + dev.key);
        return MMSYSERR_ALLOCATED;
    }
    MMRESULT OpenInput(const midisvc::DeviceEntry& dev, std::shared_ptr<midisvc::IInputSink>,
                       std::unique_ptr<midisvc::IInputConnection>&) override {
        opened.push_back("in " + dev.name + " " + dev.key);
        return MMSYSERR_NODRIVER;
    }
    void StartEarly() override { ++started; }
    std::vector<std::string> opened;
    int started = 0;

private:
    std::vector<midisvc::DeviceEntry> FOuts, FIns;
};

std::vector<std::string> NamesOf(const std::vector<midisvc::DeviceEntry>& list) {
    std::vector<std::string> names;
    for (const auto& d : list) names.push_back(d.name);
    return names;
}

}  // namespace

// One list of every part's devices (a part may put its own first), and every
// open reaches the part that listed the device, with that part's own key; the
// same key in two parts is no confusion.
TEST(CombinedBackend, ListsThePartsInOrderAndOpensOnTheOneThatListed) {
    midisvc::DeviceEntry synth("Synth", "k");
    synth.rank = -1;  // a part that puts its own first
    auto a = std::make_shared<FakeBackend>(std::vector<midisvc::DeviceEntry>{synth},
                                           std::vector<midisvc::DeviceEntry>{});
    auto b = std::make_shared<FakeBackend>(std::vector<midisvc::DeviceEntry>{{"Out 1", "k"}, {"Out 2", "2"}},
                                           std::vector<midisvc::DeviceEntry>{{"In 1", "k"}});
    auto all = midisvc::MakeCombinedBackend({a, b});
    const auto outs = all->Outputs();
    const auto ins = all->Inputs();
    EXPECT_EQ(NamesOf(outs), (std::vector<std::string>{"Synth", "Out 1", "Out 2"}));
    EXPECT_EQ(NamesOf(ins), (std::vector<std::string>{"In 1"}));

    std::unique_ptr<midisvc::IOutputConnection> out;
    std::unique_ptr<midisvc::IInputConnection> in;
    EXPECT_EQ(all->OpenOutput(outs[2], out), MMSYSERR_ALLOCATED);  // the part's own answer
    EXPECT_EQ(all->OpenOutput(outs[0], out), MMSYSERR_ALLOCATED);
    EXPECT_EQ(all->OpenInput(ins[0], nullptr, in), MMSYSERR_NODRIVER);
    EXPECT_EQ(a->opened, (std::vector<std::string>{"out Synth k"}));
    EXPECT_EQ(b->opened, (std::vector<std::string>{"out Out 2 2", "in In 1 k"}));

    // A key no part gave out.
    for (const char* key : {"", "9k", "/k"})
        EXPECT_EQ(all->OpenOutput({"Out 1", key}, out), MMSYSERR_BADDEVICEID) << key;

    all->StartEarly();
    EXPECT_EQ(a->started, 1);
    EXPECT_EQ(b->started, 1);
}

// A loopback (the kernel's "Midi Through") comes after every other device of
// every part, so a list never opens it first while something else is there;
// its loop is told apart by part like its key. Within each, the natural order.
TEST(CombinedBackend, ListsLoopbacksLast) {
    auto a = std::make_shared<FakeBackend>(
        std::vector<midisvc::DeviceEntry>{{"Through", "t", "14"}, {"Synth", "s", ""}}, std::vector<midisvc::DeviceEntry>{});
    auto b = std::make_shared<FakeBackend>(std::vector<midisvc::DeviceEntry>{{"Out 1", "k", ""}, {"Loop", "l", "14"}},
                                           std::vector<midisvc::DeviceEntry>{});
    const auto outs = midisvc::MakeCombinedBackend({a, b})->Outputs();
    EXPECT_EQ(NamesOf(outs), (std::vector<std::string>{"Out 1", "Synth", "Loop", "Through"}));
    EXPECT_EQ(outs[2].loop, "114");
    EXPECT_EQ(outs[3].loop, "014");
    EXPECT_EQ(outs[0].loop, "");
}

namespace {

midisvc::DeviceEntry SeqPort(const std::string& name, const std::string& id, std::vector<int> subscribers = {}) {
    midisvc::DeviceEntry e(name, name);
    e.sequencerPort = id;
    e.subscribers = std::move(subscribers);
    return e;
}

midisvc::DeviceEntry Bridge(const std::string& name, const std::string& id, bool byName = false, int process = 0) {
    midisvc::DeviceEntry e = SeqPort(name, id);
    e.bridge = true;
    e.byNameOnly = byName;
    e.bridgeProcess = process;
    return e;
}

}  // namespace

// A bridge of a sequencer port goes while the sequencer's own port is
// listed: by its properties alone; told only by its name, when the sequencer
// shows the port subscribed (by the bridge's process where that is known).
// Anything short of that keeps it: another port of the same names, or a
// name that the sequencer does not confirm.
TEST(CombinedBackend, LeavesOutBridgesOfListedSequencerPorts) {
    auto alsa = std::make_shared<FakeBackend>(
        std::vector<midisvc::DeviceEntry>{SeqPort("A", "16 V:A"), SeqPort("B", "17 V:B", {300}),
                                          SeqPort("C", "18 V:C", {300}), SeqPort("E", "21 V:E")},
        std::vector<midisvc::DeviceEntry>{});
    auto jack = std::make_shared<FakeBackend>(
        std::vector<midisvc::DeviceEntry>{
            Bridge("A by properties", "16 V:A"), Bridge("B by name", "17 V:B", true, 300),
            Bridge("B by name, process unknown", "17 V:B", true), Bridge("C by another process", "18 V:C", true, 400),
            Bridge("D not on the sequencer", "19 V:D"), Bridge("A of another client", "20 V:A"),
            Bridge("E by name, unsubscribed", "21 V:E", true), {"not a bridge", "n"}},
        std::vector<midisvc::DeviceEntry>{});
    EXPECT_EQ(NamesOf(midisvc::MakeCombinedBackend({alsa, jack})->Outputs()),
              (std::vector<std::string>{"A", "A of another client", "B", "C", "C by another process",
                                        "D not on the sequencer", "E", "E by name, unsubscribed", "not a bridge"}));
    // The sequencer out of reach: every bridge stays.
    auto none = std::make_shared<FakeBackend>(std::vector<midisvc::DeviceEntry>{}, std::vector<midisvc::DeviceEntry>{});
    EXPECT_EQ(midisvc::MakeCombinedBackend({none, jack})->Outputs().size(), 8u);
}

// What the bridges of PipeWire and a2jmidid carry, as seen on a desktop's
// stack, and what must not be taken for a bridge.
TEST(BridgePorts, TellsTheSequencerPortFromAliasesOrA2jName) {
    struct Case {
        std::string full;
        std::vector<std::string> aliases;
        int client;
        std::string clientName, portName;
        bool byName;
    };
    const Case cases[] = {
        {"Midi-Bridge:Virtual MIDI Card 1:(playback_0) VirMIDI 0-1",
         {"alsa:seq:default:client_17:playback_0", "Virtual Raw MIDI 0-1:VirMIDI 0-1"}, 17, "Virtual Raw MIDI 0-1",
         "VirMIDI 0-1", false},
        {"Midi-Bridge:Midi Through:(capture_0) Midi Through Port-0",
         {"alsa:seq:default:client_14:capture_0", "Midi Through:Midi Through Port-0"}, 14, "Midi Through",
         "Midi Through Port-0", false},
        // Names that hold colons: the port's name tells where the client's ends.
        {"Midi-Bridge:a:b:(capture_1) c:d", {"alsa:seq:default:client_130:capture_1", "a:b:c:d"}, 130, "a:b", "c:d",
         false},
        {"Midi-Bridge:MIDI Kembra:(capture_0) out", {"alsa:seq:default:client_129:capture_0", "MIDI Kembra:out"}, 129,
         "MIDI Kembra", "out", false},
        {"a2j:Virtual Raw MIDI 0-1 [17] (playback): VirMIDI 0-1", {}, 17, "Virtual Raw MIDI 0-1", "VirMIDI 0-1", true},
        {"a2j:Midi Through [14] (capture): Midi Through Port-0", {}, 14, "Midi Through", "Midi Through Port-0", true},
        {"a2j:My [synth] [131] (capture): a (capture): b", {}, 131, "My [synth]", "a (capture): b", true},
        // pipewire-jack handing another client's port a stale object path.
        {"midi-monitor:input", {"alsa:seq:default:client_128:playback_0"}, -1, "", "", false},
        // An object path whose names do not go with the port's.
        {"Midi-Bridge:X:(capture_0) one", {"alsa:seq:default:client_20:capture_0", "X:two"}, -1, "", "", false},
        {"Midi-Bridge:X:(capture_0) one", {"alsa:seq:default:client_x:capture_0", "X:one"}, -1, "", "", false},
        {"Midi-Bridge:X:(input_0) one", {"alsa:seq:default:client_20:input_0", "X:one"}, -1, "", "", false},
        {"system:midi_capture_1", {"alsa_pcm:Midi-Through/midi_capture_1"}, -1, "", "", false},
        {"a2j:no number [] (capture): x", {}, -1, "", "", false},
        {"a2j:no port [12] (capture): ", {}, -1, "", "", false},
        {"fluidsynth:midi_00", {}, -1, "", "", false},
    };
    for (const auto& c : cases) {
        const auto b = midisvc::ParseBridgedPort(c.full, c.aliases);
        EXPECT_EQ(b.client, c.client) << c.full;
        EXPECT_EQ(b.clientName, c.clientName) << c.full;
        EXPECT_EQ(b.portName, c.portName) << c.full;
        if (c.client >= 0) {
            EXPECT_EQ(b.byNameOnly, c.byName) << c.full;
        }
    }
}
