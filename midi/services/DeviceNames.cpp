#include "midi/services/DeviceNames.h"

#include "midi/services/Backend.h"

namespace midisvc {

bool IsOwnClient(const std::string& client) { return client.rfind(kOwnClientName, 0) == 0; }

std::string SequencerPortId(int client, const std::string& clientName, const std::string& portName) {
    return std::to_string(client) + " " + clientName + ":" + portName;
}

std::string ShownSequencerClient(const std::string& client, const std::string& port, bool driver) {
    const bool fits = client.size() + 1 + port.size() <= kMaxDeviceName;
    return driver && !port.empty() && !fits ? "" : client;
}

}  // namespace midisvc
