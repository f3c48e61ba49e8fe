// The name every back end shares: our own client's. (How a device list's
// names are made to fit is DeviceListing's.)
#pragma once

#include <string>

namespace midisvc {

// The client name under which our own ports appear on a MIDI service; ports
// of clients so named are never listed.
constexpr const char* kOwnClientName = "MIDI Kembra";

// Whether `client` is one of ours ("MIDI Kembra", "MIDI Kembra out", ...).
bool IsOwnClient(const std::string& client);

}  // namespace midisvc
