// The system's MIDI back end: the ALSA sequencer over RtMidi, and JACK
// through one client of our own (JackClient), whichever answer.
//
// Threading: listing and opening run on the UI thread. Input arrives on
// RtMidi's ALSA input thread or on JACK's real-time process thread, which
// only hand the bytes to the device's IInputSink: they never block, never
// allocate and never print.
//
// Quiet by design: an API that is absent (no /dev/snd/seq, no JACK server)
// lists nothing and writes nothing to the terminal. JACK is reached through
// the server that JACK_DEFAULT_SERVER names (the default server otherwise).
#pragma once

#include <memory>
#include <string>

#include "midi/services/Backend.h"

namespace midisvc {

// The client name under which our own ports appear; ports of clients so
// named are never listed.
constexpr const char* kOwnClientName = "MIDI Kembra";

std::shared_ptr<IBackend> MakeRtMidiBackend();

// Starts reaching the MIDI servers in the background, so that the first
// device listing finds the work done: for the program's start-up, called
// once before anything else of the device services.
void ReachServersEarly();

}  // namespace midisvc
