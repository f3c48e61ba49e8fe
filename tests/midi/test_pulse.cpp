// The built-in synthesizer on a desktop with a sound server and no JACK:
// a private PulseAudio server with one null sink, whose monitor is recorded
// to hear what the synthesizer plays into it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/services/synth/SynthBackend.h"
#include "support/Servers.h"

using namespace std::chrono_literals;
using testsupport::Capture;
using testsupport::Quote;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kRate = 48000;           // what the monitor is recorded at (stereo, 16 bits)
constexpr std::size_t kFrame = 4;      // bytes per recorded frame
constexpr int kQuiet = 2;              // the largest sample of a silent stretch (16-bit units)

bool Installed(const char* program) {
    return !Capture("command -v " + std::string(program) + " 2>/dev/null").empty();
}

// The recording, read as far as it has got.
class Recording {
public:
    explicit Recording(std::string path) : FPath(std::move(path)) {}
    std::size_t Frames() const { return testsupport::ReadFile(FPath).size() / kFrame; }
    // The largest sample from frame `from` on (up to `count` frames).
    int Peak(std::size_t from, std::size_t count = SIZE_MAX) const {
        const std::string raw = testsupport::ReadFile(FPath);
        const std::size_t end = std::min(raw.size() / kFrame, count == SIZE_MAX ? SIZE_MAX : from + count);
        int peak = 0;
        for (std::size_t i = from * 2; i < end * 2; ++i) {
            std::int16_t s;
            std::memcpy(&s, raw.data() + i * 2, 2);
            peak = std::max(peak, std::abs(int(s)));
        }
        return peak;
    }
    // Waits until sound is heard after frame `from`.
    bool SoundAfter(std::size_t from, int level) const {
        return testsupport::WaitUntil([&] { return Peak(from) > level; }, 5s);
    }
    // Waits until, after frame `from`, a tenth of a second is silent, and
    // gives the frame where that stretch begins (0 when it never comes).
    std::size_t SilenceAfter(std::size_t from) const {
        const std::size_t stretch = kRate / 10;
        std::size_t at = 0;
        testsupport::WaitUntil(
            [&] {
                for (std::size_t f = from; f + stretch <= Frames(); f += stretch / 4)
                    if (Peak(f, stretch) <= kQuiet) return at = f, true;
                return false;
            },
            8s);
        return at;
    }

private:
    std::string FPath;
};

class SynthPulseAudio : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"pulseaudio", "pactl", "parec"}) {
            if (!Installed(p)) KEMBRA_SKIP_UNLESS_CI(std::string(p) + " is not installed (Debian: pulseaudio, pulseaudio-utils)");
        }
        if (access(midisvc::synth::kDefaultFont, R_OK) != 0) {
            KEMBRA_SKIP_UNLESS_CI("no sound font");
        }
        char tmpl[] = "/tmp/kembra-pulse-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Everything the server and its clients look for lies in our own
        // folder: the socket, the cookie, the configuration.
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        unsetenv("PULSE_SERVER");
        // No JACK server in reach; nothing starts one (the synth asks with
        // JackNoStartServer, and so would anything else here).
        setenv("JACK_DEFAULT_SERVER", ("kembra-no-such-server-" + std::to_string(getpid())).c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        ASSERT_TRUE(server.Start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                  "--use-pid-file=no", "--system=no", "--log-target=stderr",
                                  "-L", "module-native-protocol-unix auth-anonymous=1",
                                  "-L", "module-null-sink sink_name=kembra rate=48000"},
                                 {}, dir + "/pulseaudio.log"));
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                int rc = -1;
                Capture("pactl info >/dev/null 2>&1", &rc);
                return rc == 0 || !server.Running();
            },
            15s));
        ASSERT_TRUE(server.Running()) << server.Log();
        ASSERT_TRUE(recorder.Start({"sh", "-c",
                                    "exec parec -d kembra.monitor --raw --format=s16le --rate=48000 --channels=2 "
                                    "--latency-msec=20 >" + Quote(dir + "/monitor.raw") + " 2>" +
                                    Quote(dir + "/parec.log")}));
    }
    void TearDown() override {
        if (dir.empty()) return;
        recorder.Stop(SIGTERM);
        if (server.Pid() > 0) {
            EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Log();
        }
        Capture("rm -rf " + Quote(dir));
        unsetenv("JACK_DEFAULT_SERVER");
        unsetenv("JACK_NO_START_SERVER");
    }
    std::string dir;
    testsupport::Process server, recorder;
};

