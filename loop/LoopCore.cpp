/*
 * Works out which MIDI messages a loop test sends, matches what comes back to them, and turns the
 * result into figures and text. Replies arrive as raw bytes, are cut into whole messages by a
 * parser that keeps its state between calls, and go to one of two matchers: one looks up note-ons
 * by their content, the other walks an ordered list. Both need a message reported as sent before
 * its reply is reported as received. Each fills a tally whose lost count is set only when the run
 * is closed, and the reports are built from that closed tally. The end of the file reads the
 * command line and picks a device.
 */
#include "loop/LoopCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace loop {

// ---- cutting a byte stream into messages

std::size_t MessageLength(std::uint8_t status) {
    if (status < 0x80) return 1;
    // For channel messages the high half of the status byte fixes the length, since the low half
    // is only the channel. Program change and channel pressure carry one data byte, the others
    // two.
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0: return 2;
        case 0xF0: break;
        default: return 3;
    }
    switch (status) {
        case 0xF1:
        case 0xF3: return 2;
        case 0xF2: return 3;
        default: return 1;
    }
}

bool IsRealTime(const Bytes& m) { return m.size() == 1 && m[0] >= 0xF8; }

// Between calls FMsg is either empty or starts with a status byte and is still incomplete, so a
// message may be split over any number of calls.
void MessageParser::Feed(const std::uint8_t* bytes, std::size_t n, const Sink& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = bytes[i];
        // Tested before anything else, so that FMsg, FNeed and the running status stay untouched:
        // 90 3C F8 64 gives F8 first, then 90 3C 64 whole.
        if (c >= 0xF8) {
            out(Bytes{c});
            continue;
        }
        // Must come before the general status test, which would hand the message on without its
        // F7. An F7 outside an exclusive message does go on to that test and comes out as a
        // message of one byte.
        if (c == 0xF7 && FSysEx) {
            FMsg.push_back(c);
            out(FMsg);
            FMsg.clear();
            FSysEx = false;
            continue;
        }
        if (c >= 0x80) {
            // A status byte ends whatever was under way: what came of it so
            // far is handed on, a message cut short.
            if (!FMsg.empty()) out(FMsg);
            FMsg.assign(1, c);
            FSysEx = c == 0xF0;
            // Only channel statuses can run on. A system message clears the running status, so
            // data bytes after it do not join an earlier channel message.
            FRunning = c < 0xF0 ? c : 0;
            // An exclusive message has no length known ahead, so it never uses the count: its data
            // bytes are taken by the FSysEx branch below, before FNeed would be lowered.
            FNeed = FSysEx ? 0 : MessageLength(c) - 1;
            if (!FSysEx && FNeed == 0) {
                out(FMsg);
                FMsg.clear();
            }
            continue;
        }
        if (FSysEx) {
            FMsg.push_back(c);
            continue;
        }
        if (FMsg.empty()) {
            if (!FRunning) {
                out(Bytes{c});  // a data byte with no status: nothing it could belong to
                continue;
            }
            // Running status: the message is rebuilt with its status byte in full, so 91 28 0A 29
            // 0B comes out as 91 28 0A and 91 29 0B.
            FMsg.assign(1, FRunning);
            FNeed = MessageLength(FRunning) - 1;
        }
        FMsg.push_back(c);
        // FNeed is at least 1 here, because a status that takes no data was handed on at once and
        // left FMsg empty. The unsigned count therefore can't wrap.
        if (--FNeed == 0) {
            out(FMsg);
            FMsg.clear();
        }
    }
}

// After this, data bytes come out one at a time as messages of their own until the next status
// byte, rather than being joined to a message they may not belong to.
void MessageParser::Abandon() {
    FMsg.clear();
    FRunning = 0;
    FNeed = 0;
    FSysEx = false;
}

// ---- the latency run

namespace {

// Packs 4 bits of channel, 7 of note and 7 of velocity: 0x91, 60, 100 gives 16384 + 7680 + 100 =
// 24164. Note and velocity must be below 0x80, or they would spill into the neighbouring field.
constexpr std::size_t NoteKey(std::uint8_t status, std::uint8_t note, std::uint8_t velocity) {
    return (static_cast<std::size_t>(status & 0x0F) << 14) | (static_cast<std::size_t>(note) << 7) | velocity;
}

// The range checks keep NoteKey inside the table. Velocity 0 is left out because MIDI reads it as
// a note off, and NoteOn makes none.
bool IsNoteOn(const Bytes& m) {
    return m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[1] < 0x80 && m[2] < 0x80 && m[2] != 0;
}

}  // namespace

