// Fuzz target: the MIDI input path, from a device's bytes through the
// device services' queue and receive buffers to an input port's events.
//
// Each input is a script of operations on virtual input devices and one
// TMidiIn on a headless form: bytes injected as the real-time back end
// delivers them (a message that does not fit is dropped whole), port moves,
// opening and closing, the Use flags and handlers switched, devices that
// vanish or refuse to open, forged notices, and turns of the message loop.
// After every turn of the loop the events are held against a reading of the
// same bytes by the rules of MIDI 1.0:
//  - the short messages raised are exactly those the bytes held, in order,
//    less what a stop discarded or a disabled handler dropped;
//  - the system-exclusive data raised is a run of slices of the data sent,
//    in order, each inside one message and at most one buffer long, with no
//    gap unless something that may lose data happened; and once nothing is
//    in flight with no such thing having happened, every byte sent has been
//    raised;
//  - a receive buffer comes back only after it was queued again, never
//    twice, and never while the device still holds it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "Check.h"
#include "midi/MidiIn.h"
#include "midi/services/Backend.h"
#include "support/VirtualBackend.h"
#include "vcl/Forms.h"
#include "vcl/display/Headless.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Marks a notice the script forged, so the buffer checks leave it alone.
constexpr std::uintptr_t kForged = ~std::uintptr_t(0);

// What a byte stream holds, read by the rules of MIDI 1.0: real-time bytes
// anywhere, running status for channel messages only, system common and
// exclusive bytes ending it, a status byte cutting an exclusive message.
struct Reading {
    std::vector<std::uint32_t> shorts;  // since the last turn of the loop
    Bytes sysex;                        // every exclusive byte, ever
    std::set<std::size_t> ends;         // positions in `sysex` where a message ended

    void Feed(std::uint8_t b) {
        if (b >= 0xF8) return Short(b, 0, 0);
        if (inSysEx) {
            if (b < 0x80 || b == 0xF7) {
                sysex.push_back(b);
                if (b == 0xF7) End();
                return;
            }
            End();
        }
        if (b == 0xF0) {
            inSysEx = true;
            running = 0;
            sysex.push_back(b);
            return;
        }
        if (b >= 0x80) {
            need = b < 0xF0 ? ((b & 0xE0) == 0xC0 ? 1 : 2) : b == 0xF2 ? 2 : (b == 0xF1 || b == 0xF3) ? 1 : 0;
            running = b == 0xF7 ? 0 : b;
            have = 0;
            if (running && need == 0) {
                running = 0;
                Short(b, 0, 0);
            }
            return;
        }
        if (!running) return;
        data[have++] = b;
        if (have < need) return;
        Short(running, data[0], need > 1 ? data[1] : 0);
        have = 0;
        if (running >= 0xF0) running = 0;
    }
    // A new queue: the device was stopped and maybe another one started.
    void Restart() {
        if (inSysEx) End();
        inSysEx = false;
        running = 0;
        shorts.clear();
    }
    bool InSysEx() const { return inSysEx; }

private:
    void Short(std::uint8_t s, std::uint8_t a, std::uint8_t b) { shorts.push_back(s | a << 8 | b << 16); }
    void End() {
        inSysEx = false;
        ends.insert(sysex.size());
    }
    bool inSysEx = false;
    std::uint8_t running = 0, need = 0, have = 0, data[2] = {};
};

class TFuzzPort : public TMidiIn {
public:
    using TMidiIn::TMidiIn;
    std::vector<std::uint32_t> shorts;
    std::vector<Bytes> chunks;
    bool queuedSince[kBuffers] = {};

