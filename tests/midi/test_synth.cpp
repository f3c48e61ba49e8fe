// The built-in synthesizer, rendered without an audio device: what it plays,
// how Reset silences it, what it makes of system-exclusive messages and of
// bytes that are no message, and when it stays out of the device list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "midi/services/MMSystem.h"
#include "midi/services/synth/FluidLib.h"
#include "midi/services/synth/SynthBackend.h"

using midisvc::synth::Options;
using midisvc::synth::Output;
using midisvc::synth::Synth;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kRate = 48000;
constexpr int kBlock = 64;  // FluidSynth's own block
constexpr float kSilent = 1e-6f;  // -120 dB: what is left of a release

bool FontInstalled() { return access(midisvc::synth::kDefaultFont, R_OK) == 0; }

// Polls `ready` until it holds or `timeout` passes.
template <class F>
bool testWait(F&& ready, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct Sound {
    std::vector<float> left, right;
    float Peak(std::size_t from = 0) const {
        float p = 0;
        for (std::size_t i = from; i < left.size(); ++i) p = std::max({p, std::fabs(left[i]), std::fabs(right[i])});
        return p;
    }
};

// Cosine of the angle between two renderings of the left channel: 1 for
// the same sound, near 0 for unrelated ones.
double Likeness(const Sound& a, const Sound& b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < std::min(a.left.size(), b.left.size()); ++i) {
        ab += a.left[i] * b.left[i];
        aa += a.left[i] * a.left[i];
        bb += b.left[i] * b.left[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// A thread that renders block after block, as an audio output's would: the
// peak of the last block, the loudest since Forget, and how many blocks.
class AudioThread {
public:
    explicit AudioThread(Synth& synth)
        : FThread([this, &synth] {
              float l[kBlock], r[kBlock];
              while (!FStop.load()) {
                  synth.Render(l, r, kBlock);
                  float p = 0;
                  for (int i = 0; i < kBlock; ++i) p = std::max({p, std::fabs(l[i]), std::fabs(r[i])});
                  last.store(p);
                  loudest.store(std::max(loudest.load(), p));
                  blocks.fetch_add(1);
                  std::this_thread::sleep_for(100us);
              }
          }) {}
    ~AudioThread() {
        FStop.store(true);
        FThread.join();
    }
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<float> last{0}, loudest{0};

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

class SynthRender : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FontInstalled()) GTEST_SKIP() << "no sound font at " << midisvc::synth::kDefaultFont;
        synth = std::make_unique<Synth>(Options{midisvc::synth::kDefaultFont, false, kRate});
    }
    void Start() {
        ASSERT_EQ(synth->WaitForOutput(), Output::Offline);
        ASSERT_TRUE(synth->WaitUntilPlaying(20s));
    }
    // Each waits until the synthesizer's thread has played it, so that the
    // next Render hears it.
    void Send(const Bytes& b) {
        synth->Send(b.data(), b.size());
        ASSERT_TRUE(synth->Flush());
    }
    void Silence() {
        synth->Silence();
        ASSERT_TRUE(synth->Flush());
    }
    Sound Render(double seconds) {
        Sound s;
        const int frames = static_cast<int>(seconds * kRate) / kBlock * kBlock;
        s.left.resize(frames);
        s.right.resize(frames);
        for (int at = 0; at < frames; at += kBlock) synth->Render(&s.left[at], &s.right[at], kBlock);
        return s;
    }
    // Middle C for a quarter of a second on channel 1, released and left
    // to ring out, on a synthesizer silenced first.
    Sound Note(int program) {
        Silence();
        Render(0.05);
        Send({0xC0, static_cast<std::uint8_t>(program)});
        Send({0x90, 60, 100});
        Sound s = Render(0.25);
        Send({0x80, 60, 64});
        return s;
    }
    std::unique_ptr<Synth> synth;
};

TEST_F(SynthRender, NoteOnSoundsAndNoteOffDecaysToSilence) {
    Start();
    EXPECT_EQ(Render(0.1).Peak(), 0.0f) << "sound before any note";
    Send({0x90, 60, 112});
    EXPECT_GT(Render(0.2).Peak(), 0.01f);
    Send({0x80, 60, 112});
    // The release and the reverberation fade: within a few seconds the
    // output is below -80 dB and stays there.
    float tail = 1;
    for (int i = 0; i < 60 && tail > 1e-4f; ++i) tail = Render(0.1).Peak();
    EXPECT_LE(tail, 1e-4f);
    EXPECT_LE(Render(0.5).Peak(), 1e-4f);
    // Once the voice has ended the output is nothing at all, and stays so.
    for (int i = 0; i < 100 && tail > 0; ++i) tail = Render(0.1).Peak();
    EXPECT_EQ(tail, 0.0f);
    EXPECT_EQ(Render(2.0).Peak(), 0.0f);
    // Long silent, the output is left alone; a note wakes it at once.
    Send({0x90, 64, 112});
    EXPECT_GT(Render(0.02).Peak(), 0.01f) << "a note after a long silence was not heard";
}

TEST_F(SynthRender, SilenceEndsEverySoundWithinOneBlock) {
    Start();
    // Notes on several channels, one of them held by the damper pedal, a
    // drum, and reverberation built up.
    for (const Bytes& m : {Bytes{0x90, 60, 127}, Bytes{0x91, 67, 127}, Bytes{0xB2, 64, 127}, Bytes{0x92, 72, 127},
                           Bytes{0x82, 72, 0}, Bytes{0x99, 38, 127}, Bytes{0xCF, 48}, Bytes{0x9F, 55, 127}})
        Send(m);
    ASSERT_GT(Render(0.3).Peak(), 0.01f);
    Silence();
    EXPECT_EQ(Render(double(kBlock) / kRate).Peak(), 0.0f);
    EXPECT_EQ(Render(0.5).Peak(), 0.0f) << "sound came back after the reset";
    // Controllers are back at their defaults (the pedal is up) and the
    // program of channel 16 is kept: a note there sounds as program 48 did.
    Send({0x92, 72, 100});
    Send({0x82, 72, 0});
    Render(0.05);
    EXPECT_LT(Render(2.0).Peak(1 * kRate), kSilent) << "the damper pedal still held the note";
    Silence();
    Send({0x9F, 60, 100});
    const Sound kept = Render(0.25);
    EXPECT_GT(Likeness(kept, Note(48)), 0.9);
}

TEST_F(SynthRender, ProgramsZeroAndSeventyThreeSoundDifferent) {
    Start();
    const Sound piano = Note(0), flute = Note(73), pianoAgain = Note(0);
    ASSERT_GT(piano.Peak(), 0.01f);
    ASSERT_GT(flute.Peak(), 0.01f);
    EXPECT_GT(Likeness(piano, pianoAgain), 0.9) << "the same program twice sounds different";
    EXPECT_LT(Likeness(piano, flute), 0.5);
}

TEST_F(SynthRender, SystemExclusiveMessagesAreTaken) {
    Start();
    const Sound piano = Note(0);
    // General MIDI on and a GS reset each bring channel 1 back to program 0.
    for (const Bytes& reset : {Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                               Bytes{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}}) {
        Silence();
        Send({0xC0, 73});
        Send(reset);
        Send({0x90, 60, 100});
        EXPECT_GT(Likeness(Render(0.25), piano), 0.9) << "program 73 outlived the reset";
        Send({0x80, 60, 64});
    }
    // Master volume: 0 mutes, full brings the sound back.
    Send({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x00, 0xF7});
    Silence();
    Send({0x90, 60, 100});
    EXPECT_LT(Render(0.2).Peak(), kSilent);
    Send({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7});
    Send({0x90, 64, 100});
    EXPECT_GT(Render(0.2).Peak(), 0.01f);
}

TEST_F(SynthRender, BytesThatAreNoMessageAreSkipped) {
    Start();
    const Bytes odd[] = {
        {},
        {0x3C, 0x64},                          // data bytes with no status
        {0xF7},                                // an end with no start
        {0xF0, 0x7E, 0x7F},                    // cut short
        {0xF0, 0x90, 60, 100},                 // a status cuts it: the note is played
        {0xF1, 0x90, 0xF2, 0x10},              // system common messages, one cutting a note
        {0xFF, 0xFE, 0xF8, 0xC0},              // real-time bytes, a program change with no number
        {0xE0, 0x7F},                          // pitch bend cut short
        {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00},  // XG system on, unterminated
    };
    for (const Bytes& b : odd) Send(b);
    Render(0.1);
    Silence();
    // Running status: three notes for one status byte.
    Send({0x90, 60, 100, 64, 100, 67, 100});
    EXPECT_GT(Render(0.2).Peak(), 0.01f);
}

// What arrives before the sound font is loaded: the notes still held then
// sound once it is; notes already released do not.
TEST(SynthStartup, HeldNotesSoundOnceTheSoundFontIsReady) {
    if (!FontInstalled()) GTEST_SKIP() << "no sound font";
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released before" : "held");
        Synth synth(Options{midisvc::synth::kDefaultFont, false, kRate});
        const Bytes on = {0xC0, 73, 0x90, 60, 100}, off = {0x80, 60, 0};
        synth.Send(on.data(), on.size());  // not started: the sound font cannot be ready
        if (released) synth.Send(off.data(), off.size());
        ASSERT_TRUE(synth.WaitUntilPlaying(20s));
        std::vector<float> l(kBlock * 150), r(kBlock * 150);
        for (std::size_t at = 0; at < l.size(); at += kBlock) synth.Render(&l[at], &r[at], kBlock);
        const float peak = *std::max_element(l.begin(), l.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        if (released) {
            EXPECT_EQ(peak, 0.0f);
        } else {
            EXPECT_GT(std::fabs(peak), 0.01f);
        }
    }
}

// FluidSynth holds its lock while a program change loads the program's
// samples from disk, and logs under it a program that the sound font lacks
// (bank 100 here, which it substitutes): that log is where these tests hold
// the lock, as a slow disk would, until they open the gate or `hold` has
// passed.
class SlowProgramChange {
public:
    explicit SlowProgramChange(std::chrono::milliseconds hold) : FHold(hold) {
        if (const midisvc::fluid::Api* api = midisvc::fluid::Load()) api->fluid_set_log_function(FLUID_WARN, &Log, this);
    }
    ~SlowProgramChange() {
        Open();
        if (const midisvc::fluid::Api* api = midisvc::fluid::Load()) api->fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FInside == 0; });
    }
    // Whether a program change has come to the log and holds the lock.
    bool WaitHolding(std::chrono::milliseconds timeout) {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, timeout, [&] { return FHeld; });
    }
    void Open() {
        std::lock_guard lock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }

private:
    static void Log(int, const char* message, void* data) {
        if (!message || !std::strstr(message, "not found")) return;
        auto* self = static_cast<SlowProgramChange*>(data);
        std::unique_lock lock(self->FMutex);
        ++self->FInside;
        self->FHeld = true;
        self->FChanged.notify_all();
        self->FChanged.wait_for(lock, self->FHold, [&] { return self->FOpen; });
        --self->FInside;
        self->FChanged.notify_all();
    }
    const std::chrono::milliseconds FHold;
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FHeld = false, FOpen = false;
    int FInside = 0;
};

// What happens beside the synthesizer's own thread: rendering on an audio
// thread, and sends and resets that return while it is busy.
class SynthThreads : public SynthRender {};

// The synthesizer as an audio output uses it: one thread renders block
// after block while another plays and resets, from before the sound font is
// loaded on. Once played, a note sounds from the next block on (the flute's
// attack is slow: any sound counts), a reset is silent from the next block
// on.
TEST_F(SynthThreads, RenderingBesidePlayingAndResetting) {
    AudioThread audio(*synth);
    // The peak of a block begun after this call (the one under way may
    // have begun before).
    auto nextPeak = [&] {
        const std::uint64_t until = audio.blocks.load() + 2;
        while (audio.blocks.load() < until) std::this_thread::sleep_for(50us);
        return audio.last.load();
    };
    const Bytes on = {0x90, 60, 112}, off = {0x80, 60, 0}, flute = {0xC0, 73};
    synth->Start();
    synth->Send(flute.data(), flute.size());  // most likely held until the sound font is ready
    synth->Send(on.data(), on.size());
    ASSERT_TRUE(synth->WaitUntilPlaying(20s));
    EXPECT_GT(nextPeak(), 0.0f) << "the note held until the sound font was ready";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Silence();
        EXPECT_EQ(nextPeak(), 0.0f) << "sound after the reset";
        Send(on);
        EXPECT_GT(nextPeak(), 0.0f) << "a note on was missed or came a block late";
        Send(off);
    }
}

