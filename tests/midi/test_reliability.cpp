// The ports under hostile input and failing devices: system-exclusive
// messages far larger than the receive buffers, real-time bytes inside
// them, devices that vanish while open, and notes left sounding when the
// output moves or closes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "MidiTestUtil.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/services/Backend.h"
#include "support/VirtualBackend.h"

using Bytes = std::vector<std::uint8_t>;
using Msgs = std::vector<Bytes>;
using miditest::Drain;

namespace {

class PortFaults : public ::testing::Test {
protected:
    void TearDown() override {
        Drain();
        midisvc::UseSystemBackend();
    }
    // An input port that records both events, open on device 0.
    std::unique_ptr<TMidiIn> OpenIn() {
        auto p = std::make_unique<TMidiIn>(nullptr);
        p->OnShort = [this](vcl::TObject*, vcl::Byte s, vcl::Byte a, vcl::Byte b) {
            shorts.push_back(s | a << 8 | b << 16);
        };
        p->OnSysEx = [this](vcl::TObject*, char* data, int size) {
            chunks.push_back({data, size});
            sysex.insert(sysex.end(), data, data + size);
        };
        p->SetUsing(true);
        return p;
    }
    // F0, then a pattern that shows misplaced bytes, then F7: `size` bytes.
    static Bytes SysEx(std::size_t size) {
        Bytes b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 128) & 0x7F);
        b.front() = 0xF0;
        b.back() = 0xF7;
        return b;
    }

    struct Chunk {
        char* data;
        int size;
    };
    midisvc::VirtualRegistry& reg = midisvc::UseVirtualBackend();
    midisvc::VirtualOutput& outA = reg.AddOutput("Out A");
    midisvc::VirtualOutput& outB = reg.AddOutput("Out B");
    midisvc::VirtualInput& inA = reg.AddInput("In A");
    midisvc::VirtualInput& inB = reg.AddInput("In B");
    std::vector<std::uint32_t> shorts;
    std::vector<Chunk> chunks;
    Bytes sysex;  // everything OnSysEx gave, concatenated
};

}  // namespace

