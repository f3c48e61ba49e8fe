// The built-in General MIDI synthesizer: FluidSynth with the system's
// default sound font, heard where the user's other audio goes.
//
// Everything slow (loading the library, opening the audio output, loading
// the sound font) happens on a thread of its own, which Start begins. The
// device list waits a moment at most for the audio output to be settled
// (WaitForOutput); when it is settled later, `changed` tells the device
// services, and the synthesizer joins the list as any device that appears.
// The sound font goes on loading behind it. What is played before the sound
// font is ready is held: once it is, the notes still held then sound, and
// the controllers, programs and system-exclusive messages sent meanwhile
// are applied first; notes already released are forgotten, so nothing
// sticks.
//
// The audio callback never waits: it takes no lock of ours and calls no
// function of FluidSynth's that takes the synthesizer's own (its API lock,
// held while a program change loads the program's samples from disk).
//
// Nor does the caller of Send and Silence: what they are given is queued,
// and the start thread, once the sound font is loaded, stays on to play it
// into FluidSynth in the order it was sent. A program change may take
// hundreds of milliseconds there, loading its samples from disk; the window
// never waits for it. The queue holds a megabyte (over 100,000 messages):
// should a synthesizer that hangs on its disk let it fill, what comes then
// is dropped and counted (Dropped), except what ends a sound (note offs,
// pedal releases, all sounds or notes off, Silence), which is kept apart in
// a fixed table and played after the queue, so no note is left sounding.
//
// On JACK the synthesizer follows its server: when the server goes away,
// the output is gone (Present is false, and what is sent is dropped); when
// a server answers again, the listing that follows opens a client anew, in
// the background, and the sound returns there. Each change is told through
// `changed`.
//
// Threading: WaitForOutput, Present and TakeBack belong to one thread at a
// time (the UI thread); Send and Silence may come from any thread, each
// thread's in its order; the audio thread only renders.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "midi/services/synth/FluidLib.h"

namespace midisvc {
class IServerProbe;  // Backend.h
}  // namespace midisvc

namespace midisvc::synth {

constexpr const char* kDeviceName = "Built-in synth (FluidSynth)";
// The General MIDI sound font that Debian's FluidSynth depends on (a link
// to TimGM6mb, or to a larger font the user installed).
constexpr const char* kDefaultFont = "/usr/share/sounds/sf2/default-GM.sf2";
// Our audio ports on JACK: "MIDI Kembra synth:out_l" and ":out_r".
constexpr const char* kJackClientName = "MIDI Kembra synth";

enum class Output {
    Undecided,
    None,        // no audio output could be opened, or no sound font: not listed
    Jack,        // a JACK server answered: our own client, connected to the playback ports
    PulseAudio,  // the desktop's sound server (PulseAudio, or PipeWire's stand-in)
    Alsa,        // ALSA's default device
    Offline,     // no audio output asked for: Render makes the sound
};

struct Options {
    Options() = default;
    Options(std::string font_, bool audio_, double offlineRate_, std::function<void()> changed_ = {})
        : font(std::move(font_)), audio(audio_), offlineRate(offlineRate_), changed(std::move(changed_)) {}

