// The RtMidi back end without peers: names that fit, and silence when an
// API is absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "midi/services/Backend.h"
#include "midi/services/MMSystem.h"
#include "midi/services/RtMidiBackend.h"

TEST(RtMidiNames, FitIn31CharactersAndStillNameClientAndPort) {
    struct Case {
        const char* client;
        const char* port;
        const char* want;
    };
    const Case cases[] = {
        {"kdump", "input", "kdump:input"},
        {"", "Midi Through Port-0", "Midi Through Port-0"},
        {"a2j", "Midi Through [14] (capture): Midi Through Port-0", "Midi Through [14] (capture): Mi"},
        {"FluidSynth virtual port (12345)", "midi_00", "FluidSynth virtual port:midi_00"},
        {"Hydrogen", "Hydrogen Midi-In", "Hydrogen:Hydrogen Midi-In"},
        {"Client", "A port name of twenty-eight", "A port name of twenty-eight"},
    };
    for (const Case& c : cases) {
        const std::string got = midisvc::FitDeviceName(c.client, c.port);
        EXPECT_EQ(got, c.want);
        EXPECT_LE(got.size(), midisvc::kMaxDeviceName);
    }
}

// No JACK server of that name, and (on this machine) no ALSA sequencer:
// nothing is listed, opening fails honestly, and the terminal stays quiet.
TEST(RtMidiAbsent, ListsNothingAndWritesNothing) {
    setenv("JACK_DEFAULT_SERVER", ("kembra-no-such-server-" + std::to_string(getpid())).c_str(), 1);
    midisvc::UseRtMidiBackend();
    const bool alsa = access("/dev/snd/seq", R_OK | W_OK) == 0;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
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
