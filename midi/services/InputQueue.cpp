#include "midi/services/InputQueue.h"

#include <chrono>
#include <thread>

namespace midisvc {

namespace {
// Summed over every device ever opened, so a drop stays visible after its
// device has been closed.
std::atomic<std::uint64_t> gDropped{0};

std::size_t RoundUpPow2(std::size_t n) {
    std::size_t p = 2;
    while (p < n) p <<= 1;
    return p;
}
}  // namespace

std::uint64_t DroppedInputMessages() { return gDropped.load(std::memory_order_relaxed); }

InputQueue::InputQueue(std::size_t capacity, void (*wake)())
    : FRing(std::make_unique<InputEvent[]>(RoundUpPow2(capacity))),
      FMask(RoundUpPow2(capacity) - 1),
      FWake(wake) {}

InputQueue::~InputQueue() = default;

bool InputQueue::Deliver(const std::uint8_t* bytes, std::size_t n) { return Write(bytes, n, false); }

bool InputQueue::DeliverWait(const std::uint8_t* bytes, std::size_t n) { return Write(bytes, n, true); }

// Writes what the reader makes of a delivery into the ring, unpublished
// until the whole delivery is in: system-exclusive bytes go in runs of up to
// six. With `wait`, waits for room instead of failing.
class InputQueue::Writer {
public:
    Writer(InputQueue& q, bool wait)
        : FQ(q), FWait(wait), FHead(q.FHead.load(std::memory_order_relaxed)),
          FTail(q.FTail.load(std::memory_order_acquire)) {
        FRun.kind = InputEvent::SysEx;
    }
    bool Short(std::uint8_t s, std::uint8_t d1, std::uint8_t d2, int count) {
        InputEvent e;
        e.kind = InputEvent::Short;
        e.count = static_cast<std::uint8_t>(count);
        e.bytes[0] = s;
        e.bytes[1] = d1;
        e.bytes[2] = d2;
        return Flush() && Put(e);
    }
    bool SysEx(std::uint8_t b) {
        FRun.bytes[FRun.count++] = b;
        return FRun.count < sizeof FRun.bytes || Flush();
    }
    bool SysExAbort() {
        InputEvent cut;
        cut.kind = InputEvent::SysExAbort;
        return Flush() && Put(cut);
    }
    bool Flush() {
        if (FRun.count == 0) return true;
        const bool r = Put(FRun);
        FRun.count = 0;
        return r;
    }
    void Publish() {
        FQ.FHead.store(FHead, std::memory_order_release);
        FQ.FWake();
    }

private:
    bool Room() {
        if (FHead - FTail <= FQ.FMask) return true;
        FTail = FQ.FTail.load(std::memory_order_acquire);
        if (FHead - FTail <= FQ.FMask) return true;
        if (!FWait) return false;
        // Let the UI thread see what is written so far, and wait for it to
        // make room: back-pressure is fine for a test thread.
        Publish();
        while (FHead - FTail > FQ.FMask) {
            if (FQ.FClosed.load(std::memory_order_acquire)) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            FTail = FQ.FTail.load(std::memory_order_acquire);
        }
        return true;
    }
    bool Put(const InputEvent& e) {
        if (!Room()) return false;
        FQ.FRing[FHead & FQ.FMask] = e;
        ++FHead;
        return true;
    }

    InputQueue& FQ;
    const bool FWait;
    std::size_t FHead, FTail;
    InputEvent FRun;  // system-exclusive bytes not yet written
};

bool InputQueue::Write(const std::uint8_t* bytes, std::size_t n, bool wait) {
    if (!FStarted.load(std::memory_order_acquire)) return true;  // input is off: not a loss
    const std::uint32_t gen = FGeneration.load(std::memory_order_acquire);
    if (gen != FSeenGeneration) {
        FReader = {};
        FSeenGeneration = gen;
    }
    const MidiStreamReader saved = FReader;
    Writer w(*this, wait);
    bool ok = true;
    for (std::size_t i = 0; i < n && ok; ++i) ok = FReader.Feed(bytes[i], w);
    if (ok) ok = w.Flush();
    if (!ok) {
        if (wait) return false;  // closed while waiting
        FReader = saved;         // nothing of this message was published
        FDropped.fetch_add(1, std::memory_order_relaxed);
        gDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    w.Publish();
    return true;
}

bool InputQueue::Pop(InputEvent& e) {
    const std::size_t tail = FTail.load(std::memory_order_relaxed);
    if (tail == FHead.load(std::memory_order_acquire)) return false;
    e = FRing[tail & FMask];
    FTail.store(tail + 1, std::memory_order_release);
    return true;
}

bool InputQueue::Empty() const {
    return FTail.load(std::memory_order_relaxed) == FHead.load(std::memory_order_acquire);
}

void InputQueue::Discard() { FTail.store(FHead.load(std::memory_order_acquire), std::memory_order_release); }

void InputQueue::SetStarted(bool on) {
    if (on) {
        Discard();
        FGeneration.fetch_add(1, std::memory_order_release);
        FStarted.store(true, std::memory_order_release);
    } else {
        FStarted.store(false, std::memory_order_release);
        Discard();
    }
}

void InputQueue::Close() {
    FStarted.store(false, std::memory_order_release);
    FClosed.store(true, std::memory_order_release);
}

}  // namespace midisvc
