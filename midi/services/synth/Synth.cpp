#include "midi/services/synth/Synth.h"

#include <dirent.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "midi/services/Backend.h"

namespace midisvc::synth {

// Our JACK client and its two audio ports. The process callback renders;
// JACK's shutdown callback marks the output gone. A client whose server has
// gone is never touched again: the next jack_client_open anywhere in the
// process (the JACK back end's, or ours when a server answers again) makes
// libjack close and free every such client itself, so a later deactivate or
// close of it would use freed memory. Should no client be opened again, it
// goes with the process.
struct JackOutput {
    explicit JackOutput(Synth* s) : synth(s) {}
    ~JackOutput() {
        if (!client || gone.load(std::memory_order_acquire)) return;
        jack_deactivate(client);
        jack_client_close(client);
    }
    static int Process(jack_nframes_t frames, void* self) {
        auto* j = static_cast<JackOutput*>(self);
        j->synth->RenderBlock(static_cast<float*>(jack_port_get_buffer(j->ports[0], frames)),
                              static_cast<float*>(jack_port_get_buffer(j->ports[1], frames)), static_cast<int>(frames));
        return 0;
    }
    static void Shutdown(void* self) {
        auto* j = static_cast<JackOutput*>(self);
        j->gone.store(true, std::memory_order_release);
        j->synth->FJackGone.store(true, std::memory_order_release);
        j->synth->Changed();
    }

    Synth* synth;
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    std::atomic<bool> gone{false};
};

namespace {

// FluidSynth's log goes through here. While an audio output is being tried
// its errors only say that a sound service is absent, which is no failure:
// the calls that try mute this thread. Otherwise the first error or panic
// is printed as one line, once for the program.
thread_local bool tMuted = false;
std::atomic<bool> gLogged{false};

void Log(int level, const char* message, void*) {
    if (tMuted || (level != FLUID_PANIC && level != FLUID_ERR)) return;
    if (!gLogged.exchange(true)) std::fprintf(stderr, "MIDI Kembra: FluidSynth: %s\n", message ? message : "");
}

struct Mute {
    bool was = tMuted;
    Mute() { tMuted = true; }
    ~Mute() { tMuted = was; }
};

void Quiet(const char*) {}

// A sound font is a RIFF file of the form "sfbk": checked before anything
// is listed, so that a missing or unreadable one keeps the device out.
bool FontReadable(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    char head[12] = {};
    return f.read(head, sizeof head) && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "sfbk", 4) == 0;
}

// Calls `onShort(status, d1, d2)` for each channel or system message in
// `bytes` (running status allowed for channel messages) and
// `onSysEx(data, n)` for each system-exclusive message, without its F0 and
// F7; one cut short by a status byte or by the end is passed as it stands.
template <class Short, class SysEx>
void ForEachMessage(const std::uint8_t* bytes, std::size_t n, Short&& onShort, SysEx&& onSysEx) {
    std::uint8_t running = 0, data[2] = {};
    int need = 0, have = 0;
    std::size_t sysexFrom = 0;
    bool inSysEx = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        if (b >= 0xF8) continue;  // real-time: nothing a synthesizer needs
        if (inSysEx) {
            if (b < 0x80) continue;
            onSysEx(bytes + sysexFrom, i - sysexFrom);
            inSysEx = false;
            if (b == 0xF7) continue;
        }
        if (b == 0xF0) {
            inSysEx = true;
            sysexFrom = i + 1;
            running = 0;
        } else if (b >= 0x80) {
            running = b < 0xF0 ? b : 0;  // system common messages are skipped whole
            need = (b & 0xE0) == 0xC0 ? 1 : 2;
            have = 0;
        } else if (running) {
            data[have++] = b;
            if (have == need) {
                onShort(running, data[0], need > 1 ? data[1] : std::uint8_t{0});
                have = 0;
            }
        }
    }
    if (inSysEx) onSysEx(bytes + sysexFrom, n - sysexFrom);
}