// The channel moves on every 128 * 127 = 16256 messages; within a channel, n and v name one pair
// of note and velocity. Message 0 is 90 00 01; message 1 has n = 1 and v = 0, so velocity 3 and
// note (37 + 33) % 128 = 70, sent as 90 46 04.
Bytes NoteOn(std::uint64_t i) {
    const std::uint64_t x = i % kDistinctNotes;
    const auto channel = static_cast<std::uint8_t>(x / (128 * 127));
    const std::uint64_t y = x % (128 * 127);
    const std::uint64_t n = y % 128, v = y / 128;
    // Two steps, each one-to-one given the other value: the velocity moves
    // with the note, then the note with the velocity.
    const std::uint64_t velocity = (v + n * 3) % 127;
    // The factor 37 is odd, so it shares no divisor with 128 and each n gives a different note for
    // the same velocity. An even factor would make messages repeat within the cycle.
    const std::uint64_t note = (n * 37 + velocity * 11) % 128;
    return {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note),
            static_cast<std::uint8_t>(velocity + 1)};
}

// One entry for each possible key, 262144 in all, so lookups need no bounds check once the bytes
// are known to be in range.
NoteMatcher::NoteMatcher() : FWaiting(NoteKey(0x0F, 127, 127) + 1, 0) {}

void NoteMatcher::Sent(std::uint64_t i, std::int64_t ns) {
    const Bytes m = NoteOn(i);
    // A message that comes round again replaces one never answered.
    const std::uint64_t slot = i % kDistinctNotes;
    if (FSentAt.size() <= slot) FSentAt.resize(slot + 1, 0);
    FSentAt[slot] = ns;
    // Stored as slot + 1, because 0 means that nothing waits under this key.
    FWaiting[NoteKey(m[0], m[1], m[2])] = static_cast<std::uint32_t>(slot + 1);
    ++FTally.sent;
}

void NoteMatcher::Received(const Bytes& m, std::int64_t ns) {
    if (IsNoteOn(m)) {
        std::uint32_t& w = FWaiting[NoteKey(m[0], m[1], m[2])];
        if (w != 0) {
            // w is the slot plus one, hence the - 1. Clearing w afterwards lets each message sent
            // be answered only once.
            FTally.latencyNs.push_back(ns - FSentAt[w - 1]);
            ++FTally.received;
            w = 0;
            return;
        }
    }
    // A message waiting for its reply that differs from this one in one
    // byte only; the oldest, should there be several.
    if (m.size() == 3 && m[1] < 0x80 && m[2] < 0x80 && m[0] >= 0x80) {
        // The table is keyed by content, so a damaged reply can't be looked up directly. Instead
        // every note on that is one byte away from it is tried.
        std::uint32_t* best = nullptr;
        auto consider = [&](std::uint8_t s, std::uint8_t a, std::uint8_t b) {
            if ((s & 0xF0) != 0x90 || b == 0) return;
            std::uint32_t& w = FWaiting[NoteKey(s, a, b)];
            // Slots rise in the order of sending until the numbers come round again, so the lowest
            // waiting entry is the oldest.
            if (w != 0 && (!best || w < *best)) best = &w;
        };
        // Covers a damaged status byte. If the reply isn't a note on at all, such as 80 3C 40, all
        // sixteen channels are tried with its note and velocity.
        for (int s = 0x90; s <= 0x9F; ++s)
            if (s != m[0]) consider(static_cast<std::uint8_t>(s), m[1], m[2]);
        // Note and velocity are varied only under an intact note-on status; otherwise the status
        // would already be the one byte that differs.
        if ((m[0] & 0xF0) == 0x90)
            for (int v = 0; v < 128; ++v) {
                if (v != m[1]) consider(m[0], static_cast<std::uint8_t>(v), m[2]);
                if (v != m[2]) consider(m[0], m[1], static_cast<std::uint8_t>(v));
            }
        if (best) {
            *best = 0;
            // No latency is recorded for a damaged reply, so the figures rest on exact matches
            // alone.
            ++FTally.corrupted;
            return;
        }
    }
    ++FTally.unexpected;
}

Tally NoteMatcher::Finish() const { return FTally.Closed(); }

// ---- the stress run

