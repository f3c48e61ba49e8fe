// How a device list reads: which ports come first, and the name each one
// shows in at most kMaxDeviceName characters. Pure: no MIDI service is asked
// anything here; the back ends hand over what they found.
//
// Which ports: a MIDI port lists only the first kShownDevices. Those are the
// ones a user most likely wants: hardware ports (JACK's physical ports,
// ALSA's hardware ports) first, then the ports the service lists first, which
// have been there longest (JACK lists its ports about in the order they were
// registered, ALSA by client number): a synthesizer that was running before
// a batch of peers started stays in reach.
//
// A lower rank comes before all else, in the choice and in the order (a
// built-in instrument first, a loopback last).
//
// Order: the chosen ports, then the others; within each, hardware before
// software, then by client and port in a natural order (case ignored, numbers
// by value: "Synth 2" before "Synth 10"), which does not depend on the order
// the service answered in.
//
// Names: "client:port", or the port alone when it begins with its client's
// name ("Midi Through Port-0" of client "Midi Through"). A name too long keeps
// its beginning (the client, cut at a word) and its end (the port, and the
// end of the client when the port is short), with an ellipsis between. Where
// two names of a list would still read the same, more of their ends is kept,
// and where that does not tell them apart either, they are numbered "#1",
// "#2"... in list order.
#pragma once

#include <string>
#include <vector>

#include "midi/services/Backend.h"

namespace midisvc {

// What a MIDI port can list (TMidiOut, TMidiIn).
constexpr std::size_t kShownDevices = 12;

struct DevicePort {
    std::string client;  // may be empty
    std::string port;
    bool hardware = false;
    std::string key;  // handed on to the device entry as it is
    int rank = 0;     // lower first, before hardware and name
    std::string loop{};  // handed on to the device entry as it is
    std::string identity{};  // handed on to the device entry as it is
};

// The device list of these ports, given in the order the service lists
// them: ordered, and each named apart from every other one.
std::vector<DeviceEntry> ListDevices(std::vector<DevicePort> ports);

// The natural order of two names: case ignored, digit runs by value; a total
// order (names that differ only in case or leading zeros still compare
// unequal, by their bytes).
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace midisvc
