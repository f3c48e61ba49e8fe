#include "midi/services/jack/BridgePorts.h"

#include <cstdlib>

namespace midisvc {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A whole decimal number of at most six digits; -1 otherwise.
int Number(const std::string& s) {
    if (s.empty() || s.size() > 6) return -1;
    for (char c : s)
        if (c < '0' || c > '9') return -1;
    return std::atoi(s.c_str());
}

// "alsa:seq:default:client_17:playback_0": the client's number, and the
// direction's word with the port's number ("playback_0"); -1 when the alias
// is no such path.
int SequencerPath(const std::string& alias, std::string& end) {
    if (!StartsWith(alias, "alsa:seq:")) return -1;
    const std::size_t at = alias.rfind(":client_");
    if (at == std::string::npos) return -1;
    const std::size_t colon = alias.find(':', at + 8);
    if (colon == std::string::npos) return -1;
    end = alias.substr(colon + 1);
    if (!(StartsWith(end, "capture_") && Number(end.substr(8)) >= 0) &&
        !(StartsWith(end, "playback_") && Number(end.substr(9)) >= 0))
        return -1;
    return Number(alias.substr(at + 8, colon - at - 8));
}

BridgedPort FromAliases(const std::string& full, const std::vector<std::string>& aliases) {
    BridgedPort b;
    int client = -1;
    std::string end;
    for (const auto& a : aliases)
        if ((client = SequencerPath(a, end)) >= 0) break;
    if (client < 0) return b;
    // The port's own name follows its direction and number in the JACK
    // name: "...:(playback_0) VirMIDI 0-1". The other alias is
    // "client:port"; the port's name tells where the client's ends, as
    // either may hold a colon.
    const std::string mark = "(" + end + ") ";
    const std::size_t at = full.rfind(mark);
    if (at == std::string::npos) return b;
    const std::string port = full.substr(at + mark.size());
    for (const auto& a : aliases) {
        if (port.empty() || a.size() < port.size() + 2 || !EndsWith(a, ":" + port)) continue;
        b.client = client;
        b.clientName = a.substr(0, a.size() - port.size() - 1);
        b.portName = port;
        return b;
    }
    return b;
}

// "a2j:Virtual Raw MIDI 0-1 [17] (playback): VirMIDI 0-1".
BridgedPort FromName(const std::string& full) {
    BridgedPort b;
    const std::size_t colon = full.find(':');
    if (colon == std::string::npos) return b;
    for (const char* dir : {" (capture): ", " (playback): "}) {
        const std::size_t at = full.find(dir, colon + 1);
        if (at == std::string::npos) continue;
        const std::size_t close = at;  // the "]" just before
        if (close == 0 || full[close - 1] != ']') continue;
        const std::size_t open = full.rfind(" [", close);
        if (open == std::string::npos || open <= colon) continue;
        const int client = Number(full.substr(open + 2, close - 1 - open - 2));
        const std::string port = full.substr(at + std::string(dir).size());
        if (client < 0 || port.empty()) continue;
        b.client = client;
        b.clientName = full.substr(colon + 1, open - colon - 1);
        b.portName = port;
        b.byNameOnly = true;
        return b;
    }
    return b;
}

}  // namespace

BridgedPort ParseBridgedPort(const std::string& full, const std::vector<std::string>& aliases) {
    BridgedPort b = FromAliases(full, aliases);
    if (b.client < 0) b = FromName(full);
    return b;
}

}  // namespace midisvc
