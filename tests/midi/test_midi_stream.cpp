// Reading a device's byte stream by the rules of MIDI 1.0, garbage included.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "midi/services/MidiStream.h"

namespace {

// What the reader made of the bytes, as text: "90 3c 64" for a short
// message, "sx f0 01" for a run of exclusive bytes, "abort" for a cut.
struct Transcript {
    // One entry for each short message or abort, while neighbouring exclusive bytes share one, so
    // the order of entries is the order in which the reader handed things over.
    std::vector<std::string> items;
    // The count includes the status byte, so bytes past it are left out of the text: c0, 05 and
    // any third value with a count of 2 give "c0 05".
    bool Short(std::uint8_t s, std::uint8_t a, std::uint8_t b, int count) {
        const std::uint8_t bytes[3] = {s, a, b};
        std::string t;
        for (int i = 0; i < count; ++i) t += (i ? " " : "") + Hex(bytes[i]);
        items.push_back(t);
        return true;
    }
    bool SysEx(std::uint8_t b) {
        // A byte joins the last entry only if that is an exclusive run. Anything in between starts
        // a new one: f0 01 f8 02 becomes "sx f0 01", "f8", "sx 02". Two exclusive messages with
        // nothing between them would share one entry.
        if (items.empty() || items.back().rfind("sx", 0) != 0) items.push_back("sx");
        items.back() += " " + Hex(b);
        return true;
    }
    bool SysExAbort() {
        items.push_back("abort");
        return true;
    }
    static std::string Hex(std::uint8_t b) {
        // Two hex digits and the terminating zero; a byte never needs more.
        char t[3];
        std::snprintf(t, sizeof t, "%02x", b);
        return t;
    }
};

// Each call starts a new reader, so no running status leaks from one case into the next. Input
// that yields no items gives an empty string.
std::string Read(const std::vector<std::uint8_t>& bytes) {
    midisvc::MidiStreamReader r;
    Transcript out;
    // Feed has to return true even for bytes it drops, such as stray data; false is kept for a
    // sink that refuses.
    for (std::uint8_t b : bytes) EXPECT_TRUE(r.Feed(b, out));
    std::string all;
    for (const auto& i : out.items) all += (all.empty() ? "" : " | ") + i;
    return all;
}

}  // namespace

TEST(MidiStream, ReadsByteStreamsByTheRulesOfMidi) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* want;
    };
    // In the tune request row f0 01 opens a run, f6 cuts it with an abort and stands alone, and 02
    // is dropped because neither an exclusive message nor a running status is left for it to
    // belong to.
    const Case cases[] = {
        {"note on", {0x90, 0x3C, 0x64}, "90 3c 64"},
        {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x00}, "90 3c 64 | 90 3e 00"},
        {"running status, one data byte", {0xC0, 0x05, 0x06}, "c0 05 | c0 06"},
        {"every channel kind", {0x80, 1, 2, 0xA1, 3, 4, 0xB2, 5, 6, 0xD3, 7, 0xE4, 8, 9},
         "80 01 02 | a1 03 04 | b2 05 06 | d3 07 | e4 08 09"},
        {"real-time inside a message", {0x90, 0xF8, 0x3C, 0xFE, 0x64}, "f8 | fe | 90 3c 64"},
        {"real-time keeps running status", {0x90, 0x3C, 0x64, 0xF8, 0x3E, 0x00}, "90 3c 64 | f8 | 90 3e 00"},
        {"every real-time byte", {0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF},
         "f8 | f9 | fa | fb | fc | fd | fe | ff"},
        {"real-time inside exclusive", {0xF0, 0x01, 0xF8, 0x02, 0xFE, 0xF7}, "sx f0 01 | f8 | sx 02 | fe | sx f7"},
        {"exclusive", {0xF0, 0x7D, 0x01, 0xF7, 0x90, 0x3C, 0x64}, "sx f0 7d 01 f7 | 90 3c 64"},
        {"exclusive ends running status", {0x90, 0x3C, 0x64, 0xF0, 0xF7, 0x3C, 0x64}, "90 3c 64 | sx f0 f7"},
        {"stray data bytes first", {0x3C, 0x64, 0x00, 0x90, 0x3C, 0x64}, "90 3c 64"},
        {"status cut short by another", {0x90, 0x3C, 0x80, 0x3C, 0x40}, "80 3c 40"},
        {"status cut short by real-time and another", {0x90, 0x3C, 0xFE, 0xB0, 0x7B, 0x00}, "fe | b0 7b 00"},
        {"unterminated exclusive, then a note", {0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64}, "sx f0 01 02 | abort | 90 3c 64"},
        {"exclusive cut by another", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, "sx f0 01 | abort | sx f0 02 f7"},
        {"exclusive cut by tune request", {0xF0, 0x01, 0xF6, 0x02}, "sx f0 01 | abort | f6"},
        {"stray end of exclusive ends running status", {0x90, 0x3C, 0x64, 0xF7, 0x3C, 0x64, 0x90, 0x3C, 0x00},
         "90 3c 64 | 90 3c 00"},
        {"system common, no running status", {0xF2, 0x01, 0x02, 0x03, 0xF1, 0x05, 0x06, 0xF3, 0x07},
         "f2 01 02 | f1 05 | f3 07"},
        {"system common ends running status", {0x90, 0x3C, 0x64, 0xF6, 0x3C, 0x64}, "90 3c 64 | f6"},
        {"undefined system common", {0xF4, 0x01, 0xF5, 0x02}, "f4 | f5"},
        {"nothing but data", {0x00, 0x7F, 0x40}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.bytes), c.want) << c.what;
}

