// The multimedia MIDI functions over whichever back end is installed.
//
// Everything here runs on the UI thread. Input crosses from a back end's
// thread only through each open device's InputQueue; the receive buffers
// (MIDIHDR) are filled here, on the UI thread, while the queue is drained by
// the message loop, so no header is ever shared with another thread.

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "midi/services/Backend.h"
#include "midi/services/DeviceListing.h"
#include "midi/services/InputQueue.h"
#include "midi/services/MidiStream.h"
#include "midi/services/MMSystem.h"
#include "midi/services/SystemBackend.h"
#include "vcl/Messages.h"
#include "vcl/Timers.h"

namespace {

using midisvc::DeviceEntry;
using midisvc::InputEvent;
using midisvc::InputQueue;

struct Shown;

// What every open handle keeps of the device it was opened on, so that it
// can be followed through new listings: let go when the device goes, taken
// back when a device of the same identity comes.
struct OpenDevice {
    virtual ~OpenDevice() = default;
    std::string identity;  // Ident() of its entry
    std::string name;      // as last listed while there
    std::string loop;      // DeviceEntry::loop
    // The back end it was opened on: one installed since has nothing to say
    // of it.
    const midisvc::IBackend* backend = nullptr;
    virtual bool Present() const = 0;
    // Present, but its connection no longer reaches the device (Lost).
    virtual bool Lost() const = 0;
    // The entry it is opened on.
    void Remember(const Shown& e);
    // The device has gone: nothing of the back end is left waiting for it.
    virtual void LetGo() = 0;
    // A device of the same identity is listed: open it under this handle.
    virtual void TakeBack(const DeviceEntry& e) = 0;
};

struct OutputDevice final : OpenDevice {
    std::unique_ptr<midisvc::IOutputConnection> conn;
    std::bitset<128> sounding[16];  // notes turned on and not yet off, for reset and close
    bool Present() const override { return conn != nullptr; }
    bool Lost() const override { return conn && conn->Lost(); }
    void LetGo() override;
    void TakeBack(const DeviceEntry& e) override;
};

struct InputDevice final : OpenDevice {
    std::uintptr_t handle = 0;
    vcl::HWND window = 0;
    std::shared_ptr<InputQueue> queue;
    std::unique_ptr<midisvc::IInputConnection> conn;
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
    bool Present() const override { return conn != nullptr; }
    bool Lost() const override { return conn && conn->Lost(); }
    void LetGo() override;
    void TakeBack(const DeviceEntry& e) override;
};

// An entry of a list as the ports see it: what a back end listed, or the
// place an open device keeps while it is away.
struct Shown {
    DeviceEntry entry;
    bool absent = false;
    std::string deviceName;  // absent: the name it had while there
};

class InputPump;

struct State {
    std::shared_ptr<midisvc::IBackend> backend;
    std::vector<Shown> outputs, inputs;
    bool haveOutputs = false, haveInputs = false;
    bool watched = false;  // the back end's Watch has been called
    std::vector<vcl::HWND> watchers;  // windows told of new lists
    bool burst = false;    // news came and its listing is still to be made
    std::int64_t burstStart = 0;
    // A device listed again whose opening failed (a JACK client registers
    // its port before it runs, and a port is not connected until then): the
    // list is taken again a few times, later each time, since no more news
    // may come of it.
    bool takeBackFailed = false;
    int takeBackTries = 0;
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

bool Relist(bool outputs);

const std::vector<Shown>& OutputList() {
    if (!S().haveOutputs) Relist(true);
    return S().outputs;
}

const std::vector<Shown>& InputList() {
    if (!S().haveInputs) Relist(false);
    return S().inputs;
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
MMRESULT GetCaps(const std::vector<Shown>& list, UINT_PTR id, Caps* out, UINT cb, Caps caps) {
    if (!out || cb == 0) return MMSYSERR_INVALPARAM;
    if (id >= list.size()) return MMSYSERR_BADDEVICEID;
    caps.Maker = caps.Product = 0xFFFF;
    caps.Version = 0x0100;
    CopyName(caps.szPname, list[id].entry.name);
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

std::atomic<bool> gDevicesChanged{false};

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
void NewsArrived();

class InputPump final : public vcl::IMessageSource {
public:
    bool Pump(int budget) override {
        if (gDevicesChanged.exchange(false, std::memory_order_acq_rel)) NewsArrived();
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

// What stays the same of a device while it goes and comes back.
const std::string& Ident(const DeviceEntry& e) { return e.identity.empty() ? e.key : e.identity; }

// "Name (absent)", the name cut on a character boundary so that the whole
// fits a device name.
std::string AbsentName(const std::string& name) {
    static const std::string mark = " (absent)";
    std::size_t keep = std::min(name.size(), midisvc::kMaxDeviceName - mark.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    while (keep > 0 && name[keep - 1] == ' ') --keep;
    return name.substr(0, keep) + mark;
}

void OpenDevice::Remember(const Shown& e) {
    identity = Ident(e.entry);
    name = e.absent ? e.deviceName : e.entry.name;
    loop = e.entry.loop;
    backend = &Backend();
}

void OutputDevice::LetGo() {
    conn.reset();
    // Nothing can end them now: a device that comes back starts silent.
    for (auto& ch : sounding) ch.reset();
}

void OutputDevice::TakeBack(const DeviceEntry& e) {
    if (Backend().OpenOutput(e, conn) != MMSYSERR_NOERROR) conn.reset();
}

void InputDevice::LetGo() {
    conn.reset();  // the back end's thread is done with the queue after this
    // What waits was sent by a device that is gone: its note offs will not
    // follow. A system-exclusive message cut short comes back with what it has.
    queue->SetStarted(false);
    run = {};
    placed = 0;
    if (first && first->dwBytesRecorded > 0) PostReturn(*this);
    if (started) queue->SetStarted(true);
}

void InputDevice::TakeBack(const DeviceEntry& e) {
    // Afresh: nothing half-read from the old device joins the new one's bytes.
    if (started) queue->SetStarted(true);
    if (Backend().OpenInput(e, queue, conn) != MMSYSERR_NOERROR) conn.reset();
}

std::vector<OpenDevice*> OpenDevices(bool outputs) {
    std::vector<OpenDevice*> v;
    State& s = S();
    const midisvc::IBackend* b = s.backend.get();
    if (outputs) {
        for (auto& [h, d] : s.openOutputs)
            if (d->backend == b) v.push_back(d.get());
    } else {
        for (auto& d : s.openInputs)
            if (d->backend == b) v.push_back(d.get());
    }
    return v;
}

bool SameList(const std::vector<Shown>& a, const std::vector<Shown>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].absent != b[i].absent || a[i].entry.name != b[i].entry.name ||
            Ident(a[i].entry) != Ident(b[i].entry) || a[i].entry.key != b[i].entry.key)
            return false;
    return true;
}

// Takes the back end's list afresh, follows the open devices through it and
// makes the list the ports read. True when that list reads otherwise than
// before.
bool Relist(bool outputs) {
    State& s = S();
    std::vector<DeviceEntry> fresh = outputs ? Backend().Outputs() : Backend().Inputs();
    std::vector<Shown>& shown = outputs ? s.outputs : s.inputs;
    bool& have = outputs ? s.haveOutputs : s.haveInputs;
    const std::vector<Shown> before = have ? shown : std::vector<Shown>{};

    std::vector<Shown> list;
    list.reserve(fresh.size());
    for (DeviceEntry& e : fresh) list.push_back({std::move(e), false, {}});
    auto find = [&](const std::string& id) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (Ident(list[i].entry) == id) return static_cast<std::ptrdiff_t>(i);
        return std::ptrdiff_t{-1};
    };

    const std::vector<OpenDevice*> open = OpenDevices(outputs);
    for (OpenDevice* d : open) {
        const std::ptrdiff_t at = find(d->identity);
        if (at < 0) {
            if (d->Present()) d->LetGo();
            continue;
        }
        const DeviceEntry& e = list[static_cast<std::size_t>(at)].entry;
        // Gone and back since the last listing: as if both had been seen.
        if (d->Lost()) d->LetGo();
        if (!d->Present()) {
            d->TakeBack(e);
            if (!d->Present()) s.takeBackFailed = true;
        }
        d->name = e.name;
        d->loop = e.loop;
    }

    // An open device that is away keeps its place: after the entry that came
    // before it last time, so the entries around it stay where they were.
    for (const Shown& b : before) {
        const std::string& id = Ident(b.entry);
        if (find(id) >= 0) continue;
        const auto d = std::find_if(open.begin(), open.end(), [&](OpenDevice* o) { return o->identity == id; });
        if (d == open.end()) continue;
        Shown p{{AbsentName((*d)->name), std::string{}}, true, (*d)->name};
        p.entry.identity = id;
        std::size_t at = 0;
        for (const Shown& q : before) {
            if (&q == &b) break;
            if (const std::ptrdiff_t i = find(Ident(q.entry)); i >= 0) at = static_cast<std::size_t>(i) + 1;
        }
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(p));
    }
    // One opened on an entry the last list did not have (a list taken only
    // by the back end in between) still gets its place, at the end.
    for (OpenDevice* d : open) {
        if (find(d->identity) >= 0) continue;
        Shown p{{AbsentName(d->name), std::string{}}, true, d->name};
        p.entry.identity = d->identity;
        list.push_back(std::move(p));
    }

    // The open devices stay within reach of the ports: among the first
    // kShownDevices, in the order of the list, ahead of whatever came since.
    if (list.size() > midisvc::kShownDevices) {
        std::vector<bool> keep(list.size(), false);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string& id = Ident(list[i].entry);
            if (std::any_of(open.begin(), open.end(), [&](OpenDevice* o) { return o->identity == id; })) {
                keep[i] = true;
                ++kept;
            }
        }
        for (std::size_t i = 0; i < list.size() && kept < midisvc::kShownDevices; ++i)
            if (!keep[i]) {
                keep[i] = true;
                ++kept;
            }
        std::vector<Shown> ordered;
        ordered.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            if (keep[i]) ordered.push_back(std::move(list[i]));
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!keep[i]) ordered.push_back(std::move(list[i]));
        list = std::move(ordered);
    }

