// TMidiOut and TMidiIn over the virtual back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "MidiTestUtil.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/services/Backend.h"
#include "support/VirtualBackend.h"

using Bytes = std::vector<std::uint8_t>;
using miditest::Drain;

namespace {

// Gives each test two virtual outputs and two virtual inputs. Input events reach shorts and sysex
// only when Drain handles the posted notices, so a test injects, drains and then looks.
class Ports : public ::testing::Test {
protected:
    void SetUp() override {
        reg = &midisvc::UseVirtualBackend();
        outA = &reg->AddOutput("Out A");
        outB = &reg->AddOutput("Out B");
        inA = &reg->AddInput("In A");
        inB = &reg->AddInput("In B");
    }
    void TearDown() override {
        // Notices still waiting are handled while the virtual back end is in place, before the
        // system one takes over.
        Drain();
        midisvc::UseSystemBackend();
    }
    // An input port with OnShort and OnSysEx recorded.
    std::unique_ptr<TMidiIn> MakeIn() {
        auto p = std::make_unique<TMidiIn>(nullptr);
        p->OnShort = [this](vcl::TObject* sender, vcl::Byte s, vcl::Byte a, vcl::Byte b) {
            EXPECT_EQ(sender, port);
            // Packed as the notice carries it, status in the lowest byte: e3, 20, 40 become
            // 0x4020E3.
            shorts.push_back(s | a << 8 | b << 16);
        };
        p->OnSysEx = [this](vcl::TObject* sender, char* data, int size) {
            EXPECT_EQ(sender, port);
            // The bytes are copied because the port uses the same buffer again for later input.
            sysex.emplace_back(data, data + size);
        };
        port = p.get();
        return p;
    }
    // Needs n of at least 1, and 2 for a whole message, as the first and last bytes are
    // overwritten: n = 20 gives f0, 18 fill bytes and f7.
    static Bytes SysEx(std::size_t n, std::uint8_t fill = 0x11) {
        Bytes b(n, fill);
        b.front() = 0xF0;
        b.back() = 0xF7;
        return b;
    }

    midisvc::VirtualRegistry* reg = nullptr;
    midisvc::VirtualOutput *outA = nullptr, *outB = nullptr;
    midisvc::VirtualInput *inA = nullptr, *inB = nullptr;
    vcl::TObject* port = nullptr;
    std::vector<std::uint32_t> shorts;
    std::vector<Bytes> sysex;
};

using Msgs = std::vector<Bytes>;

// "O3": one character and a number (appended, not added: GCC 12 at -O3 gives
// a false -Wrestrict warning on string additions).
std::string Numbered(char c, int i) {
    std::string s(1, c);
    s += std::to_string(i);
    return s;
}

}  // namespace

TEST_F(Ports, DeviceListIsCappedAtTwelveAndTakenOnceInTheConstructor) {
    // No device, fewer than the cap, and more than the cap.
    for (int count : {0, 2, 14}) {
        SCOPED_TRACE(count);
        // Starts again with an empty registry, so the fixture's own device pointers must not be
        // used in this test.
        reg = &midisvc::UseVirtualBackend();
        for (int i = 0; i < count; ++i) {
            reg->AddOutput(Numbered('O', i));
            reg->AddInput(Numbered('I', i));
        }
        TMidiOut out(nullptr);
        TMidiIn in(nullptr);
        const int listed = std::min(count, 12);
        EXPECT_EQ(out.NumDevs(), listed);
        EXPECT_EQ(in.NumDevs(), listed);
        // Runs over the twelve places of Caps, so the places past the listed devices are checked
        // to have empty names.
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(std::string(out.Caps[i].szPname), i < listed ? Numbered('O', i) : "");
            EXPECT_EQ(std::string(in.Caps[i].szPname), i < listed ? Numbered('I', i) : "");
        }
        // Devices beyond the list cannot be chosen.
        out.SetPort(listed);
        in.SetPort(listed);
        EXPECT_EQ(out.Port(), 0);
        EXPECT_EQ(in.Port(), 0);
        // With two devices a third would fit under the cap, so an unchanged count shows that the
        // list is not read again.
        reg->AddOutput("late");
        EXPECT_EQ(out.NumDevs(), listed);
        // With no device at all the port still counts as in use.
        if (count == 0) {
            // Port 0 names no device here. The open fails and OpenResult says so, yet Using stays
            // true, so the sends below must cope with having no open device.
            out.SetUsing(true);
            in.SetUsing(true);
            EXPECT_TRUE(out.Using());
            EXPECT_TRUE(in.Using());
            EXPECT_EQ(out.OpenResult, MMSYSERR_BADDEVICEID);
            EXPECT_EQ(in.OpenResult, MMSYSERR_BADDEVICEID);
            out.Put(0x90, 1, 1);
            out.SysEx(const_cast<char*>("\xF0\x01\xF7"), 3);
        }
    }
}

