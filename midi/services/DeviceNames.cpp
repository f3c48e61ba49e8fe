#include "midi/services/DeviceNames.h"

#include <atomic>

#include "midi/services/Backend.h"

namespace midisvc {

namespace {

// Client number + 1 in each used slot, 0 in a free one. A process holds a
// handful of sequencer clients (one per open device, one for listing, one
// watching); one that finds no free slot is only taken for a stranger's.
std::atomic<int> gOwnSequencerClients[64];

}  // namespace

void NoteOwnSequencerClient(int client, bool open) {
    if (client < 0) return;
    for (auto& slot : gOwnSequencerClients) {
        int expected = open ? 0 : client + 1;
        if (slot.compare_exchange_strong(expected, open ? client + 1 : 0, std::memory_order_acq_rel)) return;
    }
}

bool IsOwnSequencerClient(int client) {
    for (const auto& slot : gOwnSequencerClients)
        if (slot.load(std::memory_order_acquire) == client + 1) return true;
    return false;
}


std::string SequencerPortId(int client, const std::string& clientName, const std::string& portName) {
    return std::to_string(client) + " " + clientName + ":" + portName;
}

std::string ShownSequencerClient(const std::string& client, const std::string& port, bool driver) {
    const bool fits = client.size() + 1 + port.size() <= kMaxDeviceName;
    return driver && !port.empty() && !fits ? "" : client;
}

}  // namespace midisvc
