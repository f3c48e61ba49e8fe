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

int ShortMessageDataBytes(std::uint8_t status) {
    if (status < 0x80) return -1;
    switch (status & 0xF0) {
        case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0: return 2;
        case 0xC0: case 0xD0: return 1;
        default: break;
    }
    switch (status) {
        case 0xF0: case 0xF7: return -1;
        case 0xF1: case 0xF3: return 1;
        case 0xF2: return 2;
        default: return 0;  // tune request, undefined and real-time bytes
    }
}

InputQueue::InputQueue(std::size_t capacity, void (*wake)())
    : FRing(std::make_unique<InputEvent[]>(RoundUpPow2(capacity))),
      FMask(RoundUpPow2(capacity) - 1),
      FWake(wake) {}

InputQueue::~InputQueue() = default;

bool InputQueue::Deliver(const std::uint8_t* bytes, std::size_t n) { return Write(bytes, n, false); }

bool InputQueue::DeliverWait(const std::uint8_t* bytes, std::size_t n) { return Write(bytes, n, true); }

bool InputQueue::Write(const std::uint8_t* bytes, std::size_t n, bool wait) {
    if (!FStarted.load(std::memory_order_acquire)) return true;  // input is off: not a loss
    const std::uint32_t gen = FGeneration.load(std::memory_order_acquire);
    if (gen != FSeenGeneration) {
        FParser = {};
        FSeenGeneration = gen;
    }
    const Parser saved = FParser;
    std::size_t head = FHead.load(std::memory_order_relaxed);
    std::size_t tail = FTail.load(std::memory_order_acquire);

    auto room = [&]() -> bool {
        if (head - tail <= FMask) return true;
        tail = FTail.load(std::memory_order_acquire);
        if (head - tail <= FMask) return true;
        if (!wait) return false;
        // Let the UI thread see what is written so far, and wait for it to
        // make room: back-pressure is fine for a test thread.
        FHead.store(head, std::memory_order_release);
        FWake();
        while (head - tail > FMask) {
            if (FClosed.load(std::memory_order_acquire)) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            tail = FTail.load(std::memory_order_acquire);
        }
        return true;
    };
    auto put = [&](const InputEvent& e) -> bool {
        if (!room()) return false;
        FRing[head & FMask] = e;
        ++head;
        return true;
    };
    InputEvent run;  // system-exclusive bytes not yet written
    run.kind = InputEvent::SysEx;
    auto flush = [&]() -> bool {
        if (run.count == 0) return true;
        const bool r = put(run);
        run.count = 0;
        return r;
    };
    auto addSysEx = [&](std::uint8_t b) -> bool {
        run.bytes[run.count++] = b;
        return run.count < sizeof run.bytes || flush();
    };
    auto putShort = [&](std::uint8_t s, std::uint8_t d1, std::uint8_t d2, int count) -> bool {
        InputEvent e;
        e.kind = InputEvent::Short;
        e.count = static_cast<std::uint8_t>(count);
        e.bytes[0] = s;
        e.bytes[1] = d1;
        e.bytes[2] = d2;
        return flush() && put(e);
    };

    Parser& p = FParser;
    bool ok = true;
    for (std::size_t i = 0; i < n && ok; ++i) {
        const std::uint8_t b = bytes[i];
        if (b >= 0xF8) {  // real-time bytes may come anywhere, even inside other messages
            ok = putShort(b, 0, 0, 1);
            continue;
        }
        if (p.inSysEx) {
            if (b < 0x80 || b == 0xF7) {
                if (b == 0xF7) p.inSysEx = false;
                ok = addSysEx(b);
                continue;
            }
            p.inSysEx = false;
            InputEvent cut;
            cut.kind = InputEvent::SysExAbort;
            ok = flush() && put(cut);
            if (!ok) break;
        }
        if (b == 0xF0) {
            p.inSysEx = true;
            p.running = 0;
            ok = addSysEx(b);
            continue;
        }
        if (b >= 0x80) {
            const int need = ShortMessageDataBytes(b);
            if (need < 0) {  // a stray end of exclusive: system common, so it ends running status
                p.running = 0;
                continue;
            }
            if (need == 0) {
                p.running = 0;
                ok = putShort(b, 0, 0, 1);
                continue;
            }
            p.running = b;
            p.need = static_cast<std::uint8_t>(need);
            p.have = 0;
            continue;
        }
        if (p.running == 0) continue;  // a data byte without a status
        p.data[p.have++] = b;
        if (p.have == p.need) {
            ok = putShort(p.running, p.data[0], p.need > 1 ? p.data[1] : 0, 1 + p.need);
            p.have = 0;
            if (p.running >= 0xF0) p.running = 0;  // system common has no running status
        }
    }
    if (ok) ok = flush();
    if (!ok) {
        if (wait) return false;  // closed while waiting
        FParser = saved;         // nothing of this message was published
        FDropped.fetch_add(1, std::memory_order_relaxed);
        gDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    FHead.store(head, std::memory_order_release);
    FWake();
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
