// Fuzz target: the names of a device list, for any set of ports a service
// may report (names alike, names far too long, duplicates, any rank).
//
// The first byte chooses how the names are spelled: from a small alphabet
// that makes look-alikes likely and holds characters of one to four bytes
// in UTF-8, or as raw bytes (a service may hand over anything). Checked:
//  - every port gets exactly one entry, with its own key;
//  - every name fits in kMaxDeviceName bytes, and no two are equal;
//  - a name made from valid UTF-8 is valid UTF-8: it was cut between
//    characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Check.h"
#include "midi/services/DeviceListing.h"

namespace {

// Pieces of a name, chosen to collide: words, separators, digits, and
// characters of two, three and four bytes.
const char* const kPieces[] = {
    "a", "b", "Synth", "Port", " ", " ", ":", "-", "(", ")", "[", "0", "1", "2", "10", " #1", " #2", "#",
    "\xC3\xA9",          // é
    "\xE2\x80\xA6",      // the ellipsis itself
    "\xE2\x82\xAC",      // €
    "\xF0\x9F\x8E\xB9",  // a keyboard, four bytes
    "MIDI Through Port-0", "USB MIDI Interface", "longwordwithoutanyspaceatallinit",
};

std::string Spelled(FuzzedDataProvider& in, bool raw) {
    if (raw) return in.ConsumeRandomLengthString(80);
    std::string s;
    const std::size_t pieces = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < pieces && in.remaining_bytes() > 0; ++i)
        s += kPieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
    return s;
}

bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A name as a C string literal would spell it.
std::string Quoted(const std::string& s) {
    std::string q = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            q += hex;
        } else {
            q += ch;
        }
    }
    return q + "\"";
}

// What the list was made from, for the report of a broken invariant.
void Print(const std::vector<midisvc::DevicePort>& ports) {
    for (const midisvc::DevicePort& p : ports)
        std::fprintf(stderr, "  client %s, port %s%s, rank %d\n", Quoted(p.client).c_str(), Quoted(p.port).c_str(),
                     p.hardware ? ", hardware" : "", p.rank);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool raw = in.ConsumeBool();
    std::vector<midisvc::DevicePort> ports;
    bool valid = true;
    while (in.remaining_bytes() > 0 && ports.size() < 40) {
        midisvc::DevicePort p;
        p.hardware = in.ConsumeBool();
        p.rank = in.ConsumeIntegralInRange<int>(-1, 2);
        p.client = Spelled(in, raw);
        p.port = Spelled(in, raw);
        p.key = std::to_string(ports.size());
        valid = valid && ValidUtf8(p.client) && ValidUtf8(p.port);
        ports.push_back(std::move(p));
    }
    const std::vector<midisvc::DeviceEntry> list = midisvc::ListDevices(ports);

    CHECK(list.size() == ports.size());
    std::set<std::string> keys, names;
    for (const midisvc::DeviceEntry& e : list) {
        CHECK(keys.insert(e.key).second);
        CHECK(e.name.size() <= midisvc::kMaxDeviceName);
        if (!names.insert(e.name).second) {
            std::fprintf(stderr, "two entries are named %s; the ports:\n", Quoted(e.name).c_str());
            Print(ports);
            CHECK(!"names apart");
        }
        if (valid && !ValidUtf8(e.name)) {
            std::fprintf(stderr, "%s is cut inside a character; the ports:\n", Quoted(e.name).c_str());
            Print(ports);
            CHECK(!"cut between characters");
        }
    }
    CHECK(keys.size() == ports.size());
    return 0;
}
