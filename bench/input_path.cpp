// The input path, end to end, in one process: a device thread injects a
// sustained mix of note on/off, damper pedal, modulation and pitch bend into
// a virtual input device; every message crosses the device's queue, the
// message loop, TMidiIn, the main window's MidiIn1Short (key lighting,
// read-outs, LED) and Thru's Put to a virtual output, where it is counted,
// checked and timed.
//
// The floor, measured in the same run: the same flood posted with
// PostMessage through the same loop to a window whose handler does nothing.
//
// Three kinds of flood, each for the program and for the floor:
//   flood  as fast as the path takes it (the device waits while the queue is
//          full, so memory stays bounded): messages per second, allocations
//          per message, growth of the resident set;
//   din    one message every 0.96 ms, the pace of a DIN cable: latency from
//          injection to Put while the loop sleeps between messages;
//   burst  128 messages back to back every millisecond, as USB and software
//          ports deliver: latency with a queue to work through.
// The paced kinds inject as a real-time device does (a message that finds
// the queue full is dropped and counted as lost).
//
// Nothing here asserts on time; the figures are printed. KEMBRA_FLOOD_SECONDS
// shortens the flood (10 s by default).
#define BENCH_COUNT_ALLOCATIONS
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "app/MIDIKembra.h"
#include "midi/services/Backend.h"
#include "midi/services/MMSystem.h"
#include "support/VirtualBackend.h"
#include "vcl/Forms.h"
#include "vcl/Messages.h"
#include "vcl/display/Headless.h"

namespace {

using bench::NowNs;

// The mix: every message three bytes, keys inside the input keyboard's range
// (so every note on lights a key), channels and values varied.
constexpr std::size_t kPattern = 4096;
struct TMsg {
    std::uint8_t b[3];
};
const std::vector<TMsg>& Pattern() {
    static const std::vector<TMsg> p = [] {
        std::vector<TMsg> v(kPattern);
        for (std::size_t i = 0; i < kPattern; ++i) {
            const auto ch = static_cast<std::uint8_t>(i % 16);
            const auto note = static_cast<std::uint8_t>(24 + (i * 7) % 84);
            const auto val = static_cast<std::uint8_t>((i * 13) % 128);
            switch (i % 8) {
                case 0: case 2: v[i] = {{static_cast<std::uint8_t>(0x90 | ch), note, static_cast<std::uint8_t>(1 + val % 127)}}; break;
                case 1: case 3: v[i] = {{static_cast<std::uint8_t>(0x80 | ch), note, val}}; break;
                case 4: v[i] = {{static_cast<std::uint8_t>(0xB0 | ch), 64, static_cast<std::uint8_t>(i & 8 ? 127 : 0)}}; break;
                case 5: v[i] = {{static_cast<std::uint8_t>(0xB0 | ch), 1, val}}; break;
                default: v[i] = {{static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(val ^ 0x55), val}}; break;
            }
        }
        return v;
    }();
    return p;
}

// The depth of the device's queue, which the floor's flood is held to as well.
constexpr std::uint64_t kQueueDepth = 65536;

// The window the floor posts to: its handler only counts.
constexpr std::uint32_t kFloorMsg = vcl::WM_USER + 77;

class TFloorSink;

// One run's bookkeeping, shared by the device thread and the UI thread.
struct TRun {
    // Paced runs time every message: slot j is the j-th message the device
    // got into the queue (a refused one is written over by the next).
    std::vector<std::int64_t> SentAt, RecvAt;
    std::vector<std::uint16_t> SentIdx;
    bool Timed = false;
    std::atomic<std::uint64_t> Accepted{0};  // taken by the queue
    std::uint64_t Attempted = 0;             // device thread, read after join
    std::atomic<std::uint64_t> Received{0};  // written by the UI thread only
    std::uint64_t Wrong = 0;                 // UI thread: bytes not as sent, or out of order
    std::atomic<bool> Done{false};
    std::atomic<long> RssMaxKb{0};

