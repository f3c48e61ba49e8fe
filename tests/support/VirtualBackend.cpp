/*
 * Keeps in-process output and input devices in a registry and offers them to the MIDI services as
 * a back end. List hands out the present devices with their serial numbers as keys, Find turns a
 * key back into its device, and opening that returns a connection whose destructor closes it
 * again. Sent bytes go to the device's record or tap; injected bytes go to the sink the opener
 * left in the device. Where the registry's lock and a device's are both held, the registry's is
 * taken first, and changes are announced with neither held.
 */
#include "support/VirtualBackend.h"

#include "midi/services/MidiStream.h"

namespace midisvc {

// ---- Both ----

std::string VirtualDevice::Name() const {
    std::lock_guard<std::mutex> g(FLock);
    return FName;
}

void VirtualDevice::Rename(const std::string& name) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FName = name;
    }
    // Outside the lock, because a listener that lists the devices again needs it.
    NotifyDevicesChanged();
}

int VirtualDevice::OpenCount() const {
    std::lock_guard<std::mutex> g(FLock);
    return FOpenCount;
}

void VirtualDevice::SetLoop(std::string loop) {
    std::lock_guard<std::mutex> g(FLock);
    FLoop = std::move(loop);
}

void VirtualDevice::FailOpen(MMRESULT code) {
    std::lock_guard<std::mutex> g(FLock);
    FFailOpen = code;
}

void VirtualDevice::Vanish() {
    // FOpen and FSink stay as they are, so IsOpen remains true until the connection is destroyed;
    // Send and Sink look at FGone instead.
    std::lock_guard<std::mutex> g(FLock);
    FGone = true;
}

// Called with FLock held. The order decides which error wins: a vanished device reports no driver
// even when a failure was set or it is already open. Only a success is counted.
MMRESULT VirtualDevice::TryOpen(bool busy) {
    if (FGone) return MMSYSERR_NODRIVER;
    if (FFailOpen != MMSYSERR_NOERROR) return FFailOpen;
    if (busy) return MMSYSERR_ALLOCATED;
    ++FOpenCount;
    return MMSYSERR_NOERROR;
}

// ---- Output ----

bool VirtualOutput::IsOpen() const {
    std::lock_guard<std::mutex> g(FLock);
    return FOpen;
}

std::vector<std::vector<std::uint8_t>> VirtualOutput::Messages() const {
    std::lock_guard<std::mutex> g(FLock);
    return FMessages;
}

std::vector<std::uint8_t> VirtualOutput::Bytes() const {
    std::lock_guard<std::mutex> g(FLock);
    std::vector<std::uint8_t> all;
    for (const auto& m : FMessages) all.insert(all.end(), m.begin(), m.end());
    return all;
}

void VirtualOutput::Clear() {
    std::lock_guard<std::mutex> g(FLock);
    FMessages.clear();
}

void VirtualOutput::SetTap(SendTap tap) {
    std::lock_guard<std::mutex> g(FLock);
    FTap = std::move(tap);
}


class VirtualOutputConnection final : public IOutputConnection {
public:
    explicit VirtualOutputConnection(std::shared_ptr<VirtualOutput> dev) : FDev(std::move(dev)) {}
    ~VirtualOutputConnection() override {
        // Lets the device be opened again. FDev keeps it alive even when the registry has removed
        // it.
        std::lock_guard<std::mutex> g(FDev->FLock);
        FDev->FOpen = false;
    }
    MMRESULT Send(const std::uint8_t* bytes, std::size_t n) override {
        std::lock_guard<std::mutex> g(FDev->FLock);
        if (FDev->FGone) return MMSYSERR_NODRIVER;
        // The tap runs with FLock held, so it must not call this device's locking methods, such as
        // Clear or Messages: the mutex is not recursive.
        if (FDev->FTap) FDev->FTap(bytes, n);
        else FDev->FMessages.emplace_back(bytes, bytes + n);
        return MMSYSERR_NOERROR;
    }

private:
    std::shared_ptr<VirtualOutput> FDev;
};