// Listed, opened on the sound server (a stream of this process on the null
// sink, not ALSA's device), a note heard, its release and Reset silent.
TEST_F(SynthPulseAudio, PlaysIntoTheSoundServerWhenNoJackServerAnswers) {
    const Recording rec(dir + "/monitor.raw");
    ::testing::internal::CaptureStderr();
    {
        auto engine = std::make_shared<midisvc::synth::Synth>(midisvc::synth::Options{});
        auto backend = midisvc::MakeSynthBackend(engine);
        const auto outs = backend->Outputs();
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_EQ(outs[0].name, "Built-in synth (FluidSynth)");
        EXPECT_EQ(engine->WaitForOutput(), midisvc::synth::Output::PulseAudio);
        std::unique_ptr<midisvc::IOutputConnection> out;
        ASSERT_EQ(backend->OpenOutput(outs[0], out), MMSYSERR_NOERROR);
        ASSERT_TRUE(engine->WaitUntilPlaying(30s));

        const std::string sink = Capture("pactl list short sinks | awk '$2 == \"kembra\" { print $1 }'");
        ASSERT_FALSE(sink.empty()) << Capture("pactl list short sinks");
        const std::string inputs = Capture("pactl list sink-inputs");
        EXPECT_NE(inputs.find("Sink: " + sink.substr(0, sink.find('\n'))), std::string::npos) << inputs;
        EXPECT_NE(inputs.find("application.process.id = \"" + std::to_string(getpid()) + "\""), std::string::npos)
            << inputs;

        auto send = [&](const Bytes& b) { return out->Send(b.data(), b.size()); };
        ASSERT_TRUE(testsupport::WaitUntil([&] { return rec.Frames() > kRate / 10; }, 5s))
            << "nothing recorded: " << testsupport::ReadFile(dir + "/parec.log");
        EXPECT_LE(rec.Peak(0), kQuiet) << "sound before any note";

        // A note, then its release: the piano's tail dies away.
        std::size_t mark = rec.Frames();
        ASSERT_EQ(send({0x90, 60, 112}), MMSYSERR_NOERROR);
        EXPECT_TRUE(rec.SoundAfter(mark, 300)) << "peak " << rec.Peak(mark);
        mark = rec.Frames();
        send({0x80, 60, 0});
        std::size_t quiet = rec.SilenceAfter(mark);
        EXPECT_GT(quiet, 0u) << "still sounding after the note off";

        // A chord held by the damper pedal: Reset silences it at once and
        // nothing comes back.
        mark = rec.Frames();
        for (const Bytes& m : {Bytes{0xB0, 64, 127}, Bytes{0x90, 60, 112}, Bytes{0x90, 64, 112}, Bytes{0x91, 67, 112}})
            send(m);
        EXPECT_TRUE(rec.SoundAfter(mark, 300));
        std::this_thread::sleep_for(200ms);
        EXPECT_GT(rec.Peak(rec.Frames() - kRate / 20), 300) << "the held chord did not last";
        mark = rec.Frames();
        out->Silence();
        quiet = rec.SilenceAfter(mark);
        ASSERT_GT(quiet, 0u) << "still sounding after Reset";
        // Within the sound server's own buffering of the moment of Reset.
        EXPECT_LT(quiet - mark, std::size_t(kRate / 5)) << "silent only " << (quiet - mark) * 1000 / kRate << " ms later";
        std::this_thread::sleep_for(300ms);
        EXPECT_LE(rec.Peak(quiet), kQuiet) << "sound came back after Reset";
        out.reset();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
