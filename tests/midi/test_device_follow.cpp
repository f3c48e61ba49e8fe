// The services following open devices through new listings, over a back end
// whose lists the test writes: where an absent device's entry stands, what
// it is called, and that an open device stays within reach of the ports.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "MidiTestUtil.h"
#include "midi/services/Backend.h"
#include "midi/services/DeviceListing.h"
#include "midi/services/MMSystem.h"
#include "midi/services/SystemBackend.h"

namespace {

using midisvc::DeviceEntry;
using Names = std::vector<std::string>;

class ListBackend final : public midisvc::IBackend {
public:
    class Conn final : public midisvc::IOutputConnection {
    public:
        explicit Conn(ListBackend* b) : FB(b) { ++FB->live; }
        ~Conn() override { --FB->live; }
        MMRESULT Send(const std::uint8_t*, std::size_t) override {
            ++FB->sent;
            return MMSYSERR_NOERROR;
        }

    private:
        ListBackend* FB;
    };
    std::vector<DeviceEntry> Outputs() override { return outs; }
    std::vector<DeviceEntry> Inputs() override { return {}; }
    MMRESULT OpenOutput(const DeviceEntry& dev, std::unique_ptr<midisvc::IOutputConnection>& out) override {
        opened.push_back(dev.key);
        out = std::make_unique<Conn>(this);
        return MMSYSERR_NOERROR;
    }
    MMRESULT OpenInput(const DeviceEntry&, std::shared_ptr<midisvc::IInputSink>,
                       std::unique_ptr<midisvc::IInputConnection>&) override {
        return MMSYSERR_NODRIVER;
    }
    void Watch() override { ++watched; }

    std::vector<DeviceEntry> outs;
    std::vector<std::string> opened;  // keys
    int live = 0, sent = 0, watched = 0;
};

DeviceEntry Dev(const std::string& name, const std::string& key, const std::string& identity) {
    DeviceEntry e(name, key);
    e.identity = identity;
    return e;
}

Names Listed() {
    Names names;
    const UINT n = midiOutGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        MIDIOUTCAPS caps{};
        midiOutGetDevCapsA(i, &caps, sizeof caps);
        names.push_back(caps.szPname);
    }
    return names;
}

class DeviceFollow : public ::testing::Test {
protected:
    void SetUp() override {
        midisvc::SetBackend(b);
        for (int i = 0; i < 14; ++i) b->outs.push_back(Dev(Name(i), "k" + std::to_string(i), Name(i)));
    }
    void TearDown() override {
        miditest::Drain();
        midisvc::UseSystemBackend();
    }
    static std::string Name(int i) { return "Dev " + std::string(i < 10 ? "0" : "") + std::to_string(i); }
    void Erase(const std::string& name) {
        std::erase_if(b->outs, [&](const DeviceEntry& e) { return e.name == name; });
    }
    std::shared_ptr<ListBackend> b = std::make_shared<ListBackend>();
};

TEST_F(DeviceFollow, AnOpenDeviceThatGoesKeepsItsPlaceWithinReachAndComesBackByIdentity) {
    ASSERT_EQ(midiOutGetNumDevs(), 14u);
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 11, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(h, 0x643C90), MMSYSERR_NOERROR);
    ASSERT_EQ(b->live, 1);

    // Gone, with a device before it: it stays after the entry it followed.
    Erase("Dev 05");
    Erase("Dev 11");
    Names want;
    for (int i = 0; i < 14; ++i)
        if (i != 5) want.push_back(i == 11 ? "Dev 11 (absent)" : Name(i));
    EXPECT_EQ(Listed(), want);
    EXPECT_EQ(b->live, 0) << "the device is let go";
    EXPECT_FALSE(midisvc::DevicePresent(h));
    EXPECT_EQ(midisvc::OutputIdentity(10), "Dev 11");
    EXPECT_EQ(midiOutShortMsg(h, 0x643C90), MMSYSERR_NODRIVER);
    EXPECT_EQ(midiOutReset(h), MMSYSERR_NODRIVER);

    // New hardware ahead of everything: the absent entry is still among the
    // first the ports can show, the others in their order around it.
    for (int i = 1; i <= 6; ++i) {
        DeviceEntry hw = Dev("Hw " + std::to_string(i), "h" + std::to_string(i), "");
        b->outs.insert(b->outs.begin() + (i - 1), hw);
    }
    want = {"Hw 1", "Hw 2", "Hw 3", "Hw 4", "Hw 5", "Hw 6", "Dev 00", "Dev 01", "Dev 02", "Dev 03", "Dev 04",
            "Dev 11 (absent)", "Dev 06", "Dev 07", "Dev 08", "Dev 09", "Dev 10", "Dev 12", "Dev 13"};
    EXPECT_EQ(Listed(), want);

    // Back under another key: opened again at once, under the same handle,
    // and the notes of before are not ended on the new device.
    b->outs.push_back(Dev("Dev 11", "k11-new", "Dev 11"));
    want[11] = "Dev 11";
    EXPECT_EQ(Listed(), want);
    EXPECT_EQ(b->opened.back(), "k11-new");
    EXPECT_EQ(b->live, 1);
    EXPECT_TRUE(midisvc::DevicePresent(h));
    const int sent = b->sent;
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(b->sent, sent);
    EXPECT_EQ(b->live, 0);
}