    std::string font = kDefaultFont;
    bool audio = true;            // false: Offline
    double offlineRate = 48000;   // Offline only
    // The JACK server's probe (the JACK back end's, handed out by the
    // combined back end): whether it answered the early start, whether it
    // answers now. None: the synthesizer asks for itself.
    std::shared_ptr<IServerProbe> jack;
    // Called, from any thread, when whether the device can be listed has
    // changed: the output settled after a listing stopped waiting for it, a
    // JACK server went away, or one was taken back. Empty: the device
    // services are told (NotifyDevicesChanged).
    std::function<void()> changed;
};

struct JackOutput;  // Synth.cpp

class Synth {
public:
    explicit Synth(Options options);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Begins the work on its own thread; once only, later calls do nothing.
    void Start();
    // Starts if need be and waits at most `timeout` for the output to be
    // settled: Undecided when it is not by then. A caller that gave up
    // hears of the decision through `changed`. The device services wait
    // 100 ms; the long default is for tests and tools.
    Output WaitForOutput(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether the settled output plays now: false while its JACK server is
    // gone. Asked again once `changed` was called.
    bool Present() const { return !FJackGone.load(std::memory_order_acquire); }
    // While gone: opens a JACK client anew in the background, for a server
    // that answers again. Nothing when one is being opened already.
    void TakeBack();
    // Waits until the sound font is loaded; false on timeout or failure.
    bool WaitUntilPlaying(std::chrono::milliseconds timeout);

    // One MIDI message or several, running status allowed, or one
    // system-exclusive message (F0 ... F7). Any bytes are taken; what is no
    // message is skipped.
    void Send(const std::uint8_t* bytes, std::size_t n);
    // Every channel silent at once (no release) and every controller back
    // to its default; programs are kept.
    void Silence();
    // Waits until what was sent before has been played into FluidSynth:
    // for tests and tools that render offline right after sending. False
    // on timeout.
    bool Flush(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Messages dropped because the queue was full (see above).
    std::uint64_t Dropped() const { return FDropped.load(std::memory_order_relaxed); }

    // Offline only: the next `frames` frames (silence until the sound font
    // is loaded). On a thread of its own if need be, as an audio output's
    // would be, beside Send and Silence.
    void Render(float* left, float* right, int frames);

private:
    friend struct JackOutput;
    void Run();
    bool SettleOutput();
    bool LoadFont();
    Output OpenAudio();
    void OpenJackClient();
    Output StartJack();
    void Retake();
    Output OpenDriver(const char* driver);
    bool MakeSynth(double rate, const char* driver);
    void Decide(Output out);
    void Changed();
    // What ends a sound, kept when the queue is full: played after it, in
    // this order (Silence first, since it ends whatever came before it).
    struct Endings {
        bool silence = false;
        std::array<std::bitset<128>, 16> notes{};  // note offs
        std::bitset<16> damper, sostenuto, soundOff, resetControllers, notesOff;
        bool Any() const;
    };
    std::uint64_t Queue(bool silence, const std::uint8_t* bytes, std::size_t n);
    void KeepEndings(bool silence, const std::uint8_t* bytes, std::size_t n);
    bool WaitPlayed(std::uint64_t seq, std::chrono::milliseconds timeout);
    void PlayQueued();
    void PlayEndings(const Endings& e);
    void Play(const std::uint8_t* bytes, std::size_t n);
    void PlayShort(std::uint8_t status, std::uint8_t d1, std::uint8_t d2);
    void PlaySysEx(const std::uint8_t* data, std::size_t n);
    void Hold(const std::uint8_t* bytes, std::size_t n);
    void Replay(const std::vector<std::vector<std::uint8_t>>& other, const std::uint8_t (&notes)[16][128]);
    std::uint64_t QueueSilence();
    void Reset();
    void RenderBlock(float* left, float* right, int frames);
    static int DriverProcess(void* self, int len, int nfx, float* fx[], int nout, float* out[]);

    Options FOptions;
    const fluid::Api* FApi = nullptr;
    fluid_settings_t* FSettings = nullptr;
    fluid_synth_t* FSynth = nullptr;
    fluid_audio_driver_t* FDriver = nullptr;
    double FRate = 0;  // what FSynth renders at
    // Our JACK client; written by the start thread, then only by a retaking
    // thread, never both at once (a retake waits for FStarted).
    std::unique_ptr<JackOutput> FJack;
    std::atomic<bool> FJackGone{false};  // its server went away; set by JACK's thread
    std::thread FRetake;
    std::atomic<bool> FRetaking{false};

    std::thread FThread;
    std::mutex FMutex;  // the output decision, and what is held before the sound font
    std::condition_variable FChanged;
    Output FOutput = Output::Undecided;
    bool FStarted = false;    // the start thread is done with the audio output
    bool FGaveUp = false;     // a listing stopped waiting for the decision
    bool FFontFailed = false;
    // The sound font is loaded: what is sent is queued (no longer held).
    std::atomic<bool> FAccepting{false};
    // And what was held meanwhile has been played: the synthesizer renders.
    std::atomic<bool> FPlaying{false};

    // Held until the sound font is ready: the velocity of each note still
    // down (0: up), and every other message in order.
    std::uint8_t FHeldNotes[16][128] = {};
    std::vector<std::vector<std::uint8_t>> FHeldOther;

    // What waits for the start thread to play it. Each entry: a kind byte
    // (0 bytes sent, 1 Silence), the length as 4 bytes, the bytes. Two
    // buffers change places (this one and the player's), so that once
    // they have grown nothing is allocated.
    std::mutex FQueueMutex;  // held for a push or a swap, never across a FluidSynth call
    std::condition_variable FWork, FDone;
    std::vector<std::uint8_t> FQueue;
    Endings FEndings;               // what ends a sound, sent while FQueue was full
    bool FFull = false;             // FQueue was full: all goes to FEndings until it is taken
    std::uint64_t FQueued = 0;      // entries pushed (kept endings too)
    std::uint64_t FPlayed = 0;      // of those, played
    bool FStop = false;             // the destructor: play what is left, then end
    bool FPlayerGone = false;       // the player has ended (or never will play)
    std::atomic<std::uint64_t> FDropped{0};

    // Whether the output can be left silent without asking FluidSynth: what
    // was played moves FSent on, and the audio thread renders until the output
    // has been digital silence for a while with nothing played since.
    std::atomic<std::uint32_t> FSent{0};
    std::uint32_t FSeen = 0;      // audio thread only
    long FSilentFrames = 0;       // audio thread only

    float FGain = 0.2f;  // FluidSynth's own default; master volume scales it
};

}  // namespace midisvc::synth