TEST_F(Ports, OutputOpensClosesAndMovesAsUsingAndPortAreWritten) {
    TMidiOut out(nullptr);
    EXPECT_FALSE(out.Using());
    out.SetPort(1);  // closed: only stored
    EXPECT_EQ(out.Port(), 1);
    EXPECT_EQ(outB->OpenCount(), 0);
    out.SetUsing(true);
    EXPECT_TRUE(outB->IsOpen());
    out.SetUsing(true);  // same value: nothing
    EXPECT_EQ(outB->OpenCount(), 1);
    // The open count goes from 1 to 2, which tells a real reopening from a write that was ignored.
    out.SetPort(1);  // the current port again: closed and opened again
    EXPECT_EQ(outB->OpenCount(), 2);
    out.SetPort(0);
    EXPECT_FALSE(outB->IsOpen());
    EXPECT_TRUE(outA->IsOpen());
    out.SetPort(2);  // not listed: ignored
    EXPECT_EQ(out.Port(), 0);
    EXPECT_TRUE(outA->IsOpen());

    // A negative port is stored and reaches the services as a bad device
    // number; the port stays in use, and later writes work as usual.
    out.SetPort(-1);
    EXPECT_EQ(out.Port(), -1);
    EXPECT_FALSE(outA->IsOpen());
    EXPECT_EQ(out.OpenResult, MMSYSERR_BADDEVICEID);
    EXPECT_TRUE(out.Using());
    // In use but without an open device: both calls have to return without harm.
    out.Put(0x90, 60, 100);
    out.Reset();
    out.SetPort(0);
    // The move closes before it opens, even though the port at -1 had nothing open, hence the
    // invalid handle in CloseResult. That failure must not keep Out A from opening.
    EXPECT_EQ(out.CloseResult, MMSYSERR_INVALHANDLE);
    EXPECT_TRUE(outA->IsOpen());

    // Here the device exists but refuses to open. As with a bad number, the port stays in use and
    // only OpenResult tells.
    outB->FailOpen(MMSYSERR_ALLOCATED);
    out.SetPort(1);
    EXPECT_EQ(out.OpenResult, MMSYSERR_ALLOCATED);
    EXPECT_TRUE(out.Using());
    out.SetUsing(false);
    EXPECT_FALSE(out.Using());
    out.SetUsing(false);
    out.SetPort(0);
    out.SetUsing(true);
    EXPECT_EQ(out.OpenResult, MMSYSERR_NOERROR);
    {
        // Two ports are open at once, so the checks after this block show that the destructor
        // closes its own device and leaves the one held by out alone.
        TMidiOut other(nullptr);  // the destructor closes what is open
        other.SetPort(1);
        outB->FailOpen(MMSYSERR_NOERROR);
        other.SetUsing(true);
        EXPECT_TRUE(outB->IsOpen());
    }
    EXPECT_FALSE(outB->IsOpen());
    EXPECT_TRUE(outA->IsOpen());
}

