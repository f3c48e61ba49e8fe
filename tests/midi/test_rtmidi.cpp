// The RtMidi back end without peers: names that fit.
#include <gtest/gtest.h>

#include <string>

#include "midi/services/RtMidiBackend.h"

// Runs client and port pairs through FitDeviceName and checks the exact label and its length; no
// MIDI device is opened.
TEST(RtMidiNames, FitIn31CharactersAndStillNameClientAndPort) {
    struct Case {
        const char* client;
        const char* port;
        const char* want;
    };
    // The port outranks the client: "FluidSynth virtual port (12345)" is cut to 23 characters so
    // that colon and "midi_00" make 31, while a 27-character port leaves only three for "Client",
    // which is dropped.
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
        // Two expected names are exactly 31 long, so lowering the limit fails here.
        EXPECT_LE(got.size(), midisvc::kMaxDeviceName);
    }
}