// A sink that cannot take an item stops the reading there; a copy of the
// reader taken before goes on as if those bytes had never come.
TEST(MidiStream, ARefusedItemStopsAndACopyTakenBeforeGoesOn) {
    // Transcript has no virtual functions, so this Short hides the inherited one and takes effect
    // only because the sink is passed to Feed as its own type.
    struct Refusing : Transcript {
        bool Short(std::uint8_t, std::uint8_t, std::uint8_t, int) { return false; }
    } refusing;
    midisvc::MidiStreamReader r;
    Transcript out;
    for (std::uint8_t b : {0x90, 0x3C}) EXPECT_TRUE(r.Feed(b, out));
    const midisvc::MidiStreamReader saved = r;
    // The third byte completes 90 3c 64, so this is the first call that reaches Short, and its
    // refusal comes back through Feed.
    EXPECT_FALSE(r.Feed(0x64, refusing));
    r = saved;
    // The copy must hold both the half-read message and the status: 64 completes 90 3c, then 3e 00
    // borrows the 90.
    for (std::uint8_t b : {0x64, 0x3E, 0x00}) EXPECT_TRUE(r.Feed(b, out));
    EXPECT_EQ(out.items, (std::vector<std::string>{"90 3c 64", "90 3e 00"}));
}

TEST(MidiStream, DataBytesOfEachStatus) {
    struct Case {
        std::uint8_t status;
        int want;
    };
    // -1 marks bytes that do not start a short message: data bytes, f0 and f7. 0 means the status
    // stands alone. The rows 7f and 80 sit on either side of the border between data and status.
    const Case cases[] = {{0x00, -1}, {0x7F, -1}, {0x80, 2}, {0x9F, 2}, {0xA0, 2}, {0xB0, 2}, {0xC0, 1},
                          {0xD0, 1},  {0xE0, 2},  {0xF0, -1}, {0xF1, 1}, {0xF2, 2}, {0xF3, 1}, {0xF4, 0},
                          {0xF5, 0},  {0xF6, 0},  {0xF7, -1}, {0xF8, 0}, {0xFE, 0}, {0xFF, 0}};
    // The cast makes a failure print the status as a number and not as a character.
    for (const Case& c : cases) EXPECT_EQ(midisvc::ShortMessageDataBytes(c.status), c.want) << int(c.status);
}
