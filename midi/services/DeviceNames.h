// The name every back end shares: our own client's. (How a device list's
// names are made to fit is DeviceListing's.)
#pragma once

#include <string>

namespace midisvc {

// The client name under which our own ports appear on a MIDI service.
constexpr const char* kOwnClientName = "MIDI Kembra";

// The ALSA sequencer clients this process has open, by number, so that any
// part of the system can tell our own ports from another copy's, wherever
// they show (bridged into JACK, the port's sequencer client is all it
// tells). Any thread; no lock, no allocation.
void NoteOwnSequencerClient(int client, bool open);
bool IsOwnSequencerClient(int client);

// What tells an ALSA sequencer port apart wherever it shows, on the
// sequencer or bridged into JACK: its client's number and its names,
// "16 Virtual Raw MIDI 0-0:VirMIDI 0-0". (Bridges do not all tell the
// port's number.)
std::string SequencerPortId(int client, const std::string& clientName, const std::string& portName);

// The client's name as the entry of a sequencer port shows it, by whatever
// road the port is reached. A driver names each of its ports apart
// ("VirMIDI 0-1"): where its client's name and the port's do not fit
// together ("Virtual Raw MIDI 0-:VirMIDI 0-1"), the port's alone says more,
// and the client's is left out.
std::string ShownSequencerClient(const std::string& client, const std::string& port, bool driver);

// The number the kernel keeps for its "Midi Through" client (snd-seq-dummy,
// SNDRV_SEQ_CLIENT_DUMMY), whose ports hand on what they are sent.
constexpr int kSequencerThroughClient = 14;

}  // namespace midisvc
