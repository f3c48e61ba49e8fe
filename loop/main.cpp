// midikembra-loop: sends known messages to an output device and times and
// checks what comes back on an input device joined to it by a loop.
//
// Two threads: this one sends, reads what came and keeps every count; the
// back end's own thread (JACK's process thread, an ALSA reader) hands each
// piece it receives, with its time, to a lock-free ring and nothing else.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loop/LoopCore.h"
#include "midi/services/Backend.h"
#include "midi/services/SystemBackend.h"
#include "midi/services/alsa/AlsaBackend.h"
#include "midi/services/jack/ByteRing.h"
#include "midi/services/jack/JackBackend.h"

namespace {

using loop::Bytes;

// Send times and the times of arrival taken in this program both come from this clock, which does
// not jump when the wall clock is set, so they can be subtracted from one another.
std::int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The deadline is absolute, so starting the sleep again after a signal does not lengthen it. For
// example, 1'500'000'000 ns splits into 1 s and 500'000'000 ns.
void SleepUntil(std::int64_t ns) {
    timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// Records of the time, the length and the bytes of each piece received.
class RingSink final : public midisvc::IInputSink {
public:
    bool Deliver(const std::uint8_t* bytes, std::size_t n) override { return Put(bytes, n, MonotonicNs()); }
    // This does not wait for room: a full ring refuses the piece at once, just as in Deliver, and
    // the back end's thread is not held up.
    bool DeliverWait(const std::uint8_t* bytes, std::size_t n) override { return Deliver(bytes, n); }
    bool DeliverAt(const std::uint8_t* bytes, std::size_t n, std::int64_t ns) override { return Put(bytes, n, ns); }
    // In its place among the pieces, so that the piece before it is known
    // to be the last whole one.
    void Overran() override { Put(nullptr, kOverran, MonotonicNs()); }

    // This thread: hands each piece to `take(bytes, n, ns)`, and tells of
    // input the service lost by `overran()`.
    template <class F, class G>
    void Drain(F&& take, G&& overran) {
        // A header's worth of bytes is enough to go on. Put publishes header and payload in one
        // step, so a visible header means that its whole payload can be read too.
        while (FRing.ReadSpace() >= kHeader) {
            std::int64_t ns;
            std::uint32_t n;
            FRing.Peek(0, &ns, sizeof ns);
            FRing.Peek(sizeof ns, &n, sizeof n);
            // The mark must be recognised before the length is used, or the resize below would ask
            // for about 4 GiB. Such a record has no payload, so only the header is consumed.
            if (n == kOverran) {
                FRing.Consume(kHeader);
                overran();
                continue;
            }
            // The piece is copied out before its space is given back to the writer. The buffer is
            // reused, so the pointer that `take` gets holds good only until it returns.
            FPiece.resize(n);
            FRing.Peek(kHeader, FPiece.data(), n);
            FRing.Consume(kHeader + n);
            take(FPiece.data(), FPiece.size(), ns);
        }
    }
    std::uint64_t Dropped() const { return FDropped.load(std::memory_order_relaxed); }

private:
    // 8 + 4 = 12 bytes, written field by field. A struct of the two would usually be padded to 16
    // and would not match the offsets used here.
    static constexpr std::size_t kHeader = sizeof(std::int64_t) + sizeof(std::uint32_t);
    static constexpr std::uint32_t kOverran = 0xFFFFFFFF;  // a length no piece has: the mark of lost input
    // Stores a record whole or not at all: a three-byte note takes 12 + 3 = 15 bytes, and with
    // only 14 free it is counted as dropped and nothing is written. Only the back end's thread may
    // call this, as the ring's single writer.
    bool Put(const std::uint8_t* bytes, std::size_t n, std::int64_t ns) {
        const std::size_t size = n == kOverran ? 0 : n;
        if (FRing.WriteSpace() < kHeader + size) {
            FDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        const auto len = static_cast<std::uint32_t>(n);
        const std::size_t head = FRing.Head();
        FRing.Write(head, &ns, sizeof ns);
        FRing.Write(head + sizeof ns, &len, sizeof len);
        if (size) FRing.Write(head + kHeader, bytes, size);
        // Nothing written above can be seen by Drain until this moves the head. It must stay last,
        // or the reader could take a header whose payload is not there yet.
        FRing.Publish(head + kHeader + size);
        return true;
    }

    midisvc::ByteRing FRing{std::size_t{1} << 23};
    // Raised on the back end's thread and read on this one. It is a bare count that guards no
    // other data, so relaxed order is enough.
    std::atomic<std::uint64_t> FDropped{0};
    Bytes FPiece;  // this thread's
};

volatile sig_atomic_t gInterrupted = 0;

// Runs in signal context, so it does no more than set a flag that the main loop polls. _exit may
// be called here where exit may not, and 130 is the shell's 128 + 2 for SIGINT.
void OnInterrupt(int) {
    // A second Ctrl+C while the figures are still awaited ends at once.
    if (gInterrupted) _exit(130);
    gInterrupted = 1;
}

// Returns the exit status 2, so that callers can report and leave in one statement. Status 1 is
// kept for a run that finished but lost or corrupted messages.
int Fail(const std::string& line) {
    std::fprintf(stderr, "midikembra-loop: %s\n", line.c_str());
    return 2;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string OpenError(const char* side, const std::string& name, MMRESULT r) {
    switch (r) {
        case MMSYSERR_ALLOCATED: return std::string("device busy: ") + side + " " + Quoted(name);
        case MMSYSERR_NODRIVER:
        case MMSYSERR_BADDEVICEID: return std::string("cannot open ") + side + " device " + Quoted(name) + ": it has gone";
        default: return std::string("cannot open ") + side + " device " + Quoted(name) + " (error " + std::to_string(r) + ")";
    }
}

// The window's lists, less the built-in synthesizer, which is no loop.
std::shared_ptr<midisvc::IBackend> Services() {
    return midisvc::MakeCombinedBackend({midisvc::MakeAlsaBackend(), midisvc::MakeJackBackend()});
}

// Keeps the list's order, so an index found among the names is also the index of the device entry.
std::vector<std::string> Names(const std::vector<midisvc::DeviceEntry>& list) {
    std::vector<std::string> n;
    for (const auto& d : list) n.push_back(d.name);
    return n;
}

// Compares keys, not names or places, since the list may be in another order when it is read
// again.
bool Listed(const std::vector<midisvc::DeviceEntry>& list, const midisvc::DeviceEntry& dev) {
    return std::any_of(list.begin(), list.end(), [&](const midisvc::DeviceEntry& d) { return d.key == dev.key; });
}

void PrintList(const char* title, const std::vector<midisvc::DeviceEntry>& list) {
    std::printf("%s:\n", title);
    if (list.empty()) std::printf("  (none)\n");
    for (std::size_t i = 0; i < list.size(); ++i) std::printf("%3zu  %s\n", i + 1, list[i].name.c_str());
}

// Either run's sending and matching, behind one face.
class Plan {
public:
    // Measure asks for Due and Next only while Done is false, and calls WentOut once for each
    // message the device accepted. A refused message leaves the plan as it was, and Next gives it
    // again.
    virtual ~Plan() = default;
    virtual bool Done() const = 0;                  // everything sent
    virtual std::int64_t Due() const = 0;           // when the next message goes
    virtual const Bytes& Next() const = 0;
    virtual void WentOut(std::int64_t ns) = 0;      // Next() was sent at ns
    virtual void Received(const Bytes& m, std::int64_t ns) = 0;
    virtual std::uint64_t Outstanding() const = 0;
    virtual const loop::Tally& Current() const = 0;
    virtual loop::Tally Finish() const = 0;
    virtual std::uint64_t Total() const = 0;
    virtual std::uint64_t Position() const = 0;
};

class NotePlan final : public Plan {
public:
    NotePlan(std::uint64_t count, double intervalMs, std::int64_t start)
        : FCount(count), FInterval(static_cast<std::int64_t>(intervalMs * 1e6)), FStart(start), FMsg(loop::NoteOn(0)) {}
    bool Done() const override { return FNext >= FCount; }
    // Reckoned from the start and not from the last send, so a late message does not delay those
    // after it. At 2.5 ms, message 4 is due at start + 10 ms however late message 3 went.
    std::int64_t Due() const override { return FStart + static_cast<std::int64_t>(FNext) * FInterval; }
    const Bytes& Next() const override { return FMsg; }
    void WentOut(std::int64_t ns) override {
        FMatch.Sent(FNext, ns);
        // FNext is raised first, so FMsg is built for the message now next. After the last one
        // this builds a message that Done keeps from being sent.
        FMsg = loop::NoteOn(++FNext);
    }
    void Received(const Bytes& m, std::int64_t ns) override { FMatch.Received(m, ns); }
    std::uint64_t Outstanding() const override { return FMatch.Outstanding(); }
    const loop::Tally& Current() const override { return FMatch.Current(); }
    loop::Tally Finish() const override { return FMatch.Finish(); }
    std::uint64_t Total() const override { return FCount; }
    std::uint64_t Position() const override { return FNext; }

private:
    std::uint64_t FCount, FNext = 0;
    std::int64_t FInterval, FStart;
    Bytes FMsg;
    loop::NoteMatcher FMatch;
};

// Sends a list of units made in full before the run. Each pause is counted from the moment its
// unit really went out, so a delay moves the rest of the schedule, unlike in NotePlan.
class StressPlan final : public Plan {
public:
    explicit StressPlan(std::int64_t start) : FUnits(loop::StressPlan()), FDue(start) {}
    bool Done() const override { return FNext >= FUnits.size(); }
    std::int64_t Due() const override { return FDue; }
    // Valid only while Done is false: past the last unit the index is outside the list.
    const Bytes& Next() const override { return FUnits[FNext].bytes; }
    void WentOut(std::int64_t ns) override {
        FCheck.Sent(FUnits[FNext].bytes, ns);
        FDue = ns + FUnits[FNext].pauseNs;
        ++FNext;
    }
    void Received(const Bytes& m, std::int64_t ns) override { FCheck.Received(m, ns); }
    std::uint64_t Outstanding() const override { return FCheck.Outstanding(); }
    const loop::Tally& Current() const override { return FCheck.Current(); }
    loop::Tally Finish() const override { return FCheck.Finish(); }
    std::uint64_t Total() const override { return FUnits.size(); }
    std::uint64_t Position() const override { return FNext; }

private:
    std::vector<loop::StressUnit> FUnits;
    std::size_t FNext = 0;
    std::int64_t FDue;
    loop::StreamChecker FCheck;
};

constexpr std::int64_t kMs = 1'000'000;

int Measure(const loop::Options& o) {
    auto services = Services();
    const auto outputs = services->Outputs();
    const auto inputs = services->Inputs();
    if (o.list) {
        if (outputs.empty() && inputs.empty())
            return Fail("no MIDI service: neither the ALSA sequencer nor a JACK server answers");
        PrintList("Outputs", outputs);
        PrintList("Inputs", inputs);
        return 0;
    }
    if (outputs.empty() && inputs.empty())
        return Fail("no MIDI service: neither the ALSA sequencer nor a JACK server answers");
    const int oi = loop::FindDevice(Names(outputs), o.output);
    if (oi < 0) return Fail("unknown output device " + Quoted(o.output) + " (midikembra-loop --list shows them)");
    const int ii = loop::FindDevice(Names(inputs), o.input);
    if (ii < 0) return Fail("unknown input device " + Quoted(o.input) + " (midikembra-loop --list shows them)");
    // These refer into the two lists read above, which stay unchanged to the end of the run. The
    // later checks read fresh lists and look for these same entries in them.
    const midisvc::DeviceEntry& outDev = outputs[static_cast<std::size_t>(oi)];
    const midisvc::DeviceEntry& inDev = inputs[static_cast<std::size_t>(ii)];

    auto sink = std::make_shared<RingSink>();
    std::unique_ptr<midisvc::IInputConnection> in;
    // The input is opened before the output, so it is already listening when the first message
    // goes out.
    if (MMRESULT r = services->OpenInput(inDev, sink, in); r != MMSYSERR_NOERROR)
        return Fail(OpenError("input", inDev.name, r));
    std::unique_ptr<midisvc::IOutputConnection> out;
    if (MMRESULT r = services->OpenOutput(outDev, out); r != MMSYSERR_NOERROR) {
        in.reset();
        return Fail(OpenError("output", outDev.name, r));
    }

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const bool progress = !o.json && isatty(STDERR_FILENO);
    const std::int64_t timeout = static_cast<std::int64_t>(o.timeoutS * 1e9);
    const std::int64_t start = MonotonicNs() + 20 * kMs;  // the new connections settle first
    std::unique_ptr<Plan> plan;
    if (o.stress) plan = std::make_unique<StressPlan>(start);
    else plan = std::make_unique<NotePlan>(o.count, o.intervalMs, start);

    // Lives across pieces because a message may be split between them: the parser keeps the
    // unfinished part until the next piece arrives.
    loop::MessageParser split;
    std::int64_t lastActivity = start, nextCheck = start + 1000 * kMs, nextProgress = start + 2000 * kMs;
    // Zero means "not stuck" and "not interrupted" in these two; otherwise they hold the time at
    // which that state began.
    std::int64_t stuckSince = 0, interruptedAt = 0;
    std::string gone;
    bool shownProgress = false;
    std::uint64_t overruns = 0;
    for (;;) {
        std::int64_t now = MonotonicNs();
        if (gInterrupted && !interruptedAt) interruptedAt = now;
        // What is due goes out; a queue that is full is tried again soon.
        for (int burst = 0; !interruptedAt && !plan->Done() && plan->Due() <= now && burst < 64; ++burst) {
            // Taken before the send, so the time spent inside Send counts towards the round trip.
            // A burst stops at 64 messages so that the ring is also read while the sender is
            // behind.
            const std::int64_t t = MonotonicNs();
            const MMRESULT r = out->Send(plan->Next().data(), plan->Next().size());
            if (r == MIDIERR_NOTREADY) {
                // Only the first refusal in a row sets the time, and a later send that is not
                // refused clears it. The timeout thus measures one unbroken spell of a full queue.
                if (!stuckSince) stuckSince = t;
                if (t - stuckSince > timeout) gone = "output device " + Quoted(outDev.name) + " takes no more messages";
                break;
            }
            stuckSince = 0;
            if (r != MMSYSERR_NOERROR) {
                gone = "output device " + Quoted(outDev.name) + " has gone during the run";
                break;
            }
            // A reply may already be in the ring by now, but it is read only in the Drain below,
            // on this same thread. The plan therefore knows of each message before it sees its
            // echo.
            plan->WentOut(t);
            lastActivity = t;
            now = MonotonicNs();
        }
        sink->Drain(
            [&](const std::uint8_t* b, std::size_t n, std::int64_t ns) {
                // One piece may complete several messages or none. Each message gets the time of
                // the piece that completed it.
                split.Feed(b, n, [&](const Bytes& m) { plan->Received(m, ns); });
                lastActivity = std::max(lastActivity, MonotonicNs());
            },
            [&] {
                // Lost on our side, not on the loop's: what was under way
                // counts as lost, never as a message corrupted.
                split.Abandon();
                ++overruns;
            });
        now = MonotonicNs();
        if (!gone.empty()) break;
        if (plan->Done() || interruptedAt) {
            // Nothing awaited is not enough to stop: a system-exclusive message still half
            // received is given until the timeout to end.
            if (plan->Outstanding() == 0 && !split.InSysEx()) break;
            if (now - lastActivity > timeout) break;
            // After an interrupt the wait is capped even if input keeps coming: a timeout of 2 s
            // gives 0.5 s here, one of 0.2 s stays 0.2 s.
            if (interruptedAt && now - interruptedAt > std::min<std::int64_t>(timeout, 500 * kMs)) break;
        }
        if (now >= nextCheck) {
            // A device that went away tells no one here: the lists do.
            nextCheck = now + 1000 * kMs;
            if (!Listed(services->Outputs(), outDev)) gone = "output device " + Quoted(outDev.name) + " has gone during the run";
            else if (!Listed(services->Inputs(), inDev)) gone = "input device " + Quoted(inDev.name) + " has gone during the run";
            if (!gone.empty()) break;
        }
        if (progress && now >= nextProgress) {
            nextProgress = now + 250 * kMs;
            const auto& t = plan->Current();
            std::fprintf(stderr, "\r%llu/%llu sent, %llu back, %llu awaited ",
                         static_cast<unsigned long long>(plan->Position()), static_cast<unsigned long long>(plan->Total()),
                         static_cast<unsigned long long>(t.received + t.corrupted),
                         static_cast<unsigned long long>(plan->Outstanding()));
            shownProgress = true;
        }
        // Sleeps at most 1 ms, so input and interrupts are noticed soon. Pieces carry the time
        // they were received, so this polling adds nothing to the measured times.
        std::int64_t wake = now + kMs;
        if (!plan->Done() && !interruptedAt) wake = std::min(wake, plan->Due());
        // If the next message is already due, wake is not after now and the loop goes round
        // without sleeping.
        if (wake > now) SleepUntil(wake);
    }
    if (shownProgress) std::fprintf(stderr, "\r\033[K");
    // The connections are closed before the figures are made up. Whatever arrived after the last
    // Drain stays in the ring and is not counted.
    in.reset();
    out.reset();

    const loop::Tally tally = plan->Finish();
    std::fputs((o.json ? loop::JsonReport(tally) : loop::TextReport(tally)).c_str(), stdout);
    std::fflush(stdout);
    if (sink->Dropped() > 0)
        std::fprintf(stderr, "midikembra-loop: %llu pieces of input did not fit the receive queue\n",
                     static_cast<unsigned long long>(sink->Dropped()));
    if (overruns > 0)
        std::fprintf(stderr,
                     "midikembra-loop: the service's queue for our input ran over %llu time(s) (this program read "
                     "too slowly): what it held was lost\n",
                     static_cast<unsigned long long>(overruns));
    // Comes after the report, so a run cut short by a lost device still prints what it measured,
    // but ends with 2 whatever the tally says.
    if (!gone.empty()) return Fail(gone);
    return tally.lost || tally.corrupted ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const loop::Options o = loop::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    // Checked before help, so a bad argument given along with the help option still ends in an
    // error.
    if (!error.empty()) {
        return Fail(error + " (midikembra-loop --help tells the options)");
    }
    if (o.help) {
        std::fputs(loop::Usage().c_str(), stdout);
        return 0;
    }
    return Measure(o);
}
