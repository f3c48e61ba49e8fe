// The system back end (ALSA and JACK) against real JACK peers that nobody here wrote: a
// dummy jackd of the test's own, jack_midi_dump as an output device and
// jack_midiseq as an input device; and JACK with no server at all.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>

#include "MidiTestUtil.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/services/Backend.h"
#include "midi/services/MMSystem.h"
#include "midi/services/DeviceNames.h"
#include "midi/services/jack/JackBackend.h"
#include "midi/services/jack/JackClient.h"
#include "midi/services/jack/JackEvents.h"
#include "midi/services/synth/Synth.h"
#include "support/Servers.h"
#include "vcl/Messages.h"

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

using testsupport::JackServer;
using testsupport::Process;

template <class Caps, UINT (*Count)(), MMRESULT (*Get)(UINT_PTR, Caps*, UINT)>
std::vector<std::string> Names() {
    std::vector<std::string> names;
    const UINT n = Count();
    for (UINT i = 0; i < n; ++i) {
        Caps c{};
        Get(i, &c, sizeof c);
        names.emplace_back(c.szPname);
    }
    return names;
}
constexpr auto OutputNames = &Names<MIDIOUTCAPS, midiOutGetNumDevs, midiOutGetDevCapsA>;
constexpr auto InputNames = &Names<MIDIINCAPS, midiInGetNumDevs, midiInGetDevCapsA>;

template <class Caps>
int IndexOf(const Caps (&caps)[12], int count, const std::string& name) {
    for (int i = 0; i < count; ++i)
        if (name == caps[i].szPname) return i;
    return -1;
}

// The bytes of each event jack_midi_dump printed: "  128: 90 3c 40 note on ...".
std::vector<Bytes> DumpedMessages(const std::string& log) {
    std::vector<Bytes> all;
    // A line still being written (no newline yet) is left for the next look.
    std::istringstream lines(log.substr(0, log.rfind('\n') + 1));
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream words(line.substr(colon + 1));
        Bytes b;
        std::string w;
        while (words >> w && w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
               std::isxdigit(static_cast<unsigned char>(w[1])))
            b.push_back(static_cast<std::uint8_t>(std::stoi(w, nullptr, 16)));
        if (!b.empty()) all.push_back(b);
    }
    return all;
}

// jack_midi_dump's port shows up before its client runs, and what is sent
// until then goes nowhere: probes with active sensing until one comes
// through; what the dump printed by then.
std::vector<Bytes> Probe(TMidiOut& out, const Process& dump) {
    std::vector<Bytes> got;
    for (int i = 0; i < 200 && got.empty(); ++i) {
        out.Put(0xFE, 0, 0);
        std::this_thread::sleep_for(50ms);
        got = DumpedMessages(dump.Log());
    }
    return got;
}

class JackPeers : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed name for each test (they may run side by side): a slot left
        // in JACK's machine-wide table of servers is reclaimed by the next
        // run with the same name instead of piling up.
        jackd = std::make_unique<JackServer>(std::string("kembra-midi-") +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        server = jackd->Name();
        tmp = ::testing::TempDir() + server;
        std::string why;
        if (!jackd->Start(&why)) {
            ASSERT_FALSE(jackd->NeverAnswered()) << why << jackd->Log();
            KEMBRA_SKIP_UNLESS_CI(why);
        }
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        midisvc::UseSystemBackend();
    }
    void TearDown() override {
        miditest::Drain();
        peers.clear();
        if (jackd) jackd->Stop();
        unsetenv("JACK_DEFAULT_SERVER");
        if (!HasFailure()) {  // the logs stay for a look after a failure
            for (const char* log : {"lsp", "dump", "seq"}) std::remove((tmp + "-" + log + ".log").c_str());
            if (jackd) std::remove(jackd->LogFile().c_str());
        }
    }
    Process& Peer(const std::vector<std::string>& argv, const std::string& name) {
        peers.push_back(std::make_unique<Process>());
        peers.back()->Start(argv, {}, tmp + "-" + name + ".log");
        return *peers.back();
    }
    // Waits until our own listing shows the device.
    static bool Listed(std::vector<std::string> (*list)(), const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            for (const auto& n : list())
                if (n == name) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::string server, tmp;
    std::unique_ptr<JackServer> jackd;
    std::vector<std::unique_ptr<Process>> peers;
};

}  // namespace

