// Window messages: numbers, the message record and posting.
//
// Threading: PostMessage and WakeMessageLoop may be called from any thread.
// Everything else here belongs to the UI thread.
#pragma once

#include <cstdint>
#include <exception>

namespace vcl {

// A window handle: a number that names one windowed control for as long as it
// exists. Numbers are never reused, so a message posted to a control that has
// since been destroyed finds no one and is dropped.
using HWND = std::uintptr_t;

struct TMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// Message numbers. The mouse messages carry the point in LParam (X in the low
// 16 bits, Y in the high 16 bits, both signed, control coordinates) and the
// shift state (TShiftState bits) in WParam.
constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_SIZE = 0x0005;
constexpr std::uint32_t WM_SETFOCUS = 0x0007;
constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
constexpr std::uint32_t WM_PAINT = 0x000F;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_KEYDOWN = 0x0100;  // WParam: virtual key; LParam bits 16..23: shift state, bit 30: auto-repeat
constexpr std::uint32_t WM_KEYUP = 0x0101;    // as WM_KEYDOWN
constexpr std::uint32_t WM_CHAR = 0x0102;     // WParam: character code
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
constexpr std::uint32_t WM_MBUTTONDBLCLK = 0x0209;
// WParam: shift state in bits 0..15, wheel delta (120 a notch, positive away
// from the user) as a signed number in bits 16..31. Result 1: handled.
constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr int WHEEL_DELTA = 120;
constexpr std::uint32_t WM_USER = 0x0400;

constexpr std::uint32_t CM_BASE = 0xB000;
constexpr std::uint32_t CM_ENABLEDCHANGED = CM_BASE + 3;
constexpr std::uint32_t CM_COLORCHANGED = CM_BASE + 9;
constexpr std::uint32_t CM_FONTCHANGED = CM_BASE + 14;
constexpr std::uint32_t CM_MOUSEENTER = CM_BASE + 19;
constexpr std::uint32_t CM_MOUSELEAVE = CM_BASE + 20;
constexpr std::uint32_t CM_TEXTCHANGED = CM_BASE + 18;  // 0xB012
constexpr std::uint32_t CM_PARENTFONTCHANGED = CM_BASE + 33;
constexpr std::uint32_t CM_PARENTCOLORCHANGED = CM_BASE + 35;
static_assert(CM_TEXTCHANGED == 0xB012);

// Virtual key codes used by the controls.
constexpr std::uint16_t VK_BACK = 0x08;
constexpr std::uint16_t VK_TAB = 0x09;
constexpr std::uint16_t VK_RETURN = 0x0D;
constexpr std::uint16_t VK_SHIFT = 0x10;
constexpr std::uint16_t VK_ESCAPE = 0x1B;
constexpr std::uint16_t VK_SPACE = 0x20;
constexpr std::uint16_t VK_PRIOR = 0x21;
constexpr std::uint16_t VK_NEXT = 0x22;
constexpr std::uint16_t VK_END = 0x23;
constexpr std::uint16_t VK_HOME = 0x24;
constexpr std::uint16_t VK_LEFT = 0x25;
constexpr std::uint16_t VK_UP = 0x26;
constexpr std::uint16_t VK_RIGHT = 0x27;
constexpr std::uint16_t VK_DOWN = 0x28;
constexpr std::uint16_t VK_DELETE = 0x2E;
constexpr std::uint16_t VK_F4 = 0x73;

inline std::intptr_t MakePointParam(int x, int y) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                      static_cast<std::uint16_t>(x));
}
inline int PointParamX(std::intptr_t l) { return static_cast<std::int16_t>(l & 0xFFFF); }
inline int PointParamY(std::intptr_t l) { return static_cast<std::int16_t>((l >> 16) & 0xFFFF); }

// The queue lies below the controls and the application: it reaches the
// window a handle names, and reports what a handler throws, only through
// these two, which the controls (on their first handle) and the application
// object install. Without a delivery every message is dropped, as for a
// handle that no longer exists; without a report what a handler threw is
// written to stderr. UI thread.
using TMessageDelivery = bool (*)(HWND wnd, TMessage& m);  // false: no such window
using TExceptionReport = void (*)(const std::exception& e);
void SetMessageDelivery(TMessageDelivery deliver);
void SetExceptionReport(TExceptionReport report);

// Queues a message for the window with that handle and wakes the message loop.
// Safe from any thread. Messages are dispatched on the UI thread in order of
// posting; one whose handle no longer exists is dropped. Returns false only
// when the handle is 0.
bool PostMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);

// Dispatches a message at once to the window with that handle (UI thread only).
// Returns the message's Result, or 0 when no such window exists.
std::intptr_t SendMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam);

// A source of messages that lives outside the posted queue, such as a MIDI
// device's lock-free ring. The loop calls Pump on the UI thread at every turn
// (and after every wake); Pump dispatches what has arrived, at most `budget`
// messages, through SendMessage, and returns true when it has more waiting.
// Another thread signals new work with WakeMessageLoop(). A handler that
// Pump runs may start a nested loop (a modal form), which calls Pump again
// before the outer call returns: take each message off before sending it.
class IMessageSource {
public:
    virtual ~IMessageSource() = default;
    virtual bool Pump(int budget) = 0;
};
void AddMessageSource(IMessageSource* src);     // UI thread
void RemoveMessageSource(IMessageSource* src);  // UI thread

// Wakes a waiting message loop. Safe from any thread, including a real-time
// audio thread: it takes no lock, allocates nothing and never blocks (it is
// an atomic flag and, when the loop is asleep, one write to an eventfd).
void WakeMessageLoop();

// For display back ends: a file descriptor that becomes readable when
// WakeMessageLoop() has been called, to be waited on beside the back end's own
// input; and the call that consumes the wake once the loop is running again.
int MessageLoopWakeFd();
void ConsumeMessageLoopWake();
// For the loop, around its wait: MessageLoopMaySleep() announces the wait and
// returns false when a wake has come since the last ConsumeMessageLoopWake()
// (then do not wait); MessageLoopAwake() ends the announcement. Wakers write
// to the descriptor only while the loop has announced a wait.
bool MessageLoopMaySleep();
void MessageLoopAwake();
// For the loop: dispatches posted messages, at most `budget` of them; returns
// true when more are waiting. And whether anything is waiting at all.
bool DispatchPostedMessages(int budget);
bool PostedMessagesWaiting();
// Calls every message source's Pump with that budget; true when any has more.
bool PumpMessageSources(int budget);
// How many messages have been dispatched to controls so far, by any path
// (UI thread): the loop compares it across a turn to learn whether a handler
// ran.
std::uint64_t DispatchCount();

}  // namespace vcl