// Rendering goes on while a program change holds the lock, and a note
// keeps sounding; the program change completes once the lock is let go.
TEST_F(SynthThreads, RenderingNeverWaitsForTheSynthesizersLock) {
    Start();
    Send({0xC0, 19, 0x90, 60, 100});  // an organ: it sounds on while held
    SlowProgramChange slow(30s);
    AudioThread audio(*synth);
    const Bytes change = {0xB1, 0x00, 100, 0xC1, 5};
    synth->Send(change.data(), change.size());
    const bool held = slow.WaitHolding(10s);
    EXPECT_TRUE(held) << "the program change logged nothing";
    if (held) {
        const std::uint64_t before = audio.blocks.load();
        audio.loudest.store(0);
        const bool rendered = testWait([&] { return audio.blocks.load() >= before + 200; }, 10s);
        EXPECT_TRUE(rendered) << "a render call waited for the lock a program change held";
        EXPECT_GT(audio.loudest.load(), 0.01f) << "the held note fell silent while the lock was held";
    }
    slow.Open();
    EXPECT_TRUE(synth->Flush()) << "the program change never completed";
}

// Nor does a sender wait for it: a program change, a reset and a note
// return at once while the program change loads for 2 s, and are played
// afterwards in their order: the note sounds, as the new program.
TEST_F(SynthThreads, SendingNeverWaitsForAProgramChange) {
    Start();
    SlowProgramChange slow(2s);
    const auto start = std::chrono::steady_clock::now();
    const Bytes flute = {0xB1, 0x00, 100, 0xC1, 73}, on = {0x91, 60, 100};
    synth->Send(flute.data(), flute.size());
    synth->Silence();
    synth->Send(on.data(), on.size());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 200ms) << "the sender waited "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(slow.WaitHolding(10s)) << "the program change logged nothing";
    slow.Open();
    ASSERT_TRUE(synth->Flush());
    const Sound played = Render(0.25);
    Send({0x81, 60, 0});
    EXPECT_GT(Likeness(played, Note(73)), 0.9) << "the note did not sound as the program sent before it";
}

