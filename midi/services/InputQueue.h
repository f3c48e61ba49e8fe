// The road from an input device's thread to the UI thread: the bytes a back
// end delivers are read (MidiStreamReader) into events (short messages and
// runs of system-exclusive bytes) and written into a preallocated
// single-producer, single-consumer ring, which the UI thread drains.
//
// Threading: Deliver and DeliverWait are called by one producer at a time
// (a back end's input thread: the ALSA sequencer's reader, JACK's process
// thread, or a test thread that the virtual back end serialises). Deliver never blocks and never allocates. Pop, Discard,
// SetStarted and Close belong to the UI thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "midi/services/Backend.h"
#include "midi/services/MidiStream.h"

namespace midisvc {

struct InputEvent {
    enum Kind : std::uint8_t {
        Short = 1,       // bytes[0..count) is one short message
        SysEx = 2,       // bytes[0..count) continue the system-exclusive message
        SysExAbort = 3,  // a status byte cut the system-exclusive message short
    };
    std::uint8_t kind = 0;
    std::uint8_t count = 0;
    std::uint8_t bytes[6] = {};

    // The short message as a 32-bit word: status | data1 << 8 | data2 << 16.
    std::uint32_t Word() const {
        return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16;
    }
};
static_assert(sizeof(InputEvent) == 8);

class InputQueue final : public IInputSink {
public:
    // `capacity` is rounded up to a power of two; `wake` is called after
    // every delivery (from the producer's thread) and must be real-time safe.
    InputQueue(std::size_t capacity, void (*wake)());
    ~InputQueue() override;

    bool Deliver(const std::uint8_t* bytes, std::size_t n) override;
    bool DeliverWait(const std::uint8_t* bytes, std::size_t n) override;

    // UI thread.
    bool Pop(InputEvent& e);
    bool Empty() const;
    // Input on or off. While off, deliveries are dropped as a stopped device
    // would drop them (not counted as overflow). Both directions discard
    // what is waiting, so nothing from before a stop shows up after a start.
    void SetStarted(bool on);
    // The device is closing: a waiting DeliverWait gives up.
    void Close();

    std::size_t Capacity() const { return FMask + 1; }
    std::uint64_t Dropped() const { return FDropped.load(std::memory_order_relaxed); }

private:
    class Writer;
    bool Write(const std::uint8_t* bytes, std::size_t n, bool wait);
    void Discard();

    std::unique_ptr<InputEvent[]> FRing;
    std::size_t FMask;
    void (*FWake)();

    // Producer side.
    MidiStreamReader FReader;
    std::uint32_t FSeenGeneration = 0;

    alignas(64) std::atomic<std::size_t> FHead{0};  // written by the producer
    alignas(64) std::atomic<std::size_t> FTail{0};  // written by the consumer
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FClosed{false};
    std::atomic<std::uint32_t> FGeneration{0};  // bumped at each start: the reader starts afresh
    std::atomic<std::uint64_t> FDropped{0};
};

}  // namespace midisvc
