// The ports over the system back end against the kernel's own ALSA
// sequencer: "Midi Through" (snd-seq-dummy) and four virtual raw MIDI
// devices (snd-virmidi), whose raw side this test reads and writes directly
// (hw:0,0 to hw:0,3), so every byte is checked as the sequencer
// delivered or took it. User-space clients are aseqdump and a child process
// of our own.
//
// Runs inside scripts/guest.sh (tests/guest/run.sh); on a machine without
// the sequencer every test but the NoSequencer ones is skipped.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MidiTestUtil.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/services/Backend.h"
#include "midi/services/MMSystem.h"
#include "midi/services/DeviceNames.h"
#include "midi/services/alsa/AlsaBackend.h"

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using miditest::RunUntil;

namespace {

bool HaveSequencer() { return access("/dev/snd/seq", R_OK | W_OK) == 0; }

// One direction of a virtual raw MIDI device's raw side.
class Raw {
public:
    Raw(int device, bool input) {
        const std::string name = "hw:0," + std::to_string(device);
        if (!input) {
            if (snd_rawmidi_open(nullptr, &FRaw, name.c_str(), 0) < 0) FRaw = nullptr;
            return;
        }
        if (snd_rawmidi_open(&FRaw, nullptr, name.c_str(), SND_RAWMIDI_NONBLOCK) < 0) {
            FRaw = nullptr;
            return;
        }
        // The sequencer hands a virtual device's raw side what it is sent
        // without waiting for room: a buffer as big as the longest message
        // of these tests, so none is cut whatever this thread's pace.
        snd_rawmidi_params_t* params = nullptr;
        snd_rawmidi_params_malloc(&params);
        snd_rawmidi_params_current(FRaw, params);
        snd_rawmidi_params_set_buffer_size(FRaw, params, 1 << 17);
        snd_rawmidi_params_set_avail_min(FRaw, params, 1);
        snd_rawmidi_params(FRaw, params);
        snd_rawmidi_params_free(params);
        // The raw side takes what the sequencer sends only once it has been
        // asked for input: what came before is dropped.
        std::uint8_t b;
        snd_rawmidi_read(FRaw, &b, 0);
        pollfd p{};
        snd_rawmidi_poll_descriptors(FRaw, &p, 1);
        poll(&p, 1, 0);
    }
    ~Raw() {
        if (FRaw) snd_rawmidi_close(FRaw);
    }
    bool Ok() const { return FRaw != nullptr; }
    // Writes everything, waiting for room.
    // Writes everything, waiting for room; with `paced`, a kilobyte a
    // millisecond at most.
    bool Write(const Bytes& b, bool paced = false) {
        std::size_t done = 0;
        while (done < b.size()) {
            const std::size_t piece = paced ? std::min<std::size_t>(b.size() - done, 1024) : b.size() - done;
            const ssize_t n = snd_rawmidi_write(FRaw, b.data() + done, piece);
            if (n == -EINTR || n == -EAGAIN) continue;
            if (n < 0) {
                std::fprintf(stderr, "raw write: %s\n", snd_strerror(static_cast<int>(n)));
                return false;
            }
            done += static_cast<std::size_t>(n);
            if (paced) std::this_thread::sleep_for(1ms);
        }
        int r;
        while ((r = snd_rawmidi_drain(FRaw)) == -EINTR || r == -EAGAIN) {
        }
        if (r < 0) std::fprintf(stderr, "raw drain: %s\n", snd_strerror(r));
        return r == 0;
    }
    // Reads until `want` bytes came or nothing came for `quiet`, running the
    // UI loop meanwhile when called on the UI thread (`pump`).
    Bytes Read(std::size_t want, bool pump = true, std::chrono::milliseconds quiet = 2000ms) {
        Bytes got;
        auto last = std::chrono::steady_clock::now();
        pollfd p{};
        snd_rawmidi_poll_descriptors(FRaw, &p, 1);
        while (got.size() < want && std::chrono::steady_clock::now() - last < quiet) {
            if (pump) vcl::Application->ProcessMessages();
            if (poll(&p, 1, 5) <= 0) continue;
            std::uint8_t buf[4096];
            const ssize_t n = snd_rawmidi_read(FRaw, buf, sizeof buf);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
                last = std::chrono::steady_clock::now();
            }
        }
        return got;
    }

private:
    snd_rawmidi_t* FRaw = nullptr;
};

template <class Caps>
int IndexOf(const Caps (&caps)[12], int count, const std::string& name) {
    for (int i = 0; i < count; ++i)
        if (name == caps[i].szPname) return i;
    return -1;
}

template <class Port>
std::vector<std::string> Names(const Port& p) {
    std::vector<std::string> names;
    for (int i = 0; i < p.NumDevs(); ++i) names.emplace_back(p.Caps[i].szPname);
    return names;
}

Bytes SysEx(std::size_t n) {
    Bytes b(n);
    b.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 % 128);
    b.back() = 0xF7;
    return b;
}

