// Devices that come and go while the program runs: the lists follow the
// services, the open devices are followed by identity, let go when they go
// and taken back when they return. The loop's clock is ours, so a burst of
// news settles when the test says so.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/app/fixture.h"
#include "tests/midi/MidiTestUtil.h"
#include "vcl/Timers.h"

namespace apptest {
namespace {

std::int64_t gNow = 0;
std::int64_t FakeNow() { return gNow; }

std::vector<std::string> ItemsOf(const TComboBox* c) { return {c->Items.begin(), c->Items.end()}; }
using Names = std::vector<std::string>;

class DeviceChanges : public App {
protected:
    void SetUp() override {
        gNow = 1'000'000;
        SetTimerClock(&FakeNow);
    }
    void TearDown() override {
        App::TearDown();
        SetTimerClock(nullptr);
    }
    // Long enough for any burst of news to have been listed.
    static void Settle() {
        Step();
        gNow += 600;
        Step();
    }
    // Picks row i of the output list as a user does: the list opens below
    // its box, one 13-pixel row per entry inside a 1-pixel frame.
    static void PickOutput(int i) {
        TComboBox* list = Form1->ComboBox1;
        ClickCentre(list);
        ASSERT_TRUE(list->DroppedDown());
        Click(list, 20, list->Height() + 1 + 13 * i + 6);
        ASSERT_FALSE(list->DroppedDown());
    }
    static void PlayKey(int key) {
        const TPoint p = KeyPoint(Form1->Keyboard1, key);
        Click(Form1->Keyboard1, p.X, p.Y);
    }
};

TEST_F(DeviceChanges, ADeviceThatAppearsIsListedOnceItsBurstSettles) {
    Start();
    Settle();
    const int listings = Registry->Listings();
    // A device with several ports, announced one after another.
    for (const char* name : {"USB Keys 1", "USB Keys 2", "USB Keys 3"}) {
        Registry->AddOutput(name);
        Step();
        gNow += 30;
    }
    EXPECT_EQ(ItemsOf(Form1->ComboBox1), (Names{"Synth A", "Synth B"})) << "listed before the burst settled";
    gNow += 150;
    Step();
    EXPECT_EQ(ItemsOf(Form1->ComboBox1), (Names{"Synth A", "Synth B", "USB Keys 1", "USB Keys 2", "USB Keys 3"}));
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);
    // One listing for the burst (outputs and inputs), and the ports' reading.
    EXPECT_LE(Registry->Listings() - listings, 4);
    EXPECT_EQ(Out(0).OpenCount(), 1);
    EXPECT_TRUE(Out(0).Messages().empty());

    // News that never stops does not hold a new device back for long.
    Registry->AddOutput("Late Synth");
    for (int ms = 0; ms < 500; ms += 50) {
        Out(1).Rename("Synth B");
        Step();
        gNow += 50;
    }
    Step();
    EXPECT_EQ(ItemsOf(Form1->ComboBox1).back(), "Late Synth");
}

TEST_F(DeviceChanges, TheOpenOutputKeepsItsSelectionWhereverItsEntryMoves) {
    Devices d;
    d.outputs = {"Synth A", "Synth B", "Synth C"};
    Start(d);
    PickOutput(2);
    midisvc::VirtualOutput& c = Out(2);
    ASSERT_TRUE(c.IsOpen());
    const int opens = c.OpenCount();
    Registry->Remove(Out(0));
    Registry->AddOutput("Synth D");
    Settle();
    EXPECT_EQ(ItemsOf(Form1->ComboBox1), (Names{"Synth B", "Synth C", "Synth D"}));
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 1);
    EXPECT_EQ(Form1->ComboBox1->Text(), "Synth C");
    EXPECT_EQ(Form1->MidiOut1->Port(), 1);
    // Not closed, not reopened, sent nothing.
    EXPECT_TRUE(c.IsOpen());
    EXPECT_EQ(c.OpenCount(), opens);
    EXPECT_TRUE(c.Messages().empty());
    EXPECT_EQ(In().OpenCount(), 1);
    PlayKey(0);
    EXPECT_EQ(c.Messages(), (Messages{{0x90, 24, 112}, {0x80, 24, 112}}));
}

