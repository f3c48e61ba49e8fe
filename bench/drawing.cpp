// Drawing: a full paint of the main window, the keyboard's Paint, lighting
// and unlighting a key, the push button's image, the embossed label and the
// LED; and, when there is an X display (DISPLAY set), what it costs to show
// a changed region through the SDL back end, at the desktop's scale (run it
// again with GDK_SCALE=2 for a high-density screen).
//
// The main window is built as the program builds it, on virtual MIDI
// devices. Without a display it lives on the headless back end and the
// present benchmarks are skipped.
#define BENCH_COUNT_ALLOCATIONS
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "app/MIDIKembra.h"
#include "support/VirtualBackend.h"
#include "vcl/Forms.h"
#include "vcl/display/Headless.h"
#include "vcl/display/Sdl.h"

namespace {

bool gOnScreen = false;
// The SDL back end, whose scale (GDK_SCALE=2, or a desktop of 192 dpi) the
// presents report.
vcl::TSdlDisplay* gDisplay = nullptr;

TForm1* Window() {
    static TForm1* f = [] {
        if (std::getenv("DISPLAY")) {
            try {
                auto sdl = std::make_unique<vcl::TSdlDisplay>();
                vcl::TSdlDisplay* display = sdl.get();
                vcl::Application->SetDisplay(std::move(sdl));
                gOnScreen = true;
                gDisplay = display;
            } catch (const std::exception&) {
                vcl::headless::Use();
            }
        } else {
            vcl::headless::Use();
        }
        auto& reg = midisvc::UseVirtualBackend();
        reg.AddOutput("Bench Out");
        reg.AddInput("Bench In");
        vcl::Application->Title = "MIDI Kembra 1.0";
        vcl::Application->CreateForm(Form1);
        Form1->Show();
        vcl::Application->ProcessMessages();
        return Form1;
    }();
    return f;
}

// Allocations per iteration, as a counter.
struct TAllocCount {
    std::uint64_t Start = bench::Allocations();
    void Report(benchmark::State& s) const {
        s.counters["allocs"] = benchmark::Counter(static_cast<double>(bench::Allocations() - Start),
                                                  benchmark::Counter::kAvgIterations);
    }
};

void BM_MainWindowFullPaint(benchmark::State& state) {
    TForm1* f = Window();
    const vcl::TRect all = f->ClientRect();
    TAllocCount a;
    for (auto _ : state) {
        f->PaintRegion(all);
        benchmark::ClobberMemory();
    }
    a.Report(state);
    f->Present();
}
BENCHMARK(BM_MainWindowFullPaint)->Unit(benchmark::kMicrosecond);

void BM_KeyboardPaint(benchmark::State& state) {
    TKeyboard* k = Window()->Keyboard2;
    TAllocCount a;
    for (auto _ : state) {
        k->Paint();
        benchmark::ClobberMemory();
    }
    a.Report(state);
}
BENCHMARK(BM_KeyboardPaint)->Unit(benchmark::kMicrosecond);

// Keys cycle through the whole keyboard, white and black alike.
void BM_KeyOn(benchmark::State& state) {
    TKeyboard* k = Window()->Keyboard2;
    int key = 0;
    TAllocCount a;
    for (auto _ : state) {
        k->KeyOn(key);
        key = key == 83 ? 0 : key + 1;
    }
    a.Report(state);
    k->Repaint();
}
BENCHMARK(BM_KeyOn)->Unit(benchmark::kNanosecond);

void BM_KeyOff(benchmark::State& state) {
    TKeyboard* k = Window()->Keyboard2;
    int key = 0;
    TAllocCount a;
    for (auto _ : state) {
        k->KeyOff(key);
        key = key == 83 ? 0 : key + 1;
    }
    a.Report(state);
}
BENCHMARK(BM_KeyOff)->Unit(benchmark::kNanosecond);

void BM_ClassicUpdateImage(benchmark::State& state) {
    TClassic* c = Window()->Classic2;
    TAllocCount a;
    for (auto _ : state) {
        c->UpdateImage();
        benchmark::ClobberMemory();
    }
    a.Report(state);
}
BENCHMARK(BM_ClassicUpdateImage)->Unit(benchmark::kMicrosecond);

void BM_Label3DPaint(benchmark::State& state) {
    TLabel3D* l = Window()->Label3D1;
    TAllocCount a;
    for (auto _ : state) {
        l->Paint();
        benchmark::ClobberMemory();
    }
    a.Report(state);
}
BENCHMARK(BM_Label3DPaint)->Unit(benchmark::kMicrosecond);

// SetStatus paints the lamp at once: what a damper pedal message costs.
void BM_GXLedSetStatus(benchmark::State& state) {
    TGXLed* l = Window()->GXLed1;
    bool on = false;
    TAllocCount a;
    for (auto _ : state) {
        l->SetStatus(on = !on);
        benchmark::ClobberMemory();
    }
    a.Report(state);
}
BENCHMARK(BM_GXLedSetStatus)->Unit(benchmark::kMicrosecond);

// Showing a changed region on the screen: a lit key (the largest rectangle a
// key lights), and the whole window.
void Present(benchmark::State& state, vcl::TRect r) {
    TForm1* f = Window();
    if (!gOnScreen) {
        state.SkipWithError("no X display: run under Xvfb (bench/run_all.sh does)");
        return;
    }
    TAllocCount a;
    for (auto _ : state) {
        f->SurfaceChanged(r);
        f->Present();
    }
    a.Report(state);
    state.counters["scale"] = gDisplay ? gDisplay->Scale() : 1;
}
void BM_PresentKeyRegion(benchmark::State& state) {
    const vcl::TRect key = Window()->Keyboard2->VisibleFormRect();
    Present(state, {key.Left + 1, key.Top + 1, key.Left + 11, key.Top + 42});
}
BENCHMARK(BM_PresentKeyRegion)->Unit(benchmark::kMicrosecond);

void BM_PresentWholeWindow(benchmark::State& state) { Present(state, Window()->ClientRect()); }
BENCHMARK(BM_PresentWholeWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vcl::Application->DestroyForms();
    return 0;
}