// libasound writes what it could not open to standard error itself: its
// error handler, for the whole program, becomes one that says nothing (as
// the ALSA sequencer's back end makes it too).
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietAlsaLibrary() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return;
    if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(lib, "snd_lib_error_set_handler"))) set(&QuietAlsa);
    dlclose(lib);
}

// A sound card's playback device ("pcmC<card>D<device>p"), or an ALSA
// configuration of the user's or the system's that may send the default
// device elsewhere. /dev/snd alone is no sign: it may hold only MIDI
// devices and the sequencer.
bool AlsaMayPlay() {
    if (access("/etc/asound.conf", F_OK) == 0) return true;
    const char* home = std::getenv("HOME");
    if (home && access((std::string(home) + "/.asoundrc").c_str(), F_OK) == 0) return true;
    DIR* dir = opendir("/dev/snd");
    if (!dir) return false;
    bool playback = false;
    while (const dirent* e = readdir(dir)) {
        const std::size_t n = std::strlen(e->d_name);
        if (std::strncmp(e->d_name, "pcmC", 4) == 0 && e->d_name[n - 1] == 'p') playback = true;
    }
    closedir(dir);
    return playback;
}

// A desktop sound server (PulseAudio, or PipeWire standing in for it).
bool SoundServerMayAnswer() {
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && access((std::string(runtime) + "/pulse/native").c_str(), F_OK) == 0;
}

constexpr std::size_t kMaxHeld = 1024;  // messages held before the sound font is ready

// The queue's entries: a kind byte and a 4-byte length before the bytes.
constexpr std::size_t kEntryHead = 5;
constexpr std::uint8_t kSendEntry = 0, kSilenceEntry = 1;
constexpr std::size_t kQueueBytes = std::size_t{1} << 20;
constexpr std::size_t kQueueStart = std::size_t{1} << 16;  // what each buffer holds from the start

}  // namespace

Synth::Synth(Options options) : FOptions(std::move(options)) { FQueue.reserve(kQueueStart); }

Synth::~Synth() {
    // A retake may wait for the player, which ends only once asked to.
    if (FRetake.joinable()) FRetake.join();
    {
        std::lock_guard lock(FQueueMutex);
        FStop = true;
        FWork.notify_all();
    }
    if (FThread.joinable()) FThread.join();
    FJack.reset();
    if (FDriver) FApi->delete_fluid_audio_driver(FDriver);
    if (FSynth) FApi->delete_fluid_synth(FSynth);
    if (FSettings) FApi->delete_fluid_settings(FSettings);
}

void Synth::Start() {
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
}

Output Synth::WaitForOutput(std::chrono::milliseconds timeout) {
    Start();
    std::unique_lock lock(FMutex);
    if (!FChanged.wait_for(lock, timeout, [&] { return FOutput != Output::Undecided; })) {
        FGaveUp = true;
        return Output::Undecided;
    }
    return FOutput;
}

void Synth::TakeBack() {
    if (Present() || FRetaking.load(std::memory_order_acquire)) return;
    if (FRetake.joinable()) FRetake.join();
    FRetaking.store(true, std::memory_order_release);
    FRetake = std::thread([this] { Retake(); });
}

bool Synth::WaitUntilPlaying(std::chrono::milliseconds timeout) {
    Start();
    std::unique_lock lock(FMutex);
    FChanged.wait_for(lock, timeout, [&] { return FPlaying.load() || FFontFailed || FOutput == Output::None; });
    return FPlaying.load();
}

bool Synth::Flush(std::chrono::milliseconds timeout) {
    std::uint64_t seq;
    {
        std::lock_guard lock(FQueueMutex);
        seq = FQueued;
    }
    return WaitPlayed(seq, timeout);
}

