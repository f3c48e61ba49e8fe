// What midikembra-loop measures, without any MIDI service: the messages it
// sends, how what comes back is cut into messages and matched to what was
// sent, the figures, and how they are reported. main.cpp only moves bytes
// and reads clocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace loop {

using Bytes = std::vector<std::uint8_t>;

// ---- cutting a byte stream into messages

// A MIDI byte stream as a cable carries it (running status, real-time bytes
// anywhere, even inside an exclusive message, which may come in any number
// of pieces) cut into whole messages. A real-time byte is a message of its
// own at once; an exclusive message cut short by a status byte is handed on
// as far as it came, so that it can be told from a whole one.
class MessageParser {
public:
    using Sink = std::function<void(const Bytes&)>;
    void Feed(const std::uint8_t* bytes, std::size_t n, const Sink& out);
    // An exclusive message under way, if any.
    bool InSysEx() const { return FSysEx; }
    // Bytes were lost before what comes next: the message under way is
    // dropped, not handed on cut short, and running status is forgotten.
    void Abandon();

private:
    Bytes FMsg;
    std::uint8_t FRunning = 0;  // running status, 0 for none
    std::size_t FNeed = 0;      // data bytes still missing from FMsg
    bool FSysEx = false;
};

// Bytes of a message that starts with `status` (0 for a data byte).
std::size_t MessageLength(std::uint8_t status);
bool IsRealTime(const Bytes& m);

// ---- the latency run: note-on messages, each told from every other

// The i-th note on: channel, note and velocity all vary, and none repeats
// within kDistinctNotes messages, so each reply names the message it answers.
Bytes NoteOn(std::uint64_t i);
constexpr std::uint64_t kDistinctNotes = 16 * 128 * 127;

// The counts every run reports. received + lost + corrupted == sent.
struct Tally {
    std::uint64_t sent = 0, received = 0, lost = 0, unexpected = 0, corrupted = 0;
    std::vector<std::int64_t> latencyNs;  // one for each message received whole
    // At the end of a run: every message not answered is lost.
    Tally Closed() const {
        Tally t = *this;
        t.lost = sent - received - corrupted;
        return t;
    }
};

// Matches replies to the note-on messages sent: a reply is a message sent
// and not yet answered; one that differs from such a message in a single
// byte is that message, corrupted; anything else is unexpected (another
// sender on the same port, a message that came twice).
class NoteMatcher {
public:
    NoteMatcher();
    void Sent(std::uint64_t i, std::int64_t ns);
    void Received(const Bytes& m, std::int64_t ns);
    // Every message not answered counts as lost.
    Tally Finish() const;
    std::uint64_t Outstanding() const { return FTally.sent - FTally.received - FTally.corrupted; }
    const Tally& Current() const { return FTally; }

private:
    // Message numbers modulo kDistinctNotes: their slots.
    std::vector<std::uint32_t> FWaiting;  // note-on key -> slot + 1, 0 when none waits
    std::vector<std::int64_t> FSentAt;    // slot -> when it was sent
    Tally FTally;
};

// ---- the stress run: every kind of message, checked byte for byte

// One call of the output's Send and the pause after it (0: at once, faster
// than a DIN cable carries it).
struct StressUnit {
    Bytes bytes;
    std::int64_t pauseNs = 0;
};

// DIN MIDI: 31,250 baud, ten bits a byte.
constexpr std::int64_t kDinByteNs = 320'000;

// Every message kind on a few channels, system common and real-time bytes,
// paced at DIN rate; running status; bursts with no pause between messages;
// exclusive messages with real-time bytes inside; exclusive messages of 3 to
// 65,536 bytes whose contents follow from their length and number.
std::vector<StressUnit> StressPlan();
// The exclusive message number `id` of `length` bytes (at least 3).
Bytes SysEx(std::uint32_t id, std::size_t length);

// Matches what comes back, in order, against the messages sent: real-time
// bytes on a road of their own (a service may send one before the exclusive
// message it was sent inside of). Messages skipped over are lost; one that
// is not what was sent but takes its place (the same status and length, or
// the same exclusive message by its first bytes) is corrupted.
class StreamChecker {
public:
    // The messages of one Send, as they are expected back.
    void Sent(const Bytes& unit, std::int64_t ns);
    void Received(const Bytes& m, std::int64_t ns);
    Tally Finish() const;
    std::uint64_t Outstanding() const;
    const Tally& Current() const { return FTally; }

private:
    struct Expected {
        Bytes bytes;
        std::int64_t sentNs;
    };
    struct Road {
        std::vector<Expected> list;
        std::size_t next = 0;  // first message not yet answered or passed over
    };
    void Match(Road& road, const Bytes& m, std::int64_t ns);
    Road FOrdered, FRealTime;
    MessageParser FSplit;
    Tally FTally;
};

// ---- figures

struct Figures {
    double minMs = 0, medianMs = 0, meanMs = 0, p99Ms = 0, maxMs = 0;
    double jitterPeakMs = 0;  // max - min
    double jitterMeanMs = 0;  // mean absolute deviation from the mean
};
// Nothing when there are no latencies.
std::optional<Figures> Summarize(std::vector<std::int64_t> ns);
// Bins of a round width (0.1 ms and up), at most about 20 of them, a bar of
// '#' each, scaled to the fullest.
std::string Histogram(const std::vector<std::int64_t>& ns);

std::string JsonReport(const Tally& t);
std::string TextReport(const Tally& t);

// ---- the command line

struct Options {
    bool list = false, json = false, stress = false, help = false;
    std::uint64_t count = 1000;
    double intervalMs = 10;
    double timeoutS = 2;
    std::string output, input;
};
// Empty error when the arguments are good.
Options ParseArguments(const std::vector<std::string>& args, std::string& error);
std::string Usage();

// A device given by its name as listed, or by its number in the list (from
// 1). -1 when there is none such.
int FindDevice(const std::vector<std::string>& names, const std::string& wanted);

}  // namespace loop