TEST_F(DeviceChanges, TheOpenOutputGoesAwayQuietlyAndIsTakenBackByItsIdentity) {
    Devices d;
    d.outputIds = {"synth-a", "synth-b"};
    Start(d);
    const TPoint key = KeyPoint(Form1->Keyboard1, 0);
    Down(Form1->Keyboard1, key.X, key.Y);
    ASSERT_EQ(Take(0), (Messages{{0x90, 24, 112}}));
    Registry->Remove(Out(0));
    Settle();
    EXPECT_EQ(ItemsOf(Form1->ComboBox1), (Names{"Synth A (absent)", "Synth B"}));
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(Form1->ComboBox1->Text(), "Synth A (absent)");
    EXPECT_FALSE(midisvc::DevicePresent(Form1->MidiOut1->DeviceHandle));
    ::testing::internal::CaptureStderr();
    Up(Form1->Keyboard1, key.X, key.Y);
    ClickCentre(Form1->Classic1);  // Reset
    PlayKey(3);
    EXPECT_EQ(midiOutShortMsg(Form1->MidiOut1->DeviceHandle, 0x403C90), MMSYSERR_NODRIVER);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(Out(0).Messages().empty()) << "nothing reaches the other device";

    // Replugged: a new key, the same identity.
    midisvc::VirtualOutput& back = Registry->AddOutput("Synth A", "synth-a");
    Settle();
    EXPECT_EQ(ItemsOf(Form1->ComboBox1), (Names{"Synth B", "Synth A"}));
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 1);
    EXPECT_EQ(Form1->MidiOut1->Port(), 1);
    EXPECT_TRUE(back.IsOpen());
    EXPECT_TRUE(midisvc::DevicePresent(Form1->MidiOut1->DeviceHandle));
    EXPECT_TRUE(back.Messages().empty()) << "the notes that went with the old device are forgotten";
    PlayKey(0);
    ClickCentre(Form1->Classic1);
    const Messages got = back.Messages();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], (Bytes{0x90, 24, 112}));
    EXPECT_EQ(got[1], (Bytes{0x80, 24, 112}));
    EXPECT_EQ(got.size(), 2u + 32u) << "Reset: damper off and all notes off on 16 channels";
    EXPECT_TRUE(Out(0).Messages().empty());
}

// A JACK client registers its port before it runs, and the port cannot be
// connected until then: a device back whose opening fails is tried again,
// though no more news of it may come.
TEST_F(DeviceChanges, ADeviceBackThatCannotBeOpenedYetIsTriedAgain) {
    Devices d;
    d.outputIds = {"synth-a", "synth-b"};
    Start(d);
    Registry->Remove(Out(0));
    Settle();
    midisvc::VirtualOutput& back = Registry->AddOutput("Synth A", "synth-a");
    back.FailOpen(MMSYSERR_ALLOCATED);
    Settle();
    EXPECT_FALSE(midisvc::DevicePresent(Form1->MidiOut1->DeviceHandle));
    back.FailOpen(MMSYSERR_NOERROR);
    for (int i = 0; i < 20 && !back.IsOpen(); ++i) {
        gNow += 100;
        Step();
    }
    EXPECT_TRUE(back.IsOpen());
    EXPECT_TRUE(midisvc::DevicePresent(Form1->MidiOut1->DeviceHandle));
    EXPECT_EQ(Form1->ComboBox1->Text(), "Synth A");
}