// Destroyed while its thread is busy with a program change and more is
// queued behind it: the destructor waits for the change, plays the rest and
// ends the thread (under AddressSanitizer, nothing is touched after).
TEST_F(SynthThreads, DestroyedWhileItsThreadIsBusy) {
    Start();
    SlowProgramChange slow(300ms);
    const Bytes change = {0xB1, 0x00, 100, 0xC1, 5}, on = {0x91, 60, 100};
    synth->Send(change.data(), change.size());
    synth->Send(on.data(), on.size());
    synth->Silence();
    ASSERT_TRUE(slow.WaitHolding(10s));
    synth.reset();
}

// While the synthesizer's thread is held, a flood fills the queue: what
// comes then is dropped and counted, except what ends a sound. Once the
// thread goes on, nothing is left sounding: two organ notes, one ended by
// its note off, the other held by the damper pedal until its release, or
// both ended by a reset; a note on sent meanwhile is dropped. The flood
// goes to a channel with no voices: on one with voices each message queues
// voice events in FluidSynth, whose own queue (64 per voice of polyphony)
// only rendering empties, and nothing renders here until the end.
TEST_F(SynthThreads, AFullQueueKeepsWhatEndsASound) {
    Start();
    const std::vector<Bytes> endings[] = {
        {{0x82, 60, 0}, {0xB2, 64, 0}},
        {{0x92, 60, 0}, {0xB2, 64, 0}},
        {},  // a reset (Silence)
    };
    for (const auto& ends : endings) {
        SCOPED_TRACE(ends.empty() ? "reset" : ends[0][0] == 0x82 ? "note off" : "note on at velocity 0");
        Silence();
        Send({0xC2, 19, 0x92, 60, 100, 0x92, 64, 100, 0xB2, 64, 127, 0x82, 64, 0});
        ASSERT_GT(Render(0.2).Peak(), 0.01f);
        {
            SlowProgramChange slow(30s);
            const Bytes change = {0xB1, 0x00, 100, 0xC1, 5}, modulation = {0xB4, 1, 64}, on = {0x92, 67, 100};
            synth->Send(change.data(), change.size());
            ASSERT_TRUE(slow.WaitHolding(10s));
            const std::uint64_t dropped = synth->Dropped();
            for (int i = 0; i < 1 << 20 && synth->Dropped() == dropped; ++i) synth->Send(modulation.data(), modulation.size());
            ASSERT_EQ(synth->Dropped(), dropped + 1) << "the queue never filled";
            synth->Send(on.data(), on.size());
            for (const Bytes& m : ends) synth->Send(m.data(), m.size());
            if (ends.empty()) synth->Silence();
            EXPECT_EQ(synth->Dropped(), dropped + 2) << "the note on was not dropped, or an ending was";
            slow.Open();
            ASSERT_TRUE(synth->Flush(60s));
        }
        Render(0.05);
        EXPECT_LT(Render(2.0).Peak(kRate), kSilent) << "a note was left sounding";
    }
}

