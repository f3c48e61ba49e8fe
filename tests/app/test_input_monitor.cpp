// The input panel and Thru: messages injected through a virtual input
// device and handled by the real loop, checked against what the panel shows
// and what reaches the output device.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/fixture.h"

namespace apptest {
namespace {

// What the lower panel shows.
struct Panel {
    std::string velOn = "127", velOff = "127", bend = "0", mod = "0";
    bool pedal = false;
    std::set<int> lit;
};

class InputMonitor : public App {
protected:
    static Panel Read(TForm1* f) {
        return {f->Label1->Caption(), f->Label2->Caption(), f->Label3->Caption(), f->Label4->Caption(),
                f->GXLed1->GetStatus(), LitKeys(f->Keyboard2)};
    }
};

void ExpectShows(const Panel& got, const Panel& want) {
    EXPECT_EQ(got.velOn, want.velOn);
    EXPECT_EQ(got.velOff, want.velOff);
    EXPECT_EQ(got.bend, want.bend);
    EXPECT_EQ(got.mod, want.mod);
    EXPECT_EQ(got.pedal, want.pedal);
    EXPECT_EQ(got.lit, want.lit);
}

TEST_F(InputMonitor, EachMessageShowsWhatItCarriesAndGoesThru) {
    // Applied in order; each row gives the whole panel afterwards, and
    // whether nothing at all may change on the window.
    struct Row {
        Bytes in;
        Panel after;
        bool windowUnchanged = false;
    };
    const std::vector<Row> rows = {
        {{0x90, 60, 100}, {"100", "127", "0", "0", false, {36}}},
        {{0x85, 60, 64}, {"100", "64", "0", "0", false, {}}},
        // Velocity 0 is a note off that "Velo On" shows; "Velo Off" keeps
        // the last release.
        {{0x94, 60, 70}, {"70", "64", "0", "0", false, {36}}},
        {{0x9F, 60, 0}, {"0", "64", "0", "0", false, {}}},
        {{0x93, 60, 0}, {"0", "64", "0", "0", false, {}}, true},
        {{0x8F, 60, 127}, {"0", "127", "0", "0", false, {}}},
        {{0x90, 24, 1}, {"1", "127", "0", "0", false, {0}}},
        {{0x90, 107, 2}, {"2", "127", "0", "0", false, {0, 83}}},
        {{0x80, 24, 3}, {"2", "3", "0", "0", false, {83}}},
        {{0x80, 107, 4}, {"2", "4", "0", "0", false, {}}},
        // Off the keyboard at either end: only the read-out changes.
        {{0x90, 20, 90}, {"90", "4", "0", "0", false, {}}},
        {{0x90, 127, 91}, {"91", "4", "0", "0", false, {}}},
        {{0x80, 0, 5}, {"91", "5", "0", "0", false, {}}},
        {{0xB0, 64, 1}, {"91", "5", "0", "0", true, {}}},
        {{0xB0, 64, 127}, {"91", "5", "0", "0", true, {}}, true},
        {{0xBF, 64, 0}, {"91", "5", "0", "0", false, {}}},
        {{0xB2, 1, 45}, {"91", "5", "0", "45", false, {}}},
        {{0xB0, 7, 100}, {"91", "5", "0", "45", false, {}}, true},
        {{0xE0, 0, 64}, {"91", "5", "0", "45", false, {}}, true},
        {{0xE0, 127, 127}, {"91", "5", "63", "45", false, {}}},
        {{0xEF, 0, 0}, {"91", "5", "-64", "45", false, {}}},
        {{0xC0, 5}, {"91", "5", "-64", "45", false, {}}, true},
        {{0xD0, 40}, {"91", "5", "-64", "45", false, {}}, true},
        {{0xA0, 60, 50}, {"91", "5", "-64", "45", false, {}}, true},
        {{0xF8}, {"91", "5", "-64", "45", false, {}}, true},
        {{0xF2, 1, 2}, {"91", "5", "-64", "45", false, {}}, true},
        {{0xF1, 0x20}, {"91", "5", "-64", "45", false, {}}, true},
    };
    Start();
    ExpectShows(Read(Form1), Panel{});
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.in));
        const std::vector<TColor> before = Pixels(Form1);
        Receive(r.in);
        EXPECT_EQ(Take(), Messages{r.in});
        ExpectShows(Read(Form1), r.after);
        if (r.windowUnchanged) {
            EXPECT_TRUE(Pixels(Form1) == before);
        }
    }
}

