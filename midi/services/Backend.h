// What the device services need of a back end: device lists, output
// connections that send bytes, input connections that deliver bytes.
//
// Threading: every member is called on the UI thread, except
// IInputSink::Deliver/DeliverWait/DeliverAt, which a back end calls from its
// own thread.
//
// Blocking: the window answers no one while a call here runs, and a user
// notices 100 ms, so no call may wait longer for a MIDI service. What the
// back ends may take (bench/jack_waits.sh measures JACK's, server running
// and stalled):
//  - Outputs, Inputs: JACK's clients are opened on a thread of JACK's own,
//    begun at start-up (ReachServersEarly). The first listing waits for it
//    up to 100 ms, and up to 3 s more only while the server's process is
//    seen running (a slow server, whose devices the window then has at
//    start); a stopped server, or one that answers later, is not waited
//    for: its devices join the lists when it answers (NotifyDevicesChanged).
//    Later listings read the server's shared memory, under a millisecond.
//    ALSA asks the sequencer, a few milliseconds. The built-in synthesizer's
//    first listing waits up to 100 ms for its audio output to be decided; a
//    later decision is told the same way.
//  - OpenOutput, OpenInput: JACK opens its input client at the first input
//    (about 50 ms), registers and connects a port (tens of milliseconds),
//    and waits up to 50 ms more for a device that has not started yet.
//  - IOutputConnection::Send: JACK waits up to 50 ms for room in a full
//    queue, once per stall of the server; what ends a sound always finds
//    room. ALSA hands the message to the sequencer, which refuses it
//    while the reader's queue is full (a reader that stopped); then it
//    waits up to 50 ms once per stall (50 ms in all over 200 ms), and
//    refuses at once until the reader takes an event again. What ends a
//    sound and is refused is kept and sent first once the reader takes
//    events again; until then everything else is refused.
//  - Destroying an output connection: JACK waits up to 50 ms for what is
//    queued to go out, then leaves the port to finish on its own.
//  - Whatever needs the server's answer (registering, connecting or
//    unregistering a port) takes as long as the server does; a server seen
//    stopped (it missed its periods for 200 ms) is not asked: opens fail and
//    closes leave the port to it. Opening and closing JACK's clients happen
//    on its own thread. Sends, and closing an output, need no answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "midi/services/MMSystem.h"

namespace midisvc {

// Names shown to the user fit a 32-byte szPname with its terminating zero.
constexpr std::size_t kMaxDeviceName = 31;

struct DeviceEntry {
    DeviceEntry() = default;
    DeviceEntry(std::string name_, std::string key_, std::string loop_ = {})
        : name(std::move(name_)), key(std::move(key_)), loop(std::move(loop_)) {}