Bytes SysEx(std::uint32_t id, std::size_t length) {
    // Lengths below 3 are raised to 3, which gives F0 7D F7. The number needs two more bytes, so
    // only messages of 5 bytes and up carry it whole.
    Bytes b(std::max<std::size_t>(length, 3));
    b.front() = 0xF0;
    b.back() = 0xF7;
    for (std::size_t k = 1; k + 1 < b.size(); ++k) {
        switch (k) {
            case 1: b[k] = 0x7D; break;  // the manufacturer's number kept for non-commercial use
            case 2: b[k] = static_cast<std::uint8_t>((id >> 7) & 0x7F); break;
            case 3: b[k] = static_cast<std::uint8_t>(id & 0x7F); break;
            // The mask keeps each byte a legal data byte: id 1 at k = 4 gives 31 + 28 + 0 = 59. k
            // * 7 alone would repeat every 128 bytes; k >> 7 shifts each such block by one, so
            // neighbouring blocks differ.
            default: b[k] = static_cast<std::uint8_t>((id * 31 + k * 7 + (k >> 7)) & 0x7F);
        }
    }
    return b;
}

std::vector<StressUnit> StressPlan() {
    std::vector<StressUnit> plan;
    auto din = [&](Bytes b) {
        // The size is read before b is moved from. Three bytes give a pause of 960,000 ns.
        const auto pause = static_cast<std::int64_t>(b.size()) * kDinByteNs;
        plan.push_back({std::move(b), pause});
    };
    auto burst = [&](Bytes b) { plan.push_back({std::move(b), 0}); };
    // Every kind, at DIN rate.
    for (std::uint8_t ch : {0, 9, 15}) {
        const auto c = static_cast<std::uint8_t>(ch);
        din({static_cast<std::uint8_t>(0x90 | c), 60, 100});
        din({static_cast<std::uint8_t>(0xA0 | c), 60, 33});
        din({static_cast<std::uint8_t>(0xB0 | c), 7, 90});
        din({static_cast<std::uint8_t>(0xB0 | c), 64, 127});
        din({static_cast<std::uint8_t>(0xC0 | c), 5});
        din({static_cast<std::uint8_t>(0xD0 | c), 77});
        din({static_cast<std::uint8_t>(0xE0 | c), 0x00, 0x40});
        din({static_cast<std::uint8_t>(0xE0 | c), 0x7F, 0x7F});
        din({static_cast<std::uint8_t>(0x80 | c), 60, 64});
        // A note on with velocity 0, which means note off; it is expected back byte for byte, not
        // rewritten as an 0x80 message.
        din({static_cast<std::uint8_t>(0x90 | c), 61, 0});
    }
    din({0xF1, 0x35});
    din({0xF2, 0x10, 0x02});
    din({0xF3, 0x04});
    din({0xF6});
    for (std::uint8_t rt : {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF}) din({rt});
    // Running status: one status byte for several messages.
    din({0x91, 40, 10, 41, 11, 42, 12, 43, 13});
    // One unit but three messages: B1 01 00, B1 01 40 and B1 01 7F.
    din({0xB1, 1, 0, 1, 64, 1, 127});
    // Bursts with no pause: the cable's own pace is the only one.
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 128; ++i) {
            const auto n = static_cast<std::uint8_t>(i);
            switch (i % 4) {
                case 0: burst({static_cast<std::uint8_t>(0x90 | round), n, static_cast<std::uint8_t>(1 + (i * 5) % 127)}); break;
                // The remainder keeps controller numbers below 120, since 120 to 127 are channel
                // mode messages. At i = 121 this sends controller 1 with value 121.
                case 1: burst({static_cast<std::uint8_t>(0xB0 | round), static_cast<std::uint8_t>(i % 120), n}); break;
                case 2: burst({static_cast<std::uint8_t>(0xE0 | round), n, static_cast<std::uint8_t>(127 - n)}); break;
                default: burst({static_cast<std::uint8_t>(0x80 | round), n, 0x40}); break;
            }
            if (i % 16 == 15) burst({0xF8});
        }
    // Shared by both loops below, so no two exclusive messages of the plan have the same number.
    std::uint32_t id = 0;
    // Real-time bytes inside exclusive messages.
    for (std::size_t len : {8, 64, 300}) {
        Bytes b = SysEx(id++, len);
        Bytes withClock;
        for (std::size_t k = 0; k < b.size(); ++k) {
            withClock.push_back(b[k]);
            // Goes in behind byte k, and the bounds on k keep it strictly between F0 and F7. In
            // the 8-byte message only k = 2 qualifies and adds one FE; in longer ones FE and F8
            // take turns.
            if (k > 0 && k + 1 < b.size() && k % 5 == 2) withClock.push_back(k % 2 ? 0xF8 : 0xFE);
        }
        din(std::move(withClock));
    }
    // Exclusive messages of many lengths, around the sizes services and
    // drivers cut them at, each right behind the one before.
    for (std::size_t len : {3, 4, 5, 6, 7, 8, 127, 128, 129, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 4096,
                            16384, 65536})
        burst(SysEx(id++, len));
    // Short messages right behind the longest: nothing may be left behind it.
    for (int i = 0; i < 8; ++i) burst({0x9F, static_cast<std::uint8_t>(i), 99});
    return plan;
}