TEST_F(InputMonitor, ThruUncheckedForwardsNothing) {
    Start();
    TCheckBox* thru = Form1->CheckBox1;
    const TRect box = thru->BoxRect();
    Click(thru, box.Left + 6, box.Top + 6);
    ASSERT_FALSE(thru->Checked());
    const std::vector<TColor> unchecked = Pixels(Form1);

    // At the velocities the read-outs show already, so that only the key
    // changes on the screen.
    Receive({0x90, 60, 127});
    EXPECT_TRUE(Lit(Form1->Keyboard2, 36));
    Receive({0x80, 60, 127});
    EXPECT_TRUE(Pixels(Form1) == unchecked) << "the note went on and off again";
    Receive({0xF8});
    EXPECT_TRUE(Pixels(Form1) == unchecked);
    EXPECT_TRUE(Take().empty());

    Click(thru, box.Left + 6, box.Top + 6);
    ASSERT_TRUE(thru->Checked());
    Receive({0xF8});
    EXPECT_EQ(Take(), (Messages{{0xF8}}));
}

// A loopback on both sides (the kernel's "Midi Through"): what comes in is
// shown but not sent back into it, where it would go round for ever. Into
// another output it goes as always, and the output keyboard still plays
// into the loopback.
TEST_F(InputMonitor, ThruNeverSendsIntoTheLoopbackItCameFrom) {
    Devices d;
    d.outputs = {"Midi Through", "Synth"};
    d.inputs = {"Midi Through"};
    d.loopOutputs = {0};
    d.loopInputs = {0};
    Start(d);
    Receive({0x90, 60, 100});
    EXPECT_TRUE(Lit(Form1->Keyboard2, 36));
    EXPECT_TRUE(Take(0).empty());

    const TPoint p = KeyPoint(Form1->Keyboard1, 0);
    Click(Form1->Keyboard1, p.X, p.Y);
    EXPECT_EQ(Take(0), (Messages{{0x90, 24, 112}, {0x80, 24, 112}}));

    Form1->ComboBox1->SetItemIndex(1);
    Form1->ComboBox1->OnChange(Form1->ComboBox1);
    Receive({0x90, 62, 90});
    EXPECT_EQ(Take(1), (Messages{{0x90, 62, 90}}));
}

// A flood from the device's own thread while the loop runs: everything is
// forwarded, in order, byte for byte, every data value included.
TEST_F(InputMonitor, AFloodIsForwardedWhole) {
    Start();
    const std::uint8_t kinds[][2] = {{0x90, 2}, {0x80, 2}, {0xA0, 2}, {0xB0, 2}, {0xC0, 1}, {0xD0, 1},
                                     {0xE0, 2}, {0xF8, 0}, {0xF2, 2}, {0xFE, 0}, {0xF3, 1}};
    std::vector<Bytes> sent;
    Bytes stream;
    for (int i = 0; i < 10000; ++i) {
        const auto& k = kinds[i % std::size(kinds)];
        Bytes m{static_cast<std::uint8_t>(k[0] < 0xF0 ? k[0] | (i / 11) % 16 : k[0])};
        if (k[1] > 0) m.push_back(static_cast<std::uint8_t>(i % 128));
        if (k[1] > 1) m.push_back(static_cast<std::uint8_t>((i * 37 + 5) % 128));
        stream.insert(stream.end(), m.begin(), m.end());
        sent.push_back(std::move(m));
    }
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread device([&] {
        for (const Bytes& m : sent)
            if (!In().Inject(m)) ++refused;
        done = true;
    });
    while (!done) Application->HandleMessage(5);
    device.join();
    Step();
    EXPECT_EQ(refused, 0);
    const Bytes got = Out().Bytes();
    ASSERT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
    EXPECT_EQ(Out().Messages().size(), sent.size());
}

}  // namespace
}  // namespace apptest

namespace apptest {

// Keys lit by arriving notes are drawn straight onto the window; an open list
// of input devices lies over the input keyboard and must not show them.
TEST_F(InputMonitor, NotesDoNotDrawOverAnOpenDeviceList) {
    Devices d;
    d.inputs.clear();
    for (int i = 0; i < 8; ++i) d.inputs.push_back("Keys " + std::to_string(i));
    Start(d);
    ClickCentre(Form1->ComboBox2);
    ASSERT_TRUE(Form1->ComboBox2->DroppedDown());
    TControl* list = Form1->Controls(Form1->ControlCount() - 1);
    ASSERT_FALSE(list->CoveredFormRect().Intersect(FormRect(Form1->Keyboard2)).IsEmpty())
        << "the list should open upward over the input keyboard";
    const std::vector<TColor> before = Pixels(Form1, list->CoveredFormRect());
    Bytes notes;
    for (int n = 24; n < 108; ++n) notes.insert(notes.end(), {0x90, static_cast<std::uint8_t>(n), 100});
    Receive(notes);
    EXPECT_TRUE(Lit(Form1->Keyboard2, 83));
    EXPECT_EQ(Pixels(Form1, list->CoveredFormRect()), before);
}

}  // namespace apptest
