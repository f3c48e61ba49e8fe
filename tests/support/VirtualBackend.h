// In-process MIDI devices for tests and benchmarks.
//
// A test installs the virtual back end, creates named output and input
// devices (any number, in the order they are to be listed), reads every byte
// sent to an output, injects input from any thread, and can make an open
// fail or a device vanish. Devices can also come, go and be renamed while the
// program runs: those changes are announced as a service announces them
// (NotifyDevicesChanged).
//
// Threading: the registry and the devices may be used from any thread.
// Inject waits while the open device's queue is full (so a flood arrives
// whole and in order, with bounded memory); the UI thread must keep running
// the message loop meanwhile. InjectNoWait drops and counts instead, as the
// real-time back end does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/services/Backend.h"

namespace midisvc {

// What output and input devices share: a name, opens that can be made to
// fail, and going away.
class VirtualDevice {
public:
    std::string Name() const;
    // What the device is known by while it comes and goes (DeviceEntry::
    // identity); empty: its key, which no other device ever has.
    const std::string& Identity() const { return FIdentity; }
    int OpenCount() const;  // successful opens since creation
    // Makes every open from now on fail with `code` (MMSYSERR_NOERROR: open
    // normally again).
    void FailOpen(MMRESULT code);
    // The device goes away: it leaves the lists taken from now on, opens
    // fail with MMSYSERR_NODRIVER, and an open connection stops working
    // (sends fail, input no longer arrives).
    void Vanish();
    // Listed under another name from now on, and announced.
    void Rename(const std::string& name);
    // Lists the device as part of loopback `loop` (DeviceEntry::loop). The
    // bytes do not really go round: tests send them back themselves.
    void SetLoop(std::string loop);

protected:
    VirtualDevice(std::string name, std::string identity, unsigned serial)
        : FName(std::move(name)), FIdentity(std::move(identity)), FSerial(serial) {}
    // Under FLock: the result an open gets now, counting it if it succeeds.
    MMRESULT TryOpen(bool busy);
    std::string FName;
    const std::string FIdentity;
    const unsigned FSerial;  // the key: never given to another device
    mutable std::mutex FLock;
    int FOpenCount = 0;
    bool FGone = false;
    std::string FLoop;
    MMRESULT FFailOpen = 0;

    friend class VirtualBackend;
    friend class VirtualRegistry;
};

class VirtualOutput : public VirtualDevice {
public:
    // Every message sent since creation (or the last Clear), one entry per
    // short message or per long message, in order.
    std::vector<std::vector<std::uint8_t>> Messages() const;
    // The same, as one stream of bytes.
    std::vector<std::uint8_t> Bytes() const;
    void Clear();
    bool IsOpen() const;
    // Hands every message sent from now on to `tap` (on the sending thread,
    // under the device's lock) instead of recording it, so a long flood
    // neither grows memory nor allocates per message. An empty function
    // goes back to recording.
    using SendTap = std::function<void(const std::uint8_t* bytes, std::size_t n)>;
    void SetTap(SendTap tap);

private:
    friend class VirtualBackend;
    friend class VirtualOutputConnection;
    using VirtualDevice::VirtualDevice;
    std::vector<std::vector<std::uint8_t>> FMessages;
    SendTap FTap;
    bool FOpen = false;
};

class VirtualInput : public VirtualDevice {
public:
    // Delivers bytes as received from the device: one or more whole short
    // messages, or system-exclusive data split anywhere. Returns false when
    // the device is not open (the bytes are lost, as on a cable nobody
    // listens to).
    bool Inject(const std::vector<std::uint8_t>& bytes);
    bool Inject(const std::uint8_t* bytes, std::size_t n);
    bool InjectShort(std::uint32_t message);  // one short message, packed
    // As the real-time back end delivers: a message that does not fit in the
    // queue is dropped and counted. Returns false then, or when not open.
    bool InjectNoWait(const std::vector<std::uint8_t>& bytes);
    bool InjectNoWait(const std::uint8_t* bytes, std::size_t n);
    bool IsOpen() const;

private:
    friend class VirtualBackend;
    friend class VirtualInputConnection;
    using VirtualDevice::VirtualDevice;
    std::shared_ptr<IInputSink> Sink() const;
    std::mutex FProducer;  // one injecting thread at a time
    std::shared_ptr<IInputSink> FSink;
};

class VirtualRegistry {
public:
    // A device added after the first listing is announced.
    VirtualOutput& AddOutput(const std::string& name, const std::string& identity = {});
    VirtualInput& AddInput(const std::string& name, const std::string& identity = {});
    // By position among the devices still present (the services' numbering).
    VirtualOutput& Output(int i);
    VirtualInput& Input(int i);
    // The device is unplugged: as Vanish, and it leaves the registry, which
    // announces it. The reference is not to be used afterwards.
    void Remove(VirtualDevice& device);
    // How many times the services have taken a list (outputs or inputs).
    int Listings() const;

private:
    friend class VirtualBackend;
    template <class T>
    static T* Present(const std::vector<std::shared_ptr<T>>& all, int i);
    template <class T>
    T& Add(std::vector<std::shared_ptr<T>>& all, const std::string& name, const std::string& identity);
    mutable std::mutex FLock;
    unsigned FSerial = 0;
    int FListings = 0;
    std::vector<std::shared_ptr<VirtualOutput>> FOutputs;
    std::vector<std::shared_ptr<VirtualInput>> FInputs;
};

// Installs a fresh virtual back end with no devices and returns its
// registry (UI thread). The registry lives until another back end is
// installed and every device opened on it is closed.
VirtualRegistry& UseVirtualBackend();

}  // namespace midisvc