bool Synth::WaitPlayed(std::uint64_t seq, std::chrono::milliseconds timeout) {
    std::unique_lock lock(FQueueMutex);
    FDone.wait_for(lock, timeout, [&] { return FPlayed >= seq || FPlayerGone; });
    return FPlayed >= seq;
}

void Synth::Changed() {
    if (FOptions.changed) FOptions.changed();
    else NotifyDevicesChanged();
}

void Synth::Decide(Output out) {
    bool tell;
    {
        std::lock_guard lock(FMutex);
        FOutput = out;
        tell = FGaveUp && out != Output::None;
        FChanged.notify_all();
    }
    if (tell) Changed();
}

void Synth::Run() {
    // Once the audio output is settled, a retake may replace our JACK client.
    struct Settled {
        Synth* s;
        ~Settled() {
            std::lock_guard lock(s->FMutex);
            s->FStarted = true;
            s->FChanged.notify_all();
        }
    };
    bool settled;
    {
        Settled settling{this};
        settled = SettleOutput();
    }
    if (settled && LoadFont()) PlayQueued();
    std::lock_guard lock(FQueueMutex);
    FPlayerGone = true;
    FDone.notify_all();
}

// Which audio output the synthesizer plays on, decided and opened; false
// when it has none (nothing more to do then).
bool Synth::SettleOutput() {
    if (!FontReadable(FOptions.font)) {
        std::fprintf(stderr, "MIDI Kembra: the built-in synth has no sound: cannot read the sound font %s\n",
                     FOptions.font.c_str());
        Decide(Output::None);
        return false;
    }
    // Where no audio output can answer, the library is not even loaded:
    // start-up with no sound at all costs nothing more. A JACK server that
    // answers settles the question at once: the device list need not wait
    // for our client, the library, the synthesizer and the ports. The JACK
    // back end's early start has asked already: a server is not asked
    // twice, and our client opens only once that start is over.
    using Answer = IServerProbe::Answer;
    const Answer early = !FOptions.audio ? Answer::No : FOptions.jack ? FOptions.jack->EarlyAnswer() : Answer::Unknown;
    bool listed = early == Answer::Yes;
    if (listed) Decide(Output::Jack);
    if (early != Answer::No) OpenJackClient();
    const bool jack = FJack != nullptr;
    if (jack && !listed) {
        Decide(Output::Jack);
        listed = true;
    }
    // A sound server that is there settles it as well: loading the library
    // and opening a stream take hundreds of milliseconds, longer than a
    // listing waits. Should the stream not open, ALSA's default device is
    // tried as ever.
    bool server = false;
    if (FOptions.audio && !listed) {
        server = SoundServerMayAnswer();
        if (!server && !AlsaMayPlay()) {
            Decide(Output::None);
            return false;
        }
        if (server) Decide(Output::PulseAudio);
    }
    FApi = listed && !jack ? nullptr : fluid::Load();
    Output out = Output::None;
    if (FApi) {
        FApi->fluid_set_log_function(FLUID_PANIC, &Log, nullptr);
        FApi->fluid_set_log_function(FLUID_ERR, &Log, nullptr);
        for (int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG}) FApi->fluid_set_log_function(level, nullptr, nullptr);
        out = FOptions.audio ? OpenAudio() : (MakeSynth(FOptions.offlineRate, nullptr) ? Output::Offline : Output::None);
    }
    if ((listed && out != Output::Jack) || (server && out == Output::None)) {
        // Listed already: it stays, silent, and says why once.
        std::fprintf(stderr, "MIDI Kembra: the built-in synth has no sound: %s\n",
                     !FApi    ? "libfluidsynth.so.3 cannot be loaded"
                     : server ? "no audio output could be opened"
                     : !jack  ? "its JACK client could not be opened"
                              : "its JACK ports could not be set up");
        std::lock_guard lock(FMutex);
        FFontFailed = true;
        FHeldOther.clear();
        FChanged.notify_all();
        return false;
    }
    if (!FApi) std::fprintf(stderr, "MIDI Kembra: the built-in synth has no sound: libfluidsynth.so.3 cannot be loaded\n");
    if (server) {
        std::lock_guard lock(FMutex);
        FOutput = out;  // ALSA's device when the stream would not open: listed all the same
    } else if (!listed) {
        Decide(out);
    }
    return out != Output::None;
}