// ---- Input ----

std::shared_ptr<IInputSink> VirtualInput::Sink() const {
    std::lock_guard<std::mutex> g(FLock);
    return FGone ? nullptr : FSink;
}

bool VirtualInput::Inject(const std::vector<std::uint8_t>& bytes) { return Inject(bytes.data(), bytes.size()); }

bool VirtualInput::Inject(const std::uint8_t* bytes, std::size_t n) {
    // The sink is held outside FLock, so a waiting injector never keeps the
    // UI thread from closing the device (which makes the wait give up).
    std::lock_guard<std::mutex> producer(FProducer);
    // FProducer is held through the whole wait, so bytes from two threads do not mix; FLock is
    // held only inside Sink, while the pointer is copied.
    auto sink = Sink();
    return sink && sink->DeliverWait(bytes, n);
}

bool VirtualInput::InjectShort(std::uint32_t message) {
    // The status is the lowest byte: 0x7F3C90 unpacks to 90 3C 7F. With one data byte the last is
    // left off, and a negative count sends all three.
    const std::uint8_t status = static_cast<std::uint8_t>(message);
    const int data = ShortMessageDataBytes(status);
    const std::uint8_t b[3] = {status, static_cast<std::uint8_t>(message >> 8), static_cast<std::uint8_t>(message >> 16)};
    return Inject(b, static_cast<std::size_t>(1 + (data < 0 ? 2 : data)));
}

bool VirtualInput::InjectNoWait(const std::vector<std::uint8_t>& bytes) {
    return InjectNoWait(bytes.data(), bytes.size());
}

bool VirtualInput::InjectNoWait(const std::uint8_t* bytes, std::size_t n) {
    std::lock_guard<std::mutex> producer(FProducer);
    auto sink = Sink();
    return sink && sink->Deliver(bytes, n);
}

bool VirtualInput::IsOpen() const {
    std::lock_guard<std::mutex> g(FLock);
    return FSink != nullptr;
}


class VirtualInputConnection final : public IInputConnection {
public:
    explicit VirtualInputConnection(std::shared_ptr<VirtualInput> dev) : FDev(std::move(dev)) {}
    ~VirtualInputConnection() override {
        // After this no new injection reaches the sink; one already under
        // way holds the sink alive and finds it closed.
        std::lock_guard<std::mutex> g(FDev->FLock);
        FDev->FSink.reset();
    }

private:
    std::shared_ptr<VirtualInput> FDev;
};

// ---- Registry and back end ----

template <class T>
T& VirtualRegistry::Add(std::vector<std::shared_ptr<T>>& all, const std::string& name, const std::string& identity) {
    T* d;
    bool listed;
    {
        std::lock_guard<std::mutex> g(FLock);
        // The constructor is protected and open to this class as a friend; make_shared would build
        // the device from library code, which is not.
        all.push_back(std::shared_ptr<T>(new T(name, identity, FSerial++)));
        d = all.back().get();
        listed = FListings > 0;
    }
    if (listed) NotifyDevicesChanged();
    return *d;
}

VirtualOutput& VirtualRegistry::AddOutput(const std::string& name, const std::string& identity) {
    return Add(FOutputs, name, identity);
}

VirtualInput& VirtualRegistry::AddInput(const std::string& name, const std::string& identity) {
    return Add(FInputs, name, identity);
}

void VirtualRegistry::Remove(VirtualDevice& device) {
    // Marked gone before it is dropped, so an open that has found the device but not yet locked it
    // fails. Below, only the address is compared, as the device may be destroyed by the first
    // erase.
    device.Vanish();
    {
        std::lock_guard<std::mutex> g(FLock);
        // An open connection still holds the device; the registry lets go.
        std::erase_if(FOutputs, [&](const auto& d) { return d.get() == &device; });
        std::erase_if(FInputs, [&](const auto& d) { return d.get() == &device; });
    }
    NotifyDevicesChanged();
}

