// What the device services need of a back end: device lists, output
// connections that send bytes, input connections that deliver bytes.
//
// Threading: every member is called on the UI thread, except
// IInputSink::Deliver/DeliverWait, which a back end calls from its own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/services/MMSystem.h"

namespace midisvc {

// Names shown to the user fit a 32-byte szPname with its terminating zero.
constexpr std::size_t kMaxDeviceName = 31;

struct DeviceEntry {
    std::string name;  // at most kMaxDeviceName characters
    std::string key;   // what the back end needs to find the device again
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
};

class IOutputConnection {
public:
    virtual ~IOutputConnection() = default;
    // Sends one complete message at once.
    virtual MMRESULT Send(const std::uint8_t* bytes, std::size_t n) = 0;
    // midiOutReset, after the note-offs and controller messages it sends:
    // a device that can silence itself at once (a synthesizer) does so.
    virtual void Silence() {}
};

// Destroying an input connection stops delivery: once the destructor has
// returned, the back end never calls the sink again.
class IInputConnection {
public:
    virtual ~IInputConnection() = default;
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

// Size, in entries, of the queue of each input device opened from now on
// (rounded up to a power of two). For tests of the full-queue path.
void SetInputQueueCapacity(std::size_t entries);

}  // namespace midisvc