// The sound font, loaded into the synthesizer behind its settled output;
// what was played meanwhile is replayed once it is, before anything sent
// later, which the queue keeps until then. False when it failed.
bool Synth::LoadFont() {
    int id;
    {
        Mute mute;  // a failure is told below, naming the file
        id = FApi->fluid_synth_sfload(FSynth, FOptions.font.c_str(), 1);
    }
    std::vector<std::vector<std::uint8_t>> other;
    std::uint8_t notes[16][128];
    {
        std::lock_guard lock(FMutex);
        if (id == FLUID_FAILED) {
            std::fprintf(stderr, "MIDI Kembra: the built-in synth has no sound: cannot load the sound font %s\n",
                         FOptions.font.c_str());
            FFontFailed = true;
            FHeldOther.clear();
            FChanged.notify_all();
            return false;
        }
        other.swap(FHeldOther);
        std::memcpy(notes, FHeldNotes, sizeof notes);
        std::memset(FHeldNotes, 0, sizeof FHeldNotes);
        FAccepting.store(true, std::memory_order_release);
    }
    // Outside our lock: a held program change may load samples for long.
    Replay(other, notes);
    {
        std::lock_guard lock(FMutex);
        FPlaying.store(true, std::memory_order_release);
        FChanged.notify_all();
    }
    FSent.fetch_add(1, std::memory_order_release);
    return true;
}

bool Synth::MakeSynth(double rate, const char* driver) {
    if (!FSettings) FSettings = FApi->new_fluid_settings();
    if (!FSettings) return false;
    FApi->fluid_settings_setnum(FSettings, "synth.sample-rate", rate);
    // Pinning the samples in memory needs a privilege a desktop user lacks.
    FApi->fluid_settings_setint(FSettings, "synth.lock-memory", 0);
    // No mixer threads of FluidSynth's own: the audio callback would wait
    // for them on a condition variable.
    FApi->fluid_settings_setint(FSettings, "synth.cpu-cores", 1);
    // Dry: FluidSynth keeps its reverberation's and chorus's tails through
    // every reset and has no call that empties them, so with them a Reset
    // could not silence the output at once. Without them the synthesizer
    // also costs nothing between notes.
    FApi->fluid_settings_setint(FSettings, "synth.reverb.active", 0);
    FApi->fluid_settings_setint(FSettings, "synth.chorus.active", 0);
    // Only the samples of the programs in use are in memory: a General MIDI
    // font holds 128 programs and a drum kit, of which a session uses few.
    FApi->fluid_settings_setint(FSettings, "synth.dynamic-sample-loading", 1);
    if (driver) {
        FApi->fluid_settings_setstr(FSettings, "audio.driver", driver);
        // 2 x 256 frames: about 11 ms at 48 kHz, as low as a desktop sound
        // server keeps without gaps.
        FApi->fluid_settings_setint(FSettings, "audio.period-size", 256);
        FApi->fluid_settings_setint(FSettings, "audio.periods", 2);
    }
    if (!FSynth) {
        FSynth = FApi->new_fluid_synth(FSettings);
        FRate = rate;
    }
    return FSynth != nullptr;
}

Output Synth::OpenAudio() {
    Mute mute;
    Output out = FJack ? StartJack() : Output::None;
    if (out == Output::None) out = OpenDriver("pulseaudio");
    if (out == Output::None) {
        QuietAlsaLibrary();
        out = OpenDriver("alsa");
    }
    return out;
}

