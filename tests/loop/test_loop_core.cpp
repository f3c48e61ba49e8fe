// midikembra-loop's pure part: cutting replies into messages, matching them
// to what was sent, the figures and the reports, the command line.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "loop/LoopCore.h"

using loop::Bytes;

namespace {

// One parser takes the pieces in turn, so a half-read message or a running status carries over
// from piece to piece: {0x90, 60, 1, 61, 2} and then {62, 3} gives a third note under the first
// piece's status.
std::vector<Bytes> Split(const std::vector<Bytes>& pieces) {
    loop::MessageParser p;
    std::vector<Bytes> got;
    // An empty piece: the service lost input there.
    for (const Bytes& b : pieces)
        if (b.empty()) p.Abandon();
        else p.Feed(b.data(), b.size(), [&](const Bytes& m) { got.push_back(m); });
    return got;
}

}  // namespace

TEST(LoopParser, CutsAStreamAsACableCarriesIt) {
    struct Case {
        const char* what;
        std::vector<Bytes> pieces;
        std::vector<Bytes> messages;
    };
    // Messages are expected in the order in which they end, so a real-time byte comes out before
    // the message it interrupts: 0x90, 60, 0xF8, 1 gives {0xF8} first, then the note. A data byte
    // with no status to belong to is not dropped but handed on as a message of one byte, like the
    // 5 and 6 after {0xF3, 4}.
    const Case cases[] = {
        {"running status", {{0x90, 60, 1, 61, 2}, {62, 3}}, {{0x90, 60, 1}, {0x90, 61, 2}, {0x90, 62, 3}}},
        {"two-byte running status", {{0xC3, 1, 2}}, {{0xC3, 1}, {0xC3, 2}}},
        {"real-time byte inside a short message", {{0x90, 60, 0xF8, 1}}, {{0xF8}, {0x90, 60, 1}}},
        {"exclusive message in pieces, a clock inside",
         {{0xF0, 1, 2}, {3, 0xF8, 4}, {5, 0xF7}},
         {{0xF8}, {0xF0, 1, 2, 3, 4, 5, 0xF7}}},
        {"exclusive message cut short by a status byte", {{0xF0, 1, 2, 0x90, 1, 2}}, {{0xF0, 1, 2}, {0x90, 1, 2}}},
        {"system common ends running status", {{0x90, 1, 2, 0xF3, 4, 5, 6}}, {{0x90, 1, 2}, {0xF3, 4}, {5}, {6}}},
        {"tune request and a stray end of exclusive", {{0xF6, 0xF7}}, {{0xF6}, {0xF7}}},
        {"input lost inside an exclusive message: none of it is handed on",
         {{0xF0, 1, 2}, {}, {0x90, 1, 2}},
         {{0x90, 1, 2}}},
        {"input lost: running status is not carried over it", {{0x90, 1, 2}, {}, {3, 4}}, {{0x90, 1, 2}, {3}, {4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.pieces), c.messages) << c.what;
}

TEST(LoopNotes, EveryMessageNamesItselfAndTheyVary) {
    std::set<Bytes> seen;
    for (std::uint64_t i = 0; i < loop::kDistinctNotes; ++i) {
        const Bytes m = loop::NoteOn(i);
        ASSERT_EQ(m.size(), 3u);
        ASSERT_EQ(m[0] & 0xF0, 0x90);
        ASSERT_LT(m[1], 0x80);
        // In MIDI a note-on with velocity 0 means note-off, and a device on the way may rewrite it
        // as one, so the third byte starts at 1.
        ASSERT_GE(m[2], 1);
        ASSERT_LT(m[2], 0x80);
        // A reply carries nothing but its three bytes, so two equal messages within one round
        // could not be told apart when matched.
        ASSERT_TRUE(seen.insert(m).second) << "message " << i << " repeats an earlier one";
    }
    // Neighbours must differ in both data bytes, which is more than being distinct: 60, 1 followed
    // by 60, 2 would pass the loop above and fail here.
    for (std::uint64_t i = 0; i < 300; ++i) {
        EXPECT_NE(loop::NoteOn(i)[1], loop::NoteOn(i + 1)[1]);
        EXPECT_NE(loop::NoteOn(i)[2], loop::NoteOn(i + 1)[2]);
    }
}

TEST(LoopNotes, RepliesMatchTheMessageThatCausedThem) {
    loop::NoteMatcher m;
    // Message i leaves at i * 1000 ns, so a latency is the arrival time less that: message 2
    // arriving at 2500 took 500.
    for (std::uint64_t i = 0; i < 6; ++i) m.Sent(i, 1000 * static_cast<std::int64_t>(i));
    m.Received(loop::NoteOn(2), 2500);  // out of order
    m.Received(loop::NoteOn(0), 100);
    m.Received(loop::NoteOn(0), 200);   // twice: the second is no reply
    Bytes changed = loop::NoteOn(3);
    changed[2] ^= 0x10;                 // one byte off: message 3, corrupted
    m.Received(changed, 3300);
    m.Received({0x80, 10, 10}, 3400);   // another sender
    m.Received(loop::NoteOn(7), 3500);  // not sent yet: another sender, too
    m.Received(loop::NoteOn(1), 1700);
    const loop::Tally t = m.Finish();
    // Of six sent, three came back whole and one changed, which leaves two lost. A corrupted reply
    // counts neither as received nor as lost. The three unexpected ones are the second copy of
    // message 0, the 0x80 message and number 7.
    EXPECT_EQ(t.sent, 6u);
    EXPECT_EQ(t.received, 3u);
    EXPECT_EQ(t.corrupted, 1u);
    EXPECT_EQ(t.unexpected, 3u);
    EXPECT_EQ(t.lost, 2u);  // 4 and 5
    // Latencies stand in order of arrival, not of sending: message 2, then 0, then 1 (1700 -
    // 1000). The corrupted reply adds none.
    EXPECT_EQ(t.latencyNs, (std::vector<std::int64_t>{500, 100, 700}));

    // Past the distinct messages the numbers come round: a reply to the
    // later one is timed from the later one.
    loop::NoteMatcher round;
    round.Sent(1, 0);
    round.Sent(1 + loop::kDistinctNotes, 1'000'000);
    round.Received(loop::NoteOn(1), 1'000'500);
    EXPECT_EQ(round.Finish().latencyNs, (std::vector<std::int64_t>{500}));
    // The earlier of the two equal messages stays unanswered and counts as lost. Finish is called
    // twice on the same matcher here, so it must not use up what it counts.
    EXPECT_EQ(round.Finish().lost, 1u);
}

namespace {

// The plan sent and "received" as a service hands it over: in pieces, real-
// time bytes lifted out ahead of the exclusive message they were inside of
// (as ALSA's encoder does), with `damage` done to the stream first.
loop::Tally RoundTrip(const std::function<void(std::vector<Bytes>&)>& damage) {
    loop::StreamChecker c;
    std::vector<Bytes> wire;
    std::int64_t t = 0;
    for (const loop::StressUnit& u : loop::StressPlan()) {
        // The checker is told of the unit as planned, with its real-time bytes in place, and has
        // to accept them arriving ahead of the rest.
        c.Sent(u.bytes, t);
        Bytes rt, rest;
        for (std::uint8_t b : u.bytes) (b >= 0xF8 ? rt : rest).push_back(b);
        for (std::uint8_t b : rt) wire.push_back({b});
        // Pieces hold up to 200 bytes, so an exclusive message of 65,536 becomes 328 of them, the
        // last with 136. The damage cases below count in these pieces; another size here would
        // shift them.
        for (std::size_t at = 0; at < rest.size(); at += 200)
            wire.emplace_back(rest.begin() + static_cast<long>(at), rest.begin() + static_cast<long>(std::min(rest.size(), at + 200)));
        t += 1000;
    }
    // The damage comes after every Sent call, so it can change what arrives but not the number
    // sent.
    damage(wire);
    loop::MessageParser p;
    // All messages arrive at the final t, so only the counts of this tally mean anything, not its
    // latencies.
    for (const Bytes& piece : wire) p.Feed(piece.data(), piece.size(), [&](const Bytes& m) { c.Received(m, t); });
    return c.Finish();
}

// ADD_FAILURE does not stop the test: the caller gets 0 and goes on to damage the stream from its
// first piece, so after this failure the counts that follow tell nothing.
std::size_t FindPiece(const std::vector<Bytes>& wire, const std::function<bool(const Bytes&)>& is) {
    for (std::size_t i = 0; i < wire.size(); ++i)
        if (is(wire[i])) return i;
    ADD_FAILURE() << "no such piece";
    return 0;
}

}  // namespace

TEST(LoopStress, EveryByteOfTheStressRunIsChecked) {
    const loop::Tally clean = RoundTrip([](std::vector<Bytes>&) {});
    EXPECT_EQ(clean.lost, 0u);
    EXPECT_EQ(clean.corrupted, 0u);
    EXPECT_EQ(clean.unexpected, 0u);
    EXPECT_EQ(clean.received, clean.sent);

    // The longest exclusive message: one byte changed in its middle, its end
    // lost (the next message's status cuts it short), or a piece of it gone.
    auto longest = [](const Bytes& b) { return b.size() == 200 && b[0] == 0xF0 && b[2] == 0 && b[3] == 23; };
    struct Case {
        const char* what;
        std::function<void(std::vector<Bytes>&)> damage;
        std::uint64_t lost, corrupted, unexpected;
    };
    // The changed byte is number 100 * 200 + 50 = 20,050 of its message; flipping the lowest bit
    // keeps a data byte a data byte, so the message keeps its bounds. Cutting short removes pieces
    // 300 to 327, the end byte among them. Piece 40 has to lie between two messages, since a
    // status byte put inside an exclusive one would end it and add a corruption to the count.
    const Case cases[] = {
        {"a byte changed", [&](std::vector<Bytes>& w) { w[FindPiece(w, longest) + 100][50] ^= 1; }, 0, 1, 0},
        {"cut short", [&](std::vector<Bytes>& w) { w.erase(w.begin() + static_cast<long>(FindPiece(w, longest)) + 300, w.begin() + static_cast<long>(FindPiece(w, longest)) + 328); }, 0, 1, 0},
        {"a short message lost", [](std::vector<Bytes>& w) { w.erase(w.begin() + static_cast<long>(FindPiece(w, [](const Bytes& b) { return b == Bytes{0xF3, 0x04}; }))); }, 1, 0, 0},
        {"a clock lost", [](std::vector<Bytes>& w) { w.erase(w.begin() + static_cast<long>(FindPiece(w, [](const Bytes& b) { return b == Bytes{0xF8}; }))); }, 1, 0, 0},
        {"a message from elsewhere", [](std::vector<Bytes>& w) { w.insert(w.begin() + 40, Bytes{0x95, 1, 2}); }, 0, 0, 1},
    };
    for (const Case& c : cases) {
        const loop::Tally t = RoundTrip(c.damage);
        EXPECT_EQ(t.sent, clean.sent) << c.what;
        EXPECT_EQ(t.lost, c.lost) << c.what;
        EXPECT_EQ(t.corrupted, c.corrupted) << c.what;
        EXPECT_EQ(t.unexpected, c.unexpected) << c.what;
    }
}

TEST(LoopStress, ThePlanHoldsWhatItPromises) {
    std::set<std::uint8_t> kinds;
    std::size_t longest = 0, shortest = SIZE_MAX;
    bool clockInsideSysEx = false, runningStatus = false, burst = false, din = false;
    for (const loop::StressUnit& u : loop::StressPlan()) {
        const Bytes& b = u.bytes;
        // Channel messages are filed by their upper four bits, whatever the channel; system
        // messages by the whole byte.
        kinds.insert(b[0] >= 0xF0 ? b[0] : b[0] & 0xF0);
        if (b[0] == 0xF0 && b.back() == 0xF7) {
            longest = std::max(longest, b.size());
            shortest = std::min(shortest, b.size());
            // The loop leaves out the first and last bytes, so the closing 0xF7 is not looked at
            // and a hit is a real-time byte truly inside.
            for (std::size_t k = 1; k + 1 < b.size(); ++k) clockInsideSysEx |= b[k] >= 0xF8;
        } else if (b[0] < 0xF0) {
            // A unit longer than one message of its status repeats data under it: five bytes after
            // and including 0x90 are two notes.
            runningStatus |= b.size() > loop::MessageLength(b[0]);
        }
        burst |= u.pauseNs == 0 && b.size() <= 3;
        din |= u.pauseNs == static_cast<std::int64_t>(b.size()) * loop::kDinByteNs;
    }
    // Missing from this list are 0xF4, 0xF5, 0xF9 and 0xFD, which MIDI 1.0 leaves undefined, and
    // 0xF7, which only ends a message.
    for (std::uint8_t k : {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xF1, 0xF2, 0xF3, 0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF})
        EXPECT_TRUE(kinds.count(k)) << std::hex << int(k);
    EXPECT_EQ(shortest, 3u);
    EXPECT_EQ(longest, 65536u);
    EXPECT_TRUE(clockInsideSysEx);
    EXPECT_TRUE(runningStatus);
    EXPECT_TRUE(burst);
    EXPECT_TRUE(din);
    // The second argument is the whole length, 0xF0 and 0xF7 included. Three bytes leave room for
    // 0x7D alone, so the 5 leaves no trace.
    EXPECT_EQ(loop::SysEx(5, 3), (Bytes{0xF0, 0x7D, 0xF7}));
}

TEST(LoopFigures, FromLatencies) {
    // 1 to 100 ms: the median halfway between 50 and 51, the 99th percentile
    // the 99th value, the mean absolute deviation 25 ms.
    std::vector<std::int64_t> ns;
    // The values go in from largest to smallest, so Summarize cannot rely on sorted input.
    for (int i = 100; i >= 1; --i) ns.push_back(i * 1'000'000LL);
    const auto f = loop::Summarize(ns);
    ASSERT_TRUE(f);
    EXPECT_DOUBLE_EQ(f->minMs, 1);
    EXPECT_DOUBLE_EQ(f->maxMs, 100);
    EXPECT_DOUBLE_EQ(f->medianMs, 50.5);
    EXPECT_DOUBLE_EQ(f->meanMs, 50.5);
    EXPECT_DOUBLE_EQ(f->p99Ms, 99);
    // Peak jitter is the spread from smallest to largest, 100 - 1, which is 0 for a single value.
    EXPECT_DOUBLE_EQ(f->jitterPeakMs, 99);
    EXPECT_DOUBLE_EQ(f->jitterMeanMs, 25);
    const auto one = loop::Summarize({7'000'000});
    EXPECT_DOUBLE_EQ(one->p99Ms, 7);
    EXPECT_DOUBLE_EQ(one->jitterPeakMs, 0);
    EXPECT_FALSE(loop::Summarize({}));
}

TEST(LoopFigures, HistogramBinsOfARoundWidth) {
    // 5.00 to 5.39 ms: 0.1 ms bins; 1 to 100 ms: 10 ms bins, 11 of them.
    const std::string narrow = loop::Histogram({5'000'000, 5'050'000, 5'100'000, 5'390'000});
    // The fullest bin gets 40 marks and the others their share, so 1 of 2 gives 20. A value on an
    // edge belongs to the bin that starts there: 5.10 counts under 5.1. Empty bins between are
    // still printed.
    EXPECT_EQ(narrow,
              "       5.0 ms ######################################## 2\n"
              "       5.1 ms ####################                     1\n"
              "       5.2 ms                                          0\n"
              "       5.3 ms ####################                     1\n");
    std::vector<std::int64_t> wide;
    for (int i = 1; i <= 100; ++i) wide.push_back(i * 1'000'000LL);
    const std::string h = loop::Histogram(wide);
    // The bins start at a multiple of their width, 0 rather than 1 ms, and 100 ms falls on an
    // edge, so it needs an eleventh bin of its own.
    EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 11);
    EXPECT_EQ(h.substr(0, 14), "       0.0 ms ");
}

TEST(LoopReport, JsonHasExactlyTheKeys) {
    loop::Tally t;
    t.sent = 4;
    t.received = 3;
    t.lost = 1;
    // The mean is 7.5 / 3 = 2.5, the deviations from it are 1.5, 0.5 and 2, hence a mean jitter of
    // 4 / 3 = 1.333. With three values the 99th percentile is the largest.
    t.latencyNs = {1'000'000, 2'000'000, 4'500'000};
    const std::string j = loop::JsonReport(t);
    std::vector<std::string> keys;
    const std::regex key("\"([a-z0-9_]+)\":");
    for (auto it = std::sregex_iterator(j.begin(), j.end(), key); it != std::sregex_iterator(); ++it) keys.push_back((*it)[1]);
    // The order counts too, and "mean" is there twice: once under latency_ms and once under
    // jitter_ms.
    EXPECT_EQ(keys, (std::vector<std::string>{"sent", "received", "lost", "unexpected", "corrupted", "latency_ms", "min",
                                              "median", "mean", "p99", "max", "jitter_ms", "peak", "mean"}));
    EXPECT_NE(j.find("\"latency_ms\": {\"min\": 1.000, \"median\": 2.000, \"mean\": 2.500, \"p99\": 4.500, \"max\": 4.500}"), std::string::npos) << j;
    EXPECT_NE(j.find("\"jitter_ms\": {\"peak\": 3.500, \"mean\": 1.333}"), std::string::npos) << j;
    loop::Tally none;
    // With no latencies there are no figures, so the JSON keeps its keys with null and the text
    // says so in words.
    none.sent = none.lost = 2;
    EXPECT_NE(loop::JsonReport(none).find("\"min\": null"), std::string::npos);
    EXPECT_NE(loop::TextReport(none).find("nothing came back"), std::string::npos);
}

TEST(LoopCommandLine, Arguments) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // a piece of it; "" for none
    };
    // An interval of 0 is accepted but a timeout of 0 is not, and a count must be whole while an
    // interval may have a fraction. After "--" a name may begin with a dash.
    const Case cases[] = {
        {{"--list"}, ""},
        {{"a", "b"}, ""},
        {{"--count", "5", "--interval=0", "--timeout", "0.5", "--json", "--stress", "a", "b"}, ""},
        {{"--", "-odd name", "b"}, ""},
        {{"a"}, "an OUTPUT and an INPUT"},
        {{"a", "b", "c"}, "too many"},
        {{"--count", "0", "a", "b"}, "--count"},
        {{"--count", "2.5", "a", "b"}, "--count"},
        {{"--interval", "-1", "a", "b"}, "--interval"},
        {{"--timeout", "0", "a", "b"}, "--timeout"},
        {{"a", "b", "--count"}, "needs a value"},
        {{"--loud", "a", "b"}, "unknown option --loud"},
        {{"--list", "a"}, "no device names"},
    };
    for (const Case& c : cases) {
        std::string error;
        loop::ParseArguments(c.args, error);
        // A row with "" demands that the error stay empty; the others only look for their piece in
        // it, so the rest of the wording may change.
        if (*c.error) EXPECT_NE(error.find(c.error), std::string::npos) << c.args[0] << ": " << error;
        else EXPECT_EQ(error, "") << c.args[0];
    }
    std::string error;
    const loop::Options o = loop::ParseArguments({"--count", "5", "--interval=2.5", "--", "-odd name", "in"}, error);
    EXPECT_EQ(o.count, 5u);
    EXPECT_DOUBLE_EQ(o.intervalMs, 2.5);
    EXPECT_EQ(o.output, "-odd name");
    EXPECT_EQ(o.input, "in");
}

TEST(LoopCommandLine, DevicesByNameOrNumber) {
    // Numbers given by the user count from 1, the result from 0: "1" gives 0 and "3" gives 2. A
    // name must match in full, so "echo" does not find "echo:in", and -1 means no such device.
    const std::vector<std::string> names{"Midi Through Port-0", "2", "echo:in"};
    EXPECT_EQ(loop::FindDevice(names, "echo:in"), 2);
    EXPECT_EQ(loop::FindDevice(names, "1"), 0);
    EXPECT_EQ(loop::FindDevice(names, "2"), 1);  // the name first
    EXPECT_EQ(loop::FindDevice(names, "3"), 2);
    EXPECT_EQ(loop::FindDevice(names, "4"), -1);
    EXPECT_EQ(loop::FindDevice(names, "0"), -1);
    EXPECT_EQ(loop::FindDevice(names, "echo"), -1);
    EXPECT_EQ(loop::FindDevice(names, ""), -1);
}
