// Reading a MIDI 1.0 byte stream as a device sends it: running status for
// channel messages, real-time bytes anywhere (even inside another message),
// system exclusive until its end byte or the next status byte. Bytes that
// break the rules (data with no status, a message cut short by another,
// an end of exclusive with no start) are dropped as MIDI says, and what
// follows is read as if they had not come.
//
// No threads, no locks, no allocation: an input device's real-time thread
// runs it.
#pragma once

#include <cstdint>

namespace midisvc {

// Data bytes that follow a status byte in a short message; -1 for bytes that
// do not start one (data bytes, 0xF0 and 0xF7).
int ShortMessageDataBytes(std::uint8_t status);

// The reader's state between bytes; a plain value, so a caller that has to
// take back what a delivery did can keep a copy and put it back.
//
// Feed reports what a byte completes to `out`, which has
//   bool Short(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, int count)
//       one short message of `count` bytes (real-time bytes included);
//   bool SysEx(std::uint8_t b)
//       one byte of a system-exclusive message: 0xF0 first, 0xF7 last when
//       it ends as it should;
//   bool SysExAbort()
//       a status byte cut the system-exclusive message short.
// Each returns false when it could not take it: Feed returns false at once,
// and the reader is then only fit to be put back to a copy taken before.
class MidiStreamReader {
public:
    template <class Out>
    bool Feed(std::uint8_t b, Out& out);

    bool InSysEx() const { return FInSysEx; }

private:
    std::uint8_t FRunning = 0;  // status whose data bytes are being collected
    std::uint8_t FNeed = 0;     // data bytes that status takes
    std::uint8_t FHave = 0;
    std::uint8_t FData[2] = {};
    bool FInSysEx = false;
};

template <class Out>
bool MidiStreamReader::Feed(std::uint8_t b, Out& out) {
    if (b >= 0xF8) return out.Short(b, 0, 0, 1);  // real-time: anywhere, and it changes nothing
    if (FInSysEx) {
        if (b < 0x80 || b == 0xF7) {
            if (b == 0xF7) FInSysEx = false;
            return out.SysEx(b);
        }
        FInSysEx = false;
        if (!out.SysExAbort()) return false;
    }
    if (b == 0xF0) {
        FInSysEx = true;
        FRunning = 0;
        return out.SysEx(b);
    }
    if (b >= 0x80) {
        const int need = ShortMessageDataBytes(b);
        if (need < 0) {  // a stray end of exclusive: system common, so it ends running status
            FRunning = 0;
            return true;
        }
        if (need == 0) {
            FRunning = 0;
            return out.Short(b, 0, 0, 1);
        }
        FRunning = b;
        FNeed = static_cast<std::uint8_t>(need);
        FHave = 0;
        return true;
    }
    if (FRunning == 0) return true;  // a data byte without a status
    FData[FHave++] = b;
    if (FHave < FNeed) return true;
    FHave = 0;
    const std::uint8_t status = FRunning;
    if (FRunning >= 0xF0) FRunning = 0;  // system common has no running status
    return out.Short(status, FData[0], FNeed > 1 ? FData[1] : 0, 1 + FNeed);
}

}  // namespace midisvc