// A client of our own rather than FluidSynth's JACK driver, which would ask
// libjack to start a server where none runs.
void Synth::OpenJackClient() {
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    jack_status_t status{};
    auto j = std::make_unique<JackOutput>(this);
    j->client = jack_client_open(kJackClientName, JackNoStartServer, &status);
    FJack = j->client ? std::move(j) : nullptr;
}

Output Synth::StartJack() {
    jack_client_t* c = FJack->client;
    const char* names[2] = {"out_l", "out_r"};
    const double rate = jack_get_sample_rate(c);
    bool ok = MakeSynth(rate, nullptr);
    if (ok && FRate != rate) {
        // A server started again at another rate. Nothing renders until our
        // client is active: the change is made before the first block.
        FApi->fluid_synth_set_sample_rate(FSynth, static_cast<float>(rate));
        FRate = rate;
        FSent.fetch_add(1, std::memory_order_release);
    }
    for (int i = 0; ok && i < 2; ++i) {
        FJack->ports[i] = jack_port_register(c, names[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsTerminal, 0);
        ok = FJack->ports[i] != nullptr;
    }
    if (ok) jack_on_shutdown(c, &JackOutput::Shutdown, FJack.get());
    ok = ok && jack_set_process_callback(c, &JackOutput::Process, FJack.get()) == 0 && jack_activate(c) == 0;
    if (!ok) {
        FJack.reset();
        return Output::None;
    }
    // Left to the first playback port, right to the second (or the first
    // again when there is only one), as a JACK synthesizer does.
    if (const char** playback = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        for (int i = 0; i < 2 && playback[0]; ++i)
            jack_connect(c, jack_port_name(FJack->ports[i]), playback[playback[1] ? i : 0]);
        jack_free(playback);
    }
    return Output::Jack;
}

// On its own thread, once the server that our JACK client was on has gone
// and a server answers: the old client is let go and a new one takes its
// place. What sounded when the old server went is silenced first.
void Synth::Retake() {
    {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FStarted; });
    }
    FJack.reset();
    // The old sound ends before the new client renders; a player busy with
    // a program change for longer than this only delays it.
    if (const std::uint64_t seq = QueueSilence()) WaitPlayed(seq, std::chrono::seconds(10));
    {
        Mute mute;
        OpenJackClient();
    }
    if (FJack && StartJack() == Output::Jack) {
        FJackGone.store(false, std::memory_order_release);
        // A server that went again meanwhile: its shutdown marked our new
        // client before it marked the output, which it may have done
        // before the line above.
        if (FJack->gone.load(std::memory_order_acquire)) FJackGone.store(true, std::memory_order_release);
        Changed();
    }
    FRetaking.store(false, std::memory_order_release);
}

Output Synth::OpenDriver(const char* driver) {
    if (!MakeSynth(48000, driver)) return Output::None;
    FDriver = FApi->new_fluid_audio_driver2(FSettings, &DriverProcess, this);
    if (!FDriver) return Output::None;
    return std::strcmp(driver, "alsa") == 0 ? Output::Alsa : Output::PulseAudio;
}

// The output is left silent without asking FluidSynth (every call that
// tells what sounds takes its lock) once it has been digital silence for
// this long with nothing sent since: the synthesizer is dry, so a voice
// that has ended leaves exact zeros, and between notes it costs next to
// nothing.
constexpr long kIdleFrames = 1 << 16;

void Synth::RenderBlock(float* left, float* right, int frames) {
    const std::uint32_t sent = FSent.load(std::memory_order_acquire);
    if (sent != FSeen) {
        FSeen = sent;
        FSilentFrames = 0;
    }
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(frames);
    if (!FPlaying.load(std::memory_order_acquire) || FSilentFrames >= kIdleFrames) {
        std::memset(left, 0, bytes);
        std::memset(right, 0, bytes);
        return;
    }
    // The one call into FluidSynth here: it takes no lock.
    FApi->fluid_synth_write_float(FSynth, frames, left, 0, 1, right, 0, 1);
    bool silent = true;
    for (int i = 0; i < frames && silent; ++i) silent = left[i] == 0.0f && right[i] == 0.0f;
    FSilentFrames = silent ? FSilentFrames + frames : 0;
}