TEST_F(DeviceChanges, AnInputThatGoesAwayLeavesNothingLitOrSounding) {
    Devices d;
    d.inputIds = {"keys"};
    Start(d);
    Receive({0x90, 60, 100});
    Receive({0x91, 64, 90});
    Receive({0x92, 67, 80});
    Receive({0x82, 67, 0});
    Receive({0xB0, 64, 127});
    ASSERT_EQ(LitKeys(Form1->Keyboard2), (std::set<int>{36, 40}));
    ASSERT_TRUE(Form1->GXLed1->GetStatus());
    ASSERT_EQ(Take().size(), 5u);

    Registry->Remove(In(0));
    Settle();
    EXPECT_TRUE(LitKeys(Form1->Keyboard2).empty());
    EXPECT_FALSE(Form1->GXLed1->GetStatus());
    EXPECT_EQ(Take(), (Messages{{0x80, 60, 64}, {0xB0, 64, 0}, {0x81, 64, 64}}));
    EXPECT_EQ(ItemsOf(Form1->ComboBox2), Names{"Keys In (absent)"});
    EXPECT_EQ(Form1->ComboBox2->ItemIndex(), 0);
    EXPECT_EQ(Form1->Label1->Caption(), "80") << "the read-outs keep what they showed";

    midisvc::VirtualInput& back = Registry->AddInput("Keys In", "keys");
    Settle();
    EXPECT_TRUE(back.IsOpen());
    EXPECT_EQ(ItemsOf(Form1->ComboBox2), Names{"Keys In"});
    EXPECT_TRUE(Take().empty()) << "taking the device back sends nothing";
    Receive({0x90, 62, 5});
    EXPECT_EQ(LitKeys(Form1->Keyboard2), std::set<int>{38});
    EXPECT_EQ(Take(), (Messages{{0x90, 62, 5}}));
}

// An output that went away took Thru's notes with it: when it is back, the
// input's going sends it no note offs for notes it never had.
TEST_F(DeviceChanges, AnOutputThatCameBackIsNotSentTheEndsOfNotesItLost) {
    Devices d;
    d.outputIds = {"synth-a", "synth-b"};
    d.inputIds = {"keys"};
    Start(d);
    Receive({0x90, 60, 100});
    Receive({0xB0, 64, 127});
    ASSERT_EQ(Take(0).size(), 2u);
    Registry->Remove(Out(0));
    Settle();
    midisvc::VirtualOutput& back = Registry->AddOutput("Synth A", "synth-a");
    Settle();
    ASSERT_TRUE(back.IsOpen());
    Registry->Remove(In(0));
    Settle();
    EXPECT_TRUE(back.Messages().empty());
    EXPECT_FALSE(Form1->GXLed1->GetStatus());
}

TEST_F(DeviceChanges, ChangingTheInputEndsWhatThruLeftSounding) {
    Devices d;
    d.inputs = {"Keys In", "Pads In"};
    Start(d);
    Receive({0x90, 60, 100});
    Receive({0xB3, 64, 100});
    Receive({0x80, 60, 0});
    Receive({0x95, 70, 1});
    Take();
    TComboBox* list = Form1->ComboBox2;
    list->SetFocus();
    Form1->InputKeyDown(VK_DOWN, 0);
    Step();
    ASSERT_EQ(Form1->MidiIn1->Port(), 1);
    EXPECT_EQ(Take(), (Messages{{0xB3, 64, 0}, {0x85, 70, 64}}));
}

TEST_F(DeviceChanges, PickingAnotherEntryEndsTheWaitForADeviceThatWentAway) {
    Devices d;
    d.outputIds = {"synth-a", "synth-b"};
    Start(d);
    Registry->Remove(Out(0));
    Settle();
    ASSERT_EQ(ItemsOf(Form1->ComboBox1), (Names{"Synth A (absent)", "Synth B"}));
    // The absent entry again: it goes on waiting, and nothing else happens.
    PickOutput(0);
    Settle();
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(ItemsOf(Form1->ComboBox1), (Names{"Synth A (absent)", "Synth B"}));
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);
    EXPECT_FALSE(Out(0).IsOpen());

    PickOutput(1);
    EXPECT_TRUE(Out(0).IsOpen());
    Settle();
    EXPECT_EQ(ItemsOf(Form1->ComboBox1), Names{"Synth B"});
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(Form1->MidiOut1->Port(), 0);
    midisvc::VirtualOutput& back = Registry->AddOutput("Synth A", "synth-a");
    Settle();
    EXPECT_EQ(ItemsOf(Form1->ComboBox1), (Names{"Synth B", "Synth A"}));
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);
    EXPECT_FALSE(back.IsOpen());
    EXPECT_TRUE(Out(0).IsOpen());
}

