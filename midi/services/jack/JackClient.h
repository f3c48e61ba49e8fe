// The program's JACK clients: every JACK device it opens is a port of one
// of two clients of ours, one for outputs (which also reads the device lists)
// and one for inputs.
//
// A JACK client costs a thread that the server wakes once every period,
// whether anything arrives or not, and opening one on a synchronous server
// takes tens of milliseconds, so there are no more than these two, however
// many devices are open (a client per port and per listing would multiply
// both). Two and not one: a device that is both the program's input and
// its output (one client such as a2jmidid's bridge, or a latency tester)
// would otherwise make a loop in JACK's graph, which JACK breaks by holding
// the program's output back one more period. With inputs and outputs on
// clients of their own, JACK runs the output client first, then the
// device, then the input client, and what Thru forwards goes out in the
// very next period. A client is opened by the first listing or device that
// needs it and closed when the last holder lets go; it is activated only
// once it has a port.
//
// Each client also watches its server: once the server goes, its devices
// refuse to send (instead of waiting for room that never comes), the loss is
// reported once through the device services, and the JACK devices leave the
// lists. While the devices are followed (Watch), a server that answers
// again (the same name, restarted) gets our clients anew, and the lists take
// its devices back. A server that has stopped (SIGSTOP, a hung driver) holds
// every call that needs its answer: while our active client's process
// callback has not run for a moment, such calls are not made (an open fails,
// a close leaves the port to the server).
//
// Threading: everything here is called on the UI thread, unless said
// otherwise. Clients are opened on a thread of our own (the reaching
// thread) whenever no server is known to answer, and handed over to the UI
// thread, which waits for that at most kReachPatienceMs in all; a server
// that answers later makes its devices known through NotifyDevicesChanged.
// JACK's notification thread only calls NotifyDevicesChanged. The process
// callbacks run on libjack's real-time threads: they hand what input ports
// received to their sinks and write what was queued for the output ports,
// and never block, allocate or print. JackClient.cpp says which thread
// writes each shared variable.
//
// Waits on the UI thread, each bounded (see the constants below): a send
// into a full queue, an open whose device has not started yet, a close
// while the queue is still going out. Once the bound has passed, a send is
// refused (the device services then still end its notes at reset and
// close), an open fails, and a closed port goes on being written out by the
// process thread and is let go by a later call.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "midi/services/Backend.h"

namespace midisvc::jackclient {

// Opens both clients on the reaching thread, so that the first listing and
// the first devices find them open; meant for start-up, before anything
// else here is called.
void StartEarly();

// From now on, every client or port that comes, goes or is renamed on the
// server, the server going away or answering again, is told through
// NotifyDevicesChanged. The output client stays open (and active) for it.
void Watch();

// Whether our clients are open on a server that runs now: not gone, not
// stopped. Any thread; never waits. After the server came back, the first
// listing finds it true again.
bool ServerAnswering();

// For the end of the program, once its windows and ports have closed:
// closes our clients on a server that answers, waiting up to `patience`,
// and tells whether what is left to close (static destructors, the built-in
// synth's client) may call into libjack. False while a thread of ours waits
// for a server that has stopped, or when a server of this run went away or
// stopped under a client (closing such a client hangs or crashes libjack):
// the process then ends without closing the rest, and the server drops the
// clients of a process that has gone.
bool EndClients(std::chrono::milliseconds patience);

// Whether `client` is one of our clients on the server, by the name JACK
// gave it (a second copy of the program has names of its own).
bool OwnClient(const std::string& client);

// Whether a JACK server answered the early start (any thread; waits until
// the early start is over, which a stopped server holds up). Unknown when no early start was made: the
// caller then tries for itself. Reaching an absent server costs each try
// milliseconds, and libjack takes its tries one at a time; a client of the
// caller's own opened once the early start is over does not hold it up.
enum class Answer { Unknown, Yes, No };
Answer EarlyAnswer();

// The output client on the server JACK clients reach now
// (JACK_DEFAULT_SERVER, or the default one), sharing the one already open
// there; nothing when no server answers. Holding it keeps the client open.
std::shared_ptr<void> Connect();

// Appends the full names ("client:port") of the server's MIDI ports that an
// output device connects to (JACK input ports) or an input device listens to
// (JACK output ports). False when Connect's client is not open on that server.
bool ListMidiPorts(bool outputs, std::vector<std::string>& names);
// What JACK tells of the port of that full name; nothing when it is not there.
struct PortFacts {
    bool physical = false;  // it stands for hardware
    std::vector<std::string> aliases;
};
PortFacts DescribePort(const std::string& full);
// The process that runs the client of that name; 0 when the server does not
// say (JACK 2 does not: "not implemented on library side"; pipewire-jack
// does).
int ClientProcess(const std::string& client);

// Opens a port of ours connected to the port `full`.
MMRESULT OpenOutput(const std::string& full, std::unique_ptr<IOutputConnection>& out);
MMRESULT OpenInput(const std::string& full, std::shared_ptr<IInputSink> sink, std::unique_ptr<IInputConnection>& out);

// Bytes an output port holds for the process thread, each message after a
// 32-bit length. A message larger than the queue less the reserves below
// that it may not use is refused.
constexpr std::size_t kOutputQueueBytes = 256 * 1024;
// The end of the queue that only what ends a sound may fill (note offs, the
// damper pedal let go, All Sound Off, All Notes Off): room for a note off
// for every note of every channel, and a reset's controllers, behind any
// flood of other messages.
constexpr std::size_t kEndingReserveBytes = 16 * (128 + 3) * (4 + 3);
// Before that, the part that only short messages (up to three bytes) may
// fill: notes still go out behind a flood of dumps.
constexpr std::size_t kShortReserveBytes = 4096;
// How long a sender that finds the queue full waits for the process thread
// to take some; no wait at all while that thread has not run since the last
// send that gave up (a stalled server costs one wait, not one per message).
constexpr int kSendPatienceMs = 50;
// How long an open waits for a device whose client has registered its port
// but is not running yet (JACK refuses to connect it until then).
constexpr int kConnectPatienceMs = 50;
// How long a close waits for what is queued to go out before it leaves the
// port to finish on its own.
constexpr int kCloseWaitMs = 50;
// How long closing a client waits for its closed ports to finish, and then
// for the client to close.
constexpr int kDrainPatienceMs = 1000;
constexpr int kCloseClientWaitMs = 300;
// How long, in all, the UI thread waits for the reaching thread to open our
// clients: a server that answers has done by then, but on a busy machine
// (JACK's and ours) it may take longer, and a server seen running (JACK's
// registry names its process, and the kernel says it runs) is waited for
// up to 3 s in all. One that has stopped, or that cannot be seen, is not.
constexpr int kReachPatienceMs = 100;

}  // namespace midisvc::jackclient