// Every kind of short message, each with the bytes it has on the wire.
const std::vector<Bytes>& ShortMessages() {
    static const std::vector<Bytes> all = {
        {0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x40}, {0x93, 0x00, 0x7F}, {0xA1, 0x3C, 0x10}, {0xB0, 0x40, 0x7F},
        {0xB2, 0x01, 0x2D}, {0xC0, 0x05},       {0xD3, 0x40},       {0xE0, 0x00, 0x40}, {0xEF, 0x7F, 0x7F},
        {0xF1, 0x23},       {0xF2, 0x10, 0x20}, {0xF3, 0x05},       {0xF6},             {0xF8},
        {0xFA},             {0xFB},             {0xFC},             {0xFE},             {0xFF},
    };
    return all;
}

std::string Hex(const Bytes& b) {
    std::string s;
    char t[4];
    for (auto x : b) {
        std::snprintf(t, sizeof t, "%02X ", x);
        s += t;
    }
    return s;
}

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveSequencer()) GTEST_SKIP() << "no ALSA sequencer here (scripts/guest.sh runs these)";
        midisvc::UseSystemBackend();
    }
    void TearDown() override {
        miditest::Drain();
        for (pid_t p : children) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    }
    // A started input port on `name` that records what it is given.
    std::unique_ptr<TMidiIn> OpenIn(const std::string& name) {
        auto in = std::make_unique<TMidiIn>(nullptr);
        in->OnShort = [this](vcl::TObject*, vcl::Byte s, vcl::Byte a, vcl::Byte b) {
            shorts.push_back(Bytes{s, a, b});
        };
        in->OnSysEx = [this](vcl::TObject*, char* data, int size) { sysex.insert(sysex.end(), data, data + size); };
        const int port = IndexOf(in->Caps, in->NumDevs(), name);
        EXPECT_GE(port, 0) << name;
        in->SetPort(port);
        in->SetUsing(true);
        EXPECT_EQ(in->OpenResult, MMSYSERR_NOERROR);
        return in;
    }
    std::unique_ptr<TMidiOut> OpenOut(const std::string& name) {
        auto out = std::make_unique<TMidiOut>(nullptr);
        const int port = IndexOf(out->Caps, out->NumDevs(), name);
        EXPECT_GE(port, 0) << name;
        out->SetPort(port);
        out->SetUsing(true);
        EXPECT_EQ(out->OpenResult, MMSYSERR_NOERROR);
        return out;
    }
    // `output`: where its standard output goes.
    // An output port on `name` once a fresh listing shows it (a client
    // just started takes a moment), or none.
    std::unique_ptr<TMidiOut> OpenOutOnceListed(const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            midisvc::UseSystemBackend();
            TMidiOut probe(nullptr);
            if (IndexOf(probe.Caps, probe.NumDevs(), name) >= 0) return OpenOut(name);
            std::this_thread::sleep_for(50ms);
        }
        return nullptr;
    }
    pid_t Spawn(const std::vector<std::string>& argv, const char* output = "/dev/null") {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            freopen(output, "w", stdout);
            execvp(args[0], args.data());
            _exit(127);
        }
        children.push_back(pid);
        return pid;
    }
    // A client of a process of its own, as another program's, named
    // `client`, with one port `port` that gives and takes MIDI. A byte
    // written to `removePort`, when asked for, makes it remove the port.
    pid_t StartClient(const std::string& client, const std::string& port, int* removePort = nullptr) {
        int fds[2];
        if (pipe(fds) < 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[1]);
            snd_seq_t* seq = nullptr;
            if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) _exit(1);
            snd_seq_set_client_name(seq, client.c_str());
            const int p = snd_seq_create_simple_port(
                seq, port.c_str(),
                SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
            char b;
            while (read(fds[0], &b, 1) == 1) snd_seq_delete_simple_port(seq, p);
            for (;;) pause();
        }
        close(fds[0]);
        children.push_back(pid);
        if (removePort) *removePort = fds[1];
        else close(fds[1]);
        return pid;
    }
    void Stop(pid_t pid) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::erase(children, pid);
    }
    // The short messages as the port delivers them: three bytes, the unused
    // ones zero.
    static std::vector<Bytes> Padded(const std::vector<Bytes>& msgs) {
        std::vector<Bytes> all;
        for (Bytes b : msgs) {
            b.resize(3, 0);
            all.push_back(b);
        }
        return all;
    }

    std::vector<Bytes> shorts;
    Bytes sysex;
    std::vector<pid_t> children;
};

}  // namespace

// The kernel's clients under their ports' own names; the loopback last.
TEST_F(Sequencer, ListsTheKernelClientsByTheirPortNamesMidiThroughLast) {
    const std::vector<std::string> want = {"VirMIDI 0-0", "VirMIDI 0-1", "VirMIDI 0-2", "VirMIDI 0-3",
                                           "Midi Through Port-0"};
    TMidiOut out(nullptr);
    TMidiIn in(nullptr);
    EXPECT_EQ(Names(out), want);
    EXPECT_EQ(Names(in), want);
}

// A user-space client is listed under its own name while it runs, and its
// leaving while open breaks nothing.
TEST_F(Sequencer, UserSpaceClientIsListedAndMayQuitWhileOpen) {
    const pid_t dump = Spawn({"aseqdump"});
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        midisvc::UseSystemBackend();  // lists afresh
        TMidiOut probe(nullptr);
        names = Names(probe);
        if (IndexOf(probe.Caps, probe.NumDevs(), "aseqdump") >= 0) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(std::find(names.begin(), names.end(), "aseqdump"), names.end()) << ::testing::PrintToString(names);
    EXPECT_EQ(names.back(), "Midi Through Port-0");
    auto out = OpenOut("aseqdump");
    out->Put(0x90, 60, 100);
    Stop(dump);
    for (int i = 0; i < 50; ++i) out->Put(0x80, 60, 0);
    char msg[] = {char(0xF0), 0x7D, 0x01, char(0xF7)};
    out->SysEx(msg, sizeof msg);  // must come back, not wait for ever
    out->SetUsing(false);
}