TEST_F(DeviceChanges, AnOpenListFollowsItsEntriesAndNothingGoneCanBePicked) {
    Devices d;
    d.outputs = {"Synth A", "Synth B", "Synth C"};
    Start(d);
    TComboBox* list = Form1->ComboBox1;
    const int row = list->Height() + 1 + 6;

    // Highlighted: C. B goes; C moves up a row and stays highlighted.
    ClickCentre(list);
    ASSERT_TRUE(list->DroppedDown());
    MoveTo(list, 20, row + 2 * 13);
    Registry->Remove(Out(1));
    Settle();
    ASSERT_TRUE(list->DroppedDown());
    EXPECT_EQ(ItemsOf(list), (Names{"Synth A", "Synth C"}));
    // The list shows its new entries: nothing is drawn where a third row was.
    const TPoint o = list->FormOffset();
    EXPECT_NE(Form1->GetPixel(o.X + 20, o.Y + row + 2 * 13), ColorToRGB(clHighlight));
    Form1->InputKeyDown(VK_RETURN, 0);
    Step();
    EXPECT_FALSE(list->DroppedDown());
    EXPECT_EQ(list->Text(), "Synth C");
    EXPECT_EQ(Form1->MidiOut1->Port(), 1);
    EXPECT_TRUE(Out(1).IsOpen());

    // Highlighted: A. A goes: nothing is highlighted, and Enter picks nothing.
    ClickCentre(list);
    MoveTo(list, 20, row);
    Registry->Remove(Out(0));
    Settle();
    ASSERT_TRUE(list->DroppedDown());
    Form1->InputKeyDown(VK_RETURN, 0);
    Step();
    EXPECT_FALSE(list->DroppedDown());
    EXPECT_EQ(ItemsOf(list), Names{"Synth C"});
    EXPECT_EQ(list->ItemIndex(), 0);
    EXPECT_TRUE(Out(0).IsOpen());
    EXPECT_EQ(Out(0).OpenCount(), 1);

    // Pressed on an entry that moves before the release: the release picks
    // the entry that was pressed, not the one that came under the mouse.
    for (const char* name : {"Synth E", "Synth F", "Synth G"}) Registry->AddOutput(name);
    Settle();
    ASSERT_EQ(ItemsOf(list), (Names{"Synth C", "Synth E", "Synth F", "Synth G"}));
    ClickCentre(list);
    Down(list, 20, row + 2 * 13);  // F
    Registry->Remove(Out(1));      // E
    Settle();
    EXPECT_EQ(ItemsOf(list), (Names{"Synth C", "Synth F", "Synth G"}));
    Up(list, 20, row + 2 * 13);
    EXPECT_EQ(list->Text(), "Synth F");
    EXPECT_EQ(Form1->MidiOut1->Port(), 1);
}

std::size_t RssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

// A client that registers and unregisters ports in a tight loop: the window
// keeps answering, the lists are right once it is over, and each listing
// covers a great many announcements.
TEST_F(DeviceChanges, AStormOfPortsComingAndGoingMakesAFewListings) {
    SetTimerClock(nullptr);  // the storm's own pace
    Start();
    const Names outs = ItemsOf(Form1->ComboBox1), ins = ItemsOf(Form1->ComboBox2);
    std::size_t rss[2] = {};
    for (int round = 0; round < 2; ++round) {
        const int listings = Registry->Listings();
        std::atomic<bool> done{false};
        std::thread client([&] {
            for (int i = 0; i < 1000; ++i) {
                Registry->Remove(Registry->AddOutput("Storm " + std::to_string(i)));
                Registry->Remove(Registry->AddInput("Storm " + std::to_string(i)));
            }
            done = true;
        });
        EXPECT_TRUE(miditest::RunUntil([&] { return done.load(); }, 60000));
        client.join();
        miditest::RunUntil([] { return false; }, 700);
        EXPECT_EQ(ItemsOf(Form1->ComboBox1), outs);
        EXPECT_EQ(ItemsOf(Form1->ComboBox2), ins);
        EXPECT_LT(Registry->Listings() - listings, 100) << "4000 announcements";
        rss[round] = RssKb();
    }
    RecordProperty("SecondStormGrowthKb", static_cast<int>(rss[1] - std::min(rss[0], rss[1])));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(rss[1], rss[0] + 2048) << "memory grows with every storm";
#endif
    EXPECT_EQ(Out(0).OpenCount(), 1);
    EXPECT_EQ(In(0).OpenCount(), 1);
}

}  // namespace
}  // namespace apptest