// ALSA's default device, with no JACK server and no sound server: listed,
// opened, and playing without a word on standard error. Runs where ALSA's
// dummy sound card is loaded (the virtual machine of scripts/guest.sh),
// whose playback state the kernel shows under /proc/asound.
TEST(SynthAudio, PlaysOnAlsasDefaultDeviceWithoutJackOrASoundServer) {
    const std::string pcm = "/proc/asound/Dummy/pcm0p/sub0/status";
    if (access(pcm.c_str(), R_OK) != 0) GTEST_SKIP() << "no ALSA dummy card";
    if (!FontInstalled()) GTEST_SKIP() << "no sound font";
    auto status = [&] {
        std::ifstream f(pcm);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    auto hwPtr = [&] {
        const std::string st = status();
        const std::size_t at = st.find("hw_ptr");
        return at == std::string::npos ? -1L : std::atol(st.c_str() + st.find(':', at) + 1);
    };
    // The dummy card is not the first one here (the virtual MIDI devices
    // are): ALSA's own variable makes it the default.
    setenv("ALSA_CARD", "Dummy", 1);
    setenv("JACK_DEFAULT_SERVER", ("kembra-no-such-server-" + std::to_string(getpid())).c_str(), 1);
    unsetenv("PULSE_SERVER");
    unsetenv("XDG_RUNTIME_DIR");
    ::testing::internal::CaptureStderr();
    {
        Synth synth{Options{}};
        EXPECT_EQ(synth.WaitForOutput(), Output::Alsa);
        ASSERT_TRUE(synth.WaitUntilPlaying(60s));
        const Bytes on = {0x90, 60, 100};
        synth.Send(on.data(), on.size());
        std::this_thread::sleep_for(300ms);
        EXPECT_NE(status().find("RUNNING"), std::string::npos) << status();
        const long before = hwPtr();
        std::this_thread::sleep_for(200ms);
        EXPECT_GT(hwPtr(), before) << "the device does not play on";
        synth.Silence();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    unsetenv("ALSA_CARD");
    unsetenv("JACK_DEFAULT_SERVER");
}

// When the device is listed, and what it prints when not.
class SynthListing : public ::testing::Test {
protected:
    // Once the output is settled: a listing waits for it only a moment.
    std::vector<midisvc::DeviceEntry> List(Options o, std::string& err) {
        ::testing::internal::CaptureStderr();
        auto engine = std::make_shared<Synth>(std::move(o));
        engine->WaitForOutput();
        auto outs = midisvc::MakeSynthBackend(engine)->Outputs();
        err = ::testing::internal::GetCapturedStderr();
        return outs;
    }
    std::string tmp = "/tmp/kembra-synth-test-" + std::to_string(getpid());
};

TEST_F(SynthListing, NoReadableSoundFontKeepsTheDeviceOutAndNamesTheFile) {
    { std::FILE* f = std::fopen((tmp + "-text.sf2").c_str(), "w"); std::fputs("not a sound font\n", f); std::fclose(f); }
    { std::FILE* f = std::fopen((tmp + "-locked.sf2").c_str(), "w"); std::fclose(f); chmod((tmp + "-locked.sf2").c_str(), 0); }
    for (const std::string& font : {tmp + "-missing.sf2", tmp + "-text.sf2", tmp + "-locked.sf2", std::string("/")}) {
        SCOPED_TRACE(font);
        std::string err;
        EXPECT_TRUE(List(Options{font, false, kRate}, err).empty());
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(font), std::string::npos) << err;
    }
    for (const char* f : {"-text.sf2", "-locked.sf2"}) std::remove((tmp + f).c_str());
}

// A sound font on a disk that does not answer (here a pipe nobody writes
// yet) holds up the decision: the listing waits a moment, not for the
// decision, and the device joins the list once it is made, which is told.
TEST_F(SynthListing, ADecisionThatHangsIsNotWaitedForAndIsToldOnceMade) {
    const std::string fifo = tmp + "-slow.sf2";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> told{false};
    Options o{fifo, false, kRate};
    o.changed = [&] { told.store(true); };
    auto backend = midisvc::MakeSynthBackend(o);
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(backend->Outputs().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the listing waited for the synthesizer";
    EXPECT_FALSE(told.load());
    // The disk answers: a sound font's header, and nothing more.
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char head[] = "RIFF\0\0\0\0sfbk";
    EXPECT_EQ(write(fd, head, 12), 12);
    close(fd);
    EXPECT_TRUE(testWait([&] { return told.load(); }, 10s)) << "the decision was not told";
    const auto outs = backend->Outputs();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].name, midisvc::synth::kDeviceName);
    // The loading then finds the pipe empty, once it is let in.
    std::atomic<bool> done{false};
    std::thread eof([&] {
        while (!done.load()) {
            const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) close(w);
            std::this_thread::sleep_for(5ms);
        }
    });
    backend.reset();
    done.store(true);
    eof.join();
    ::testing::internal::GetCapturedStderr();
    std::remove(fifo.c_str());
}

