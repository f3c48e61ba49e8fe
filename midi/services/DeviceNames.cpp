#include "midi/services/DeviceNames.h"

#include "midi/services/Backend.h"

namespace midisvc {

bool IsOwnClient(const std::string& client) { return client.rfind(kOwnClientName, 0) == 0; }

std::string FitDeviceName(const std::string& client, const std::string& port) {
    std::string name = client.empty() ? port : client + ":" + port;
    if (name.size() <= kMaxDeviceName) return name;
    constexpr std::size_t kMinClient = 4;  // less than this no longer says whose port it is
    if (!client.empty() && port.size() + 1 + kMinClient <= kMaxDeviceName)
        return client.substr(0, kMaxDeviceName - 1 - port.size()) + ":" + port;
    return port.substr(0, kMaxDeviceName);
}

}  // namespace midisvc
