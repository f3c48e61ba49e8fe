#include "midi/services/DeviceNames.h"

namespace midisvc {

bool IsOwnClient(const std::string& client) { return client.rfind(kOwnClientName, 0) == 0; }

}  // namespace midisvc