    void Dispatch(vcl::TMessage& m) override {
        if (m.Msg == MM_MIM_LONGDATA && m.WParam != kForged) {
            const auto* h = reinterpret_cast<const MIDIHDR*>(m.LParam);
            const std::ptrdiff_t i = h - SysExHeaders;
            CHECK(i >= 0 && i < kBuffers);  // only our own buffers come back to us
            CHECK(queuedSince[i]);          // and each only once per queuing
            // (MHDR_DONE may be gone already: a reopening prepares every
            // header afresh, those still on their way back included.)
            CHECK(!(h->dwFlags & MHDR_INQUEUE));
            CHECK(h->dwBytesRecorded <= h->dwBufferLength);
            queuedSince[i] = false;
        }
        TMidiIn::Dispatch(m);
        Observe();
    }
    void Observe() {
        for (int i = 0; i < kBuffers; ++i)
            if (SysExHeaders[i].dwFlags & MHDR_INQUEUE) queuedSince[i] = true;
    }
    void Record(bool shortOn, bool sysexOn) {
        OnShort = nullptr;
        OnSysEx = nullptr;
        if (shortOn)
            OnShort = [this](vcl::TObject* s, vcl::Byte st, vcl::Byte a, vcl::Byte b) {
                CHECK(s == this);
                shorts.push_back(st | a << 8 | b << 16);
            };
        if (sysexOn)
            OnSysEx = [this](vcl::TObject* s, char* data, int size) {
                CHECK(s == this);
                CHECK(size >= 0 && size <= kBufferSize);
                const std::ptrdiff_t off = data - SysExBuffer;
                CHECK(off >= 0 && off % kBufferSize == 0 && off / kBufferSize < kBuffers);
                chunks.emplace_back(data, data + size);
            };
    }
};

struct Run {
    FuzzedDataProvider& in;
    midisvc::VirtualRegistry* reg = nullptr;
    std::vector<midisvc::VirtualInput*> devices;
    std::unique_ptr<vcl::TForm> form;
    TFuzzPort* port = nullptr;
    bool shortOn = true, sysexOn = true;
    Reading reading;
    std::vector<std::uint32_t> forged;  // short notices posted by the script, not yet handled
    std::size_t cursor = 0;  // sysex bytes accounted for
    bool lossy = false;      // something that may lose exclusive data happened since `cursor` was exact

    explicit Run(FuzzedDataProvider& p) : in(p) {}

    void NewPort() {
        delete port;
        port = new TFuzzPort(form.get());
        port->SetParent(form.get());
        port->Record(shortOn, sysexOn);
        reading.Restart();
        forged.clear();
        lossy = true;
    }

    // Runs `op` on the port and keeps the reading in step when it started
    // a new queue (a handle that changed, or the port closed).
    template <class Op>
    void OnPort(Op op) {
        const HMIDIIN before = port->DeviceHandle;
        const bool wasUsing = port->Using();
        op();
        if (port->DeviceHandle != before || (wasUsing && !port->Using())) {
            reading.Restart();
            lossy = true;
        }
        port->Observe();
    }

    void Inject(midisvc::VirtualInput& dev, const Bytes& b) {
        if (b.empty()) return;
        if (!dev.InjectNoWait(b)) return;  // not open, gone, or no room: nothing of it arrived
        CHECK(port && port->Using());
        for (std::uint8_t x : b) reading.Feed(x);
    }

    void Turn() {
        const std::uint64_t droppedBefore = midisvc::DroppedSysExBytes();
        // Posted notices are handled before the devices' queues are drained.
        std::vector<std::uint32_t> expect = forged;
        expect.insert(expect.end(), reading.shorts.begin(), reading.shorts.end());
        forged.clear();
        port->shorts.clear();
        port->chunks.clear();
        const bool closing = port->Closing;
        vcl::Application->ProcessMessages();
        reading.shorts.clear();
        if (shortOn && port->UseShort())
            CHECK(port->shorts == expect);
        else
            CHECK(port->shorts.empty());

        const bool lost = lossy || closing || port->Closing || !(sysexOn && port->UseSysEx()) ||
                          midisvc::DroppedSysExBytes() != droppedBefore;
        const Bytes& all = reading.sysex;
        for (const Bytes& c : port->chunks) {
            std::size_t at = cursor;
            if (lost) {
                auto it = std::search(all.begin() + static_cast<std::ptrdiff_t>(cursor), all.end(), c.begin(), c.end());
                CHECK(it != all.end() || c.empty());
                at = c.empty() ? cursor : static_cast<std::size_t>(it - all.begin());
            }
            CHECK(at + c.size() <= all.size());
            CHECK(std::equal(c.begin(), c.end(), all.begin() + static_cast<std::ptrdiff_t>(at)));
            if (!lost) {
                // A slice stays inside one message.
                auto e = reading.ends.upper_bound(at);
                CHECK(e == reading.ends.end() || *e >= at + c.size());
            }
            cursor = at + c.size();
        }
        // Nothing in flight: every exclusive byte sent has been raised.
        if (!reading.InSysEx() && port->Using() && !port->Closing) {
            if (!lost) CHECK(cursor == all.size());
            cursor = all.size();
            lossy = false;
        } else {
            lossy = lost;
        }
    }