    void Prepare(bool timed, std::size_t slots) {
        Timed = timed;
        if (timed) {
            SentAt.assign(slots, 0);
            RecvAt.assign(slots, 0);
            SentIdx.assign(slots, 0);
        }
        Accepted = 0;
        Attempted = Wrong = 0;
        Received = 0;
        Done = false;
        RssMaxKb = bench::RssKb();
    }
    // UI thread, for every message that reached the end of the path.
    void Arrived(const std::uint8_t* b, std::size_t n) {
        const std::uint64_t k = Received.load(std::memory_order_relaxed);
        Received.store(k + 1, std::memory_order_relaxed);
        const std::size_t idx = Timed ? SentIdx[k] : static_cast<std::size_t>(k % kPattern);
        if (Timed) RecvAt[k] = NowNs();
        const TMsg& m = Pattern()[idx];
        if (n != 3 || std::memcmp(b, m.b, 3) != 0) ++Wrong;
    }
};

TRun gRun;
// Whether the output's tap counts: off outside a run (closing the port
// sends note-offs of its own).
bool gCounting = false;

class TFloorSink : public vcl::TWinControl {
public:
    using vcl::TWinControl::TWinControl;
    void Dispatch(vcl::TMessage& m) override {
        if (m.Msg != kFloorMsg) return vcl::TWinControl::Dispatch(m);
        const auto w = static_cast<std::uint32_t>(m.LParam);
        const std::uint8_t b[3] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                   static_cast<std::uint8_t>(w >> 16)};
        if (gCounting) gRun.Arrived(b, 3);
    }
};

struct TWorld {
    midisvc::VirtualInput* In = nullptr;
    midisvc::VirtualOutput* Out = nullptr;
    TFloorSink* Floor = nullptr;
    vcl::HWND FloorWnd = 0;
};

TWorld& World() {
    static TWorld w = [] {
        TWorld t;
        vcl::headless::Use();
        auto& reg = midisvc::UseVirtualBackend();
        midisvc::SetInputQueueCapacity(kQueueDepth);
        t.Out = &reg.AddOutput("Bench Out");
        t.In = &reg.AddInput("Bench In");
        t.Out->SetTap([](const std::uint8_t* b, std::size_t n) {
            if (gCounting) gRun.Arrived(b, n);
        });
        vcl::Application->Title = "MIDI Kembra 1.0";
        vcl::Application->CreateForm(Form1);
        Form1->Show();
        t.Floor = new TFloorSink(Form1);
        t.Floor->SetParent(Form1);
        t.Floor->SetVisible(false);
        t.FloorWnd = t.Floor->Handle();
        vcl::Application->ProcessMessages();
        return t;
    }();
    return w;
}

enum class Path { Floor, Program };
enum class Kind { Flood, Din, Burst };

// Device side of one message; false when it was refused (queue full).
bool Send(Path path, const TMsg& m, bool wait) {
    TWorld& w = World();
    if (path == Path::Program) return wait ? w.In->Inject(m.b, 3) : w.In->InjectNoWait(m.b, 3);
    const std::intptr_t word = m.b[0] | m.b[1] << 8 | m.b[2] << 16;
    return vcl::PostMessage(w.FloorWnd, kFloorMsg, 0, word);
}