TEST_F(Ports, OutputSendsOnlyWhileInUse) {
    TMidiOut out(nullptr);
    char sx[] = "\xF0\x7D\x01\x02\xF7";
    // Run once closed and once open, so the same seven calls are compared: nothing is sent the
    // first time, five messages the second.
    auto everything = [&] {
        out.Put(0x90, 60, 100);
        out.Put(0xC0, 5, 0);
        out.Playnote(true);
        out.Playnote(false);
        out.SysEx(sx, 5);
        out.SysEx(sx, 2);  // too short to be anything
        out.SysEx(sx, 0);
    };
    everything();
    EXPECT_TRUE(outA->Messages().empty());
    out.SetUsing(true);
    everything();
    // The program change goes out as two bytes, without its unused third. Playnote sends the same
    // note for true and false, and the exclusive calls with sizes 2 and 0 leave no trace.
    EXPECT_EQ(outA->Messages(), (Msgs{{0x90, 0x3C, 0x64}, {0xC0, 0x05}, {0x90, 0x34, 0x6E}, {0x90, 0x34, 0x6E},
                                     {0xF0, 0x7D, 0x01, 0x02, 0xF7}}));
    EXPECT_FALSE(out.PlayNote());
    EXPECT_FALSE(out.GetFake());

    outA->Clear();
    out.Reset();
    const auto reset = outA->Messages();
    // 32 messages over 16 channels makes two for each. The last one is controller 123 on the
    // highest channel, status bf.
    ASSERT_EQ(reset.size(), 32u + 2u);  // the two test notes, then every channel
    EXPECT_EQ(reset[0], (Bytes{0x80, 0x34, 0x40}));
    EXPECT_EQ(reset.back(), (Bytes{0xBF, 123, 0}));
    out.SetUsing(false);
    outA->Clear();
    out.Reset();
    EXPECT_TRUE(outA->Messages().empty());
}

TEST_F(Ports, SysExReturnsAtOnceWhenTheDeviceDoesNotTakeTheHeader) {
    TMidiOut out(nullptr);
    out.SetUsing(true);
    char sx[] = "\xF0\x01\x02\xF7";
    outA->Vanish();  // the send fails: MHDR_DONE never comes
    // If SysEx waited for the done flag after a failed send, this call would never return and the
    // test would hang.
    out.SysEx(sx, 4);
    outA->FailOpen(MMSYSERR_NOERROR);
    out.SetPort(1);
    out.SetPort(-3);  // no device: the prepare fails
    out.SysEx(sx, 4);
    out.SetPort(1);
    out.SysEx(sx, 4);
    // Only the last call reaches Out B. The array also holds a terminating zero, so the length 4
    // is given to leave it out.
    EXPECT_EQ(outB->Messages(), Msgs{Bytes(sx, sx + 4)});
}

TEST_F(Ports, InputIsAnInvisibleControlThatDispatchesTheTwoNotices) {
    auto in = MakeIn();
    EXPECT_FALSE(in->Visible());
    EXPECT_TRUE(in->ControlStyle & vcl::csNoStdEvents);
    EXPECT_TRUE(in->UseShort());
    EXPECT_TRUE(in->UseSysEx());
    EXPECT_FALSE(in->Closing);
    EXPECT_FALSE(in->BuffersAdded);
    in->SetUsing(true);
    EXPECT_TRUE(in->BuffersAdded);
    EXPECT_TRUE(inA->IsOpen());

    struct Case {
        bool useShort, assigned;
        std::size_t want;
    };
    // Kept because the loop sets OnShort to null and the handler has to be put back afterwards.
    const auto handler = in->OnShort;
    // The event needs both the switch and a handler; taking away either one silences it.
    for (const Case& c : {Case{true, true, 1}, Case{false, true, 0}, Case{true, false, 0}}) {
        shorts.clear();
        in->SetUseShort(c.useShort);
        in->OnShort = c.assigned ? handler : nullptr;
        inA->InjectShort(0x4020E3);
        Drain();
        // ASSERT stops the test here, so shorts[0] is not read from an empty list.
        ASSERT_EQ(shorts.size(), c.want);
        if (c.want) {
            EXPECT_EQ(shorts[0], 0x4020E3u);
        }
    }
    in->SetUseShort(true);
    in->OnShort = handler;

    // Other messages go to the base control, which raises no standard event.
    bool keyEvent = false;
    in->OnKeyDown = [&](vcl::TObject*, vcl::Word&, vcl::TShiftState) { keyEvent = true; };
    vcl::TMessage m{vcl::WM_KEYDOWN, vcl::VK_SPACE, 0, 0};
    in->Dispatch(m);
    EXPECT_FALSE(keyEvent);
    // Dispatched directly, so no Drain is needed. The value unpacks to 91, 3c, 7f, and the 7 put
    // into Result beforehand must still be there afterwards.
    m = {MM_MIM_DATA, 0, 0x7F3C91, 7};
    shorts.clear();
    in->Dispatch(m);
    EXPECT_EQ(shorts, std::vector<std::uint32_t>{0x7F3C91});
    EXPECT_EQ(m.Result, 7);
}

