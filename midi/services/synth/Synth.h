// The built-in General MIDI synthesizer: FluidSynth with the system's
// default sound font, heard where the user's other audio goes.
//
// Everything slow (loading the library, opening the audio output, loading
// the sound font) happens on a thread of its own, which Start begins. The
// device list waits only for the audio output to be settled (WaitForOutput);
// the sound font goes on loading behind it. What is played before the sound
// font is ready is held: once it is, the notes still held then sound, and
// the controllers, programs and system-exclusive messages sent meanwhile
// are applied first; notes already released are forgotten, so nothing
// sticks.
//
// Threading: Send, Silence and WaitForOutput belong to one thread at a time
// (the UI thread); the audio thread only renders.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/services/synth/FluidLib.h"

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
    std::string font = kDefaultFont;
    bool audio = true;            // false: Offline
    double offlineRate = 48000;   // Offline only
};

class Synth {
public:
    explicit Synth(Options options);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // Begins the work on its own thread; once only, later calls do nothing.
    void Start();
    // Starts if need be and waits until the output is settled (None after
    // a long wait: a sound server that hangs keeps the device out).
    Output WaitForOutput();
    // Waits until the sound font is loaded; false on timeout or failure.
    bool WaitUntilPlaying(std::chrono::milliseconds timeout);

    // One MIDI message or several, running status allowed, or one
    // system-exclusive message (F0 ... F7). Any bytes are taken; what is no
    // message is skipped.
    void Send(const std::uint8_t* bytes, std::size_t n);
    // Every channel silent at once (no release) and every controller back
    // to its default; programs are kept.
    void Silence();

    // Offline only: the next `frames` frames (silence until the sound font
    // is loaded). On a thread of its own if need be, as an audio output's
    // would be, beside Send and Silence.
    void Render(float* left, float* right, int frames);

private:
    void Run();
    Output OpenAudio();
    bool OpenJackClient();
    Output StartJack();
    Output OpenDriver(const char* driver);
    bool MakeSynth(double rate, const char* driver);
    void Decide(Output out);
    void Play(const std::uint8_t* bytes, std::size_t n);
    void PlayShort(std::uint8_t status, std::uint8_t d1, std::uint8_t d2);
    void PlaySysEx(const std::uint8_t* data, std::size_t n);
    void Hold(const std::uint8_t* bytes, std::size_t n);
    void ReplayHeld();
    void RenderBlock(float* left, float* right, int frames);
    static int JackProcess(jack_nframes_t frames, void* self);
    static int DriverProcess(void* self, int len, int nfx, float* fx[], int nout, float* out[]);

    Options FOptions;
    const fluid::Api* FApi = nullptr;
    fluid_settings_t* FSettings = nullptr;
    fluid_synth_t* FSynth = nullptr;
    fluid_audio_driver_t* FDriver = nullptr;
    jack_client_t* FJack = nullptr;
    jack_port_t* FPorts[2] = {};

    std::thread FThread;
    std::mutex FMutex;  // the output decision, and what is held before the sound font
    std::condition_variable FChanged;
    Output FOutput = Output::Undecided;
    bool FFontFailed = false;
    std::atomic<bool> FPlaying{false};  // the sound font is loaded: the synthesizer plays

    // Held until the sound font is ready: the velocity of each note still
    // down (0: up), and every other message in order.
    std::uint8_t FHeldNotes[16][128] = {};
    std::vector<std::vector<std::uint8_t>> FHeldOther;

    float FGain = 0.2f;  // FluidSynth's own default; master volume scales it
};

}  // namespace midisvc::synth