// Byte streams a misbehaving device may send. Each case starts afresh (a
// reopened port), so running status from one does not leak into the next.
TEST_F(PortFaults, MalformedStreamsGiveOnlyTheMessagesTheyHold) {
    struct Case {
        const char* what;
        Bytes wire;
        std::vector<std::uint32_t> shorts;
        Bytes sysex;
    };
    const Case cases[] = {
        {"data bytes with no status", {60, 100, 0x90, 60, 100}, {0x643C90}, {}},
        {"a stray end of exclusive ends running status", {0x90, 60, 100, 0xF7, 61, 100}, {0x643C90}, {}},
        {"a status cuts a message short", {0x90, 60, 0xB0, 1, 2}, {0x0201B0}, {}},
        {"undefined system common takes no data", {0x90, 1, 1, 0xF4, 2, 2, 0xF5, 3}, {0x010190, 0xF4, 0xF5}, {}},
        {"system common ends running status", {0x90, 1, 1, 0xF1, 5, 6, 7}, {0x010190, 0x05F1}, {}},
        {"undefined real-time bytes keep it", {0x90, 1, 1, 0xF9, 2, 2, 0xFD, 3, 3}, {0x010190, 0xF9, 0x020290, 0xFD, 0x030390}, {}},
        {"a status cuts an exclusive message short", {0xF0, 1, 2, 0x90, 60, 100}, {0x643C90}, {0xF0, 1, 2}},
        {"an exclusive start inside another", {0xF0, 1, 0xF0, 2, 0xF7}, {}, {0xF0, 1, 0xF0, 2, 0xF7}},
        {"a real-time byte inside a message", {0xE0, 0xFF, 0, 0xFE, 64}, {0xFF, 0xFE, 0x4000E0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shorts.clear();
        sysex.clear();
        auto in = OpenIn();
        for (std::uint8_t b : c.wire) ASSERT_TRUE(inA.Inject({b}));  // byte by byte: the worst split
        Drain();
        EXPECT_EQ(shorts, c.shorts);
        EXPECT_EQ(sysex, c.sysex);
    }
}

// Sent from another thread in pieces of uneven size, each message must come
// out whole: cut into the four 512-byte buffers in turn, every piece full but
// the last, and the clock bytes woven into it delivered in order as short
// messages of their own, before the note that follows the message.
TEST_F(PortFaults, SysExOfAnySizeArrivesWholeThroughTheFourBuffers) {
    const std::size_t pieces[] = {1, 7, 100, 511, 1000, 3};
    for (std::size_t size : {3u, 512u, 513u, 2048u, 65536u}) {
        for (int clockEvery : {0, 97}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, clock every " + std::to_string(clockEvery));
            shorts.clear();
            chunks.clear();
            sysex.clear();
            auto in = OpenIn();
            const Bytes msg = SysEx(size);
            Bytes wire;
            std::vector<std::uint32_t> clocks;
            for (std::size_t i = 0; i < msg.size(); ++i) {
                wire.push_back(msg[i]);
                if (clockEvery && i % clockEvery == 1) {
                    const std::uint8_t rt = i % 2 ? 0xF8 : 0xFE;
                    wire.push_back(rt);
                    clocks.push_back(rt);
                }
            }
            std::thread device([&] {
                std::size_t at = 0;
                for (int k = 0; at < wire.size(); ++k) {
                    const std::size_t n = std::min(pieces[k % std::size(pieces)], wire.size() - at);
                    inA.Inject(Bytes(wire.begin() + at, wire.begin() + at + n));
                    at += n;
                }
                inA.Inject({0x90, 60, 100});
            });
            clocks.push_back(0x643C90);
            EXPECT_TRUE(miditest::RunUntil([&] { return shorts.size() == clocks.size(); }, 60000));
            device.join();
            Drain();
            EXPECT_EQ(shorts, clocks);
            EXPECT_TRUE(sysex == msg) << "got " << sysex.size() << " bytes";
            ASSERT_EQ(chunks.size(), (size + 511) / 512);
            for (std::size_t k = 0; k < chunks.size(); ++k) {
                EXPECT_EQ(chunks[k].data, in->SysExBuffer + 512 * (k % 4)) << k;
                if (k + 1 < chunks.size()) {
                    EXPECT_EQ(chunks[k].size, 512) << k;
                }
            }
        }
    }
}

TEST_F(PortFaults, SysExOfAnySizeLeavesTheOutputPortAsOneMessage) {
    TMidiOut out(nullptr);
    out.SetUsing(true);
    for (std::size_t size : {3u, 512u, 513u, 2048u, 65536u}) {
        Bytes msg = SysEx(size);
        outA.Clear();
        out.SysEx(reinterpret_cast<char*>(msg.data()), static_cast<int>(size));
        EXPECT_TRUE(outA.Messages() == Msgs{msg}) << size;
    }
}

// What reached the program before its device went away is still handled:
// the notes, and the system-exclusive bytes already in a buffer, which come
// back when the port moves on. After that the vanished device is silent and
// the next one works.
TEST_F(PortFaults, InputDeviceVanishingWhileOpenLosesNothingThatArrived) {
    auto in = OpenIn();
    ASSERT_TRUE(inA.Inject({0x90, 60, 100, 0xF0, 1, 2, 3}));
    ASSERT_TRUE(inA.Inject({0x80, 60, 0}));  // cuts the message short: its buffer comes back
    ASSERT_TRUE(inA.Inject({0xF0, 4, 5}));   // still coming in when the device goes
    inA.Vanish();
    EXPECT_FALSE(inA.Inject({0x90, 61, 100}));
    Drain();
    EXPECT_EQ(shorts, (std::vector<std::uint32_t>{0x643C90, 0x3C80}));
    EXPECT_EQ(sysex, (Bytes{0xF0, 1, 2, 3}));

    in->SetPort(1);  // the list still names the vanished device first
    EXPECT_TRUE(inB.IsOpen());
    Drain();
    EXPECT_EQ(sysex, (Bytes{0xF0, 1, 2, 3, 0xF0, 4, 5}));
    ASSERT_TRUE(inB.Inject({0x90, 62, 1}));
    Drain();
    EXPECT_EQ(shorts.back(), 0x013E90u);

    // Back to the vanished one: the open fails, the port stays in use and
    // quiet, and closing it is clean.
    in->SetPort(0);
    EXPECT_EQ(in->OpenResult, MMSYSERR_NODRIVER);
    EXPECT_TRUE(in->Using());
    in->SetUsing(false);
    EXPECT_EQ(TMidiIn(nullptr).NumDevs(), 1);  // a new list no longer has it
}

// A device that goes away under the output port refuses what follows; none
// of the port's calls waits for it, and the next device works.
TEST_F(PortFaults, OutputDeviceVanishingWhileOpenRefusesQuietly) {
    TMidiOut out(nullptr);
    out.SetUsing(true);
    out.Put(0x90, 60, 100);
    outA.Vanish();
    char sx[] = "\xF0\x01\x02\xF7";
    ::testing::internal::CaptureStderr();
    out.Put(0x80, 60, 0);
    out.Playnote(true);
    out.Reset();
    out.SysEx(sx, 4);
    out.SetPort(1);
    out.Put(0x90, 61, 100);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(outA.Messages(), Msgs{(Bytes{0x90, 60, 100})});
    EXPECT_EQ(outB.Messages(), Msgs{(Bytes{0x90, 61, 100})});
}

// Moving the output to another device, or closing it, ends on the old
// device every note the port started there and did not end: nothing else
// would ever end them. Notes already ended get nothing more.
TEST_F(PortFaults, NotesStillSoundingAreEndedWhenTheOutputMovesOrCloses) {
    const std::function<void(TMidiOut&)> leave[] = {
        [](TMidiOut& o) { o.SetPort(1); },
        [](TMidiOut& o) { o.SetPort(0); },
        [](TMidiOut& o) { o.SetUsing(false); },
    };
    for (const auto& how : leave) {
        outA.Clear();
        auto out = std::make_unique<TMidiOut>(nullptr);
        out->SetUsing(true);
        out->Put(0x90, 60, 100);
        out->Put(0x93, 70, 1);
        out->Put(0x90, 61, 100);
        out->Put(0x80, 61, 5);
        out->Put(0x90, 62, 100);
        out->Put(0x90, 62, 0);  // a note on with velocity 0 ends it
        outA.Clear();
        how(*out);
        EXPECT_EQ(outA.Messages(), (Msgs{{0x80, 60, 64}, {0x83, 70, 64}}));
    }
    outA.Clear();
    {
        TMidiOut out(nullptr);  // destroyed while in use
        out.SetUsing(true);
        out.Put(0x9F, 0, 127);
    }
    EXPECT_EQ(outA.Messages(), (Msgs{{0x9F, 0, 127}, {0x8F, 0, 64}}));
}

// A back end reports a failure from its own thread, as often as it sees it:
// the terminal gets one clear line, from the UI thread, once.
TEST_F(PortFaults, AServiceFailureIsOneLineOnStandardErrorOnce) {
    auto in = OpenIn();  // the loop is listening for the services
    static const char* const kWhat = "the test service fell over";
    ::testing::internal::CaptureStderr();
    std::thread device([] {
        for (int i = 0; i < 3; ++i) midisvc::ReportServiceFailure(kWhat);
    });
    device.join();
    Drain();
    midisvc::ReportServiceFailure(kWhat);
    Drain();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("MIDI Kembra: ") + kWhat + "\n");
}