int VirtualRegistry::Listings() const {
    std::lock_guard<std::mutex> g(FLock);
    return FListings;
}

template <class T>
T* VirtualRegistry::Present(const std::vector<std::shared_ptr<T>>& all, int i) {
    // Gone devices do not use up a number: with A gone and B and C present, i = 1 passes B,
    // leaving 0, and returns C.
    for (const auto& d : all) {
        std::lock_guard<std::mutex> g(d->FLock);
        if (d->FGone) continue;
        if (i-- == 0) return d.get();
    }
    return nullptr;
}

VirtualOutput& VirtualRegistry::Output(int i) {
    std::lock_guard<std::mutex> g(FLock);
    return *Present(FOutputs, i);
}

VirtualInput& VirtualRegistry::Input(int i) {
    std::lock_guard<std::mutex> g(FLock);
    return *Present(FInputs, i);
}

class VirtualBackend final : public IBackend {
public:
    VirtualRegistry registry;

    std::vector<DeviceEntry> Outputs() override { return List(registry.FOutputs); }
    std::vector<DeviceEntry> Inputs() override { return List(registry.FInputs); }

    MMRESULT OpenOutput(const DeviceEntry& dev, std::unique_ptr<IOutputConnection>& out) override {
        auto d = Find(registry.FOutputs, dev);
        if (!d) return MMSYSERR_NODRIVER;
        std::lock_guard<std::mutex> g(d->FLock);
        // TryOpen and the setting of FOpen share one lock, so of two threads opening at once the
        // second gets MMSYSERR_ALLOCATED.
        if (const MMRESULT r = d->TryOpen(d->FOpen)) return r;
        d->FOpen = true;
        out = std::make_unique<VirtualOutputConnection>(d);
        return MMSYSERR_NOERROR;
    }

    MMRESULT OpenInput(const DeviceEntry& dev, std::shared_ptr<IInputSink> sink,
                       std::unique_ptr<IInputConnection>& out) override {
        auto d = Find(registry.FInputs, dev);
        if (!d) return MMSYSERR_NODRIVER;
        std::lock_guard<std::mutex> g(d->FLock);
        if (const MMRESULT r = d->TryOpen(d->FSink != nullptr)) return r;
        // A sink in place is what marks an input as open.
        d->FSink = std::move(sink);
        out = std::make_unique<VirtualInputConnection>(d);
        return MMSYSERR_NOERROR;
    }

private:
    // A device's key is its serial number, which no other device gets.
    template <class T>
    std::vector<DeviceEntry> List(const std::vector<std::shared_ptr<T>>& all) {
        std::lock_guard<std::mutex> g(registry.FLock);
        ++registry.FListings;
        std::vector<DeviceEntry> list;
        for (const auto& d : all) {
            std::lock_guard<std::mutex> dg(d->FLock);
            if (d->FGone) continue;
            list.push_back({d->FName.substr(0, kMaxDeviceName), std::to_string(d->FSerial), d->FLoop});
            list.back().identity = d->FIdentity;
        }
        return list;
    }
    template <class T>
    std::shared_ptr<T> Find(const std::vector<std::shared_ptr<T>>& all, const DeviceEntry& dev) {
        std::lock_guard<std::mutex> g(registry.FLock);
        // The serial never changes, so no device lock is needed. Vanished devices still in the
        // registry are found too, and TryOpen refuses them.
        for (const auto& d : all)
            if (std::to_string(d->FSerial) == dev.key) return d;
        return nullptr;
    }
};

VirtualRegistry& UseVirtualBackend() {
    auto b = std::make_shared<VirtualBackend>();
    // Taken before b is moved from. The registry sits inside the back end, which the move does not
    // relocate, so the reference stays valid.
    VirtualRegistry& r = b->registry;
    SetBackend(std::move(b));
    return r;
}

}  // namespace midisvc