// With a JACK server running too, its devices join the same list: the
// sequencer's hardware ports (the virtual raw MIDI ports are marked so), then
// the software ports, and the loopback last.
TEST_F(Sequencer, AlsaAndJackDevicesInOneListLoopbackLast) {
    const char* tag = std::getenv("KEMBRA_JACK_TAG");
    const std::string server = std::string(tag ? tag : "") + "kembra-guest";
    const pid_t jackd = Spawn({"jackd", "-n", server, "-S", "-d", "dummy", "-r", "48000", "-p", "256"});
    const pid_t wait = Spawn({"jack_wait", "-s", server, "-w", "-t", "20"});
    int st = -1;
    waitpid(wait, &st, 0);
    std::erase(children, wait);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "jackd did not answer";
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const pid_t dump = Spawn({"jack_midi_dump", "kdump"});
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        midisvc::UseSystemBackend();
        TMidiOut probe(nullptr);
        names = Names(probe);
        if (std::find(names.begin(), names.end(), "kdump:input") != names.end()) break;
        std::this_thread::sleep_for(100ms);
    }
    // The built-in synth plays into the JACK server, so it is there, first.
    EXPECT_EQ(names, (std::vector<std::string>{"Built-in synth (FluidSynth)", "VirMIDI 0-0", "VirMIDI 0-1",
                                               "VirMIDI 0-2", "VirMIDI 0-3", "kdump:input", "Midi Through Port-0"}));
    Stop(dump);
    midisvc::UseSystemBackend();  // our JACK clients go before the server
    miditest::Drain();
    Stop(jackd);
    unsetenv("JACK_DEFAULT_SERVER");
}

TEST_F(Sequencer, ShortMessagesReachTheRawSideByteExact) {
    Raw raw(0, true);
    ASSERT_TRUE(raw.Ok());
    auto out = OpenOut("VirMIDI 0-0");
    Bytes want;
    for (const Bytes& m : ShortMessages()) {
        Bytes full = m;
        full.resize(3, 0);
        out->Put(full[0], full[1], full[2]);
        want.insert(want.end(), m.begin(), m.end());
    }
    EXPECT_EQ(Hex(raw.Read(want.size())), Hex(want));
}

TEST_F(Sequencer, RawBytesArriveAsShortMessagesWithClockAndActiveSensing) {
    auto in = OpenIn("VirMIDI 0-1");
    Raw raw(1, false);
    ASSERT_TRUE(raw.Ok());
    Bytes sent;
    for (const Bytes& m : ShortMessages()) sent.insert(sent.end(), m.begin(), m.end());
    ASSERT_TRUE(raw.Write(sent));
    const auto want = Padded(ShortMessages());
    RunUntil([&] { return shorts.size() >= want.size(); }, 3000);
    EXPECT_EQ(::testing::PrintToString(shorts), ::testing::PrintToString(want));
}

// Garbage on the raw side: stray data bytes, a message cut short by the
// next status, an exclusive message cut short. The messages after it still
// come, whole.
TEST_F(Sequencer, GarbageOnTheRawSideLeavesLaterMessagesWhole) {
    auto in = OpenIn("VirMIDI 0-1");
    Raw raw(1, false);
    ASSERT_TRUE(raw.Ok());
    ASSERT_TRUE(raw.Write({0x3C, 0x40, 0x90, 0x3C, 0xF0, 0x01, 0x02, 0xB0, 0x07, 0x64, 0x90, 0x3D, 0x50}));
    RunUntil([&] { return shorts.size() >= 2; }, 3000);
    miditest::Drain();
    EXPECT_EQ(::testing::PrintToString(shorts),
              ::testing::PrintToString(std::vector<Bytes>{{0xB0, 0x07, 0x64}, {0x90, 0x3D, 0x50}}));
}

// Through the port's four 512-byte buffers, handed back and queued again.
// The raw side is written no faster than a megabyte a second: a virtual
// device takes bytes as fast as memory, and the sequencer holds no more than
// about 56 kB for a client that is late (2,000 cells of 28 bytes), so the
// whole 64 kB in one go would test the scheduler (under ThreadSanitizer the
// queue ran over). A cable carries 3,125 bytes a second.
TEST_F(Sequencer, SysExInOfEverySizeFillsTheBuffersInOrder) {
    auto in = OpenIn("VirMIDI 0-2");
    Raw raw(2, false);
    ASSERT_TRUE(raw.Ok());
    for (std::size_t n : {3u, 512u, 513u, 2048u, 65536u}) {
        SCOPED_TRACE(n);
        sysex.clear();
        shorts.clear();
        const Bytes b = SysEx(n);
        std::thread writer([&] { raw.Write(b, true); });
        RunUntil([&] { return sysex.size() >= n; }, 30000);
        writer.join();
        miditest::Drain();
        EXPECT_EQ(sysex.size(), n) << "dropped: " << midisvc::DroppedInputMessages() << " messages, "
                                   << midisvc::DroppedSysExBytes() << " exclusive bytes";
        EXPECT_TRUE(sysex == b) << "first bytes " << Hex(Bytes(sysex.begin(), sysex.begin() + std::min<std::size_t>(sysex.size(), 8)));
        EXPECT_TRUE(shorts.empty());
    }
}

