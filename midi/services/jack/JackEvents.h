// What a JACK MIDI event may hold. JACK hands over whole messages, one per
// event, never a running status; the one exception is a system-exclusive
// message too long for one period's buffer, which its sender (ours among
// them) puts out in pieces, one event after another. Anything else (`90 3c`
// alone, a message with a byte too many) is dropped on its own: fed to a
// byte-stream reader it would take its missing bytes from the next event.
//
// Pure, no allocation: JACK's process thread calls it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "midi/services/MidiStream.h"

namespace midisvc {

// Whether the event `b[0..n)` is one whole message, or a piece of a system-
// exclusive message that goes on across events. `inSysEx` is the port's
// state between events: whether such a message has begun and not ended.
inline bool WholeJackEvent(const std::uint8_t* b, std::size_t n, bool& inSysEx) {
    if (n == 0) return false;
    const std::uint8_t first = b[0];
    // A piece of system exclusive: data bytes, maybe its end byte last.
    const auto exclusivePiece = [&](std::size_t from) {
        for (std::size_t i = from; i < n; ++i) {
            // Real-time bytes may come anywhere, inside an exclusive message too.
            if (b[i] < 0x80 || b[i] >= 0xF8) continue;
            if (b[i] == 0xF7 && i == n - 1) {
                inSysEx = false;
                return true;
            }
            inSysEx = false;  // cut short: what came before is dropped as unfinished
            return false;
        }
        inSysEx = true;
        return true;
    };
    if (first == 0xF0) return exclusivePiece(1);
    if (first < 0x80 || first == 0xF7) {
        if (!inSysEx) return false;
        return exclusivePiece(0);
    }
    const int need = ShortMessageDataBytes(first);
    if (need < 0 || n != static_cast<std::size_t>(1 + need)) return false;
    for (std::size_t i = 1; i < n; ++i)
        if (b[i] >= 0x80) return false;
    // A real-time byte may come between the pieces of an exclusive message.
    if (first < 0xF8) inSysEx = false;
    return true;
}

}  // namespace midisvc
