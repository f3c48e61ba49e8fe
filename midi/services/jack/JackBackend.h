// JACK, through two clients of our own (see JackClient.h).
//
// Threading: listing and opening run on the UI thread; input arrives on
// JACK's real-time process thread, which only hands the bytes to the
// device's IInputSink.
//
// Quiet by design: with no server to answer it lists nothing and writes
// nothing to the terminal. The server is the one JACK_DEFAULT_SERVER names
// (the default server otherwise).
#pragma once

#include <memory>

#include "midi/services/Backend.h"

namespace midisvc {

std::shared_ptr<IBackend> MakeJackBackend();

}  // namespace midisvc