    std::string name;  // at most kMaxDeviceName characters once listed
    std::string key;   // what the back end needs to find the device again
    // What a part of the system back end tells of the port, from which the
    // list's order and names are made (DeviceListing.h): `name` is then the
    // port's own name and `client` its client's (empty when the name says
    // it all); whether it stands for hardware; and its rank, lower first (a
    // built-in instrument before the services' ports, a loopback after).
    std::string client;
    bool hardware = false;
    int rank = 0;
    // Not empty for a loopback: what goes out to a device comes straight back
    // in from the devices of the same `loop`. Listed after all the others.
    std::string loop;
    // What stays the same when the device goes away and comes back (a
    // replugged USB device gets a new client number, a restarted program
    // new port numbers): on ALSA the client's and the port's names, on JACK
    // the full port name. An open device that is gone is taken back by it.
    // Empty: the key serves.
    std::string identity;
    // The ALSA sequencer port this entry is, or, with `bridge`, the one it
    // stands for on another service (a JACK port that bridges it), as
    // SequencerPortId names it. A bridge is left out of the system's list
    // while the sequencer's own port is listed: the direct road is shorter.
    std::string sequencerPort;
    bool bridge = false;
    // A sequencer port: the processes, other than ours, whose clients are
    // subscribed to it (a bridge subscribes to every port it bridges).
    std::vector<int> subscribers;
    // A bridge that only its name tells of: the sequencer must confirm it,
    // with the bridge's process among the port's subscribers where JACK
    // tells that process (bridgeProcess), with any subscriber where not.
    bool byNameOnly = false;
    int bridgeProcess = 0;
};

// Where a back end delivers what an input device received: whole messages or
// pieces of a byte stream; system-exclusive data may be split anywhere.
class IInputSink {
public:
    virtual ~IInputSink() = default;
    // Real-time safe: never blocks, never allocates. A message that does not
    // fit is dropped whole and counted; returns false then.
    virtual bool Deliver(const std::uint8_t* bytes, std::size_t n) = 0;
    // For test threads: waits for room instead of dropping, so a flood is
    // delivered completely. Returns false only when the device was closed.
    virtual bool DeliverWait(const std::uint8_t* bytes, std::size_t n) = 0;
    // Deliver, from a back end that knows when the bytes came in: the
    // service's own time of them on CLOCK_MONOTONIC, in nanoseconds (JACK's
    // frame time), which is closer than a clock read on its thread later.
    virtual bool DeliverAt(const std::uint8_t* bytes, std::size_t n, std::int64_t monotonicNs) {
        (void)monotonicNs;
        return Deliver(bytes, n);
    }
    // The service threw away input it had taken in and not yet handed on
    // (its queue for us ran over): a message under way is not whole. Same
    // thread and rules as Deliver.
    virtual void Overran() {}
};

class IOutputConnection {
public:
    virtual ~IOutputConnection() = default;
    // Sends one complete message at once.
    virtual MMRESULT Send(const std::uint8_t* bytes, std::size_t n) = 0;
    // midiOutReset, after the note-offs and controller messages it sends:
    // a device that can silence itself at once (a synthesizer) does so.
    virtual void Silence() {}
    // UI thread: the device went and one of its identity came back between
    // two listings (a program started again at once), so this connection no
    // longer reaches it. The services then let it go and take it back.
    virtual bool Lost() { return false; }
};

// Destroying an input connection stops delivery: once the destructor has
// returned, the back end never calls the sink again.
class IInputConnection {
public:
    virtual ~IInputConnection() = default;
    // See IOutputConnection::Lost.
    virtual bool Lost() { return false; }
};

// What a back end may learn of a server that another back end reaches (the
// built-in synthesizer plays into JACK when a JACK server answers): handed
// to every part by the combined back end, so that no back end includes
// another's headers or starts a second try of its own at the same server.
class IServerProbe {
public:
    enum class Answer { Unknown, Yes, No };
    virtual ~IServerProbe() = default;
    // Begins reaching the server in the background, if nothing has yet.
    virtual void StartEarly() = 0;
    // Whether the server answered that early start; waits until it is over.
    // Unknown when no early start was made.
    virtual Answer EarlyAnswer() = 0;
    // Whether the server answers now; never waits.
    virtual bool Answering() = 0;
};

class IBackend {
public:
    virtual ~IBackend() = default;
    virtual std::vector<DeviceEntry> Outputs() = 0;
    virtual std::vector<DeviceEntry> Inputs() = 0;
    virtual MMRESULT OpenOutput(const DeviceEntry& dev, std::unique_ptr<IOutputConnection>& out) = 0;
    virtual MMRESULT OpenInput(const DeviceEntry& dev, std::shared_ptr<IInputSink> sink,
                               std::unique_ptr<IInputConnection>& out) = 0;
    // Starts reaching the service in the background, so that the first
    // listing finds the work done (ReachServersEarly).
    virtual void StartEarly() {}
    // Starts following the service: from now on every change of what it
    // offers (a port that came, went or was renamed, a server that went
    // away or answered again) is told through NotifyDevicesChanged. UI
    // thread, once, after StartEarly. Following costs no wake-ups while
    // nothing changes.
    virtual void Watch() {}
    // The probe of the server this back end reaches, for the others; null
    // when it reaches none.
    virtual std::shared_ptr<IServerProbe> ServerProbe() { return nullptr; }
    // Given by the combined back end before StartEarly: the probe of a server
    // another part reaches (null when none does).
    virtual void SetServerProbe(std::shared_ptr<IServerProbe>) {}
};

// Installs a back end for devices opened from now on (UI thread). Devices
// already open keep theirs until closed. The device lists are taken afresh.
void SetBackend(std::shared_ptr<IBackend> backend);
// The system's MIDI services (SystemBackend.h): the default.
void UseSystemBackend();
// Starts reaching the MIDI services of the installed back end in the
// background: for the program's start-up, called once before anything else
// of the device services.
void ReachServersEarly();

// Input messages dropped because a device's queue was full, since start.
std::uint64_t DroppedInputMessages();
// System-exclusive bytes that arrived while no receive buffer was queued.
std::uint64_t DroppedSysExBytes();
// For back ends, from any thread (no lock, no allocation): a MIDI service
// failed in a way it should not, such as a server that went away under open
// devices. `what` must outlive the program (a literal). The UI thread prints
// it as one line on standard error, once. An absent service is no failure.
void ReportServiceFailure(const char* what);

// For back ends, from any thread (no lock, no allocation, real-time safe):
// what a service offers may have changed. The UI thread takes the lists
// afresh once a burst of such news has settled.
void NotifyDevicesChanged();

// Size, in entries, of the queue of each input device opened from now on
// (rounded up to a power of two). For tests of the full-queue path.
void SetInputQueueCapacity(std::size_t entries);

}  // namespace midisvc
