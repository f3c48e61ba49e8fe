// The system back end (ALSA and JACK) against real JACK peers that nobody here wrote: a
// dummy jackd of the test's own, jack_midi_dump as an output device and
// jack_midiseq as an input device; and JACK with no server at all.
#include <gtest/gtest.h>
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
#include "midi/services/synth/Synth.h"
#include "support/Servers.h"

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
    // jack_midi_dump's port shows up before its client runs, and what is
    // sent until then goes nowhere: probe with active sensing until one
    // comes through.
    std::vector<Bytes> got;
    for (int i = 0; i < 200 && got.empty(); ++i) {
        out.Put(0xFE, 0, 0);
        std::this_thread::sleep_for(50ms);
        got = DumpedMessages(dump.Log());
    }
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