TEST_F(DeviceFollow, AnAbsentEntrysNameFitsAndIsCutBetweenCharacters) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"Synth", "Synth (absent)"},
        {"A name of exactly 22 b", "A name of exactly 22 b (absent)"},
        {"A name of 23 characters", "A name of 23 character (absent)"},
        {"Words end here          more", "Words end here (absent)"},
        // '\xC3\xA9' is two bytes, and the cut falls between them.
        {"Synthesizer Module 12\xC3\xA9t\xC3\xA9", "Synthesizer Module 12 (absent)"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 (absent)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b->outs = {Dev(c.name, "x", "x")};
        ASSERT_EQ(Listed(), Names{c.name});
        HMIDIOUT h = nullptr;
        ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        b->outs.clear();
        const Names shown = Listed();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.shown);
        EXPECT_LE(shown[0].size(), midisvc::kMaxDeviceName);
        // Opening the absent entry waits for the device too.
        HMIDIOUT again = nullptr;
        EXPECT_EQ(midiOutOpen(&again, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        EXPECT_FALSE(midisvc::DevicePresent(again));
        midiOutClose(h);
        EXPECT_EQ(Listed(), Names{c.shown}) << "still waited for";
        midiOutClose(again);
        EXPECT_TRUE(Listed().empty());
    }
}

// The windows that watch hear of a change a count found; the back end is
// watched once.
TEST_F(DeviceFollow, WatchersAreToldAndTheServicesAreWatchedOnce) {
    int told = 0;
    struct TWatcher : vcl::TWinControl {
        int* told;
        explicit TWatcher(int* t) : vcl::TWinControl(nullptr), told(t) {}
        void Dispatch(vcl::TMessage& m) override {
            if (m.Msg == MM_DEVICESCHANGED) ++*told;
            else vcl::TWinControl::Dispatch(m);
        }
    } watcher(&told);
    midisvc::WatchDevices();
    midisvc::WatchDevices();
    EXPECT_EQ(b->watched, 1);
    Listed();
    midisvc::AddDeviceWatcher(watcher.Handle());
    miditest::Drain();
    told = 0;
    Listed();
    miditest::Drain();
    EXPECT_EQ(told, 0) << "nothing changed";
    Erase("Dev 03");
    Listed();
    miditest::Drain();
    EXPECT_EQ(told, 1);
    midisvc::RemoveDeviceWatcher(watcher.Handle());
    Erase("Dev 04");
    Listed();
    miditest::Drain();
    EXPECT_EQ(told, 1);
}

// Identities of two services never meet, and each part is handed its own.
TEST(CombinedBackend, CarriesIdentitiesApartByPart) {
    auto a = std::make_shared<ListBackend>();
    auto c = std::make_shared<ListBackend>();
    a->outs = {Dev("Same", "k", "id")};
    c->outs = {Dev("Same too", "k", "id"), Dev("No identity", "n", "")};
    auto all = midisvc::MakeCombinedBackend({a, c});
    std::map<std::string, DeviceEntry> by;
    for (const DeviceEntry& e : all->Outputs()) by[e.name] = e;
    ASSERT_EQ(by.size(), 3u);
    EXPECT_NE(by["Same"].identity, by["Same too"].identity);
    EXPECT_TRUE(by["No identity"].identity.empty());
    std::unique_ptr<midisvc::IOutputConnection> conn;
    ASSERT_EQ(all->OpenOutput(by["Same too"], conn), MMSYSERR_NOERROR);
    EXPECT_EQ(c->opened, Names{"k"});
}

}  // namespace
