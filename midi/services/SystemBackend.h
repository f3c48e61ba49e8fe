// The system's MIDI services as one back end: each service is a back end of
// its own (a folder under midi/services/), and this one lists their devices
// one after the other, in the order given, and sends each open to the one
// that listed the device.
#pragma once

#include <memory>
#include <vector>

#include "midi/services/Backend.h"

namespace midisvc {

// The program's back end: every MIDI service of the system, in the order
// their devices are listed.
std::shared_ptr<IBackend> MakeSystemBackend();

// `parts` combined in that order.
std::shared_ptr<IBackend> MakeCombinedBackend(std::vector<std::shared_ptr<IBackend>> parts);

}  // namespace midisvc
