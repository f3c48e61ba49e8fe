// The combination of several back ends into one, without any MIDI service.
#include <gtest/gtest.h>

#include <string>

#include "midi/services/SystemBackend.h"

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
