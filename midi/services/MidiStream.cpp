/*
 * Tells MidiStreamReader::Feed, from the status byte alone, how many data bytes to collect.
 */
#include "midi/services/MidiStream.h"

namespace midisvc {

int ShortMessageDataBytes(std::uint8_t status) {
    if (status < 0x80) return -1;
    switch (status & 0xF0) {
        case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0: return 2;
        case 0xC0: case 0xD0: return 1;
        default: break;
    }
    // Only 0xF0 to 0xFF get here, where the low four bits select the message, not a channel.
    switch (status) {
        case 0xF0: case 0xF7: return -1;
        case 0xF1: case 0xF3: return 1;
        case 0xF2: return 2;
        default: return 0;  // tune request, undefined and real-time bytes
    }
}

}  // namespace midisvc
