// The program's one JACK client: every JACK device it opens is a port of
// this client, and the device lists are read through it.
//
// A JACK client costs a thread that the server wakes once every period,
// whether anything arrives or not, and opening one on a synchronous server
// takes tens of milliseconds; a client per port (as RtMidi has it) doubles
// both for the usual one input and one output. So there is one client per
// server, opened by the first listing or device and closed when the last
// holder lets go; it is activated only once it has a port.
//
// The client also watches its server: once the server goes, its devices
// refuse to send (instead of waiting for room that never comes) and the loss
// is reported once through the device services.
//
// Threading: everything here is called on the UI thread. The process
// callback runs on libjack's real-time thread: it hands what input ports
// received to their sinks and writes what was queued for the output ports,
// and never blocks, allocates or prints.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "midi/services/Backend.h"

namespace midisvc::jackclient {

// The client on the server JACK clients reach now (JACK_DEFAULT_SERVER, or
// the default one), sharing the one already open there; nothing when no
// server answers. Holding it keeps the client open.
std::shared_ptr<void> Connect();

// Appends the full names ("client:port") of the server's MIDI ports that an
// output device connects to (JACK input ports) or an input device listens to
// (JACK output ports). False when no client of ours is open on that server.
bool ListMidiPorts(bool outputs, std::vector<std::string>& names);

// Opens a port of our client connected to the port `full`.
MMRESULT OpenOutput(const std::string& full, std::unique_ptr<IOutputConnection>& out);
MMRESULT OpenInput(const std::string& full, std::shared_ptr<IInputSink> sink, std::unique_ptr<IInputConnection>& out);

// Bytes an output port holds for the process thread. A sender that finds it
// full waits for the next periods to take some (nothing is dropped), up to
// kSendPatienceMs; a message larger than the whole queue is refused.
constexpr std::size_t kOutputQueueBytes = 256 * 1024;
constexpr int kSendPatienceMs = 1000;

}  // namespace midisvc::jackclient