// Real-time messages may come between any two bytes of an exclusive
// message: they arrive on their own, the exclusive message whole.
TEST_F(Sequencer, RealTimeInsideSysExComesOutOnItsOwn) {
    auto in = OpenIn("VirMIDI 0-2");
    Raw raw(2, false);
    ASSERT_TRUE(raw.Ok());
    for (std::size_t at : {3u, 300u}) {
        SCOPED_TRACE(at);
        sysex.clear();
        shorts.clear();
        const Bytes b = SysEx(600);
        Bytes sent = b;
        sent.insert(sent.begin() + static_cast<long>(at), 0xF8);
        sent.insert(sent.begin() + static_cast<long>(at) + 100, 0xFE);
        ASSERT_TRUE(raw.Write(sent));
        RunUntil([&] { return sysex.size() >= b.size() && shorts.size() >= 2; }, 5000);
        EXPECT_TRUE(sysex == b) << sysex.size() << " bytes: " << Hex(Bytes(sysex.begin(), sysex.begin() + std::min<std::size_t>(sysex.size(), 8)));
        EXPECT_EQ(::testing::PrintToString(shorts), ::testing::PrintToString(std::vector<Bytes>{{0xF8, 0, 0}, {0xFE, 0, 0}}));
    }
}

TEST_F(Sequencer, SysExOutOfEverySizeReachesTheRawSideWhole) {
    Raw raw(3, true);
    ASSERT_TRUE(raw.Ok());
    auto out = OpenOut("VirMIDI 0-3");
    for (std::size_t n : {3u, 512u, 513u, 2048u, 65536u}) {
        SCOPED_TRACE(n);
        Bytes b = SysEx(n);
        // The call waits until the device has the message: read meanwhile.
        Bytes got;
        std::thread reader([&] { got = raw.Read(n, false); });
        out->SysEx(reinterpret_cast<char*>(b.data()), static_cast<int>(n));
        reader.join();
        EXPECT_EQ(got.size(), n);
        EXPECT_TRUE(got == b);
    }
}

// A user-space client feeding us quits while our input is open on it.
TEST_F(Sequencer, FeedingClientThatQuitsLeavesTheInputWorking) {
    const pid_t feeder = fork();
    if (feeder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        snd_seq_t* seq = nullptr;
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) _exit(1);
        snd_seq_set_client_name(seq, "Feeder");
        const int port = snd_seq_create_simple_port(seq, "feed", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        for (;;) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_source(&ev, port);
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
            snd_seq_ev_set_noteon(&ev, 0, 64, 1);
            snd_seq_event_output_direct(seq, &ev);
            usleep(10000);
        }
    }
    children.push_back(feeder);
    std::unique_ptr<TMidiIn> in;
    for (int i = 0; i < 100 && !in; ++i) {
        midisvc::UseSystemBackend();
        TMidiIn probe(nullptr);
        if (IndexOf(probe.Caps, probe.NumDevs(), "Feeder:feed") >= 0) in = OpenIn("Feeder:feed");
        else std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(in);
    EXPECT_TRUE(RunUntil([&] { return !shorts.empty(); }, 3000));
    Stop(feeder);
    miditest::Drain();
    in->SetUsing(false);
    in->SetUsing(true);
    in->SetUsing(false);
}

// A sink that holds up the thread that delivers to it until let go, as a
// reader thread that is not scheduled for a while.
class GateSink final : public midisvc::IInputSink {
public:
    bool Deliver(const std::uint8_t* bytes, std::size_t n) override {
        std::unique_lock<std::mutex> lock(FMutex);
        FOpened.wait(lock, [this] { return FOpen; });
        FGot.insert(FGot.end(), bytes, bytes + n);
        return true;
    }
    bool DeliverWait(const std::uint8_t* bytes, std::size_t n) override { return Deliver(bytes, n); }
    void Open() {
        std::lock_guard<std::mutex> lock(FMutex);
        FOpen = true;
        FOpened.notify_all();
    }
    Bytes Got() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FGot;
    }

private:
    std::mutex FMutex;
    std::condition_variable FOpened;
    bool FOpen = false;
    Bytes FGot;
};