// The parser is new for each unit, so a unit must open with its own status byte: running status
// isn't carried over from the one before. The tally counts messages, not units, and all messages
// of a unit share one send time.
void StreamChecker::Sent(const Bytes& unit, std::int64_t ns) {
    MessageParser split;
    split.Feed(unit.data(), unit.size(), [&](const Bytes& m) {
        (IsRealTime(m) ? FRealTime : FOrdered).list.push_back({m, ns});
        ++FTally.sent;
    });
}

void StreamChecker::Received(const Bytes& m, std::int64_t ns) { Match(IsRealTime(m) ? FRealTime : FOrdered, m, ns); }

namespace {

// How far ahead a reply is looked for: past messages lost on the way.
constexpr std::size_t kLookAhead = 1024;

// Sizes are compared first because std::equal is given no end for b and would read past a shorter
// one.
bool Differs(const Bytes& a, const Bytes& b) { return a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin()); }

// Not the message sent, but the one that took its place: an exclusive
// message with the same first bytes (its number), else a message of the
// same length and status that differs in at most one byte in eight (one in
// a short message).
bool TakesPlaceOf(const Bytes& got, const Bytes& sent) {
    if (got.empty() || sent.empty() || got[0] != sent[0]) return false;
    // The first four bytes are F0, 7D and the two halves of the number. Lengths may differ here,
    // so an exclusive message that came back cut short still finds its original.
    if (sent[0] == 0xF0 && sent.size() >= 5 && got.size() >= 5 && std::equal(sent.begin(), sent.begin() + 4, got.begin()))
        return true;
    if (got.size() != sent.size()) return false;
    std::size_t diff = 0;
    for (std::size_t k = 0; k < got.size(); ++k) diff += got[k] != sent[k];
    // A 3-byte message may differ in one byte, a 64-byte one in up to eight.
    return diff <= std::max<std::size_t>(1, got.size() / 8);
}

}  // namespace

// Exact matches are looked for through the whole window before near ones. If 90 10 40 is lost and
// 90 11 40 arrives, it is matched to its own entry further on instead of passing for a damaged 90
// 10 40.
void StreamChecker::Match(Road& road, const Bytes& m, std::int64_t ns) {
    const std::size_t end = std::min(road.list.size(), road.next + kLookAhead);
    for (std::size_t j = road.next; j < end; ++j)
        if (!Differs(m, road.list[j].bytes)) {
            FTally.latencyNs.push_back(ns - road.list[j].sentNs);
            ++FTally.received;
            // Entries jumped over can't be matched any more. They are in neither received nor
            // corrupted, so closing the tally counts them as lost.
            road.next = j + 1;
            return;
        }
    for (std::size_t j = road.next; j < end; ++j)
        if (TakesPlaceOf(m, road.list[j].bytes)) {
            ++FTally.corrupted;
            road.next = j + 1;
            return;
        }
    // The road stays where it is, so a stray message doesn't use up an expected one.
    ++FTally.unexpected;
}

Tally StreamChecker::Finish() const { return FTally.Closed(); }

// Counts only what may still be answered; messages already passed over are left out, though they
// are missing from the tally's received count too.
std::uint64_t StreamChecker::Outstanding() const {
    return (FOrdered.list.size() - FOrdered.next) + (FRealTime.list.size() - FRealTime.next);
}

// ---- figures