    const bool changed = !have || !SameList(before, list);
    shown = std::move(list);
    have = true;
    return changed;
}

constexpr std::uintptr_t kRelistTimer = 0x4B45;  // "KE"
// A burst of news is listed once it has been quiet this long, and never
// later than kBurstMostMs after its first news: a device that appears is
// listed well within a second, and a storm of registrations makes a few
// listings, not one each.
constexpr int kSettleMs = 120;
constexpr int kBurstMostMs = 500;

void TellWatchers(bool now) {
    // A copy: a window may stop watching while it is told.
    const std::vector<vcl::HWND> watchers = S().watchers;
    for (vcl::HWND w : watchers) {
        if (now) vcl::SendMessage(w, MM_DEVICESCHANGED, 0, 0);
        else vcl::PostMessage(w, MM_DEVICESCHANGED, 0, 0);
    }
}

// Tries after a failed taking back: 100 ms, then twice as long each time,
// 6.3 s in all; news of the device starts them over.
constexpr int kTakeBackTries = 6;

void RelistTimer(std::uintptr_t id) {
    vcl::KillTimer(&RelistTimer, id);
    State& s = S();
    s.burst = false;
    s.takeBackFailed = false;
    const bool outs = Relist(true);
    const bool ins = Relist(false);
    if (!s.takeBackFailed) s.takeBackTries = 0;
    else if (s.takeBackTries < kTakeBackTries)
        vcl::SetTimer(&RelistTimer, kRelistTimer, 100 << s.takeBackTries++);
    // Told at once, between two messages as a timer is: a click handled
    // after this turn already meets the new list.
    if (outs || ins) TellWatchers(true);
}

void NewsArrived() {
    State& s = S();
    const std::int64_t now = vcl::TimerClockMs();
    if (!s.burst) {
        s.burst = true;
        s.burstStart = now;
    }
    s.takeBackTries = 0;
    const std::int64_t most = s.burstStart + kBurstMostMs - now;
    vcl::SetTimer(&RelistTimer, kRelistTimer, static_cast<int>(std::clamp<std::int64_t>(most, 1, kSettleMs)));
}

}  // namespace