TEST_F(JackPeers, OutputBytesReachJackMidiDumpExactly) {
    Process& dump = Peer({"jack_midi_dump", "kdump"}, "dump");
    ASSERT_TRUE(Listed(OutputNames, "kdump:input")) << dump.Log();
    TMidiOut out(nullptr);
    const int port = IndexOf(out.Caps, out.NumDevs(), "kdump:input");
    ASSERT_GE(port, 0);
    out.SetPort(port);
    out.SetUsing(true);
    ASSERT_EQ(out.OpenResult, MMSYSERR_NOERROR);
    std::vector<Bytes> got = Probe(out, dump);
    ASSERT_FALSE(got.empty()) << dump.Log();

    char sx[] = {'\xF0', '\x7D', '\x01', '\x02', '\x03', '\x7F', '\xF7'};
    out.Put(0x90, 60, 100);
    out.Playnote(true);
    out.SysEx(sx, sizeof sx);
    out.Put(0xC0, 5, 0);

    // Probes still under way when the first one was seen may be printed
    // later, but never after what was sent after them.
    const std::vector<Bytes> want{{0x90, 0x3C, 0x64}, {0x90, 0x34, 0x6E}, Bytes(sx, sx + sizeof sx), {0xC0, 0x05}};
    auto afterProbes = [&] {
        got = DumpedMessages(dump.Log());
        return std::vector<Bytes>(std::find_if(got.begin(), got.end(), [](const Bytes& m) { return m != Bytes{0xFE}; }),
                                  got.end());
    };
    std::vector<Bytes> sent = afterProbes();
    for (int i = 0; i < 100 && sent.size() < want.size(); ++i) {
        std::this_thread::sleep_for(50ms);
        sent = afterProbes();
    }
    std::this_thread::sleep_for(100ms);  // nothing more may follow
    EXPECT_EQ(afterProbes(), want) << dump.Log();

    // Our own port is there now, and is never listed; the order is stable.
    const auto names = OutputNames();
    EXPECT_EQ(names, OutputNames());
    for (const auto& n : InputNames()) EXPECT_NE(n.rfind(midisvc::kOwnClientName, 0), 0u) << n;
    for (const auto& n : names) EXPECT_NE(n.rfind(midisvc::kOwnClientName, 0), 0u) << n;
    out.SetUsing(false);
    EXPECT_EQ(out.CloseResult, MMSYSERR_NOERROR);
}

TEST_F(JackPeers, NotesFromJackMidiseqReachOnShort) {
    // A note 60 at velocity 64, on for 8000 of every 24000 samples.
    Process& seq = Peer({"jack_midiseq", "kseq", "24000", "0", "60", "8000"}, "seq");
    // As the program does at start-up: the server reached in the background
    // while the listing is on its way.
    midisvc::ReachServersEarly();
    ASSERT_TRUE(Listed(InputNames, "kseq:out")) << seq.Log();
    TMidiIn in(nullptr);
    std::vector<std::uint32_t> shorts;
    in.OnShort = [&](vcl::TObject*, vcl::Byte s, vcl::Byte a, vcl::Byte b) { shorts.push_back(s | a << 8 | b << 16); };
    const int port = IndexOf(in.Caps, in.NumDevs(), "kseq:out");
    ASSERT_GE(port, 0);
    in.SetPort(port);
    in.SetUsing(true);
    ASSERT_EQ(in.OpenResult, MMSYSERR_NOERROR);
    auto has = [&](std::uint32_t m) { return std::find(shorts.begin(), shorts.end(), m) != shorts.end(); };
    EXPECT_TRUE(miditest::RunUntil([&] { return has(0x403C90) && has(0x403C80); }, 10000))
        << shorts.size() << " messages";
    for (const auto& n : InputNames()) EXPECT_NE(n.rfind(midisvc::kOwnClientName, 0), 0u) << n;
    in.SetUsing(false);
    EXPECT_EQ(in.CloseResult, MMSYSERR_NOERROR);
}

