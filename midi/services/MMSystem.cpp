// The multimedia MIDI functions over whichever back end is installed.
//
// Everything here runs on the UI thread. Input crosses from a back end's
// thread only through each open device's InputQueue; the receive buffers
// (MIDIHDR) are filled here, on the UI thread, while the queue is drained by
// the message loop, so no header is ever shared with another thread.

#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "midi/services/Backend.h"
#include "midi/services/InputQueue.h"
#include "midi/services/MidiStream.h"
#include "midi/services/MMSystem.h"
#include "midi/services/SystemBackend.h"
#include "vcl/Messages.h"

namespace {

using midisvc::DeviceEntry;
using midisvc::InputEvent;
using midisvc::InputQueue;

struct OutputDevice {
    std::unique_ptr<midisvc::IOutputConnection> conn;
    std::string loop;  // DeviceEntry::loop
    std::bitset<128> sounding[16];  // notes turned on and not yet off, for reset and close
};

struct InputDevice {
    std::uintptr_t handle = 0;
    vcl::HWND window = 0;
    std::shared_ptr<InputQueue> queue;
    std::unique_ptr<midisvc::IInputConnection> conn;
    std::string loop;  // DeviceEntry::loop
    MIDIHDR* first = nullptr;  // receive buffers, in the order they were added
    MIDIHDR* last = nullptr;
    bool started = false;
    bool closed = false;
    // The system-exclusive run being placed: its bytes from `placed` on are
    // still to go. Kept here, not on the stack, so that a nested loop run by
    // a handler goes on where the outer one stopped and no byte overtakes
    // another.
    InputEvent run;
    int placed = 0;
    bool Placing() const { return placed < run.count; }
};

class InputPump;

struct State {
    std::shared_ptr<midisvc::IBackend> backend;
    std::vector<DeviceEntry> outputs, inputs;
    bool haveOutputs = false, haveInputs = false;
    std::uintptr_t nextHandle = 0x100;  // never reused
    std::unordered_map<std::uintptr_t, std::shared_ptr<OutputDevice>> openOutputs;
    std::vector<std::shared_ptr<InputDevice>> openInputs;
    std::size_t queueCapacity = 65536;
    bool pumpRegistered = false;
};

State& S() {
    static State s;
    return s;
}

midisvc::IBackend& Backend() {
    State& s = S();
    if (!s.backend) s.backend = midisvc::MakeSystemBackend();
    return *s.backend;
}

const std::vector<DeviceEntry>& OutputList() {
    State& s = S();
    if (!s.haveOutputs) {
        s.outputs = Backend().Outputs();
        s.haveOutputs = true;
    }
    return s.outputs;
}

const std::vector<DeviceEntry>& InputList() {
    State& s = S();
    if (!s.haveInputs) {
        s.inputs = Backend().Inputs();
        s.haveInputs = true;
    }
    return s.inputs;
}

void CopyName(char (&dst)[32], const std::string& name) {
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, name.data(), std::min(name.size(), sizeof dst - 1));
}

// Note-off (velocity 64) for every note of channel `ch` that the device was
// sent an on for and not yet an off; the first failure is the result.
MMRESULT EndSoundingNotes(OutputDevice& d, unsigned ch) {
    MMRESULT result = MMSYSERR_NOERROR;
    for (unsigned note = 0; note < 128; ++note) {
        if (!d.sounding[ch].test(note)) continue;
        const std::uint8_t b[3] = {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(note), 64};
        const MMRESULT r = d.conn->Send(b, 3);
        if (result == MMSYSERR_NOERROR) result = r;
    }
    d.sounding[ch].reset();
    return result;
}

OutputDevice* FindOutput(HMIDIOUT h) {
    auto& m = S().openOutputs;
    auto it = m.find(reinterpret_cast<std::uintptr_t>(h));
    return it == m.end() ? nullptr : it->second.get();
}

InputDevice* FindInput(HMIDIIN h) {
    for (auto& d : S().openInputs)
        if (d->handle == reinterpret_cast<std::uintptr_t>(h)) return d.get();
    return nullptr;
}

