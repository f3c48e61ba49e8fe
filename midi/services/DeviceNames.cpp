#include "midi/services/DeviceNames.h"

namespace midisvc {

bool IsOwnClient(const std::string& client) { return client.rfind(kOwnClientName, 0) == 0; }

std::string SequencerPortId(int client, const std::string& clientName, const std::string& portName) {
    return std::to_string(client) + " " + clientName + ":" + portName;
}

}  // namespace midisvc