namespace {

// A JACK client of the test's own with one MIDI input port: it keeps every
// event's bytes and sizes, to see what arrived at the byte and event level
// (jack_midi_dump skips events longer than a few hundred bytes).
class Recorder {
public:
    explicit Recorder(const char* name, bool activate = true) {
        FClient = jack_client_open(name, JackNoStartServer, nullptr);
        if (!FClient) return;
        FPort = jack_port_register(FClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(FClient, &Recorder::Process, this);
        if (activate) Activate();
    }
    void Activate() { jack_activate(FClient); }
    bool PortExists(const std::string& name) const { return jack_port_by_name(FClient, name.c_str()) != nullptr; }
    ~Recorder() {
        if (FClient) jack_client_close(FClient);
    }
    bool Ok() const { return FClient && FPort; }
    Bytes Received() const { return Bytes(FBytes.begin(), FBytes.begin() + FSize.load()); }
    std::vector<std::size_t> EventSizes() const {
        return {FEvents.begin(), FEvents.begin() + FEventCount.load()};
    }

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto& r = *static_cast<Recorder*>(arg);
        void* buf = jack_port_get_buffer(r.FPort, frames);
        for (std::uint32_t i = 0, n = jack_midi_get_event_count(buf); i < n; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buf, i) != 0) continue;
            const std::size_t at = r.FSize.load(std::memory_order_relaxed);
            const std::size_t e = r.FEventCount.load(std::memory_order_relaxed);
            if (at + ev.size > r.FBytes.size() || e == r.FEvents.size()) continue;
            std::copy(ev.buffer, ev.buffer + ev.size, r.FBytes.begin() + at);
            r.FEvents[e] = ev.size;
            r.FSize.store(at + ev.size, std::memory_order_release);
            r.FEventCount.store(e + 1, std::memory_order_release);
        }
        return 0;
    }
    jack_client_t* FClient = nullptr;
    jack_port_t* FPort = nullptr;
    Bytes FBytes = Bytes(1 << 18);
    std::vector<std::size_t> FEvents = std::vector<std::size_t>(4096);
    std::atomic<std::size_t> FSize{0}, FEventCount{0};
};

// Waits up to 5 s for what a JACK peer receives on its own thread.
template <class Pred>
void WaitFor(Pred done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace

TEST_F(JackPeers, TwoClientsServeEveryDeviceAndWhatIsSentLastGoesOutBeforeClosing) {
    Recorder rec("krec");
    ASSERT_TRUE(rec.Ok());
    Process& seq = Peer({"jack_midiseq", "kseq", "24000", "0", "60", "8000"}, "seq");
    ASSERT_TRUE(Listed(OutputNames, "krec:in"));
    ASSERT_TRUE(Listed(InputNames, "kseq:out")) << seq.Log();

    TMidiOut out(nullptr);
    TMidiIn in(nullptr);
    out.SetPort(IndexOf(out.Caps, out.NumDevs(), "krec:in"));
    in.SetPort(IndexOf(in.Caps, in.NumDevs(), "kseq:out"));
    out.SetUsing(true);
    in.SetUsing(true);
    ASSERT_EQ(out.OpenResult, MMSYSERR_NOERROR);
    ASSERT_EQ(in.OpenResult, MMSYSERR_NOERROR);

    // However many devices: one client for outputs, one for inputs (and
    // the built-in synth's audio client beside them).
    Process lsp;
    ASSERT_TRUE(lsp.Start({"jack_lsp", "-s", server}, {}, tmp + "-lsp.log"));
    ASSERT_NE(lsp.Wait(10s), -1);
    std::vector<std::string> ours;
    std::istringstream lines(lsp.Log());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(midisvc::kOwnClientName, 0) == 0 && line.rfind(midisvc::synth::kJackClientName, 0) != 0)
            ours.push_back(line);
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"MIDI Kembra in:in", "MIDI Kembra out:out"}));

    // Dumps of every size, then a note off, and the device closed at once:
    // all of it reaches the peer, the dump that no single event can hold in
    // pieces, in order.
    Bytes want;
    std::vector<Bytes> dumps;
    for (std::size_t size : {3u, 2048u, 65536u}) {
        Bytes d(size);
        for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(i % 128);
        d.front() = 0xF0;
        d.back() = 0xF7;
        out.SysEx(reinterpret_cast<char*>(d.data()), static_cast<int>(d.size()));
        want.insert(want.end(), d.begin(), d.end());
    }
    out.Put(0x80, 60, 0);
    want.insert(want.end(), {0x80, 0x3C, 0x00});
    out.SetUsing(false);
    EXPECT_EQ(out.CloseResult, MMSYSERR_NOERROR);
    // A close waits only a moment for what is queued; the port goes once
    // the rest is out.
    WaitFor([&] { return rec.Received().size() >= want.size(); });
    const auto sizes = rec.EventSizes();
    std::string sizeList;
    for (auto n : sizes) sizeList += std::to_string(n) + " ";
    EXPECT_EQ(rec.Received(), want) << "event sizes: " << sizeList;
    ASSERT_GE(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], 3u);
    EXPECT_EQ(sizes[1], 2048u);
    EXPECT_EQ(sizes.back(), 3u);
    in.SetUsing(false);
}