std::optional<Figures> Summarize(std::vector<std::int64_t> ns) {
    // Everything below needs at least one value: front, back and the divisions by n. The vector is
    // taken by value, so sorting leaves the caller's order alone.
    if (ns.empty()) return std::nullopt;
    std::sort(ns.begin(), ns.end());
    const std::size_t n = ns.size();
    auto ms = [](double v) { return v / 1e6; };
    Figures f;
    f.minMs = ms(static_cast<double>(ns.front()));
    f.maxMs = ms(static_cast<double>(ns.back()));
    f.medianMs = n % 2 ? ms(static_cast<double>(ns[n / 2])) : ms((static_cast<double>(ns[n / 2 - 1]) + static_cast<double>(ns[n / 2])) / 2);
    // The nearest rank: the smallest value with 99 % of them at or below it.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    // Ranks count from 1, indexes from 0: 150 values give ceil(148.5) = 149, so index 148. With
    // fewer than 100 values this is the maximum.
    f.p99Ms = ms(static_cast<double>(ns[std::max<std::size_t>(rank, 1) - 1]));
    double sum = 0;
    for (std::int64_t v : ns) sum += static_cast<double>(v);
    const double mean = sum / static_cast<double>(n);
    f.meanMs = ms(mean);
    double dev = 0;
    for (std::int64_t v : ns) dev += std::fabs(static_cast<double>(v) - mean);
    f.jitterMeanMs = ms(dev / static_cast<double>(n));
    f.jitterPeakMs = f.maxMs - f.minMs;
    return f;
}

std::string Histogram(const std::vector<std::int64_t>& ns) {
    if (ns.empty()) return {};
    const auto [lo, hi] = std::minmax_element(ns.begin(), ns.end());
    // Widths in units of 0.1 ms.
    std::int64_t width = 1;
    // Takes the first width that needs at most 20 bins. From 1.0 to 6.3 ms, 0.1 ms spans 53 steps
    // and 0.2 ms 26, but 0.5 ms only 10, so it is chosen. If even the widest is too narrow it is
    // used anyway, with more bins.
    for (std::int64_t w : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000}) {
        width = w;
        if ((*hi / 100'000) / w - (*lo / 100'000) / w < 20) break;
    }
    const std::int64_t unit = width * 100'000;  // ns
    // Bins start at multiples of the width, not at the smallest value. In the example above first
    // is 2, so the bins run from 1.0 ms and there are 12 - 2 + 1 = 11.
    const std::int64_t first = *lo / unit;
    std::vector<std::size_t> bins(static_cast<std::size_t>(*hi / unit - first + 1), 0);
    for (std::int64_t v : ns) ++bins[static_cast<std::size_t>(v / unit - first)];
    const std::size_t fullest = *std::max_element(bins.begin(), bins.end());
    std::string out;
    char line[160];
    for (std::size_t b = 0; b < bins.size(); ++b) {
        const double from = static_cast<double>((first + static_cast<std::int64_t>(b)) * unit) / 1e6;
        // The fullest bin gets 40 marks. A bin that isn't empty gets at least one, so a single
        // late message among thousands still shows.
        const std::size_t bar = bins[b] == 0 ? 0 : std::max<std::size_t>(1, bins[b] * 40 / fullest);
        std::snprintf(line, sizeof line, "%10.1f ms %-40s %zu\n", from, std::string(bar, '#').c_str(), bins[b]);
        out += line;
    }
    return out;
}