    midisvc::VirtualInput& AnyDevice() { return *devices[in.ConsumeIntegralInRange<std::size_t>(0, devices.size() - 1)]; }

    void Go() {
        static const std::size_t capacities[] = {2, 8, 64, 4096};
        midisvc::SetInputQueueCapacity(capacities[in.ConsumeIntegralInRange(0, 3)]);
        reg = &midisvc::UseVirtualBackend();
        const int count = in.ConsumeIntegralInRange(1, 3);
        for (int i = 0; i < count; ++i) devices.push_back(&reg->AddInput("In " + std::to_string(i)));
        form = std::make_unique<vcl::TForm>(nullptr);
        NewPort();
        OnPort([&] { port->SetUsing(true); });

        for (int steps = 0; steps < 400 && in.remaining_bytes() > 0; ++steps) {
            switch (in.ConsumeIntegralInRange(0, 15)) {
                case 0:
                case 1:
                case 2: {  // raw bytes, as they come
                    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 24);
                    Inject(AnyDevice(), in.ConsumeBytes<std::uint8_t>(n));
                    break;
                }
                case 3:  // a real-time byte in the middle of whatever
                    Inject(AnyDevice(), {static_cast<std::uint8_t>(0xF8 | in.ConsumeIntegralInRange(0, 7))});
                    break;
                case 4: {  // an exclusive message long enough to fill buffers
                    Bytes b{0xF0};
                    const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 1500);
                    const std::uint8_t seed = in.ConsumeIntegral<std::uint8_t>();
                    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>((seed + i * 13 + i / 97) & 0x7F));
                    if (in.ConsumeBool()) b.push_back(0xF7);
                    Inject(AnyDevice(), b);
                    break;
                }
                case 5:
                case 6:
                    Turn();
                    break;
                case 7:
                    OnPort([&] { port->SetPort(in.ConsumeIntegralInRange(-1, count)); });
                    break;
                case 8:
                    OnPort([&] { port->SetUsing(in.ConsumeBool()); });
                    break;
                case 9:
                    port->SetUseShort(in.ConsumeBool());
                    break;
                case 10:
                    port->SetUseSysEx(in.ConsumeBool());
                    break;
                case 11:
                    shortOn = in.ConsumeBool();
                    sysexOn = in.ConsumeBool();
                    port->Record(shortOn, sysexOn);
                    break;
                case 12:
                    AnyDevice().Vanish();
                    break;
                case 13: {
                    static const MMRESULT codes[] = {MMSYSERR_NOERROR, MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER,
                                                     MMSYSERR_NOMEM};
                    AnyDevice().FailOpen(codes[in.ConsumeIntegralInRange(0, 3)]);
                    break;
                }
                case 14: {  // notices nobody sent: the port must shrug them off
                    const std::intptr_t word = in.ConsumeIntegral<std::int32_t>();
                    if (in.ConsumeBool()) {
                        vcl::PostMessage(port->Handle(), MM_MIM_LONGDATA, kForged, word | 1);
                    } else {
                        vcl::PostMessage(port->Handle(), MM_MIM_DATA, kForged, word);
                        forged.push_back(static_cast<std::uint32_t>(word) & 0xFFFFFF);
                    }
                    break;
                }
                case 15:  // the port goes with notices still on their way
                    NewPort();
                    OnPort([&] { port->SetUsing(true); });
                    break;
            }
        }
        Turn();
        form.reset();  // takes the port with it, open or not
        vcl::Application->ProcessMessages();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool once = [] {
        vcl::headless::Use();
        return true;
    }();
    (void)once;
    FuzzedDataProvider provider(data, size);
    Run(provider).Go();
    return 0;
}