TEST_F(Ports, SysExBuffersCirculateWithOrWithoutTheEvent) {
    auto in = MakeIn();
    in->SetUsing(true);
    // Nothing is drained between rounds, so two messages already fill the four buffers. The other
    // four can arrive only as the port queues each buffer again during Drain.
    for (int round = 0; round < 6; ++round) inA->Inject(SysEx(600, static_cast<std::uint8_t>(round)));
    Drain();
    ASSERT_EQ(sysex.size(), 12u);  // 512 + 88 each, far more than four buffers' worth
    // Deliveries go round the four buffers in order: number 10 used buffer 10 mod 4 = 2, at offset
    // 1024. Only delivery 11 came later, and it used buffer 3, so these bytes are still in place.
    EXPECT_EQ(sysex[10], Bytes(in->SysExBuffer + 512 * 2, in->SysExBuffer + 512 * 3));
    EXPECT_EQ(sysex[10].size(), 512u);
    EXPECT_EQ(sysex[11].size(), 88u);
    // The fill byte is the round number, so 5 shows that the tail belongs to the last message.
    EXPECT_EQ(sysex[11][1], 5);
    EXPECT_EQ(sysex[11].back(), 0xF7);

    struct Case {
        bool useSysEx, assigned;
    };
    const auto handler = in->OnSysEx;
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        sysex.clear();
        in->SetUseSysEx(c.useSysEx);
        in->OnSysEx = c.assigned ? handler : nullptr;
        // Twelve buffers' worth again, with no event raised. A port that queued buffers only after
        // calling the handler would run dry here and miss the short message below.
        for (int round = 0; round < 6; ++round) inA->Inject(SysEx(600));
        Drain();
        EXPECT_TRUE(sysex.empty());
        in->SetUseSysEx(true);
        in->OnSysEx = handler;
        inA->Inject(SysEx(20));  // the buffers were queued again all the same
        Drain();
        EXPECT_EQ(sysex, std::vector<Bytes>{SysEx(20)});
    }
}

TEST_F(Ports, PortChangeRaisesOneSysExPerBufferTheOldDeviceHeld) {
    auto in = MakeIn();
    in->SetUsing(true);
    inA->Inject(SysEx(600));
    inA->Inject({0xF0, 1, 2, 3, 4});  // a message still coming in
    Drain();
    // Only the two pieces of the finished message have been delivered; the five later bytes wait
    // in a buffer that is not yet full.
    ASSERT_EQ(sysex.size(), 2u);
    sysex.clear();
    // Closing the old device makes it give back its four buffers, one with five bytes and three
    // with none. Each raises OnSysEx, so a handler must accept a size of 0.
    in->SetPort(1);
    EXPECT_FALSE(inA->IsOpen());
    EXPECT_TRUE(inB->IsOpen());
    EXPECT_TRUE(sysex.empty());  // the old device's buffers come back later
    Drain();
    ASSERT_EQ(sysex.size(), 4u);
    EXPECT_EQ(sysex[0], (Bytes{0xF0, 1, 2, 3, 4}));
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(sysex[i].empty());
    sysex.clear();
    // 2048 bytes are exactly four times 512, so no short piece is left at the end.
    inB->Inject(SysEx(2048));  // all four buffers now sit with the new device
    Drain();
    ASSERT_EQ(sysex.size(), 4u);
    for (const auto& s : sysex) EXPECT_EQ(s.size(), 512u);
}