TEST_F(JackPeers, DeviceListedBeforeItsClientRunsIsConnectedOnceItDoes) {
    // Its port is listed at once, but JACK connects it only once it runs.
    Recorder late("klate", false);
    ASSERT_TRUE(late.Ok());
    ASSERT_TRUE(Listed(OutputNames, "klate:in"));
    TMidiOut out(nullptr);
    out.SetPort(IndexOf(out.Caps, out.NumDevs(), "klate:in"));
    // It starts while the open waits for it: once our port is there.
    std::thread starter([&] {
        const std::string ours = std::string(midisvc::kOwnClientName) + " out:out";
        for (int i = 0; i < 5000 && !late.PortExists(ours); ++i) std::this_thread::sleep_for(1ms);
        late.Activate();
    });
    out.SetUsing(true);
    starter.join();
    EXPECT_EQ(out.OpenResult, MMSYSERR_NOERROR);
    out.Put(0x90, 60, 100);
    out.SetUsing(false);
    // The note, and the note off that closing sends for it.
    const Bytes want{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x40};
    WaitFor([&] { return late.Received().size() >= want.size(); });
    EXPECT_EQ(late.Received(), want);

    // One that never starts: the open gives up with an error, not success.
    Recorder never("knever", false);
    ASSERT_TRUE(Listed(OutputNames, "knever:in"));
    out.SetPort(IndexOf(out.Caps, out.NumDevs(), "knever:in"));
    out.SetUsing(true);
    EXPECT_NE(out.OpenResult, MMSYSERR_NOERROR);
    out.SetUsing(false);
}

// No JACK server of that name, and (on this machine) no ALSA sequencer:
// nothing is listed, opening fails honestly, and the terminal stays quiet.
// It looks in JACK's machine-wide registry of servers like the tests above,
// and so runs with them, never beside one of their servers starting.
TEST(NoMidiServer, ListsNothingAndWritesNothing) {
    // Asked on the spot, and reached in the background as the program does
    // at start-up.
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "reached early" : "asked on the spot");
        setenv("JACK_DEFAULT_SERVER",
               ("kembra-no-such-server-" + std::to_string(getpid()) + (early ? "-early" : "")).c_str(), 1);
        midisvc::UseSystemBackend();
        const bool alsa = access("/dev/snd/seq", R_OK | W_OK) == 0;
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        if (early) midisvc::ReachServersEarly();
        const UINT outs = midiOutGetNumDevs();
        const UINT ins = midiInGetNumDevs();
        HMIDIOUT h;
        const MMRESULT r = midiOutOpen(&h, outs, 0, 0, CALLBACK_NULL);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        unsetenv("JACK_DEFAULT_SERVER");
        EXPECT_EQ(err, "");
        EXPECT_EQ(out, "");
        EXPECT_EQ(r, MMSYSERR_BADDEVICEID);
        if (!alsa) {
            EXPECT_EQ(outs, 0u);
            EXPECT_EQ(ins, 0u);
        }
    }
}