namespace midisvc {

void SetBackend(std::shared_ptr<IBackend> backend) {
    State& s = S();
    s.backend = std::move(backend);
    s.haveOutputs = s.haveInputs = false;
    s.watched = false;
    s.outputs.clear();
    s.inputs.clear();
    s.burst = false;
    vcl::KillTimer(&RelistTimer, kRelistTimer);
}

void WatchDevices() {
    State& s = S();
    Pump();
    if (s.watched) return;
    s.watched = true;
    Backend().Watch();
}

void AddDeviceWatcher(DWORD_PTR window) {
    Pump();
    auto& w = S().watchers;
    if (window && std::find(w.begin(), w.end(), window) == w.end()) w.push_back(window);
}

void RemoveDeviceWatcher(DWORD_PTR window) { std::erase(S().watchers, window); }

bool DevicePresent(HMIDIOUT out) {
    const OutputDevice* d = FindOutput(out);
    return d && d->Present();
}

bool DevicePresent(HMIDIIN in) {
    const InputDevice* d = FindInput(in);
    return d && d->Present();
}

std::string OutputIdentity(UINT device) {
    const auto& list = OutputList();
    return device < list.size() ? Ident(list[device].entry) : std::string();
}

std::string InputIdentity(UINT device) {
    const auto& list = InputList();
    return device < list.size() ? Ident(list[device].entry) : std::string();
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

void NotifyDevicesChanged() {
    gDevicesChanged.store(true, std::memory_order_release);
    vcl::WakeMessageLoop();
}

void SetInputQueueCapacity(std::size_t entries) { S().queueCapacity = entries < 2 ? 2 : entries; }

}  // namespace midisvc

// ---- Output ----

// A fresh snapshot each time the count is asked. Windows that watch hear of
// a change it found, once the caller is done.
UINT midiOutGetNumDevs() {
    if (Relist(true)) TellWatchers(false);
    return static_cast<UINT>(S().outputs.size());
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
    const Shown& e = list[uDeviceID];
    auto dev = std::make_shared<OutputDevice>();
    // The entry of a device that is away: the handle waits for it, as the
    // one that left the entry did.
    if (!e.absent) {
        const MMRESULT r = Backend().OpenOutput(e.entry, dev->conn);
        if (r != MMSYSERR_NOERROR) return r;
        if (!dev->conn) return MMSYSERR_ERROR;
    }
    dev->Remember(e);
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
    // The entry kept for a device that is away goes with the last handle
    // that waited for it, at the next listing.
    if (!it->second->Present()) midisvc::NotifyDevicesChanged();
    else
        for (unsigned ch = 0; ch < 16; ++ch) EndSoundingNotes(*it->second, ch);
    m.erase(it);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    OutputDevice* d = FindOutput(hmo);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!d->Present()) return MMSYSERR_NODRIVER;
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
    if (!d->Present()) return MMSYSERR_NODRIVER;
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
    if (!d->Present()) return MMSYSERR_NODRIVER;
    SetFlags(pmh, MHDR_INQUEUE, MHDR_DONE);
    const MMRESULT r = d->conn->Send(reinterpret_cast<const std::uint8_t*>(pmh->lpData), pmh->dwBufferLength);
    SetFlags(pmh, r == MMSYSERR_NOERROR ? MHDR_DONE : 0, MHDR_INQUEUE);
    return r;
}

// ---- Input ----

UINT midiInGetNumDevs() {
    if (Relist(false)) TellWatchers(false);
    return static_cast<UINT>(S().inputs.size());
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
    const Shown& e = list[uDeviceID];
    State& s = S();
    auto dev = std::make_shared<InputDevice>();
    dev->window = fdwOpen == CALLBACK_WINDOW ? static_cast<vcl::HWND>(dwCallback) : 0;
    dev->queue = std::make_shared<InputQueue>(s.queueCapacity, &vcl::WakeMessageLoop);
    if (!e.absent) {
        const MMRESULT r = Backend().OpenInput(e.entry, dev->queue, dev->conn);
        if (r != MMSYSERR_NOERROR) return r;
        if (!dev->conn) return MMSYSERR_ERROR;
    }
    dev->Remember(e);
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
        if (!d.Present()) midisvc::NotifyDevicesChanged();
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
    return o && i && o->Present() && i->Present() && !o->loop.empty() && o->loop == i->loop;
}