int Synth::DriverProcess(void* self, int len, int nfx, float* fx[], int nout, float* out[]) {
    for (int i = 0; i < nfx; ++i) std::memset(fx[i], 0, sizeof(float) * static_cast<std::size_t>(len));
    if (nout < 2) return FLUID_FAILED;
    for (int i = 2; i < nout; ++i) std::memset(out[i], 0, sizeof(float) * static_cast<std::size_t>(len));
    static_cast<Synth*>(self)->RenderBlock(out[0], out[1], len);
    return FLUID_OK;
}

void Synth::Render(float* left, float* right, int frames) {
    // Not FOutput, which the loading thread may be setting meanwhile.
    if (!FOptions.audio) RenderBlock(left, right, frames);
}

void Synth::Send(const std::uint8_t* bytes, std::size_t n) {
    // With its JACK server gone the device is absent: nothing renders, and
    // what it would queue is dropped.
    if (FJackGone.load(std::memory_order_acquire) || n == 0) return;
    if (!FAccepting.load(std::memory_order_acquire)) {
        std::lock_guard lock(FMutex);
        if (!FAccepting.load(std::memory_order_relaxed)) {
            if (!FFontFailed) Hold(bytes, n);
            return;
        }
    }
    Queue(false, bytes, n);
}

// Under FQueueMutex only for the copy: the caller never waits for the
// player. The entry's number, for WaitPlayed.
std::uint64_t Synth::Queue(bool silence, const std::uint8_t* bytes, std::size_t n) {
    std::unique_lock lock(FQueueMutex);
    if (FPlayerGone) return 0;
    // Once something did not fit, nothing more goes in until the player has
    // taken the queue: a smaller message after it would be played before it.
    FFull = FFull || FQueue.size() + kEntryHead + n > kQueueBytes;
    if (FFull) {
        KeepEndings(silence, bytes, n);
    } else {
        const auto len = static_cast<std::uint32_t>(n);
        std::uint8_t head[kEntryHead] = {silence ? kSilenceEntry : kSendEntry};
        std::memcpy(head + 1, &len, sizeof len);
        FQueue.insert(FQueue.end(), head, head + kEntryHead);
        FQueue.insert(FQueue.end(), bytes, bytes + n);
    }
    const std::uint64_t seq = ++FQueued;
    lock.unlock();
    FWork.notify_one();
    return seq;
}

// The queue is full: what ends a sound is marked in the table of endings,
// the rest is dropped. Under FQueueMutex.
void Synth::KeepEndings(bool silence, const std::uint8_t* bytes, std::size_t n) {
    if (silence) {
        // It ends whatever was kept before it.
        FEndings = Endings{};
        FEndings.silence = true;
        return;
    }
    ForEachMessage(
        bytes, n,
        [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
            const unsigned kind = status & 0xF0, ch = status & 0x0F;
            const bool release = d2 < 64;
            if (kind == 0x80 || (kind == 0x90 && d2 == 0)) FEndings.notes[ch].set(d1);
            else if (kind == 0xB0 && d1 == 64 && release) FEndings.damper.set(ch);
            else if (kind == 0xB0 && d1 == 66 && release) FEndings.sostenuto.set(ch);
            else if (kind == 0xB0 && d1 == 120) FEndings.soundOff.set(ch);
            else if (kind == 0xB0 && d1 == 121) FEndings.resetControllers.set(ch);
            else if (kind == 0xB0 && d1 >= 123) FEndings.notesOff.set(ch);  // the mode messages end notes too
            else FDropped.fetch_add(1, std::memory_order_relaxed);
        },
        [&](const std::uint8_t*, std::size_t) { FDropped.fetch_add(1, std::memory_order_relaxed); });
}