// The device thread.
void Produce(Path path, Kind kind, std::int64_t durationNs, std::size_t slots) {
    const auto& pat = Pattern();
    const std::int64_t start = NowNs();
    std::int64_t nextRss = start;
    std::uint64_t i = 0;
    auto sampleRss = [&](std::int64_t now) {
        if (now < nextRss) return;
        nextRss = now + 50'000'000;
        const long kb = bench::RssKb();
        long prev = gRun.RssMaxKb.load();
        while (kb > prev && !gRun.RssMaxKb.compare_exchange_weak(prev, kb)) {
        }
    };
    if (kind == Kind::Flood) {
        // The floor's queue has no bound of its own: hold it to the depth of
        // the device's queue, which makes the device wait just the same.
        for (;; ++i) {
            if ((i & 1023) == 0) {
                const std::int64_t now = NowNs();
                if (now - start >= durationNs) break;
                sampleRss(now);
            }
            if (path == Path::Floor) {
                while (i - gRun.Received.load(std::memory_order_relaxed) >= kQueueDepth) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            Send(path, pat[i % kPattern], true);
            gRun.Accepted.store(i + 1, std::memory_order_release);
        }
        gRun.Attempted = i;
        gRun.Done = true;
        vcl::WakeMessageLoop();
        return;
    }
    const std::int64_t period = kind == Kind::Din ? 960'000 : 1'000'000;
    const int perTick = kind == Kind::Din ? 1 : 128;
    std::uint64_t accepted = 0;
    std::int64_t due = start;
    while (due - start < durationNs && accepted + perTick <= slots) {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
        for (int k = 0; k < perTick; ++k, ++i) {
            const std::size_t idx = i % kPattern;
            gRun.SentIdx[accepted] = static_cast<std::uint16_t>(idx);
            gRun.SentAt[accepted] = NowNs();
            if (Send(path, pat[idx], false)) ++accepted;
        }
        gRun.Accepted.store(accepted, std::memory_order_release);
        sampleRss(NowNs());
        due += period;
    }
    gRun.Attempted = i;
    gRun.Done = true;
    vcl::WakeMessageLoop();
}

struct TFigures {
    double Rate = 0;
};
std::map<std::string, TFigures>& Floors() {
    static std::map<std::string, TFigures> m;
    return m;
}

const char* KindName(Kind k) { return k == Kind::Flood ? "flood" : k == Kind::Din ? "din" : "burst"; }

double FloodSeconds() {
    if (const char* s = std::getenv("KEMBRA_FLOOD_SECONDS")) return std::max(0.5, std::atof(s));
    return 10;
}

void Run(benchmark::State& state, Path path, Kind kind) {
    World();
    const double seconds = kind == Kind::Flood ? FloodSeconds() : 3.0;
    const auto durationNs = static_cast<std::int64_t>(seconds * 1e9);
    const std::size_t slots = kind == Kind::Flood ? 0 : static_cast<std::size_t>(seconds * 1000 * 128 + 128);

    // A short flood first, so that the queue's pages and every cache are
    // warm before the resident set is taken as the baseline.
    gRun.Prepare(false, 0);
    gCounting = true;
    {
        std::thread dev(Produce, path, Kind::Flood, 200'000'000, 0);
        while (!(gRun.Done && gRun.Received >= gRun.Attempted)) vcl::Application->HandleMessage(100);
        dev.join();
    }

    for (auto _ : state) {
        gRun.Prepare(kind != Kind::Flood, slots);
        const long rssStart = bench::RssKb();
        const std::uint64_t allocStart = bench::Allocations();
        const std::int64_t t0 = NowNs();
        const std::int64_t cpu0 = bench::ThreadCpuNs();
        std::thread dev(Produce, path, kind, durationNs, slots);
        // The UI thread: the program's own loop, until every accepted
        // message has arrived (or nothing more comes for 2 s).
        std::int64_t lastProgress = NowNs();
        std::uint64_t lastCount = 0;
        while (!(gRun.Done && gRun.Received >= gRun.Accepted.load(std::memory_order_acquire))) {
            vcl::Application->HandleMessage(100);
            if (gRun.Received != lastCount) {
                lastCount = gRun.Received;
                lastProgress = NowNs();
            } else if (gRun.Done && NowNs() - lastProgress > 2'000'000'000) {
                break;
            }
        }
        const std::int64_t t1 = NowNs();
        const std::int64_t cpu1 = bench::ThreadCpuNs();
        dev.join();
        const std::uint64_t allocs = bench::Allocations() - allocStart;
        vcl::Application->ProcessMessages();  // the last paint and present
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);

        const double rate = static_cast<double>(gRun.Received) / (static_cast<double>(t1 - t0) / 1e9);
        state.counters["msgs"] = static_cast<double>(gRun.Received);
        state.counters["lost"] = static_cast<double>(gRun.Attempted - gRun.Received);
        state.counters["wrong"] = static_cast<double>(gRun.Wrong);
        state.counters["allocs_per_msg"] =
            gRun.Received ? static_cast<double>(allocs) / static_cast<double>(gRun.Received) : 0;
        // The UI thread's own CPU time per message: on a shared machine
        // steadier than the rate, which follows the share of a core it got.
        state.counters["ui_cpu_ns_per_msg"] =
            gRun.Received ? static_cast<double>(cpu1 - cpu0) / static_cast<double>(gRun.Received) : 0;
        state.counters["ui_core_share"] = static_cast<double>(cpu1 - cpu0) / static_cast<double>(t1 - t0);
        state.counters["rss_kB"] = static_cast<double>(rssStart);
        state.counters["rss_growth_kB"] = static_cast<double>(std::max(0L, gRun.RssMaxKb.load() - rssStart));
        if (kind == Kind::Flood) {
            state.counters["msgs_per_s"] = rate;
            if (path == Path::Floor) Floors()[KindName(kind)].Rate = rate;
            else if (Floors().count(KindName(kind)) && Floors()[KindName(kind)].Rate > 0)
                state.counters["of_floor"] = rate / Floors()[KindName(kind)].Rate;
        } else {
            std::vector<std::int64_t> lat;
            lat.reserve(gRun.Received);
            for (std::uint64_t k = 0; k < gRun.Received; ++k) lat.push_back(gRun.RecvAt[k] - gRun.SentAt[k]);
            state.counters["lat_p50_us"] = bench::Percentile(lat, 50) / 1e3;
            state.counters["lat_p99_us"] = bench::Percentile(lat, 99) / 1e3;
            state.counters["lat_max_us"] = lat.empty() ? 0 : static_cast<double>(lat.back()) / 1e3;
        }
    }
    gCounting = false;
}

