// The device services over the virtual back end: lists, opening, the bytes
// that reach an output, and input turned into notices and filled buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "MidiTestUtil.h"
#include "midi/services/Backend.h"
#include "midi/services/MMSystem.h"
#include "support/VirtualBackend.h"

using Bytes = std::vector<std::uint8_t>;
using miditest::Drain;
using miditest::TRecorder;

namespace {

class Services : public ::testing::Test {
protected:
    void SetUp() override { reg = &midisvc::UseVirtualBackend(); }
    void TearDown() override {
        Drain();
        midisvc::SetInputQueueCapacity(65536);
        midisvc::UseSystemBackend();
    }
    midisvc::VirtualRegistry* reg = nullptr;
};

// An input device opened on `rec`'s window, started, with `n` buffers of
// `size` bytes queued.
struct OpenInput {
    HMIDIIN h = nullptr;
    std::vector<std::vector<char>> data;
    std::vector<MIDIHDR> hdr;
    OpenInput(TRecorder& rec, UINT dev, int n, DWORD size) : data(n, std::vector<char>(size)), hdr(n) {
        EXPECT_EQ(midiInOpen(&h, dev, rec.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        EXPECT_EQ(midiInStart(h), MMSYSERR_NOERROR);
        for (int i = 0; i < n; ++i) {
            hdr[i] = MIDIHDR{};
            hdr[i].lpData = data[i].data();
            hdr[i].dwBufferLength = size;
            EXPECT_EQ(midiInPrepareHeader(h, &hdr[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
            EXPECT_EQ(midiInAddBuffer(h, &hdr[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        }
    }
    ~OpenInput() {
        midiInReset(h);
        for (auto& x : hdr) midiInUnprepareHeader(h, &x, sizeof(MIDIHDR));
        midiInClose(h);
    }
};

Bytes Recorded(const TRecorder::Notice& n) {
    return Bytes(n.header.lpData, n.header.lpData + n.header.dwBytesRecorded);
}

}  // namespace

TEST_F(Services, ListsEveryDeviceInCreationOrderWithNamesCutTo31) {
    for (int count : {0, 3, 14}) {
        SCOPED_TRACE(count);
        reg = &midisvc::UseVirtualBackend();
        for (int i = 0; i < count; ++i) {
            reg->AddOutput("Out " + std::to_string(i));
            reg->AddInput("In " + std::to_string(i));
        }
        reg->AddOutput(std::string(40, 'x')).Vanish();  // gone devices are not listed
        ASSERT_EQ(midiOutGetNumDevs(), UINT(count));
        ASSERT_EQ(midiInGetNumDevs(), UINT(count));
        for (int i = 0; i < count; ++i) {
            MIDIOUTCAPS oc;
            MIDIINCAPS ic;
            std::memset(&oc, 0x55, sizeof oc);
            ASSERT_EQ(midiOutGetDevCapsA(i, &oc, sizeof oc), MMSYSERR_NOERROR);
            ASSERT_EQ(midiInGetDevCapsA(i, &ic, sizeof ic), MMSYSERR_NOERROR);
            EXPECT_STREQ(oc.szPname, ("Out " + std::to_string(i)).c_str());
            EXPECT_STREQ(ic.szPname, ("In " + std::to_string(i)).c_str());
        }
        MIDIOUTCAPS oc;
        EXPECT_EQ(midiOutGetDevCapsA(count, &oc, sizeof oc), MMSYSERR_BADDEVICEID);
    }
    reg = &midisvc::UseVirtualBackend();
    reg->AddInput(std::string(40, 'n'));
    ASSERT_EQ(midiInGetNumDevs(), 1u);
    MIDIINCAPS ic;
    std::memset(&ic, 0x55, sizeof ic);
    midiInGetDevCapsA(0, &ic, sizeof ic);
    EXPECT_EQ(std::string(ic.szPname), std::string(31, 'n'));
}

TEST_F(Services, OpenFailuresGiveHonestCodesAndNoHandle) {
    auto& a = reg->AddOutput("A");
    auto& gone = reg->AddOutput("Gone");
    auto& in = reg->AddInput("In");
    ASSERT_EQ(midiOutGetNumDevs(), 2u);
    ASSERT_EQ(midiInGetNumDevs(), 1u);
    gone.Vanish();  // after the list was taken
    a.FailOpen(MMSYSERR_ALLOCATED);
    in.FailOpen(MMSYSERR_NOMEM);
    struct Case {
        const char* what;
        UINT dev;
        DWORD flags;
        MMRESULT want;
    };
    const Case cases[] = {
        {"refused", 0, CALLBACK_NULL, MMSYSERR_ALLOCATED},
        {"vanished", 1, CALLBACK_NULL, MMSYSERR_NODRIVER},
        {"past the end", 2, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
        {"negative", static_cast<UINT>(-1), CALLBACK_NULL, MMSYSERR_BADDEVICEID},
        {"window callback", 0, CALLBACK_WINDOW, MMSYSERR_INVALFLAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HMIDIOUT h = reinterpret_cast<HMIDIOUT>(1);
        EXPECT_EQ(midiOutOpen(&h, c.dev, 0, 0, c.flags), c.want);
        EXPECT_EQ(h, nullptr);
    }
    HMIDIIN hi = reinterpret_cast<HMIDIIN>(1);
    EXPECT_EQ(midiInOpen(&hi, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOMEM);
    EXPECT_EQ(hi, nullptr);
    EXPECT_EQ(midiInOpen(&hi, static_cast<UINT>(-5), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);

    // Every call on the handle a failed open leaves behind is refused, and the
    // output close never answers "still playing".
    MIDIHDR hdr{};
    char buf[4] = {};
    hdr.lpData = buf;
    hdr.dwBufferLength = 4;
    EXPECT_EQ(midiOutClose(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutShortMsg(nullptr, 0x90), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutReset(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutPrepareHeader(nullptr, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiOutLongMsg(nullptr, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    for (auto f : {midiInStart, midiInStop, midiInReset, midiInClose}) EXPECT_EQ(f(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInAddBuffer(nullptr, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
}

TEST_F(Services, ShortMessagesGoOutAsTheirBytes) {
    auto& out = reg->AddOutput("Out");
    midiOutGetNumDevs();
    HMIDIOUT h;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_TRUE(out.IsOpen());
    struct Case {
        DWORD msg;
        MMRESULT want;
        Bytes sent;
    };
    const Case cases[] = {
        {0x643C90, MMSYSERR_NOERROR, {0x90, 0x3C, 0x64}},
        {0x5C0, MMSYSERR_NOERROR, {0xC0, 0x05}},
        {0x7F01D3, MMSYSERR_NOERROR, {0xD3, 0x01}},
        {0x402000E5, MMSYSERR_NOERROR, {0xE5, 0x00, 0x20}},  // bits 24-31 are not sent
        {0x1234F2, MMSYSERR_NOERROR, {0xF2, 0x34, 0x12}},
        {0x00F8, MMSYSERR_NOERROR, {0xF8}},
        {0x3C40, MMSYSERR_INVALPARAM, {}},  // no status byte
        {0x01F0, MMSYSERR_INVALPARAM, {}},  // exclusive data is not a short message
        // A data byte of 0x80 or more would reach the device as a status.
        {0x708390, MMSYSERR_INVALPARAM, {}},
        {0x70B190, MMSYSERR_INVALPARAM, {}},
        {0x803C80, MMSYSERR_INVALPARAM, {}},
        {0xFF05C0, MMSYSERR_NOERROR, {0xC0, 0x05}},  // a byte the message does not use is not looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        out.Clear();
        EXPECT_EQ(midiOutShortMsg(h, c.msg), c.want);
        EXPECT_EQ(out.Bytes(), c.sent);
    }
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(midiOutShortMsg(h, 0x90), MMSYSERR_INVALHANDLE);  // handles are not reused
}

TEST_F(Services, ResetTurnsOffSoundingNotesThenPedalAndAllNotesOnEveryChannel) {
    auto& out = reg->AddOutput("Out");
    midiOutGetNumDevs();
    HMIDIOUT h;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    midiOutShortMsg(h, 0x643C90);  // on, ch 1, 60
    midiOutShortMsg(h, 0x7F4091);  // on, ch 2, 64
    midiOutShortMsg(h, 0x7F4191);  // on, ch 2, 65 ...
    midiOutShortMsg(h, 0x004191);  // ... off again as note-on velocity 0
    midiOutShortMsg(h, 0x403C80);  // off, ch 1, 60
    midiOutShortMsg(h, 0x10459F);  // on, ch 16, 69
    out.Clear();
    ASSERT_EQ(midiOutReset(h), MMSYSERR_NOERROR);
    std::vector<Bytes> want;
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        if (ch == 1) want.push_back({0x81, 64, 64});
        if (ch == 15) want.push_back({0x8F, 69, 64});
        want.push_back({static_cast<std::uint8_t>(0xB0 | ch), 64, 0});
        want.push_back({static_cast<std::uint8_t>(0xB0 | ch), 123, 0});
    }
    EXPECT_EQ(out.Messages(), want);
    out.Clear();
    midiOutReset(h);  // nothing sounds any more: only the controllers
    EXPECT_EQ(out.Messages().size(), 32u);
    midiOutClose(h);
}

TEST_F(Services, LongMessageIsSentWholeAndDoneBeforeTheCallReturns) {
    auto& out = reg->AddOutput("Out");
    midiOutGetNumDevs();
    HMIDIOUT h;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Bytes msg(3000);
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(i % 128);
    msg.front() = 0xF0;
    msg.back() = 0xF7;
    MIDIHDR hdr{};
    hdr.lpData = reinterpret_cast<char*>(msg.data());
    hdr.dwBufferLength = static_cast<DWORD>(msg.size());
    EXPECT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MIDIERR_UNPREPARED);
    EXPECT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(midiOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(hdr.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    EXPECT_EQ(out.Messages(), std::vector<Bytes>{msg});

    out.Vanish();  // a send that fails leaves the header with the caller, not done
    EXPECT_EQ(midiOutLongMsg(h, &hdr, sizeof hdr), MMSYSERR_NODRIVER);
    EXPECT_EQ(hdr.dwFlags & (MHDR_DONE | MHDR_INQUEUE), 0u);
    EXPECT_EQ(midiOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(Services, ShortInputBecomesDataNoticesInOrderWhileStarted) {
    auto& dev = reg->AddInput("In");
    midiInGetNumDevs();
    TRecorder rec;
    HMIDIIN h;
    ASSERT_EQ(midiInOpen(&h, 0, rec.Handle(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    EXPECT_TRUE(dev.IsOpen());
    dev.Inject({0x90, 0x3C, 0x40});  // not started yet: dropped as a stopped device drops it
    Drain();
    EXPECT_TRUE(rec.got.empty());
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    // Running status, real-time bytes inside a message, system common.
    dev.Inject({0x90, 0x3C, 0x40, 0x3E, 0xF8, 0x41, 0xC5, 0x07, 0xF2, 0x01, 0x02, 0xFE});
    dev.InjectShort(0x7F0AB1);
    Drain();
    EXPECT_EQ(rec.Shorts(), (std::vector<std::uint32_t>{0x403C90, 0xF8, 0x413E90, 0x07C5, 0x0201F2, 0xFE, 0x7F0AB1}));
    ASSERT_FALSE(rec.got.empty());
    EXPECT_EQ(rec.got[0].wparam, reinterpret_cast<std::uintptr_t>(h));

    rec.got.clear();
    dev.Inject({0x80, 0x3C, 0x00});
    ASSERT_EQ(midiInStop(h), MMSYSERR_NOERROR);  // what was waiting goes with the stop
    dev.Inject({0x80, 0x3D, 0x00});
    Drain();
    EXPECT_TRUE(rec.got.empty());
    midiInStart(h);
    dev.Inject({0x80, 0x3E, 0x00});
    Drain();
    EXPECT_EQ(rec.Shorts(), std::vector<std::uint32_t>{0x3E80});
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_FALSE(dev.Inject({0x90, 1, 1}));
}

TEST_F(Services, SysExFillsQueuedBuffersInOrderAcrossBufferEnds) {
    auto& dev = reg->AddInput("In");
    midiInGetNumDevs();
    TRecorder rec;
    OpenInput in(rec, 0, 3, 8);
    // 12 bytes, split anywhere, with a clock byte in the middle: buffer 0
    // takes 8, buffer 1 the last 4; the clock comes out as a short message
    // in its place.
    dev.Inject({0xF0, 1, 2, 3});
    dev.Inject({4, 5, 0xF8, 6, 7, 8});
    dev.Inject({9, 10, 0xF7, 0x90, 0x3C, 0x40});
    Drain();
    ASSERT_EQ(rec.got.size(), 4u);
    EXPECT_EQ(rec.got[0].msg, MM_MIM_DATA);
    EXPECT_EQ(rec.got[0].lparam, 0xF8);
    EXPECT_EQ(rec.got[1].msg, MM_MIM_LONGDATA);
    EXPECT_EQ(rec.got[1].lparam, reinterpret_cast<std::intptr_t>(&in.hdr[0]));
    EXPECT_EQ(Recorded(rec.got[1]), (Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(rec.got[2].lparam, reinterpret_cast<std::intptr_t>(&in.hdr[1]));
    EXPECT_EQ(Recorded(rec.got[2]), (Bytes{8, 9, 10, 0xF7}));
    EXPECT_EQ(rec.got[3].lparam, 0x403C90);
    EXPECT_EQ(in.hdr[0].dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    EXPECT_EQ(in.hdr[2].dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_INQUEUE);

    // A status byte cuts a message short: the buffer goes back with what it has.
    rec.got.clear();
    dev.Inject({0xF0, 0x11, 0x22, 0x90, 0x3C, 0x00});
    Drain();
    ASSERT_EQ(rec.got.size(), 2u);
    EXPECT_EQ(Recorded(rec.got[0]), (Bytes{0xF0, 0x11, 0x22}));
    EXPECT_EQ(rec.got[1].lparam, 0x3C90);

    // No buffer queued: the bytes are counted, not silently lost.
    const auto before = midisvc::DroppedSysExBytes();
    dev.Inject({0xF0, 1, 2, 0xF7});
    Drain();
    EXPECT_EQ(midisvc::DroppedSysExBytes() - before, 4u);
}

// A handler that runs a nested loop (a modal form) must not let later bytes
// overtake the rest of the run being placed.
TEST_F(Services, NestedLoopInAHandlerKeepsSysExBytesInOrder) {
    auto& dev = reg->AddInput("In");
    midiInGetNumDevs();
    TRecorder rec;
    OpenInput in(rec, 0, 2, 4);
    Bytes all;
    rec.onNotice = [&](const TRecorder::Notice& n) {
        if (n.msg != MM_MIM_LONGDATA) return;
        const Bytes got = Recorded(n);
        all.insert(all.end(), got.begin(), got.end());
        midiInAddBuffer(in.h, reinterpret_cast<MIDIHDR*>(n.lparam), sizeof(MIDIHDR));
        Drain();
    };
    const Bytes sent{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7};
    dev.Inject(sent);
    Drain();
    EXPECT_EQ(all, sent);
}

TEST_F(Services, ResetPostsEveryQueuedBufferAfterTheCallReturns) {
    auto& dev = reg->AddInput("In");
    midiInGetNumDevs();
    TRecorder rec;
    OpenInput in(rec, 0, 3, 8);
    dev.Inject({0xF0, 1, 2});  // buffer 0 part filled
    Drain();
    EXPECT_TRUE(rec.got.empty());
    EXPECT_EQ(midiInClose(in.h), MIDIERR_STILLPLAYING);  // buffers still queued
    EXPECT_EQ(midiInUnprepareHeader(in.h, &in.hdr[1], sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
    ASSERT_EQ(midiInReset(in.h), MMSYSERR_NOERROR);
    EXPECT_TRUE(rec.got.empty());  // posted, not sent
    for (const auto& hdr : in.hdr) EXPECT_EQ(hdr.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    Drain();
    ASSERT_EQ(rec.got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rec.got[i].msg, MM_MIM_LONGDATA);
        EXPECT_EQ(rec.got[i].lparam, reinterpret_cast<std::intptr_t>(&in.hdr[i]));
        EXPECT_EQ(rec.got[i].header.dwBytesRecorded, i == 0 ? 3u : 0u);
    }
    dev.Inject({0x90, 1, 1});  // reset stops input too
    Drain();
    EXPECT_EQ(rec.got.size(), 3u);
}

TEST_F(Services, FullQueueDropsWholeMessagesCountsThemAndSaysSoOnce) {
    midisvc::SetInputQueueCapacity(16);
    auto& dev = reg->AddInput("In");
    midiInGetNumDevs();
    TRecorder rec;
    OpenInput in(rec, 0, 1, 64);
    const auto before = midisvc::DroppedInputMessages();
    std::vector<std::uint32_t> accepted;
    int dropped = 0;
    ::testing::internal::CaptureStderr();
    // 16 entries: 16 notes fit, the rest are dropped one by one.
    for (int i = 0; i < 40; ++i) {
        const Bytes m{0x90, static_cast<std::uint8_t>(i), 1};
        if (dev.InjectNoWait(m)) accepted.push_back(0x10090 | i << 8);
        else ++dropped;
    }
    Drain();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted.size(), 16u);
    EXPECT_EQ(rec.Shorts(), accepted);
    EXPECT_EQ(midisvc::DroppedInputMessages() - before, std::uint64_t(dropped));
    if (before == 0) {
        EXPECT_NE(err.find("dropped"), std::string::npos) << err;
    }
    EXPECT_EQ(err.find('\n'), err.rfind('\n')) << "one line only: " << err;

    // A sysex needing two entries does not fit after 15 of 16, and is
    // dropped whole rather than cut.
    rec.got.clear();
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(dev.InjectNoWait({0xFE}));
    EXPECT_FALSE(dev.InjectNoWait({0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7}));
    ASSERT_TRUE(dev.InjectNoWait({0xFE}));
    Drain();
    EXPECT_EQ(rec.got.size(), 16u);  // no piece of the dropped sysex arrived
}

TEST_F(Services, FloodOfAMillionMessagesArrivesWholeAndInOrder) {
    auto& dev = reg->AddInput("In");
    midiInGetNumDevs();
    TRecorder rec;
    OpenInput in(rec, 0, 4, 512);
    constexpr int kCount = 1000000;
    int received = 0;
    bool inOrder = true;
    int sysex = 0;
    rec.onNotice = [&](const TRecorder::Notice& n) {
        if (n.msg == MM_MIM_LONGDATA) {
            ++sysex;
            midiInAddBuffer(in.h, reinterpret_cast<MIDIHDR*>(n.lparam), sizeof(MIDIHDR));
            return;
        }
        const int i = received++;
        const std::uint32_t want = 0xB0 | (i & 0x7F) << 8 | ((i >> 7) & 0x7F) << 16;
        inOrder = inOrder && static_cast<std::uint32_t>(n.lparam) == want;
    };
    rec.keep = false;
    Bytes big(1000, 0x55);
    big.front() = 0xF0;
    big.back() = 0xF7;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            dev.Inject({0xB0, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>((i >> 7) & 0x7F)});
            if (i % 100000 == 0) dev.Inject(big);
        }
    });
    EXPECT_TRUE(miditest::RunUntil([&] { return received == kCount; }, 120000));
    producer.join();
    Drain();
    EXPECT_EQ(received, kCount);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(sysex, 20);  // ten messages of 1000 bytes, two buffers each
}