bool Synth::Endings::Any() const {
    if (silence || damper.any() || sostenuto.any() || soundOff.any() || resetControllers.any() || notesOff.any())
        return true;
    return std::any_of(notes.begin(), notes.end(), [](const std::bitset<128>& b) { return b.any(); });
}

// The start thread, once the sound font is loaded: every FluidSynth call
// that plays is made here, one queue's worth at a time, until the
// destructor asks it to end and nothing is left.
void Synth::PlayQueued() {
    // As a batch thread it never takes the core from the thread that woke
    // it: woken by a send on a busy machine, an ordinary thread would run
    // its program change ahead of the UI thread, which then waited a time
    // slice (measured: up to 6 ms) inside Send. It runs as soon as a core
    // is free, usually once the sender goes back to its loop.
    const sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
    std::vector<std::uint8_t> batch;
    batch.reserve(kQueueStart);
    for (;;) {
        Endings endings;
        std::uint64_t upTo;
        {
            std::unique_lock lock(FQueueMutex);
            FWork.wait(lock, [&] { return FStop || !FQueue.empty() || FEndings.Any(); });
            if (FQueue.empty() && !FEndings.Any()) return;
            batch.swap(FQueue);
            endings = FEndings;
            FEndings = Endings{};
            FFull = false;
            upTo = FQueued;
        }
        for (std::size_t at = 0; at < batch.size();) {
            std::uint32_t len;
            std::memcpy(&len, &batch[at + 1], sizeof len);
            if (batch[at] == kSilenceEntry) {
                Reset();
            } else {
                Play(&batch[at + kEntryHead], len);
                // After playing: a callback that saw the count move renders it.
                FSent.fetch_add(1, std::memory_order_release);
            }
            at += kEntryHead + len;
        }
        batch.clear();
        if (endings.Any()) PlayEndings(endings);
        std::lock_guard lock(FQueueMutex);
        FPlayed = upTo;
        FDone.notify_all();
    }
}

void Synth::PlayEndings(const Endings& e) {
    if (e.silence) Reset();
    for (int ch = 0; ch < 16; ++ch) {
        for (int key = 0; key < 128; ++key)
            if (e.notes[ch][key]) FApi->fluid_synth_noteoff(FSynth, ch, key);
        if (e.damper[ch]) FApi->fluid_synth_cc(FSynth, ch, 64, 0);
        if (e.sostenuto[ch]) FApi->fluid_synth_cc(FSynth, ch, 66, 0);
        if (e.resetControllers[ch]) FApi->fluid_synth_cc(FSynth, ch, 121, 0);
        if (e.soundOff[ch]) FApi->fluid_synth_cc(FSynth, ch, 120, 0);
        if (e.notesOff[ch]) FApi->fluid_synth_cc(FSynth, ch, 123, 0);
    }
    FSent.fetch_add(1, std::memory_order_release);
}

void Synth::Hold(const std::uint8_t* bytes, std::size_t n) {
    bool other = false;
    ForEachMessage(
        bytes, n,
        [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
            const unsigned kind = status & 0xF0, ch = status & 0x0F;
            if (kind == 0x90) FHeldNotes[ch][d1] = d2;
            else if (kind == 0x80) FHeldNotes[ch][d1] = 0;
            else other = true;
        },
        [&](const std::uint8_t*, std::size_t) { other = true; });
    if (other && FHeldOther.size() < kMaxHeld) FHeldOther.emplace_back(bytes, bytes + n);
}

// Once the sound font is loaded, on the start thread, before anything
// queued plays.
void Synth::Replay(const std::vector<std::vector<std::uint8_t>>& other, const std::uint8_t (&notes)[16][128]) {
    for (const auto& m : other)
        ForEachMessage(
            m.data(), m.size(),
            [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
                if ((status & 0xE0) != 0x80) PlayShort(status, d1, d2);
            },
            [&](const std::uint8_t* d, std::size_t k) { PlaySysEx(d, k); });
    for (int ch = 0; ch < 16; ++ch)
        for (int key = 0; key < 128; ++key)
            if (notes[ch][key]) FApi->fluid_synth_noteon(FSynth, ch, key, notes[ch][key]);
}