TEST_F(SynthListing, ListedUnderItsNameWhenItCanPlay) {
    if (!FontInstalled()) GTEST_SKIP() << "no sound font";
    std::string err;
    const auto outs = List(Options{midisvc::synth::kDefaultFont, false, kRate}, err);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].name, "Built-in synth (FluidSynth)");
    EXPECT_LE(outs[0].name.size(), midisvc::kMaxDeviceName);
    EXPECT_EQ(err, "");
    setenv("KEMBRA_NO_SYNTH", "1", 1);
    EXPECT_TRUE(List(Options{midisvc::synth::kDefaultFont, false, kRate}, err).empty());
    unsetenv("KEMBRA_NO_SYNTH");
}

// With no JACK server, no sound server and no sound card, there is nowhere
// to play: not listed, and not a word about it.
TEST_F(SynthListing, NoAudioOutputKeepsTheDeviceOutSilently) {
    if (!FontInstalled()) GTEST_SKIP() << "no sound font";
    setenv("JACK_DEFAULT_SERVER", ("kembra-no-such-server-" + std::to_string(getpid())).c_str(), 1);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool soundServer = runtime && access((std::string(runtime) + "/pulse/native").c_str(), F_OK) == 0;
    const bool soundCard = access("/dev/snd", F_OK) == 0;
    std::string err;
    const auto outs = List(Options{}, err);
    unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(err, "");
    if (!soundServer && !soundCard) {
        EXPECT_TRUE(outs.empty());
    }
}

}  // namespace
