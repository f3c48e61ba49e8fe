// Names that every back end shares: our own client name, and how a device
// name is made to fit the 31 characters of szPname.
#pragma once

#include <string>

namespace midisvc {

// The client name under which our own ports appear on a MIDI service; ports
// of clients so named are never listed.
constexpr const char* kOwnClientName = "MIDI Kembra";

// Whether `client` is one of ours ("MIDI Kembra", "MIDI Kembra out", ...).
bool IsOwnClient(const std::string& client);

// A device name of at most kMaxDeviceName characters that still says which
// client and port it is: "client:port" when it fits, else the client cut
// short before the port, else the port alone cut short.
std::string FitDeviceName(const std::string& client, const std::string& port);

}  // namespace midisvc
