// The ALSA sequencer, through RtMidi.
//
// Threading: listing and opening run on the UI thread. Input arrives on
// RtMidi's ALSA input thread, which only hands the bytes to the device's
// IInputSink: it never blocks, never allocates and never prints.
//
// Quiet by design: without a sequencer (no /dev/snd/seq) it lists nothing
// and writes nothing to the terminal.
#pragma once

#include <memory>

#include "midi/services/Backend.h"

namespace midisvc {

std::shared_ptr<IBackend> MakeAlsaBackend();

}  // namespace midisvc