// What one message costs the UI thread once it has been taken off the
// queue: sent straight to the input port's window (or the floor's), with no
// device thread and no loop. Steadier than the floods on a shared machine.
void Handler(benchmark::State& state, Path path) {
    TWorld& w = World();
    const vcl::HWND wnd = path == Path::Program ? Form1->MidiIn1->Handle() : w.FloorWnd;
    const std::uint32_t msg = path == Path::Program ? MM_MIM_DATA : kFloorMsg;
    const auto& pat = Pattern();
    gCounting = false;
    std::size_t i = 0;
    const std::uint64_t a0 = bench::Allocations();
    for (auto _ : state) {
        const TMsg& m = pat[i++ % kPattern];
        vcl::SendMessage(wnd, msg, 0, m.b[0] | m.b[1] << 8 | m.b[2] << 16);
    }
    state.counters["allocs_per_msg"] = static_cast<double>(bench::Allocations() - a0) / static_cast<double>(i);
    vcl::Application->ProcessMessages();
}

void Register() {
    for (Path p : {Path::Floor, Path::Program}) {
        const std::string name = std::string("input_path/handler") + (p == Path::Floor ? "/floor" : "/program");
        benchmark::RegisterBenchmark(name.c_str(), [p](benchmark::State& s) { Handler(s, p); })
            ->Unit(benchmark::kNanosecond);
    }
    for (Kind k : {Kind::Flood, Kind::Din, Kind::Burst}) {
        for (Path p : {Path::Floor, Path::Program}) {
            const std::string name =
                std::string("input_path/") + KindName(k) + (p == Path::Floor ? "/floor" : "/program");
            benchmark::RegisterBenchmark(name.c_str(), [p, k](benchmark::State& s) { Run(s, p, k); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The main window closes its ports on the way out.
    vcl::Application->DestroyForms();
    return 0;
}