TEST_F(Ports, ClosingIgnoresTheBuffersThatComeBack) {
    auto in = MakeIn();
    in->SetUsing(true);
    // An unfinished message, so that one of the buffers returned by the close holds data that
    // could wrongly raise the event.
    inA->Inject({0xF0, 1, 2});
    Drain();
    in->SetUsing(false);
    // Closing is already set when the returned buffers are handled, so they raise nothing, unlike
    // those of a port change.
    EXPECT_TRUE(in->Closing);
    EXPECT_FALSE(inA->IsOpen());
    EXPECT_EQ(in->CloseResult, MMSYSERR_NOERROR);
    Drain();
    EXPECT_TRUE(sysex.empty());
}

// Every way of coming back to a working device leaves it with the four
// receive buffers, so system-exclusive input goes on arriving.
TEST_F(Ports, ReopenedDeviceGetsTheReceiveBuffers) {
    struct Case {
        const char* what;
        std::function<void(TMidiIn&)> reopen;
        int device;  // the one that ends up open
    };
    // The cases differ in where the buffers are when the device opens: already returned, still on
    // their way back as notices, never given to a device, or back from one while the port had
    // none.
    const Case cases[] = {
        {"Using off, notices handled, on again",
         [](TMidiIn& in) {
             in.SetUsing(true);
             in.SetUsing(false);
             Drain();
             in.SetUsing(true);
         },
         0},
        {"Using off and on before the notices are handled",
         [](TMidiIn& in) {
             in.SetUsing(true);
             in.SetUsing(false);
             in.SetUsing(true);
         },
         0},
        {"failed first open, then another port",
         [this](TMidiIn& in) {
             // Read through the fixture when the case runs, after SetUp has replaced inA; a
             // pointer copied while the table was built would name a device of the earlier
             // registry.
             inA->FailOpen(MMSYSERR_ALLOCATED);
             in.SetUsing(true);
             EXPECT_EQ(in.OpenResult, MMSYSERR_ALLOCATED);
             Drain();
             in.SetPort(1);
         },
         1},
        {"negative port, then a real one",
         [](TMidiIn& in) {
             in.SetUsing(true);
             in.SetPort(-1);
             EXPECT_EQ(in.OpenResult, MMSYSERR_BADDEVICEID);
             Drain();
             in.SetPort(0);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Called again for each case to get new devices, without the open failure set by an
        // earlier case. It does not empty sysex, which is cleared below.
        SetUp();
        auto in = MakeIn();
        c.reopen(*in);
        // Buffers returned by the reopening may raise events of their own, so they are handled and
        // cleared before the real input is counted.
        Drain();
        sysex.clear();
        midisvc::VirtualInput* dev = c.device == 0 ? inA : inB;
        ASSERT_TRUE(dev->IsOpen());
        dev->Inject(SysEx(2048));
        Drain();
        EXPECT_EQ(sysex.size(), 4u);
        // The port goes before the next SetUp replaces the devices it has open, and Drain then
        // clears what its closing posted.
        in.reset();
        Drain();
    }
}

TEST_F(Ports, NoticesForADestroyedPortAreDropped) {
    auto in = MakeIn();
    in->SetUsing(true);
    // Not drained, so these notices are still waiting when the port is destroyed, together with
    // those its closing adds.
    inA->InjectShort(0x403C90);
    inA->Inject({0xF0, 1});
    in.reset();  // closes: the reset's notices are posted to a window that is gone
    EXPECT_FALSE(inA->IsOpen());
    Drain();
    EXPECT_TRUE(shorts.empty());
    EXPECT_TRUE(sysex.empty());
}

TEST_F(Ports, EachUnitRegistersItsClass) {
    MidiOut::Register();
    MidiIn::Register();
    const auto& all = vcl::RegisteredComponents();
    // Looks for each pair of page and class name, so other registered components and their order
    // do not matter.
    for (const char* cls : {"TMidiOut", "TMidiIn"})
        EXPECT_NE(std::find(all.begin(), all.end(), std::make_pair(std::string("Custom components"), std::string(cls))),
                  all.end())
            << cls;
}
