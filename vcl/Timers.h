// Timers of the message loop, as the platform's SetTimer and KillTimer: a
// timer sends WM_TIMER (WParam: its id) to a window once `ms` have passed,
// and again every `ms` after, until it is killed. The loop sends it between
// other messages, so a handler never runs inside another; a turn that comes
// late sends one WM_TIMER, not one per period missed.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "vcl/Messages.h"

namespace vcl {

constexpr std::uint32_t WM_TIMER = 0x0113;

// Setting a timer that exists (same window, same id) starts it over with the
// new period.
void SetTimer(HWND wnd, std::uintptr_t id, int ms);
void KillTimer(HWND wnd, std::uintptr_t id);

// A timer with no window, as SetTimer with a TIMERPROC: `proc` is called with
// the id instead of a WM_TIMER being sent. For parts below the controls (the
// device services) that need the loop's time but own no window.
using TIMERPROC = void (*)(std::uintptr_t id);
void SetTimer(TIMERPROC proc, std::uintptr_t id, int ms);
void KillTimer(TIMERPROC proc, std::uintptr_t id);

// The clock the timers read, in milliseconds.
std::int64_t TimerClockMs();

// For the loop: sends WM_TIMER for every timer that is due; true when any
// was. And how long until the next one is due: -1 when there is none.
bool DispatchDueTimers();
int MsUntilNextTimer();

// For tests: the clock the timers read, in milliseconds (null: the steady
// clock).
void SetTimerClock(std::int64_t (*now)());

}  // namespace vcl