void Synth::Play(const std::uint8_t* bytes, std::size_t n) {
    ForEachMessage(
        bytes, n, [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) { PlayShort(status, d1, d2); },
        [&](const std::uint8_t* d, std::size_t k) { PlaySysEx(d, k); });
}

void Synth::PlayShort(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const int ch = status & 0x0F;
    switch (status & 0xF0) {
        case 0x80:
            FApi->fluid_synth_noteoff(FSynth, ch, d1);
            break;
        case 0x90:
            if (d2) FApi->fluid_synth_noteon(FSynth, ch, d1, d2);
            else FApi->fluid_synth_noteoff(FSynth, ch, d1);
            break;
        case 0xA0:
            FApi->fluid_synth_key_pressure(FSynth, ch, d1, d2);
            break;
        case 0xB0:
            FApi->fluid_synth_cc(FSynth, ch, d1, d2);
            break;
        case 0xC0:
            FApi->fluid_synth_program_change(FSynth, ch, d1);
            break;
        case 0xD0:
            FApi->fluid_synth_channel_pressure(FSynth, ch, d1);
            break;
        case 0xE0:
            FApi->fluid_synth_pitch_bend(FSynth, ch, d1 | d2 << 7);
            break;
        default:
            break;
    }
}

void Synth::PlaySysEx(const std::uint8_t* d, std::size_t n) {
    // Master volume (universal real-time): FluidSynth leaves it to us.
    if (n == 6 && d[0] == 0x7F && d[2] == 0x04 && d[3] == 0x01) {
        FApi->fluid_synth_set_gain(FSynth, FGain * static_cast<float>(d[4] | d[5] << 7) / 16383.0f);
        return;
    }
    // A GS reset (Roland, model 42, address 40 00 7F), which FluidSynth
    // does not know: it resets as General MIDI on does.
    if (n >= 8 && d[0] == 0x41 && d[2] == 0x42 && d[3] == 0x12 && d[4] == 0x40 && d[5] == 0x00 && d[6] == 0x7F) {
        static const char gmOn[] = {0x7E, 0x7F, 0x09, 0x01};
        FApi->fluid_synth_sysex(FSynth, gmOn, sizeof gmOn, nullptr, nullptr, nullptr, 0);
        return;
    }
    if (n > 1 << 16) return;
    FApi->fluid_synth_sysex(FSynth, reinterpret_cast<const char*>(d), static_cast<int>(n), nullptr, nullptr, nullptr, 0);
}

void Synth::Silence() {
    if (!FJackGone.load(std::memory_order_acquire)) QueueSilence();
}

// Before the sound font is loaded nothing sounds: what is held is
// forgotten (0 then, nothing to wait for).
std::uint64_t Synth::QueueSilence() {
    if (!FAccepting.load(std::memory_order_acquire)) {
        std::lock_guard lock(FMutex);
        if (!FAccepting.load(std::memory_order_relaxed)) {
            std::memset(FHeldNotes, 0, sizeof FHeldNotes);
            FHeldOther.clear();
            return 0;
        }
    }
    return Queue(true, nullptr, 0);
}

void Synth::Reset() {
    // Each channel's controllers go back to their defaults (its program
    // stays), then every voice ends at once, without its release. In this
    // order: FluidSynth leaves a note that the damper pedal holds to sound
    // on through an all-sounds-off.
    for (int ch = 0; ch < 16; ++ch) FApi->fluid_synth_cc(FSynth, ch, 121, 0);
    FApi->fluid_synth_all_sounds_off(FSynth, -1);
    FSent.fetch_add(1, std::memory_order_release);
}

}  // namespace midisvc::synth