// Whether a header sits in any device's queue, whatever its flags say: a
// caller that cleared MHDR_INQUEUE must not get it linked in twice.
bool Queued(const MIDIHDR* h) {
    for (const auto& d : S().openInputs)
        for (const MIDIHDR* q = d->first; q; q = q->QueueNext)
            if (q == h) return true;
    return false;
}

bool HeaderUsable(const MIDIHDR* h, UINT cb) {
    return h != nullptr && cb >= sizeof(MIDIHDR) && h->lpData != nullptr && h->dwBufferLength > 0;
}

// dwFlags is read afresh by a caller that waits for MHDR_DONE, so it is
// always written as one whole word.
void SetFlags(MIDIHDR* h, DWORD set, DWORD clear) {
    std::atomic_ref<DWORD> f(h->dwFlags);
    f.store((f.load() & ~clear) | set);
}

MMRESULT PrepareHeader(bool open, MIDIHDR* h, UINT cb) {
    if (!open) return MMSYSERR_INVALHANDLE;
    if (!HeaderUsable(h, cb)) return MMSYSERR_INVALPARAM;
    SetFlags(h, MHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(bool open, MIDIHDR* h, UINT cb) {
    if (!open) return MMSYSERR_INVALHANDLE;
    if (!h || cb < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
    if (h->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    SetFlags(h, 0, MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

// The capability record of device `id` of `list`: the name, and the fields a
// reader may look at set to "unknown maker, version 1.0".
template <class Caps>
MMRESULT GetCaps(const std::vector<DeviceEntry>& list, UINT_PTR id, Caps* out, UINT cb, Caps caps) {
    if (!out || cb == 0) return MMSYSERR_INVALPARAM;
    if (id >= list.size()) return MMSYSERR_BADDEVICEID;
    caps.Maker = caps.Product = 0xFFFF;
    caps.Version = 0x0100;
    CopyName(caps.szPname, list[id].name);
    std::memcpy(out, &caps, std::min<std::size_t>(cb, sizeof caps));
    return MMSYSERR_NOERROR;
}

// Hands the oldest queued buffer back to the caller: it leaves the queue
// before anyone hears of it, so a handler may queue it again at once.
MIDIHDR* TakeFirst(InputDevice& d) {
    MIDIHDR* h = d.first;
    if (!h) return nullptr;
    d.first = h->QueueNext;
    if (!d.first) d.last = nullptr;
    h->QueueNext = nullptr;
    SetFlags(h, MHDR_DONE, MHDR_INQUEUE);
    return h;
}

// Failures the back ends reported, each printed once (ReportServiceFailure).
std::atomic<const char*> gFailures[8];

void ReportDropsOnce() {
    static bool printed[std::size(gFailures)] = {};
    for (std::size_t i = 0; i < std::size(gFailures); ++i) {
        const char* what = gFailures[i].load(std::memory_order_acquire);
        if (what && !printed[i]) std::fprintf(stderr, "MIDI Kembra: %s\n", what);
        printed[i] = printed[i] || what;
    }
    // One line, once, from the UI thread: the count itself stays readable.
    static bool reportedQueue = false, reportedSysEx = false;
    if (!reportedQueue && midisvc::DroppedInputMessages() > 0) {
        reportedQueue = true;
        std::fprintf(stderr, "MIDI Kembra: MIDI input arrived faster than it was handled; "
                             "dropped messages are being counted\n");
    }
    if (!reportedSysEx && midisvc::DroppedSysExBytes() > 0) {
        reportedSysEx = true;
        std::fprintf(stderr, "MIDI Kembra: system-exclusive input arrived with no receive buffer "
                             "queued; dropped bytes are being counted\n");
    }
}

std::atomic<std::uint64_t> gDroppedSysEx{0};

// Drains every open input device's queue on the UI thread, turning events
// into notices sent to each device's window in the order they arrived.
class InputPump final : public vcl::IMessageSource {
public:
    bool Pump(int budget) override {
        auto& open = S().openInputs;
        int done = 0;
        for (std::size_t i = 0; i < open.size() && done < budget; ++i) {
            // Held while its notices run: a handler may close the device.
            std::shared_ptr<InputDevice> d = open[i];
            // A handler may stop or close the device: look again each time.
            while (done < budget && d->started && !d->closed) {
                if (d->Placing()) {
                    Place(*d, d->run.bytes[d->placed++]);
                    continue;
                }
                InputEvent e;
                if (!d->queue->Pop(e)) break;
                ++done;
                if (e.kind == InputEvent::SysEx) {
                    d->run = e;
                    d->placed = 0;
                } else {
                    Handle(*d, e);
                }
            }
        }
        ReportDropsOnce();
        for (auto& d : open)
            if (d->started && (d->Placing() || !d->queue->Empty())) return true;
        return false;
    }

private:
    static void Handle(InputDevice& d, const InputEvent& e) {
        switch (e.kind) {
            case InputEvent::Short:
                if (d.window) vcl::SendMessage(d.window, MM_MIM_DATA, d.handle, e.Word());
                break;
            case InputEvent::SysExAbort:
                if (d.first && d.first->dwBytesRecorded > 0) Return(d);
                break;
            default:
                break;
        }
    }
    static void Place(InputDevice& d, std::uint8_t b) {
        MIDIHDR* h = d.first;
        if (!h) {
            gDroppedSysEx.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        h->lpData[h->dwBytesRecorded++] = static_cast<char>(b);
        if (b == 0xF7 || h->dwBytesRecorded == h->dwBufferLength) Return(d);
    }
    static void Return(InputDevice& d) {
        MIDIHDR* h = TakeFirst(d);
        if (d.window)
            vcl::SendMessage(d.window, MM_MIM_LONGDATA, d.handle, reinterpret_cast<std::intptr_t>(h));
    }
};

// Registered with the loop at the first open of any device, for the life of
// the program: it also prints what the back ends report, and costs nothing
// while no input device is open.
InputPump& Pump() {
    static InputPump p;
    State& s = S();
    if (!s.pumpRegistered) {
        vcl::AddMessageSource(&p);
        s.pumpRegistered = true;
    }
    return p;
}

// Buffers handed back by a call of the caller's own (stop, reset) are posted:
// the caller hears of them after it has returned, never inside the call.
void PostReturn(InputDevice& d) {
    MIDIHDR* h = TakeFirst(d);
    if (d.window) vcl::PostMessage(d.window, MM_MIM_LONGDATA, d.handle, reinterpret_cast<std::intptr_t>(h));
}

void StopInput(InputDevice& d) {
    d.started = false;
    d.queue->SetStarted(false);
    d.run = {};
    d.placed = 0;
    // A system-exclusive message in progress ends here with what it has.
    if (d.first && d.first->dwBytesRecorded > 0) PostReturn(d);
}

}  // namespace

namespace midisvc {

void SetBackend(std::shared_ptr<IBackend> backend) {
    State& s = S();
    s.backend = std::move(backend);
    s.haveOutputs = s.haveInputs = false;
    s.outputs.clear();
    s.inputs.clear();
}

void UseSystemBackend() { SetBackend(MakeSystemBackend()); }

void ReachServersEarly() { Backend().StartEarly(); }

std::uint64_t DroppedSysExBytes() { return gDroppedSysEx.load(std::memory_order_relaxed); }

void ReportServiceFailure(const char* what) {
    for (auto& slot : gFailures) {
        const char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, what, std::memory_order_acq_rel) || expected == what) break;
    }
    vcl::WakeMessageLoop();
}

std::atomic<bool> gDevicesChanged{false};

void NotifyDevicesChanged() {
    gDevicesChanged.store(true, std::memory_order_release);
    vcl::WakeMessageLoop();
}

void SetInputQueueCapacity(std::size_t entries) { S().queueCapacity = entries < 2 ? 2 : entries; }

}  // namespace midisvc

// ---- Output ----

UINT midiOutGetNumDevs() {
    S().haveOutputs = false;  // a fresh snapshot each time the count is asked
    return static_cast<UINT>(OutputList().size());
}

MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, MIDIOUTCAPSA* pmoc, UINT cbmoc) {
    MIDIOUTCAPSA caps{};
    caps.Kind = MOD_MIDIPORT;
    caps.Channels = 0xFFFF;
    return GetCaps(OutputList(), uDeviceID, pmoc, cbmoc, caps);
}

MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    (void)dwCallback;
    (void)dwInstance;
    if (!phmo) return MMSYSERR_INVALPARAM;
    *phmo = nullptr;
    if (fdwOpen != CALLBACK_NULL) return MMSYSERR_INVALFLAG;  // output sends no notices
    Pump();
    const auto& list = OutputList();
    if (uDeviceID >= list.size()) return MMSYSERR_BADDEVICEID;
    auto dev = std::make_shared<OutputDevice>();
    const MMRESULT r = Backend().OpenOutput(list[uDeviceID], dev->conn);
    if (r != MMSYSERR_NOERROR) return r;
    if (!dev->conn) return MMSYSERR_ERROR;
    dev->loop = list[uDeviceID].loop;
    State& s = S();
    const std::uintptr_t h = s.nextHandle++;
    s.openOutputs.emplace(h, std::move(dev));
    *phmo = reinterpret_cast<HMIDIOUT>(h);
    return MMSYSERR_NOERROR;
}

// Never answers MIDIERR_STILLPLAYING: every long message has been handed to
// the device whole before midiOutLongMsg returned, so no header can still be
// queued when the caller closes. Notes this handle left sounding are ended
// first: once the handle is gone nothing could ever end them.
MMRESULT midiOutClose(HMIDIOUT hmo) {
    auto& m = S().openOutputs;
    auto it = m.find(reinterpret_cast<std::uintptr_t>(hmo));
    if (it == m.end()) return MMSYSERR_INVALHANDLE;
    for (unsigned ch = 0; ch < 16; ++ch) EndSoundingNotes(*it->second, ch);
    m.erase(it);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    OutputDevice* d = FindOutput(hmo);
    if (!d) return MMSYSERR_INVALHANDLE;
    const std::uint8_t b[3] = {static_cast<std::uint8_t>(dwMsg), static_cast<std::uint8_t>(dwMsg >> 8),
                               static_cast<std::uint8_t>(dwMsg >> 16)};
    const int data = midisvc::ShortMessageDataBytes(b[0]);
    if (data < 0) return MMSYSERR_INVALPARAM;  // no status, or an exclusive byte
    // A data byte with its top bit set would reach the device as a status
    // byte and change the meaning of everything after it.
    for (int i = 1; i <= data; ++i)
        if (b[i] & 0x80) return MMSYSERR_INVALPARAM;
    const MMRESULT r = d->conn->Send(b, static_cast<std::size_t>(1 + data));
    if (r != MMSYSERR_NOERROR) return r;
    const unsigned kind = b[0] & 0xF0, ch = b[0] & 0x0F, note = b[1] & 0x7F;
    if (kind == 0x90 && b[2] > 0) d->sounding[ch].set(note);
    else if (kind == 0x80 || kind == 0x90) d->sounding[ch].reset(note);
    return MMSYSERR_NOERROR;
}

// Note-off (velocity 64) for every note this handle turned on and did not
// turn off, then on each of the 16 channels the damper pedal off (CC 64 = 0)
// and All Notes Off (CC 123 = 0), so notes from elsewhere stop too; a device
// that can also cut the release short does (Silence).
MMRESULT midiOutReset(HMIDIOUT hmo) {
    OutputDevice* d = FindOutput(hmo);
    if (!d) return MMSYSERR_INVALHANDLE;
    MMRESULT result = MMSYSERR_NOERROR;
    for (unsigned ch = 0; ch < 16; ++ch) {
        const MMRESULT r = EndSoundingNotes(*d, ch);
        if (result == MMSYSERR_NOERROR) result = r;
        for (std::uint8_t cc : {64, 123}) {
            const std::uint8_t b[3] = {static_cast<std::uint8_t>(0xB0 | ch), cc, 0};
            const MMRESULT r2 = d->conn->Send(b, 3);
            if (result == MMSYSERR_NOERROR) result = r2;
        }
    }
    d->conn->Silence();
    return result;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh) {
    return PrepareHeader(FindOutput(hmo) != nullptr, pmh, cbmh);
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh) {
    return UnprepareHeader(FindOutput(hmo) != nullptr, pmh, cbmh);
}

// Sent whole and synchronously, so MHDR_DONE is set before this returns. A
// send that fails leaves MHDR_DONE clear and the header with the caller.
MMRESULT midiOutLongMsg(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh) {
    OutputDevice* d = FindOutput(hmo);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!HeaderUsable(pmh, cbmh)) return MMSYSERR_INVALPARAM;
    if (!(pmh->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    SetFlags(pmh, MHDR_INQUEUE, MHDR_DONE);
    const MMRESULT r = d->conn->Send(reinterpret_cast<const std::uint8_t*>(pmh->lpData), pmh->dwBufferLength);
    SetFlags(pmh, r == MMSYSERR_NOERROR ? MHDR_DONE : 0, MHDR_INQUEUE);
    return r;
}

// ---- Input ----

UINT midiInGetNumDevs() {
    S().haveInputs = false;
    return static_cast<UINT>(InputList().size());
}

MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, MIDIINCAPSA* pmic, UINT cbmic) {
    return GetCaps(InputList(), uDeviceID, pmic, cbmic, MIDIINCAPSA{});
}

MMRESULT midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    (void)dwInstance;
    if (!phmi) return MMSYSERR_INVALPARAM;
    *phmi = nullptr;
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
    Pump();
    const auto& list = InputList();
    if (uDeviceID >= list.size()) return MMSYSERR_BADDEVICEID;
    State& s = S();
    auto dev = std::make_shared<InputDevice>();
    dev->window = fdwOpen == CALLBACK_WINDOW ? static_cast<vcl::HWND>(dwCallback) : 0;
    dev->queue = std::make_shared<InputQueue>(s.queueCapacity, &vcl::WakeMessageLoop);
    const MMRESULT r = Backend().OpenInput(list[uDeviceID], dev->queue, dev->conn);
    if (r != MMSYSERR_NOERROR) return r;
    if (!dev->conn) return MMSYSERR_ERROR;
    dev->loop = list[uDeviceID].loop;
    dev->handle = s.nextHandle++;
    *phmi = reinterpret_cast<HMIDIIN>(dev->handle);
    s.openInputs.push_back(std::move(dev));
    return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN hmi) {
    auto& open = S().openInputs;
    for (auto it = open.begin(); it != open.end(); ++it) {
        InputDevice& d = **it;
        if (d.handle != reinterpret_cast<std::uintptr_t>(hmi)) continue;
        if (d.first) return MIDIERR_STILLPLAYING;  // buffers still queued: midiInReset first
        d.queue->Close();
        d.conn.reset();  // the back end's thread is done with the queue after this
        d.closed = true;
        open.erase(it);
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_INVALHANDLE;
}

MMRESULT midiInStart(HMIDIIN hmi) {
    InputDevice* d = FindInput(hmi);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!d->started) {
        d->started = true;
        d->queue->SetStarted(true);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN hmi) {
    InputDevice* d = FindInput(hmi);
    if (!d) return MMSYSERR_INVALHANDLE;
    StopInput(*d);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN hmi) {
    InputDevice* d = FindInput(hmi);
    if (!d) return MMSYSERR_INVALHANDLE;
    StopInput(*d);
    while (d->first) PostReturn(*d);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
    return PrepareHeader(FindInput(hmi) != nullptr, pmh, cbmh);
}

MMRESULT midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
    return UnprepareHeader(FindInput(hmi) != nullptr, pmh, cbmh);
}

MMRESULT midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh) {
    InputDevice* d = FindInput(hmi);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!HeaderUsable(pmh, cbmh)) return MMSYSERR_INVALPARAM;
    if (!(pmh->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    if ((pmh->dwFlags & MHDR_INQUEUE) || Queued(pmh)) return MIDIERR_STILLPLAYING;
    pmh->dwBytesRecorded = 0;
    pmh->QueueNext = nullptr;
    SetFlags(pmh, MHDR_INQUEUE, MHDR_DONE);
    if (d->last) d->last->QueueNext = pmh;
    else d->first = pmh;
    d->last = pmh;
    return MMSYSERR_NOERROR;
}

bool midisvc::OutputFeedsInput(HMIDIOUT out, HMIDIIN in) {
    const OutputDevice* o = FindOutput(out);
    const InputDevice* i = FindInput(in);
    return o && i && !o->loop.empty() && o->loop == i->loop;
}