// The sequencer's queue for a reader that is late runs over and is thrown
// away whole: what then comes of the exclusive message under way is left
// out, never joined to its beginning as if whole; the next message is read
// as it comes.
TEST_F(Sequencer, ExclusiveMessageCutByAnOverrunIsNeverTakenForWhole) {
    auto alsa = midisvc::MakeAlsaBackend();
    midisvc::DeviceEntry dev;
    for (const auto& e : alsa->Inputs())
        if (e.name == "VirMIDI 0-3") dev = e;
    ASSERT_FALSE(dev.key.empty());
    auto sink = std::make_shared<GateSink>();
    std::unique_ptr<midisvc::IInputConnection> conn;
    ASSERT_EQ(alsa->OpenInput(dev, sink, conn), MMSYSERR_NOERROR);
    // Whatever happens, the reader is let go before the connection closes.
    struct Release {
        GateSink& sink;
        ~Release() { sink.Open(); }
    } release{*sink};
    // Written without waiting: once the sequencer refuses the virtual
    // device's events, the device takes no more bytes until written again.
    snd_rawmidi_t* raw = nullptr;
    ASSERT_EQ(snd_rawmidi_open(nullptr, &raw, "hw:0,3", SND_RAWMIDI_NONBLOCK), 0);
    const auto offer = [raw](const Bytes& b) {
        std::size_t done = 0;
        for (int i = 0; i < 500 && done < b.size(); ++i) {
            const ssize_t n = snd_rawmidi_write(raw, b.data() + done, b.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(2ms);
        }
        return done;
    };
    // The reader takes active sensing and waits on the sink; meanwhile more
    // of an exclusive message than the sequencer holds.
    ASSERT_EQ(offer({0xFE}), 1u);
    std::this_thread::sleep_for(200ms);
    Bytes head = SysEx(128 * 1024);
    head.pop_back();
    const std::size_t offered = offer(head);
    EXPECT_GT(offered, 64u * 1024) << "the sequencer took too little to run over";
    sink->Open();
    std::this_thread::sleep_for(300ms);
    // The rest of the message (what the device still held, then its end),
    // then a note.
    const Bytes note = {0x90, 0x3C, 0x64};
    ASSERT_EQ(offer({0x01, 0x02, 0x03, 0xF7}), 4u);
    ASSERT_EQ(offer(note), 3u);
    Bytes got;
    for (int i = 0; i < 300 && (got.size() < 3 || Bytes(got.end() - 3, got.end()) != note); ++i) {
        std::this_thread::sleep_for(10ms);
        got = sink->Got();
    }
    snd_rawmidi_close(raw);
    const Bytes want = {0xFE, 0x90, 0x3C, 0x64};
    EXPECT_TRUE(got == want) << got.size() << " bytes: " << Hex(Bytes(got.begin(), got.begin() + std::min<std::size_t>(got.size(), 8)))
                             << "... " << Hex(Bytes(got.end() - std::min<std::size_t>(got.size(), 8), got.end()));
}

// ---- Devices that come and go

std::atomic<int> gNews{0};
void CountNews() { gNews.fetch_add(1, std::memory_order_relaxed); }

// Waits until the watcher has told news since it had told `seen`.
bool NewsAfter(int seen, int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (gNews.load() != seen) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Waits until no news has come for a while (what a start or an exit
// announces comes as several events); returns the count then.
int Settled() {
    int seen = gNews.load();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(300ms);
        if (gNews.load() == seen) break;
        seen = gNews.load();
    }
    return seen;
}

// The output entry of the ALSA part alone with `identity`, once it is listed
// (or not, within a few seconds).
midisvc::DeviceEntry Listed(midisvc::IBackend& alsa, const std::string& identity, bool want = true) {
    for (int i = 0; i < 100; ++i) {
        midisvc::DeviceEntry found;
        for (const auto& e : alsa.Outputs())
            if (e.identity == identity) found = e;
        if (found.key.empty() != want) return found;
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// Our own devices opening and closing are no news: a listing would follow
// each, for nothing.
TEST_F(Sequencer, WatchTellsOfClientsAndPortsThatComeAndGoButNotOfOurOwn) {
    auto alsa = midisvc::MakeAlsaBackend(&CountNews);
    alsa->Watch();
    int seen = Settled();
    {
        midisvc::DeviceEntry out = Listed(*alsa, "Virtual Raw MIDI 0-0:VirMIDI 0-0");
        ASSERT_FALSE(out.key.empty());
        std::unique_ptr<midisvc::IOutputConnection> conn;
        ASSERT_EQ(alsa->OpenOutput(out, conn), MMSYSERR_NOERROR);
        const std::uint8_t note[] = {0x90, 60, 100};
        EXPECT_EQ(conn->Send(note, 3), MMSYSERR_NOERROR);
        midisvc::DeviceEntry in;
        for (const auto& e : alsa->Inputs())
            if (e.identity == "Virtual Raw MIDI 0-1:VirMIDI 0-1") in = e;
        std::unique_ptr<midisvc::IInputConnection> inConn;
        ASSERT_EQ(alsa->OpenInput(in, std::make_shared<GateSink>(), inConn), MMSYSERR_NOERROR);
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(gNews.load(), seen) << "our own devices were told as news";

    int removePort = -1;
    const pid_t late = StartClient("Latecomer", "keys", &removePort);
    EXPECT_TRUE(NewsAfter(seen)) << "a client started after the watching began";
    EXPECT_FALSE(Listed(*alsa, "Latecomer:keys").key.empty());
    seen = Settled();
    ASSERT_EQ(write(removePort, "x", 1), 1);
    EXPECT_TRUE(NewsAfter(seen)) << "a port that went";
    EXPECT_TRUE(Listed(*alsa, "Latecomer:keys", false).key.empty());
    seen = Settled();
    Stop(late);
    close(removePort);
    EXPECT_TRUE(NewsAfter(seen)) << "a client that quit";
    // Stopping the watch does not hang.
    alsa.reset();
}

// A replugged USB device or a restarted program comes back under another
// client number; its identity is the same. A second copy of this program
// is named as we are, and is listed as any other program.
TEST_F(Sequencer, IdentityOutlivesTheClientNumberAndASecondCopyIsListed) {
    auto alsa = midisvc::MakeAlsaBackend(&CountNews);
    const pid_t first = StartClient("Replug", "keys");
    const midisvc::DeviceEntry before = Listed(*alsa, "Replug:keys");
    ASSERT_FALSE(before.key.empty());
    Stop(first);
    ASSERT_TRUE(Listed(*alsa, "Replug:keys", false).key.empty());
    StartClient("Filler", "f");  // takes the number that was let go
    ASSERT_FALSE(Listed(*alsa, "Filler:f").key.empty());
    StartClient("Replug", "keys");
    const midisvc::DeviceEntry after = Listed(*alsa, "Replug:keys");
    EXPECT_EQ(after.identity, before.identity);
    EXPECT_NE(after.key, before.key) << "the client came back under the same number: nothing was shown";
    EXPECT_EQ(after.name, "keys");
    EXPECT_EQ(after.client, "Replug");

    StartClient(midisvc::kOwnClientName, "out");
    // Our own ports, open meanwhile, stay out.
    auto mine = OpenOut("VirMIDI 0-0");
    const midisvc::DeviceEntry copy = Listed(*alsa, std::string(midisvc::kOwnClientName) + ":out");
    EXPECT_EQ(copy.client, midisvc::kOwnClientName);
    int ours = 0;
    for (const auto& e : alsa->Outputs()) ours += e.client == midisvc::kOwnClientName;
    for (const auto& e : alsa->Inputs()) ours += e.client == midisvc::kOwnClientName;
    EXPECT_EQ(ours, 2) << "the second copy's port, once each way, and none of ours";
}

// What aseqdump printed: the notes on that it got and did not get an end for.
std::vector<std::string> NotesLeftSounding(const std::string& path) {
    std::vector<std::string> sounding;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return {"no output from aseqdump"};
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        int ch = 0, note = 0, velocity = 0;
        const char* on = std::strstr(line, "Note on");
        const char* off = std::strstr(line, "Note off");
        const char* at = on ? on + 7 : off ? off + 8 : nullptr;
        if (!at || std::sscanf(at, " %d, note %d, velocity %d", &ch, &note, &velocity) != 3) continue;
        const std::string key = std::to_string(ch) + "/" + std::to_string(note);
        std::erase(sounding, key);
        if (on && velocity > 0) sounding.push_back(key);
    }
    std::fclose(f);
    return sounding;
}

bool Printed(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, text) != nullptr;
    std::fclose(f);
    return found;
}

// A reader that stops reading (a hung synthesizer): its queue in the kernel
// fills, and the sequencer refuses what we send. No call waits long for
// it; once it reads again, the next note reaches it, and every note it got
// gets its end, even the ends it was refused.
TEST_F(Sequencer, StoppedReaderHoldsNoCallAndGetsItsEndsOnceItGoesOn) {
    const std::string log = "/tmp/stalled-aseqdump.txt";
    const pid_t dump = Spawn({"aseqdump"}, log.c_str());
    auto out = OpenOutOnceListed("aseqdump");
    ASSERT_TRUE(out);
    out->Put(0x90, 60, 100);  // held down through the stall, ended by Reset
    ASSERT_TRUE(RunUntil([&] { return Printed(log, "note 60"); }, 5000));
    kill(dump, SIGSTOP);
    using ms = std::chrono::duration<double, std::milli>;
    double longestKey = 0, total = 0;
    for (int i = 0; i < 1500; ++i) {
        for (vcl::Byte status : {0x90, 0x80}) {
            const auto t0 = std::chrono::steady_clock::now();
            out->Put(status, 62, status == 0x90 ? 100 : 0);
            const double took = ms(std::chrono::steady_clock::now() - t0).count();
            longestKey = std::max(longestKey, took);
            total += took;
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    out->Reset();
    const double reset = ms(std::chrono::steady_clock::now() - t0).count();
    std::printf("reader stopped: longest key message %.1f ms, 3000 of them %.0f ms, Reset %.1f ms\n", longestKey, total,
                reset);
    // Bounds that catch a wait per refused message (a second each, before),
    // with room for the emulated clock's jumps on a busy host.
    EXPECT_LT(longestKey, 900);
    EXPECT_LT(reset, 900);
    kill(dump, SIGCONT);
    std::this_thread::sleep_for(500ms);  // it reads again, finds its queue overrun and emptied
    bool reached = false;
    for (int i = 0; i < 20 && !reached; ++i) {
        out->Put(0x90, 65, 90);
        out->Put(0x80, 65, 0);
        reached = RunUntil([&] { return Printed(log, "note 65"); }, 500);
    }
    EXPECT_TRUE(reached) << "a note after the reader went on";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(NotesLeftSounding(log), std::vector<std::string>{});
    out->SetUsing(false);
    Stop(dump);
}

// The device goes away in the middle of a long exclusive message: the call
// comes back at once, and the port is let go cleanly.
TEST_F(Sequencer, DeviceThatQuitsDuringALongExclusiveMessage) {
    const pid_t reader = fork();
    if (reader == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        snd_seq_t* seq = nullptr;
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, 0) < 0) _exit(1);
        snd_seq_set_client_name(seq, "Quitter");
        snd_seq_create_simple_port(seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        // Quits at the first exclusive piece, with the rest still coming.
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            if (snd_seq_event_input(seq, &ev) >= 0 && ev && ev->type == SND_SEQ_EVENT_SYSEX) _exit(0);
        }
    }
    children.push_back(reader);
    auto out = OpenOutOnceListed("Quitter:in");
    ASSERT_TRUE(out);
    out->Put(0x90, 60, 100);
    Bytes b = SysEx(65536);
    const auto t0 = std::chrono::steady_clock::now();
    out->SysEx(reinterpret_cast<char*>(b.data()), static_cast<int>(b.size()));
    out->Reset();
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("exclusive message and Reset to a device that quit: %.1f ms\n", took);
    EXPECT_LT(took, 1000);
    out->SetUsing(false);
}

// A sound card that goes and comes back (snd-virmidi unloaded and loaded
// again, as a USB device is unplugged and plugged in) is news each way, and
// its ports are listed again under the same identities. Last of these
// tests: the card's ports are away for a while.
TEST_F(Sequencer, WatchTellsOfACardThatGoesAndComesBack) {
    auto alsa = midisvc::MakeAlsaBackend(&CountNews);
    alsa->Watch();
    const std::string port = "Virtual Raw MIDI 0-2:VirMIDI 0-2";
    ASSERT_FALSE(Listed(*alsa, port).key.empty());
    int seen = Settled();
    if (std::system("PATH=$PATH:/sbin:/usr/sbin modprobe -r snd-virmidi") != 0)
        GTEST_SKIP() << "snd-virmidi cannot be unloaded here";
    EXPECT_TRUE(NewsAfter(seen)) << "a card that went";
    EXPECT_TRUE(Listed(*alsa, port, false).key.empty());
    seen = Settled();
    ASSERT_EQ(std::system("PATH=$PATH:/sbin:/usr/sbin modprobe snd-virmidi"), 0);
    EXPECT_TRUE(NewsAfter(seen)) << "a card that came";
    EXPECT_FALSE(Listed(*alsa, port).key.empty());
}

// Without the sequencer (the modules not loaded) the lists are empty,
// nothing is printed and nothing waits. The ALSA part alone, then with JACK
// (no server here either).
TEST(NoSequencer, ListsAreEmptyQuietlyAndAtOnce) {
    if (HaveSequencer()) GTEST_SKIP() << "the sequencer is here";
    for (const bool alsaOnly : {true, false}) {
        SCOPED_TRACE(alsaOnly ? "ALSA alone" : "ALSA and JACK");
        if (alsaOnly) midisvc::SetBackend(midisvc::MakeAlsaBackend());
        else midisvc::UseSystemBackend();
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const auto t0 = std::chrono::steady_clock::now();
        TMidiOut out(nullptr);
        TMidiIn in(nullptr);
        const auto took = std::chrono::steady_clock::now() - t0;
        out.SetUsing(true);
        in.SetUsing(true);
        out.Put(0x90, 60, 100);
        in.SetUsing(false);
        out.SetUsing(false);
        const std::string said = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.NumDevs(), 0);
        EXPECT_EQ(in.NumDevs(), 0);
        EXPECT_EQ(said, "");
        std::printf("%s: listing without a sequencer took %.1f ms\n", alsaOnly ? "ALSA alone" : "ALSA and JACK",
                    std::chrono::duration<double, std::milli>(took).count());
    }
}

// Under a desktop's stack that bridges every sequencer port into JACK,
// started by tests/guest/bridges.sh, which names it in KEMBRA_GUEST_BRIDGE:
// "pipewire" (this program under pw-jack) or "a2jmidid" (a JACK server with
// a2jmidid -e). Each device is listed once, and while the sequencer is in
// reach, by the sequencer's own port; the program's own ports never, even
// once the bridge has taken them in.
class Bridged : public Sequencer {
protected:
    void SetUp() override {
        const char* b = std::getenv("KEMBRA_GUEST_BRIDGE");
        if (!b || !*b) GTEST_SKIP() << "no bridge running (tests/guest/bridges.sh runs these)";
        bridge = b;
        midisvc::UseSystemBackend();
    }
    // Whether JACK shows a port of ours, as the bridge put it there.
    static bool JackShowsOurPorts() {
        FILE* p = popen("jack_lsp 2>/dev/null", "r");
        if (!p) return false;
        char line[512];
        bool found = false;
        while (std::fgets(line, sizeof line, p))
            if (std::strstr(line, "MIDI Kembra") && !std::strstr(line, "MIDI Kembra out:") &&
                !std::strstr(line, "MIDI Kembra in:"))
                found = true;
        pclose(p);
        return found;
    }
    // `jackPeer`: a JACK port listed among the outputs too.
    void ExpectListsOnce(const std::string& jackPeer = "") {
        const std::vector<std::string> ports = {"VirMIDI 0-0", "VirMIDI 0-1", "VirMIDI 0-2", "VirMIDI 0-3",
                                                "Midi Through Port-0"};
        std::vector<std::string> outs = {"Built-in synth (FluidSynth)"};
        outs.insert(outs.end(), ports.begin(), ports.end());
        if (!jackPeer.empty()) outs.insert(outs.end() - 1, jackPeer);
        midisvc::UseSystemBackend();
        // The synthesizer and a bridge's JACK ports join the lists once they
        // answer, which in the emulated machine takes longer than a listing
        // waits for them: the lists are read until they settle.
        std::vector<std::string> gotOut, gotIn;
        RunUntil(
            [&] {
                TMidiOut out(nullptr);
                TMidiIn in(nullptr);
                gotOut = Names(out);
                gotIn = Names(in);
                return gotOut == outs && gotIn == ports;
            },
            20000);
        EXPECT_EQ(gotOut, outs);
        EXPECT_EQ(gotIn, ports);
    }
    std::string bridge;
};

TEST_F(Bridged, EachDeviceOnceOursNever) {
    if (!HaveSequencer()) GTEST_SKIP() << "the sequencer is out of reach";
    ExpectListsOnce();
    {
        auto in = OpenIn("VirMIDI 0-0");
        auto out = OpenOut("VirMIDI 0-1");
        // The bridge takes in our ports after a moment, if at all.
        bool bridged = false;
        for (int i = 0; i < 40 && !bridged; ++i) {
            std::this_thread::sleep_for(100ms);
            bridged = JackShowsOurPorts();
        }
        std::printf("%s: our sequencer ports %s bridged into JACK\n", bridge.c_str(), bridged ? "are" : "are not");
        ExpectListsOnce();
        // A JACK port of ours too (an output to a JACK client), in case the
        // bridge takes it into the sequencer.
        // Under load a JACK client may fail to open ("Could not create JACK
        // client") while the bridge is busy: a few tries.
        bool listed = false;
        for (int attempt = 0; attempt < 3 && !listed; ++attempt) {
            const pid_t dump = Spawn({"jack_midi_dump", "kdump"});
            bool ended = false;
            listed = RunUntil(
                         [&] {
                             int st = 0;
                             if (waitpid(dump, &st, WNOHANG) == dump) ended = true;
                             if (ended) return true;
                             midisvc::UseSystemBackend();
                             TMidiOut probe(nullptr);
                             return IndexOf(probe.Caps, probe.NumDevs(), "kdump:input") >= 0;
                         },
                         10000) &&
                     !ended;
        }
        ASSERT_TRUE(listed);
        auto jackOut = OpenOut("kdump:input");
        std::this_thread::sleep_for(1s);
        ExpectListsOnce("kdump:input");
        // The direct road: what goes out reaches the raw side.
        Raw raw(1, true);
        ASSERT_TRUE(raw.Ok());
        out->Put(0x90, 60, 100);
        EXPECT_EQ(Hex(raw.Read(3)), Hex({0x90, 60, 100}));
    }
    miditest::Drain();
}

// A program's port that comes while the bridge runs, and goes: listed once
// (the sequencer's own port, or where the sequencer is out of reach the
// bridge's), and gone from the list with it.
TEST_F(Bridged, APortThatComesAndGoesIsListedOnceThenNot) {
    if (!HaveSequencer()) GTEST_SKIP() << "the sequencer is out of reach: no client of ours can come";
    const pid_t passing = StartClient("Passing", "keys");
    const auto count = [] {
        midisvc::UseSystemBackend();
        TMidiOut probe(nullptr);
        const auto names = Names(probe);
        return std::count(names.begin(), names.end(), "Passing:keys");
    };
    // The bridge takes the port in a moment after it appears.
    bool bridged = false;
    for (int i = 0; i < 100 && !bridged; ++i) {
        FILE* p = popen("jack_lsp 2>/dev/null", "r");
        char line[512];
        while (p && std::fgets(line, sizeof line, p)) bridged = bridged || std::strstr(line, "Passing");
        if (p) pclose(p);
        if (!bridged) std::this_thread::sleep_for(100ms);
    }
    std::printf("%s: the new port %s bridged into JACK\n", bridge.c_str(), bridged ? "is" : "is not");
    EXPECT_TRUE(RunUntil([&] { return count() >= 1; }, 10000));
    EXPECT_EQ(count(), 1);
    Stop(passing);
    EXPECT_TRUE(RunUntil([&] { return count() == 0; }, 10000));
}

// The sequencer out of reach (tests/guest/bridges.sh hides it from this
// process only): the bridges stand in for its ports, under the same names,
// Midi Through still last.
TEST_F(Bridged, StandInForTheSequencerOutOfReach) {
    if (HaveSequencer()) GTEST_SKIP() << "the sequencer is in reach";
    ExpectListsOnce();
    // Through Midi Through and back: Thru would loop, so the two are known
    // to feed each other.
    auto out = OpenOut("Midi Through Port-0");
    auto in = OpenIn("Midi Through Port-0");
    EXPECT_TRUE(midisvc::OutputFeedsInput(out->DeviceHandle, in->DeviceHandle));
    // The bridge links the ports a moment after they are connected: what
    // goes out before is lost, so the note goes out until it comes back.
    for (int i = 0; i < 50 && shorts.empty(); ++i) {
        out->Put(0x90, 61, 99);
        RunUntil([&] { return !shorts.empty(); }, 200);
    }
    ASSERT_FALSE(shorts.empty());
    EXPECT_EQ(shorts.front(), (Bytes{0x90, 61, 99}));
}