namespace {

std::string Number(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

}  // namespace

// Expects a tally from Finish: in one taken from Current, lost is still 0.
std::string JsonReport(const Tally& t) {
    const auto f = Summarize(t.latencyNs);
    // With no latencies each figure becomes null, so the report has the same keys whatever came
    // back.
    auto n = [&](double Figures::*field) { return f ? Number((*f).*field) : std::string("null"); };
    std::string s = "{\"sent\": " + std::to_string(t.sent) + ", \"received\": " + std::to_string(t.received) +
                    ", \"lost\": " + std::to_string(t.lost) + ", \"unexpected\": " + std::to_string(t.unexpected) +
                    ", \"corrupted\": " + std::to_string(t.corrupted);
    s += ", \"latency_ms\": {\"min\": " + n(&Figures::minMs) + ", \"median\": " + n(&Figures::medianMs) +
         ", \"mean\": " + n(&Figures::meanMs) + ", \"p99\": " + n(&Figures::p99Ms) + ", \"max\": " + n(&Figures::maxMs) +
         "}";
    s += ", \"jitter_ms\": {\"peak\": " + n(&Figures::jitterPeakMs) + ", \"mean\": " + n(&Figures::jitterMeanMs) + "}}\n";
    return s;
}

std::string TextReport(const Tally& t) {
    std::string s;
    char line[200];
    std::snprintf(line, sizeof line, "sent %llu, received %llu, lost %llu, unexpected %llu, corrupted %llu\n",
                  static_cast<unsigned long long>(t.sent), static_cast<unsigned long long>(t.received),
                  static_cast<unsigned long long>(t.lost), static_cast<unsigned long long>(t.unexpected),
                  static_cast<unsigned long long>(t.corrupted));
    s += line;
    const auto f = Summarize(t.latencyNs);
    // The counts are still reported when there is nothing to draw figures or a histogram from.
    if (!f) return s + "latency: nothing came back\n";
    std::snprintf(line, sizeof line, "latency (ms): min %.3f, median %.3f, mean %.3f, 99th percentile %.3f, max %.3f\n",
                  f->minMs, f->medianMs, f->meanMs, f->p99Ms, f->maxMs);
    s += line;
    std::snprintf(line, sizeof line, "jitter (ms): peak %.3f, mean %.3f\n", f->jitterPeakMs, f->jitterMeanMs);
    s += line;
    return s + Histogram(t.latencyNs);
}

// ---- the command line

std::string Usage() {
    return "usage: midikembra-loop --list\n"
           "       midikembra-loop [--count N] [--interval MS] [--timeout S] [--stress] [--json] OUTPUT INPUT\n";
}

namespace {

// The whole string must be a number, so "10ms" is refused, as are "inf" and "nan", which strtod
// accepts. Forms such as "1e3" pass. v may be overwritten even when the result is false.
bool ParseNumber(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && std::isfinite(v);
}

}  // namespace

// Stops at the first error and returns the options as far as they were read, so the caller must
// look at error before using them.
Options ParseArguments(const std::vector<std::string>& args, std::string& error) {
    Options o;
    std::vector<std::string> names;
    error.clear();
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // A lone "-" counts as a device name, and so does everything after "--", which is how a
        // name starting with a dash can be given.
        if (!options || a.size() < 2 || a[0] != '-') {
            names.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        std::string value;
        bool hasValue = false;
        if (const auto eq = a.find('='); eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasValue = true;
        }
        auto needValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            // Moves the outer loop's index on, so that the value isn't read again as a device name
            // or an option.
            value = args[++i];
            return true;
        };
        double v = 0;
        if (a == "--list") o.list = true;
        else if (a == "--json") o.json = true;
        else if (a == "--stress") o.stress = true;
        else if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--count") {
            if (!needValue()) return o;
            // The upper limit keeps v in the range where a double holds whole numbers exactly, so
            // the cast below loses nothing.
            if (!ParseNumber(value, v) || v < 1 || v != std::floor(v) || v > 1e12) {
                error = "--count wants a whole number from 1 up, not \"" + value + "\"";
                return o;
            }
            o.count = static_cast<std::uint64_t>(v);
        } else if (a == "--interval") {
            if (!needValue()) return o;
            if (!ParseNumber(value, v) || v < 0 || v > 3.6e6) {
                error = "--interval wants milliseconds from 0 up, not \"" + value + "\"";
                return o;
            }
            o.intervalMs = v;
        } else if (a == "--timeout") {
            if (!needValue()) return o;
            if (!ParseNumber(value, v) || v <= 0 || v > 3600) {
                error = "--timeout wants seconds above 0, not \"" + value + "\"";
                return o;
            }
            o.timeoutS = v;
        } else {
            error = "unknown option " + a;
            return o;
        }
    }
    // Checked before the device names, so asking for help works without any.
    if (o.help) return o;
    if (o.list) {
        if (!names.empty()) error = "--list takes no device names";
        return o;
    }
    if (names.size() != 2) {
        error = names.size() < 2 ? "an OUTPUT and an INPUT device are needed" : "too many device names";
        return o;
    }
    o.output = names[0];
    o.input = names[1];
    return o;
}

// An exact name wins over a number: a device called "2" is found by that name even if it isn't
// second in the list. Of several devices with the same name the first is taken; the others can be
// reached by number.
int FindDevice(const std::vector<std::string>& names, const std::string& wanted) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted) return static_cast<int>(i);
    // Six digits at most keep the value well within an int, and a sign or a space is refused here
    // before atoi could accept it.
    if (wanted.empty() || wanted.size() > 6 || !std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const int n = std::atoi(wanted.c_str());
    // "1" gives index 0; "0" and numbers past the end of the list give -1.
    return n >= 1 && n <= static_cast<int>(names.size()) ? n - 1 : -1;
}

}  // namespace loop