// What a JACK event may be: one whole message, or a piece of an exclusive
// message that goes on across events. Each row runs from a fresh port
// through its events; `kept` is which of them are handed on.
TEST(JackEvents, WholeMessagesAndExclusivePiecesPassAndNothingElse) {
    struct Row {
        const char* what;
        std::vector<Bytes> events;
        std::vector<bool> kept;
    };
    const Row rows[] = {
        {"a note on cut short, then the rest of it", {{0x90, 0x3C}, {0x3C, 0x40}, {0x90, 0x3E, 0x41}},
         {false, false, true}},
        {"running status", {{0x90, 0x3C, 0x40}, {0x3E, 0x40}}, {true, false}},
        {"a byte too many", {{0xC0, 0x05, 0x06}, {0xC0, 0x05}}, {false, true}},
        {"a status byte for data", {{0xB0, 0x07, 0x80}}, {false}},
        {"real-time and system common", {{0xF8}, {0xF2, 0x01, 0x02}, {0xF3, 0x01}, {0xF6}}, {true, true, true, true}},
        {"exclusive whole", {{0xF0, 0x7D, 0x01, 0xF7}}, {true}},
        {"exclusive in pieces, a clock between them",
         {{0xF0, 0x7D, 0x01}, {0x02, 0x03}, {0xF8}, {0x04}, {0xF7}, {0x05}},
         {true, true, true, true, true, false}},
        {"real-time bytes inside one exclusive event", {{0xF0, 0x7D, 0xF8, 0x01, 0xFE, 0xF7}}, {true}},
        {"exclusive cut by a status byte inside a piece", {{0xF0, 0x7D}, {0x01, 0x90, 0x3C}, {0x02, 0xF7}},
         {true, false, false}},
        {"exclusive cut by a note", {{0xF0, 0x7D}, {0x90, 0x3C, 0x40}, {0x02, 0xF7}}, {true, true, false}},
        {"an end with no start, and an empty event", {{0xF7}, {}}, {false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool inSysEx = false;
        std::vector<bool> kept;
        for (const Bytes& e : row.events) kept.push_back(midisvc::WholeJackEvent(e.data(), e.size(), inSysEx));
        EXPECT_EQ(kept, row.kept);
    }
}

namespace {

// A JACK client of the test's own with one MIDI output port: once told to,
// it puts out the given events, each its own, in one period.
class Sender {
public:
    Sender(const char* name, std::vector<Bytes> events) : FEvents(std::move(events)) {
        FClient = jack_client_open(name, JackNoStartServer, nullptr);
        if (!FClient) return;
        FPort = jack_port_register(FClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(FClient, &Sender::Process, this);
        jack_activate(FClient);
    }
    ~Sender() {
        if (FClient) jack_client_close(FClient);
    }
    bool Ok() const { return FClient && FPort; }
    void Go() { FGo.store(true); }
    bool Sent() const { return FSent.load(); }
    jack_client_t* Client() const { return FClient; }

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto& s = *static_cast<Sender*>(arg);
        void* buf = jack_port_get_buffer(s.FPort, frames);
        jack_midi_clear_buffer(buf);
        if (!s.FGo.load() || s.FSent.load()) return 0;
        jack_nframes_t t = 0;
        for (const Bytes& e : s.FEvents) jack_midi_event_write(buf, t++, e.data(), e.size());
        s.FSent.store(true);
        return 0;
    }
    std::vector<Bytes> FEvents;
    jack_client_t* FClient = nullptr;
    jack_port_t* FPort = nullptr;
    std::atomic<bool> FGo{false}, FSent{false};
};

// Whether the UI loop, asleep, was woken (NotifyDevicesChanged wakes it)
// since the last look, or is within `timeout`.
bool Woken(std::chrono::milliseconds timeout) {
    bool woken = !vcl::MessageLoopMaySleep();
    if (!woken) {
        pollfd p{vcl::MessageLoopWakeFd(), POLLIN, 0};
        woken = poll(&p, 1, static_cast<int>(timeout.count())) == 1;
    }
    vcl::MessageLoopAwake();
    vcl::ConsumeMessageLoopWake();
    return woken;
}

std::vector<midisvc::DeviceEntry> JackOutputs() { return midisvc::MakeJackBackend()->Outputs(); }

}  // namespace

// `90 3c` alone, then `3c 40`: two broken events, each dropped on its own,
// never read as one note; the whole note after them arrives as sent.
TEST_F(JackPeers, AnEventThatIsNoWholeMessageIsDroppedAlone) {
    Sender send("kbroken", {{0x90, 0x3C}, {0x3C, 0x40}, {0x90, 0x3E, 0x41}});
    ASSERT_TRUE(send.Ok());
    ASSERT_TRUE(Listed(InputNames, "kbroken:out"));
    TMidiIn in(nullptr);
    std::vector<std::uint32_t> shorts;
    in.OnShort = [&](vcl::TObject*, vcl::Byte s, vcl::Byte a, vcl::Byte b) { shorts.push_back(s | a << 8 | b << 16); };
    in.SetPort(IndexOf(in.Caps, in.NumDevs(), "kbroken:out"));
    in.SetUsing(true);
    ASSERT_EQ(in.OpenResult, MMSYSERR_NOERROR);
    send.Go();
    EXPECT_TRUE(miditest::RunUntil([&] { return !shorts.empty(); }, 5000));
    miditest::RunUntil([] { return false; }, 200);  // nothing else may follow
    EXPECT_EQ(shorts, (std::vector<std::uint32_t>{0x413E90}));
    in.SetUsing(false);
}

// Followed: a client and its port that come, a port renamed, a client that
// goes, each wakes the UI loop; every entry is known by its full port name;
// and a client named as ours were (a second copy of the program) is a
// device, while our own ports, under the names JACK gave them, never are.
TEST_F(JackPeers, ChangesAreToldAndOnlyOurOwnClientsAreLeftOut) {
    // The other copy came first: ours get JACK's next names.
    Recorder other("MIDI Kembra out");
    ASSERT_TRUE(other.Ok());
    midisvc::ReachServersEarly();
    midisvc::MakeJackBackend()->Watch();
    ASSERT_TRUE(Listed(OutputNames, "MIDI Kembra out:in"));
    Woken(0ms);

    auto rec = std::make_unique<Recorder>("kcame");
    ASSERT_TRUE(rec->Ok());
    EXPECT_TRUE(Woken(5s)) << "a new client was not told";
    ASSERT_TRUE(Listed(OutputNames, "kcame:in"));
    for (const auto& e : JackOutputs()) EXPECT_EQ(e.identity, e.key) << e.name;

    // Our output port open on the other copy's input: ours stays unlisted.
    TMidiOut out(nullptr);
    out.SetPort(IndexOf(out.Caps, out.NumDevs(), "MIDI Kembra out:in"));
    out.SetUsing(true);
    ASSERT_EQ(out.OpenResult, MMSYSERR_NOERROR);
    out.Put(0x90, 60, 100);
    WaitFor([&] { return other.Received().size() >= 3; });
    EXPECT_EQ(other.Received(), (Bytes{0x90, 0x3C, 0x64}));
    for (const auto& n : InputNames()) EXPECT_NE(n.rfind(midisvc::kOwnClientName, 0), 0u) << n;
    Woken(200ms);

    Sender named("krename", {});
    ASSERT_TRUE(named.Ok());
    ASSERT_TRUE(Listed(InputNames, "krename:out"));
    Woken(200ms);
    ASSERT_EQ(jack_port_rename(named.Client(), jack_port_by_name(named.Client(), "krename:out"), "renamed"), 0);
    EXPECT_TRUE(Woken(5s)) << "a rename was not told";
    EXPECT_TRUE(Listed(InputNames, "krename:renamed"));

    Woken(200ms);
    rec.reset();
    EXPECT_TRUE(Woken(5s)) << "a client that went was not told";
    out.SetUsing(false);
}

// A server stopped (SIGSTOP) as the program starts: the listing answers
// at once with what it has, and once the server goes on, its devices are
// told and listed.
TEST_F(JackPeers, AStoppedServerHoldsUpNoListingAndItsDevicesComeWhenItGoesOn) {
    Recorder rec("kwaiting");
    ASSERT_TRUE(rec.Ok());
    setenv("KEMBRA_NO_SYNTH", "1", 1);  // the synth's own wait for a server is not this test's
    midisvc::UseSystemBackend();
    ASSERT_EQ(kill(jackd->Pid(), SIGSTOP), 0);
    const auto t0 = std::chrono::steady_clock::now();
    midisvc::ReachServersEarly();
    midisvc::MakeJackBackend()->Watch();
    const auto outs = OutputNames();
    const auto ins = InputNames();
    TMidiOut out(nullptr);
    const auto took = std::chrono::steady_clock::now() - t0;
    Woken(0ms);
    kill(jackd->Pid(), SIGCONT);
    unsetenv("KEMBRA_NO_SYNTH");
    std::printf("listed in %lld ms with the server stopped\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // Generous: what counts is that it does not wait for the server.
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(outs.empty());
    EXPECT_TRUE(Woken(10s)) << "the server's answer was not told";
    EXPECT_TRUE(Listed(OutputNames, "kwaiting:in"));
}

// The server ends (SIGTERM) and one of the same name starts again: its
// devices leave the lists, come back with it, and play. (The peers are
// processes of their own: a client of a server that has gone cannot be
// closed safely.) Its return is told even when the answer of an open tried
// while it was away still waits for the UI thread to take it.
TEST_F(JackPeers, AServerThatComesBackUnderItsNameBringsItsDevicesBack) {
    setenv("KEMBRA_NO_SYNTH", "1", 1);  // the synth follows the server on its own
    midisvc::UseSystemBackend();
    midisvc::ReachServersEarly();
    midisvc::MakeJackBackend()->Watch();
    Process& before = Peer({"jack_midi_dump", "kagain"}, "lsp");
    ASSERT_TRUE(Listed(OutputNames, "kagain:input"));
    {
        TMidiOut out(nullptr);
        out.SetPort(IndexOf(out.Caps, out.NumDevs(), "kagain:input"));
        out.SetUsing(true);
        ASSERT_EQ(out.OpenResult, MMSYSERR_NOERROR);
        Woken(0ms);
        jackd->Stop();
        // The peer goes with its server, as a device's client restarted
        // with it does. Left running (jack_midi_dump does not end with its
        // server), its process thread would sleep on the wake-up word the
        // server left behind, which the next server gives the new client
        // of the same name: the two would take turns at each other's cycles.
        before.Stop(SIGTERM);
        EXPECT_TRUE(Woken(5s)) << "the server's end was not told";
        EXPECT_TRUE(JackOutputs().empty());
        EXPECT_FALSE(midisvc::jackclient::ServerAnswering());
        out.Put(0x90, 60, 100);  // refused quietly
        out.SetUsing(false);
    }
    std::string why;
    ASSERT_TRUE(jackd->Start(&why)) << why;
    EXPECT_TRUE(Woken(10s)) << "the server's return was not told";
    Process& dump = Peer({"jack_midi_dump", "kagain"}, "dump");
    ASSERT_TRUE(Listed(OutputNames, "kagain:input")) << dump.Log();
    EXPECT_TRUE(midisvc::jackclient::ServerAnswering());
    TMidiOut out(nullptr);
    out.SetPort(IndexOf(out.Caps, out.NumDevs(), "kagain:input"));
    out.SetUsing(true);
    unsetenv("KEMBRA_NO_SYNTH");
    ASSERT_EQ(out.OpenResult, MMSYSERR_NOERROR);
    ASSERT_FALSE(Probe(out, dump).empty()) << dump.Log();
    out.Put(0x90, 60, 100);
    const auto last = [&] {
        const auto m = DumpedMessages(dump.Log());
        return m.empty() ? Bytes{} : m.back();
    };
    WaitFor([&] { return last() == Bytes{0x90, 0x3C, 0x64}; });
    EXPECT_EQ(last(), (Bytes{0x90, 0x3C, 0x64})) << dump.Log();
    out.SetUsing(false);
}
