// The ALSA sequencer, through libasound: a client of ours for each listing
// and each open device, with one port subscribed to the device's port.
//
// Threading: listing, opening and sending run on the UI thread. Input
// arrives on a thread of each open input, which only hands the bytes to the
// device's IInputSink: it never blocks, never allocates and never prints.
// Once Watch has been called, one more thread sleeps until the sequencer
// announces a client or port that came, went or changed, and tells it.
//
// Quiet by design: without a sequencer (no /dev/snd/seq) it lists nothing
// and writes nothing to the terminal.
#pragma once

#include <memory>

#include "midi/services/Backend.h"

namespace midisvc {

// `changed` is told of every change of what the sequencer offers, on the
// watching thread (tests count the news).
std::shared_ptr<IBackend> MakeAlsaBackend(void (*changed)() = &NotifyDevicesChanged);

}  // namespace midisvc
