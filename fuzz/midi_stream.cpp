// Fuzz target: the MIDI stream reader on its own, with any bytes at all.
//
// The input is read in pieces of any size, as a device's deliveries come,
// and then a known tail. Checked:
//  - every short message has a status byte, the data bytes that status
//    takes and no more, each below 0x80;
//  - system-exclusive bytes only come between a start and its end or cut,
//    their data bytes below 0x80, and a cut only inside such a message;
//  - every real-time byte comes through, in order, whatever it fell into;
//  - nothing sticks: after any garbage, a note on, an exclusive message and
//    a running-status note off are read exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Check.h"
#include "midi/services/MidiStream.h"

namespace {

struct Checker {
    std::vector<std::uint8_t> realTime;  // real-time bytes read, in order
    std::vector<std::uint32_t> shorts;   // every short message, packed
    std::vector<std::uint8_t> sysex;     // the exclusive message under way
    std::vector<std::uint8_t> lastSysEx; // the last one that ended with 0xF7
    bool inSysEx = false;

    bool Short(std::uint8_t s, std::uint8_t a, std::uint8_t b, int count) {
        CHECK(s >= 0x80 && s != 0xF0 && s != 0xF7);
        CHECK(count == 1 + midisvc::ShortMessageDataBytes(s));
        CHECK(a < 0x80 && b < 0x80);
        CHECK(count > 1 || a == 0);
        CHECK(count > 2 || b == 0);
        if (s >= 0xF8) realTime.push_back(s);
        shorts.push_back(s | a << 8 | b << 16);
        return true;
    }
    bool SysEx(std::uint8_t b) {
        if (!inSysEx) {
            CHECK(b == 0xF0);
            inSysEx = true;
            sysex.clear();
        } else {
            CHECK(b < 0x80 || b == 0xF7);
        }
        sysex.push_back(b);
        if (b == 0xF7) {
            inSysEx = false;
            lastSysEx = sysex;
        }
        return true;
    }
    bool SysExAbort() {
        CHECK(inSysEx);
        inSysEx = false;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    midisvc::MidiStreamReader r;
    Checker out;
    std::vector<std::uint8_t> realTime;
    // The first byte says how long the pieces are; a copy of the reader
    // carried from piece to piece must read as one long stream.
    const std::size_t piece = size ? 1 + data[0] % 16 : 1;
    for (std::size_t at = size ? 1 : 0; at < size; at += piece) {
        midisvc::MidiStreamReader next = r;
        for (std::size_t i = at; i < size && i < at + piece; ++i) {
            if (data[i] >= 0xF8) realTime.push_back(data[i]);
            CHECK(next.Feed(data[i], out));
        }
        r = next;
        CHECK(r.InSysEx() == out.inSysEx);
    }
    CHECK(out.realTime == realTime);

    const std::uint8_t tail[] = {0x90, 0x3C, 0x64, 0xF0, 0x7D, 0x01, 0xF7, 0x80, 0x3C, 0x40, 0x3C, 0x00};
    const std::size_t before = out.shorts.size();
    for (std::uint8_t b : tail) CHECK(r.Feed(b, out));
    CHECK(out.shorts.size() == before + 3);
    CHECK(out.shorts[before] == 0x643C90u);
    CHECK(out.shorts[before + 1] == 0x403C80u);
    CHECK(out.shorts[before + 2] == 0x003C80u);
    CHECK((out.lastSysEx == std::vector<std::uint8_t>{0xF0, 0x7D, 0x01, 0xF7}));
    CHECK(!out.inSysEx);
    return 0;
}
