/*
 * Keeps one list of timers, each with the absolute time it is next due, and fires them only when
 * the loop asks. DispatchDueTimers fires the due ones and moves them on; MsUntilNextTimer says how
 * long the loop may sleep before the next. All times come from one replaceable clock, so a test
 * can advance them by hand.
 */
#include "vcl/Timers.h"

#include "vcl/Controls.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vcl {

namespace {

struct TTimer {
    HWND Wnd;
    std::uintptr_t Id;
    int Period;
    std::int64_t Due;
    TIMERPROC Proc = nullptr;
    // Window timers have a null Proc and proc timers a non-null one, so the same id in both kinds
    // never clashes.
    bool Is(HWND wnd, TIMERPROC proc, std::uintptr_t id) const { return Wnd == wnd && Proc == proc && Id == id; }
};

std::vector<TTimer>& Timers() {
    static std::vector<TTimer> timers;
    return timers;
}

std::int64_t (*gClock)() = nullptr;

std::int64_t Now() {
    if (gClock) return gClock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void SetTimer(HWND wnd, std::uintptr_t id, int ms) {
    ms = std::max(ms, 1);
    KillTimer(wnd, id);
    Timers().push_back({wnd, id, ms, Now() + ms});
}

void KillTimer(HWND wnd, std::uintptr_t id) {
    std::erase_if(Timers(), [&](const TTimer& t) { return t.Is(wnd, nullptr, id); });
}

void SetTimer(TIMERPROC proc, std::uintptr_t id, int ms) {
    if (!proc) return;
    ms = std::max(ms, 1);
    KillTimer(proc, id);
    Timers().push_back({0, id, ms, Now() + ms, proc});
}

void KillTimer(TIMERPROC proc, std::uintptr_t id) {
    std::erase_if(Timers(), [&](const TTimer& t) { return t.Is(0, proc, id); });
}

std::int64_t TimerClockMs() { return Now(); }

bool DispatchDueTimers() {
    const std::int64_t now = Now();
    // Collected first: a handler may set or kill timers.
    std::vector<TTimer> due;
    for (TTimer& t : Timers()) {
        if (t.Due > now) continue;
        due.push_back(t);
        // Counted from now, not from the old Due: with Period 100 and Due 1000, a turn at 1350
        // fires once and sets 1450.
        t.Due = now + t.Period;
    }
    for (const TTimer& t : due) {
        // An earlier handler in this round may have killed this timer.
        const bool alive = std::any_of(Timers().begin(), Timers().end(),
                                       [&](const TTimer& x) { return x.Is(t.Wnd, t.Proc, t.Id); });
        if (!alive) continue;
        if (t.Proc) t.Proc(t.Id);
        // A window that is gone takes its timers with it.
        else if (!FindControl(t.Wnd)) KillTimer(t.Wnd, t.Id);
        else SendMessage(t.Wnd, WM_TIMER, t.Id, 0);
    }
    return !due.empty();
}

int MsUntilNextTimer() {
    if (Timers().empty()) return -1;
    std::int64_t next = Timers().front().Due;
    for (const TTimer& t : Timers()) next = std::min(next, t.Due);
    // An overdue timer gives 0, since -1 would mean there is none.
    return static_cast<int>(std::clamp<std::int64_t>(next - Now(), 0, 1 << 30));
}

void SetTimerClock(std::int64_t (*now)()) { gClock = now; }

}  // namespace vcl
