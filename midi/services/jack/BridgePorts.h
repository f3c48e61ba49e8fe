// JACK ports that stand for a port of the ALSA sequencer: the bridges of a
// desktop's audio stack, which put every sequencer port into JACK as well.
// What each one tells of the port it bridges:
//  - PipeWire (pipewire-jack, "Midi-Bridge:Virtual MIDI Card 1:(playback_0)
//    VirMIDI 0-1"): two aliases, the sequencer address as PipeWire's object
//    path ("alsa:seq:default:client_17:playback_0") and the port's own names
//    ("Virtual Raw MIDI 0-1:VirMIDI 0-1"). Only both together count:
//    pipewire-jack has been seen handing a port of another client a stale
//    object path alone.
//  - a2jmidid 9 ("a2j:Virtual Raw MIDI 0-1 [17] (playback): VirMIDI 0-1"):
//    no alias and no metadata, only its name; the sequencer must confirm it
//    (SystemBackend: a client number with those names, and a client of
//    another process subscribed to that port, as a2jmidid subscribes to
//    every port it bridges).
// Pure: nothing here asks JACK or the sequencer anything.
#pragma once

#include <string>
#include <vector>

namespace midisvc {

struct BridgedPort {
    int client = -1;  // the sequencer client's number; -1: not a bridge
    std::string clientName, portName;
    bool byNameOnly = false;  // to be confirmed by the sequencer
};

// What the JACK port of that full name, with those aliases, bridges.
BridgedPort ParseBridgedPort(const std::string& full, const std::vector<std::string>& aliases);

}  // namespace midisvc
