// The main window under hostile input: every status byte, a flood of a
// million messages, system-exclusive dumps far larger than the receive
// buffers with real-time bytes inside, and notes left sounding when the
// output moves or the window closes while a key is held.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/app/fixture.h"
#include "tests/midi/MidiTestUtil.h"

namespace apptest {
namespace {

constexpr int kKeys = 84;  // of the input keyboard; a note outside them lights nothing

// What the input panel shows, kept by the rules of the input handler.
struct Shown {
    std::string velOn = "127", velOff = "127", bend = "0", mod = "0";
    bool pedal = false;
    std::set<int> lit;

    void Apply(std::uint8_t s, std::uint8_t a, std::uint8_t b) {
        const int key = a - 24;
        const bool onKeyboard = key >= 0 && key < kKeys;
        if (s >= 0x90 && s <= 0x9F) {
            // Velocity 0 ends the note.
            if (onKeyboard && b != 0) lit.insert(key);
            if (onKeyboard && b == 0) lit.erase(key);
            velOn = std::to_string(b);
        } else if (s >= 0x80 && s <= 0x8F) {
            if (onKeyboard) lit.erase(key);
            velOff = std::to_string(b);
        } else if (s >= 0xB0 && s <= 0xBF) {
            if (a == 64) pedal = b != 0;
            if (a == 1) mod = std::to_string(b);
        } else if (s >= 0xE0 && s <= 0xEF) {
            bend = std::to_string(b - 64);
        }
    }
};

// Data bytes a status takes on the wire; -1: not a status that starts a
// short message (a data byte, or the two exclusive bytes).
int DataBytes(std::uint8_t s) {
    if (s < 0x80 || s == 0xF0 || s == 0xF7) return -1;
    if (s < 0xF0) return (s & 0xE0) == 0xC0 ? 1 : 2;
    return s == 0xF2 ? 2 : (s == 0xF1 || s == 0xF3) ? 1 : 0;
}

// The bytes a short message is sent as: its status and the data bytes it
// takes. A word without a status byte is not sent at all: on a wire its
// bytes would be read as data of whatever status came before.
Bytes Wire(std::uint8_t s, std::uint8_t a, std::uint8_t b) {
    const int n = DataBytes(s);
    if (n < 0) return {};
    const Bytes all{s, a, b};
    return Bytes(all.begin(), all.begin() + 1 + n);
}

std::size_t ProcStatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
    return 0;
}

class WindowFaults : public App {
protected:
    void ExpectShown(const Shown& want) {
        EXPECT_EQ(Form1->Label1->Caption(), want.velOn);
        EXPECT_EQ(Form1->Label2->Caption(), want.velOff);
        EXPECT_EQ(Form1->Label3->Caption(), want.bend);
        EXPECT_EQ(Form1->Label4->Caption(), want.mod);
        EXPECT_EQ(Form1->GXLed1->GetStatus(), want.pedal);
        TKeyboard* k = Form1->Keyboard2;
        ASSERT_EQ(k->KeyCount(), kKeys);
        if (keyPoints.empty()) keyPoints = KeyPoints(k);
        std::set<int> lit;
        for (int key = 0; key < kKeys; ++key)
            if (LitAt(k, key, keyPoints[static_cast<std::size_t>(key)])) lit.insert(key);
        EXPECT_EQ(lit, want.lit);
    }
    // Fails for every pixel that changed since `before` outside the
    // controls that had a reason to change.
    void ExpectChangedOnlyWithin(const std::vector<std::uint32_t>& before, const std::vector<TControl*>& allowed) {
        const TBitmap& s = Form1->Surface();
        const std::uint32_t* now = s.Pixels();
        for (int y = 0; y < s.Height(); ++y)
            for (int x = 0; x < s.Width(); ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * s.Width() + x;
                if (now[i] == before[i]) continue;
                bool ok = false;
                for (TControl* c : allowed) ok = ok || FormRect(c).Contains(x, y);
                ASSERT_TRUE(ok) << "pixel " << x << "," << y << " changed";
            }
    }
    std::vector<std::uint32_t> Snapshot() {
        const TBitmap& s = Form1->Surface();
        return {s.Pixels(), s.Pixels() + s.Width() * s.Height()};
    }
    // The controls whose look may differ between two states.
    std::vector<TControl*> Differing(const Shown& a, const Shown& b) {
        std::vector<TControl*> c;
        if (a.velOn != b.velOn) c.push_back(Form1->Label1);
        if (a.velOff != b.velOff) c.push_back(Form1->Label2);
        if (a.bend != b.bend) c.push_back(Form1->Label3);
        if (a.mod != b.mod) c.push_back(Form1->Label4);
        if (a.pedal != b.pedal) c.push_back(Form1->GXLed1);
        if (a.lit != b.lit) c.push_back(Form1->Keyboard2);
        return c;
    }
    std::vector<TPoint> keyPoints;  // of the input keyboard, found once
};

// Every status byte, each with data bytes 0, 60 and 127, by two roads: as
// bytes from the device (where the services parse the stream: a data byte
// alone is no message, a one-data-byte channel message repeats under running
// status, a real-time or system common byte takes only what it needs), and
// as notices straight to the input port's window (the handler then sees any
// word at all). The screen changes only where the handler's rules say, and
// Thru forwards every message the handler saw, byte for byte.
TEST_F(WindowFaults, EveryStatusByteChangesOnlyWhatItShouldAndGoesThru) {
    Start();
    for (bool thru : {true, false}) {
        Form1->CheckBox1->SetChecked(thru);
        Step();
        Shown shown;
        ExpectShown(shown);
        for (bool fromDevice : {true, false}) {
            for (int s = 0; s < 256; ++s)
                for (std::uint8_t a : {0, 60, 127})
                    for (std::uint8_t b : {0, 60, 127}) {
                        SCOPED_TRACE(::testing::Message() << (fromDevice ? "device " : "notice ") << std::hex << s
                                                          << " " << int(a) << " " << int(b) << " thru " << thru);
                        const auto st = static_cast<std::uint8_t>(s);
                        // The handler's input, by the rules of the road taken.
                        std::vector<Bytes> seen;
                        if (!fromDevice) {
                            seen.push_back({st, a, b});
                        } else if (const int n = DataBytes(st); n == 2) {
                            seen.push_back({st, a, b});
                        } else if (n == 1) {
                            seen.push_back({st, a, 0});
                            if (st < 0xF0) seen.push_back({st, b, 0});  // running status
                        } else if (n == 0) {
                            seen.push_back({st, 0, 0});
                        }
                        const auto before = Snapshot();
                        const Shown was = shown;
                        Messages want;
                        for (const Bytes& m : seen) {
                            shown.Apply(m[0], m[1], m[2]);
                            if (thru && !Wire(m[0], m[1], m[2]).empty()) want.push_back(Wire(m[0], m[1], m[2]));
                        }
                        if (fromDevice) {
                            Receive({st, a, b});
                        } else {
                            PostMessage(Form1->MidiIn1->Handle(), MM_MIM_DATA, 0, st | a << 8 | b << 16);
                            Step();
                        }
                        ASSERT_EQ(Take(), want);
                        ExpectChangedOnlyWithin(before, Differing(was, shown));
                        ExpectShown(shown);
                        // A tune request ends any running status or
                        // exclusive message the case left open.
                        Receive({0xF6});
                        Take();
                    }
        }
        Start();  // the screen afresh for the next pass
    }
    EXPECT_TRUE(Boxes.empty());
}

// A million messages from the device's own thread, as fast as the queue
// takes them: each is shown and forwarded, all in the order sent, and the
// memory the program holds stays bounded while they stream through.
TEST_F(WindowFaults, AMillionMessagesAreShownAndForwardedInOrderInBoundedMemory) {
    Start();
    constexpr int kCount = 1000000;
    const std::uint8_t kinds[] = {0x90, 0x80, 0xB0, 0xE0, 0xA1, 0x9F, 0x8F};
    auto message = [&](int i) -> std::array<std::uint8_t, 3> {
        return {kinds[(i >> 14) % std::size(kinds)], static_cast<std::uint8_t>(i & 0x7F),
                static_cast<std::uint8_t>((i >> 7) & 0x7F)};
    };
    Shown want;
    for (int i = 0; i < kCount; ++i) {
        const auto m = message(i);
        want.Apply(m[0], m[1], m[2]);
    }

    // Checked as they leave, not recorded, and nothing allocated per
    // message on either side: the memory measured is the program's.
    int forwarded = 0;
    bool inOrder = true;
    Out().SetTap([&](const std::uint8_t* b, std::size_t n) {
        const auto m = message(forwarded++);
        inOrder = inOrder && n == m.size() && std::equal(m.begin(), m.end(), b);
    });
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
    const std::size_t rssBefore = ProcStatusKb("VmRSS:");
    std::thread device([&] {
        for (int i = 0; i < kCount; ++i) {
            const auto m = message(i);
            In().Inject(m.data(), m.size());
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (forwarded < kCount && std::chrono::steady_clock::now() < deadline) Application->HandleMessage(5);
    device.join();
    Step();
    const std::size_t peakGrowthKb = ProcStatusKb("VmHWM:") - rssBefore;
    Out().SetTap(nullptr);
    EXPECT_EQ(forwarded, kCount);
    EXPECT_TRUE(inOrder);
    ExpectShown(want);
    RecordProperty("PeakGrowthKb", static_cast<int>(peakGrowthKb));
    std::printf("peak memory growth over the flood: %zu KiB\n", peakGrowthKb);
    EXPECT_LT(peakGrowthKb, 8u * 1024) << "the flood was held in memory";
}

// The window hands no buffer to OnSysEx: dumps of every size leave the
// screen and the output alone, while the real-time bytes woven into them
// are forwarded in order, and the note after each dump shows and goes thru.
TEST_F(WindowFaults, SysExDumpsAreNeitherShownNorForwardedButWhatIsInsideThemIs) {
    Start();
    for (std::size_t size : {3u, 512u, 513u, 2048u, 65536u}) {
        SCOPED_TRACE(size);
        Bytes wire{0xF0};
        Messages want;
        for (std::size_t i = 1; i + 1 < size; ++i) {
            wire.push_back(static_cast<std::uint8_t>(i & 0x7F));
            if (i % 300 == 1) {
                wire.push_back(i % 600 == 1 ? 0xF8 : 0xFA);
                want.push_back({wire.back()});
            }
        }
        wire.push_back(0xF7);
        const std::uint8_t velocity = static_cast<std::uint8_t>(size % 128);
        wire.insert(wire.end(), {0x90, 60, velocity});
        want.push_back({0x90, 60, velocity});
        const auto before = Snapshot();
        Shown was, now;
        now.velOn = was.velOn = Form1->Label1->Caption();
        now.Apply(0x90, 60, velocity);
        std::thread device([&] { In().Inject(wire); });
        EXPECT_TRUE(miditest::RunUntil([&] { return Out().Messages().size() == want.size(); }, 60000));
        device.join();
        Step();
        EXPECT_EQ(Take(), want);
        ExpectChangedOnlyWithin(before, Differing(was, now));
        EXPECT_EQ(Lit(Form1->Keyboard2, 36), velocity != 0);
        EXPECT_EQ(Form1->Label1->Caption(), std::to_string(velocity));
        Receive({0x80, 60, 0});
        Take();
    }
}

// Notes left sounding by a stream of messages: each note-on (velocity above
// 0) not followed by a note-off for the same channel and key.
std::set<std::pair<int, int>> Sounding(const Messages& sent) {
    std::set<std::pair<int, int>> on;
    for (const Bytes& m : sent) {
        if (m.size() != 3 || (m[0] & 0xE0) != 0x80) continue;
        const std::pair<int, int> note{m[0] & 0x0F, m[1]};
        if ((m[0] & 0xF0) == 0x90 && m[2] > 0) on.insert(note);
        else on.erase(note);
    }
    return on;
}

// Notes the output keyboard started end on the device that got them, even
// when the device is changed from the computer keyboard while a key is
// still held, or the window is closed under the held key.
TEST_F(WindowFaults, AHeldKeyLeavesNoNoteSoundingWhenTheOutputMovesOrTheWindowCloses) {
    Start();
    const TPoint p = KeyPoint(Form1->Keyboard1, 36);
    Down(Form1->Keyboard1, p.X, p.Y);
    Form1->ComboBox1->SetFocus();
    Form1->InputKeyDown(VK_DOWN, 0);
    Step();
    ASSERT_EQ(Form1->MidiOut1->Port(), 1);
    Messages a = Take(0);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.front(), (Bytes{0x90, 60, 112}));
    EXPECT_TRUE(Sounding(a).empty()) << ::testing::PrintToString(a);
    Up(Form1->Keyboard1, p.X, p.Y);
    EXPECT_TRUE(Sounding(Take(1)).empty());

    Down(Form1->Keyboard1, p.X, p.Y);
    Form1->InputCloseRequest();
    Application->DestroyForms();
    Form1 = nullptr;
    Form2 = nullptr;
    const Messages b = Take(1);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.front(), (Bytes{0x90, 60, 112}));
    EXPECT_TRUE(Sounding(b).empty()) << ::testing::PrintToString(b);
}

}  // namespace
}  // namespace apptest
