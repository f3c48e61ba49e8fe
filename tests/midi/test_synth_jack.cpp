// The built-in synthesizer on a private JACK server that goes away and comes
// back, as when a user restarts it from a control panel: the synthesizer
// leaves the list and says so, takes the new server once a listing finds
// one, plays there again into the playback ports, and is destroyed without
// a crash while its server is gone.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "midi/services/synth/SynthBackend.h"
#include "support/Servers.h"

using namespace std::chrono_literals;
using testsupport::WaitUntil;

namespace {

const std::string kLeft = std::string(midisvc::synth::kJackClientName) + ":out_l";
const std::string kRight = std::string(midisvc::synth::kJackClientName) + ":out_r";

// A JACK input port of the test's own, fed by both of the synthesizer's
// outputs; it keeps the loudest sample it has heard.
class Ear {
public:
    explicit Ear(const std::string& server) {
        jack_status_t status{};
        FClient = jack_client_open("synth-restart-ear", static_cast<jack_options_t>(JackServerName | JackNoStartServer),
                                   &status, server.c_str());
        if (!FClient) return;
        FPort = jack_port_register(FClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        FOk = FPort && jack_set_process_callback(FClient, &Process, this) == 0 && jack_activate(FClient) == 0 &&
              jack_connect(FClient, kLeft.c_str(), jack_port_name(FPort)) == 0 &&
              jack_connect(FClient, kRight.c_str(), jack_port_name(FPort)) == 0;
    }
    ~Ear() {
        if (FClient) jack_client_close(FClient);
    }
    bool Ok() const { return FOk; }
    float Max() const { return FMax.load(); }

private:
    static int Process(jack_nframes_t n, void* self) {
        auto* e = static_cast<Ear*>(self);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(e->FPort, n));
        for (jack_nframes_t i = 0; i < n; ++i)
            if (std::fabs(in[i]) > e->FMax.load()) e->FMax.store(std::fabs(in[i]));
        return 0;
    }
    jack_client_t* FClient = nullptr;
    jack_port_t* FPort = nullptr;
    bool FOk = false;
    std::atomic<float> FMax{0};
};

TEST(SynthOnJack, FollowsItsServerThroughARestart) {
    if (access(midisvc::synth::kDefaultFont, R_OK) != 0) KEMBRA_SKIP_UNLESS_CI("no sound font");
    testsupport::JackServer jack("kembra-synth-restart");
    std::string why;
    if (!jack.Start(&why)) KEMBRA_SKIP_UNLESS_CI(why);
    setenv("JACK_DEFAULT_SERVER", jack.Name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);

    std::atomic<bool> told{false};
    auto engine = std::make_shared<midisvc::synth::Synth>(
        midisvc::synth::Options(midisvc::synth::kDefaultFont, true, 48000, [&] { told.store(true); }));
    auto backend = midisvc::MakeSynthBackend(engine);
    auto listed = [&] { return backend->Outputs().size() == 1; };
    auto playsIntoThePlaybackPorts = [&] {
        return jack.Connected(kLeft, "system:playback_1") && jack.Connected(kRight, "system:playback_2");
    };
    auto heard = [&](const char* when) {
        Ear ear(jack.Name());
        ASSERT_TRUE(ear.Ok()) << when << ": the test's own JACK client could not listen";
        const std::uint8_t on[] = {0x90, 60, 100}, off[] = {0x80, 60, 0};
        engine->Send(on, sizeof on);
        EXPECT_TRUE(WaitUntil([&] { return ear.Max() > 1e-3f; }, 5s)) << when << ": nothing heard";
        engine->Send(off, sizeof off);
    };

    EXPECT_EQ(engine->WaitForOutput(), midisvc::synth::Output::Jack);
    ASSERT_TRUE(engine->WaitUntilPlaying(20s));
    ASSERT_TRUE(listed());
    EXPECT_TRUE(WaitUntil(playsIntoThePlaybackPorts, 10s)) << jack.Connections();
    heard("before the restart");

    told.store(false);
    jack.Stop();
    EXPECT_TRUE(WaitUntil([&] { return told.load(); }, 10s)) << "the server's going was not told";
    EXPECT_FALSE(listed()) << "listed while its server is gone";
    const std::uint8_t note[] = {0x90, 64, 100};
    engine->Send(note, sizeof note);  // dropped: nowhere to play
    engine->Silence();

    // The device services list afresh once the JACK back end finds a server
    // answering again; here the test lists.
    told.store(false);
    ASSERT_TRUE(jack.Start(&why)) << why;
    EXPECT_TRUE(WaitUntil(listed, 10s)) << "not taken back by the new server";
    EXPECT_TRUE(WaitUntil([&] { return told.load(); }, 5s)) << "the return was not told";
    EXPECT_TRUE(WaitUntil(playsIntoThePlaybackPorts, 10s)) << jack.Connections();
    heard("after the restart");

    // Gone again, a server there again, another client of the process
    // opened on it (as the JACK back end's are), and the synthesizer
    // destroyed before any listing has taken the server back, as when the
    // program is closed just then. Opening that client makes libjack free
    // the client whose server went: the synthesizer must not touch it.
    told.store(false);
    jack.Stop();
    EXPECT_TRUE(WaitUntil([&] { return told.load(); }, 10s));
    ASSERT_TRUE(jack.Start(&why)) << why;
    jack_status_t status{};
    jack_client_t* other = jack_client_open("synth-restart-other", JackNoStartServer, &status);
    EXPECT_NE(other, nullptr);
    backend.reset();
    engine.reset();
    if (other) jack_client_close(other);
    unsetenv("JACK_DEFAULT_SERVER");
    unsetenv("JACK_NO_START_SERVER");
}

}  // namespace
