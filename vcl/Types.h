// Basic value types shared by the whole platform layer: rectangles, points,
// mouse and shift state, the event (method pointer) type and the platform's
// exception class.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace vcl {

using Word = std::uint16_t;
using Byte = std::uint8_t;

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// (Left, Top, Right, Bottom): covers the columns Left..Right-1 and the rows
// Top..Bottom-1. A rectangle with Right <= Left or Bottom <= Top is empty.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    TRect Offset(int dx, int dy) const { return {Left + dx, Top + dy, Right + dx, Bottom + dy}; }
    TRect Intersect(const TRect& o) const;
    TRect Union(const TRect& o) const;  // empty rectangles are ignored
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int l, int t, int r, int b) { return {l, t, r, b}; }
inline TRect Bounds(int l, int t, int w, int h) { return {l, t, l + w, t + h}; }

inline TRect TRect::Intersect(const TRect& o) const {
    TRect r{Left > o.Left ? Left : o.Left, Top > o.Top ? Top : o.Top,
            Right < o.Right ? Right : o.Right, Bottom < o.Bottom ? Bottom : o.Bottom};
    if (r.IsEmpty()) return {};
    return r;
}

inline TRect TRect::Union(const TRect& o) const {
    if (IsEmpty()) return o;
    if (o.IsEmpty()) return *this;
    return {Left < o.Left ? Left : o.Left, Top < o.Top ? Top : o.Top,
            Right > o.Right ? Right : o.Right, Bottom > o.Bottom ? Bottom : o.Bottom};
}

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// A set of modifier keys and mouse buttons, as a bit mask.
using TShiftState = unsigned;
constexpr TShiftState ssShift = 1u << 0;
constexpr TShiftState ssAlt = 1u << 1;
constexpr TShiftState ssCtrl = 1u << 2;
constexpr TShiftState ssLeft = 1u << 3;
constexpr TShiftState ssRight = 1u << 4;
constexpr TShiftState ssMiddle = 1u << 5;
constexpr TShiftState ssDouble = 1u << 6;

enum TCursor { crDefault, crHandPoint };

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Root of every platform class, so that events can carry a Sender of one type.
class TObject {
public:
    virtual ~TObject() = default;
};

// A published event: empty until a handler is assigned; raised only when assigned.
template <class... Args>
using TEvent = std::function<void(Args...)>;

// Binds a member function and the object that owns it into an event, the way
// a form's layout assigns its handlers.
template <class C, class... Args>
TEvent<Args...> Method(C* obj, void (C::*m)(Args...)) {
    return [obj, m](Args... a) { (obj->*m)(a...); };
}

using TNotifyEvent = TEvent<TObject*>;
using TMouseEvent = TEvent<TObject*, TMouseButton, TShiftState, int, int>;
using TMouseMoveEvent = TEvent<TObject*, TShiftState, int, int>;
using TKeyEvent = TEvent<TObject*, Word&, TShiftState>;

// The platform's exception class: the application object reports exceptions
// of this class (and classes derived from it) in its message box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
    std::string Message() const { return what(); }
};

}  // namespace vcl
