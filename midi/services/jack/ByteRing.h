// Bytes handed from one producer thread to one consumer thread, lock-free,
// in a buffer allocated once.
//
// Ours and not libjack's jack_ringbuffer: ThreadSanitizer sees these
// atomics, so the handover of every byte between the UI thread and JACK's
// process thread stays checked, where libjack's buffer could only be
// suppressed along with the rest of libjack.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace midisvc {

// Positions only grow; the capacity is a power of two. The producer writes
// at positions from Head() on and makes them readable all at once with
// Publish; the consumer reads at offsets from its tail and frees with Consume.
class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : FBuf(new std::uint8_t[capacity]), FMask(capacity - 1) {}
    std::size_t Capacity() const { return FMask + 1; }

    // Producer.
    std::size_t WriteSpace() const {
        return Capacity() - (FHead.load(std::memory_order_relaxed) - FTail.load(std::memory_order_acquire));
    }
    std::size_t Head() const { return FHead.load(std::memory_order_relaxed); }
    // Copies `n` bytes to position `pos`, not yet readable.
    void Write(std::size_t pos, const void* src, std::size_t n) {
        const auto* in = static_cast<const std::uint8_t*>(src);
        const std::size_t at = pos & FMask;
        const std::size_t first = std::min(n, Capacity() - at);
        std::memcpy(FBuf.get() + at, in, first);
        std::memcpy(FBuf.get(), in + first, n - first);
    }
    void Publish(std::size_t head) { FHead.store(head, std::memory_order_release); }

    // Consumer.
    std::size_t ReadSpace() const {
        return FHead.load(std::memory_order_acquire) - FTail.load(std::memory_order_relaxed);
    }
    void Peek(std::size_t offset, void* dst, std::size_t n) const {
        auto* out = static_cast<std::uint8_t*>(dst);
        const std::size_t at = (FTail.load(std::memory_order_relaxed) + offset) & FMask;
        const std::size_t first = std::min(n, Capacity() - at);
        std::memcpy(out, FBuf.get() + at, first);
        std::memcpy(out + first, FBuf.get(), n - first);
    }
    void Consume(std::size_t n) { FTail.store(FTail.load(std::memory_order_relaxed) + n, std::memory_order_release); }

private:
    std::unique_ptr<std::uint8_t[]> FBuf;
    std::size_t FMask;
    alignas(64) std::atomic<std::size_t> FHead{0};
    alignas(64) std::atomic<std::size_t> FTail{0};
};

}  // namespace midisvc
