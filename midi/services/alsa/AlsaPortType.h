// What RtMidi does not tell of an ALSA sequencer port: whether it stands for
// hardware. Asked of the sequencer itself, through a client of its own that
// lives for the one call.
//
// UI thread (the device listing).
#pragma once

#include <string>
#include <vector>

namespace midisvc {

// For each port name as RtMidi gives it ("client:port 20:0"), whether the
// sequencer marks that port as hardware. All false when the sequencer cannot be asked.
std::vector<bool> AlsaHardwarePorts(const std::vector<std::string>& names);

}  // namespace midisvc
