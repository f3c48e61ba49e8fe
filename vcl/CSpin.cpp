/*
 * Keeps a whole number as text and parses it again whenever the value is needed. Typing, deleting,
 * key steps, button clicks, held-button repeats and wheel notches all end in UserSetText, which
 * raises OnChange; SetValue and the reset in Value write the text directly and stay silent. A
 * press on a button sets FPressed and starts a timer, whose messages arrive in Dispatch until
 * MouseUp ends the hold. The range is applied by a step, by SetValue and on loss of focus, so
 * typed text may be partial or out of range in between.
 */
#include "vcl/CSpin.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "vcl/Edges.h"
#include "vcl/ExtCtrls.h"
#include "vcl/StdCtrls.h"
#include "vcl/Timers.h"

namespace vcl {

namespace {

constexpr int kButtonWidth = 15;
constexpr std::uintptr_t kRepeatTimer = 1;

// Leading spaces, an optional sign, then digits only, within 32 bits.
std::optional<int> ParseInt(const std::string& s) {
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    // A lone sign, as when "-5" is half typed, is no number.
    if (i >= s.size()) return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
        // The limit is one past INT_MAX so that 2147483648 lasts until the sign is applied: with a
        // minus it is INT_MIN, without one it is refused below. Testing after each digit also
        // keeps v from overflowing on a long text.
        if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    }
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

TCSpinEdit::TCSpinEdit(TComponent* AOwner) : TWinControl(AOwner) {
    // An opaque control gets no background from TWinControl::PaintTo, so PaintWindow must fill it.
    // Without csDoubleClicks, DoMouseMessage skips DblClick but still calls MouseDown, so quick
    // clicks on a button each count.
    ControlStyle = (ControlStyle | csOpaque) & ~csDoubleClicks;
    TabStop = true;
    SetColor(clWindow);
    SetText("0");
}

// Takes a long long so that 2147483647 stepped by 1 arrives as 2147483648 and is held at INT_MAX
// instead of wrapping.
int TCSpinEdit::CheckValue(long long v) const {
    if (FMaxValue != FMinValue) v = std::clamp<long long>(v, FMinValue, FMaxValue);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

int TCSpinEdit::Value() {
    if (const auto v = ParseInt(Text())) return *v;
    SetText(std::to_string(FMinValue));
    SelectAll();
    Invalidate();
    return FMinValue;
}

void TCSpinEdit::SetValue(int v) {
    const std::string text = std::to_string(CheckValue(v));
    // Compares texts, not numbers: "007" is rewritten as "7", while an identical text keeps its
    // caret and selection.
    if (text == Text()) return;
    SetText(text);
    FCaret = FAnchor = 0;
    Invalidate();
}

// The caret may lie on either side of the anchor, and both are held to the text's length. With
// caret 1 and anchor 4 in "12345", the start is 1 and the length 3.
int TCSpinEdit::SelStart() const {
    return static_cast<int>(std::min({FCaret, FAnchor, Text().size()}));
}

int TCSpinEdit::SelLength() const {
    const std::size_t n = Text().size();
    return static_cast<int>(std::min(std::max(FCaret, FAnchor), n)) - SelStart();
}

void TCSpinEdit::SelectAll() {
    FAnchor = 0;
    FCaret = Text().size();
    Invalidate();
}

void TCSpinEdit::UserSetText(const std::string& text, std::size_t caret) {
    const bool changed = text != Text();
    if (changed) SetText(text);
    FCaret = FAnchor = std::min(caret, text.size());
    Invalidate();
    // Raised last, so a listener finds the new text and caret in place.
    if (changed && OnChange) OnChange(this);
}

void TCSpinEdit::ReplaceSelection(const std::string& with) {
    const std::size_t start = static_cast<std::size_t>(SelStart());
    const std::string& t = Text();
    // With "23" selected in "12345", typing 9 joins "1", "9" and "45" into "1945" and puts the
    // caret at 2.
    UserSetText(t.substr(0, start) + with + t.substr(start + static_cast<std::size_t>(SelLength())), start + with.size());
}

// At a limit the clamped text equals the present one, so UserSetText raises no OnChange: with a
// maximum of 20, stepping up from "20" is silent.
void TCSpinEdit::Step(int delta) {
    const std::string text = std::to_string(CheckValue(static_cast<long long>(Value()) + delta));
    UserSetText(text, text.size());
    if (Focused()) SelectAll();
}

void TCSpinEdit::SetCaret(std::size_t pos, bool extend) {
    FCaret = std::min(pos, Text().size());
    // With extend, the anchor stays as the fixed end, which is how Shift and dragging grow or
    // shrink the selection.
    if (!extend) FAnchor = FCaret;
    Invalidate();
}

void TCSpinEdit::KeyDown(Word& key, TShiftState shift) {
    TWinControl::KeyDown(key, shift);
    const bool extend = (shift & ssShift) != 0;
    const std::size_t caret = std::min(FCaret, Text().size());
    switch (key) {
    case VK_UP: Step(FIncrement); break;
    case VK_DOWN: Step(-FIncrement); break;
    case VK_LEFT: SetCaret(PrevCharBoundary(Text(), caret), extend); break;
    case VK_RIGHT: SetCaret(NextCharBoundary(Text(), caret), extend); break;
    case VK_HOME: SetCaret(0, extend); break;
    case VK_END: SetCaret(Text().size(), extend); break;
    case VK_BACK:
    case VK_DELETE:
        if (!EditorEnabled) return;
        if (SelLength() == 0) {
            // An empty selection takes in the character before (Backspace)
            // or after (Delete) the caret.
            FAnchor = caret;
            // In "123" with the caret at 2, Backspace moves FCaret to 1 and leaves FAnchor at 2,
            // so "2" is removed.
            FCaret = key == VK_BACK ? PrevCharBoundary(Text(), caret) : NextCharBoundary(Text(), caret);
        }
        if (SelLength() > 0) ReplaceSelection("");
        break;
    default: return;
    }
    // TWinControl::Dispatch copies this zero back into the message, marking the key as used; keys
    // not handled here return before it.
    key = 0;
}

void TCSpinEdit::KeyPress(char32_t& ch) {
    TWinControl::KeyPress(ch);
    if (!EditorEnabled) return;
    // A sign is taken at any position, so "1-2" can be typed; ParseInt refuses it when the value
    // is next needed.
    if ((ch >= '0' && ch <= '9') || ch == '-' || ch == '+') ReplaceSelection(std::string(1, static_cast<char>(ch)));
}

TRect TCSpinEdit::EditRect() const {
    const TRect in{2, 2, Width() - 2, Height() - 2};
    return {in.Left, in.Top, UpButtonRect().Left, in.Bottom};
}

// The buttons stand in the field with a pixel of it showing to their right
// and below them, one above the other, halves of the field's height.
TRect TCSpinEdit::UpButtonRect() const {
    const int right = Width() - 3, bottom = Height() - 3;
    // In a very narrow control the buttons shrink rather than pass the left edge: at width 10 they
    // span 2 to 7 and EditRect is empty.
    const int left = std::max(2, right - kButtonWidth);
    // An odd pixel goes to the lower button: at height 24 the upper one spans 2 to 11 and the
    // lower one 11 to 21.
    return {left, 2, right, 2 + (bottom - 2) / 2};
}

TRect TCSpinEdit::DownButtonRect() const {
    const TRect up = UpButtonRect();
    return {up.Left, up.Bottom, up.Right, Height() - 3};
}

// Finds the character boundary nearest to x by measuring ever longer prefixes; a tie goes to the
// earlier one. With digits 8 pixels wide and x 11 pixels into the text, the distances are 11, 3
// and 5, giving offset 1.
std::size_t TCSpinEdit::CaretAt(int x) {
    TCanvas* c = WindowCanvas();
    c->Font = Font();
    const std::string& t = Text();
    const int rel = x - TextX();
    std::size_t best = 0;
    int bestDist = rel < 0 ? -rel : rel;
    for (std::size_t pos = NextCharBoundary(t, 0); pos <= t.size() && !t.empty();) {
        const int d = c->TextWidth(t.substr(0, pos)) - rel;
        if ((d < 0 ? -d : d) < bestDist) {
            bestDist = d < 0 ? -d : d;
            best = pos;
        }
        if (pos == t.size()) break;
        pos = NextCharBoundary(t, pos);
    }
    return best;
}

int TCSpinEdit::TextX() {
    const TRect edit = EditRect();
    TCanvas* c = WindowCanvas();
    c->Font = Font();
    // Leaves a pixel before the text and space for the one-pixel caret after it.
    const int room = std::max(0, edit.Width() - 3);
    const int caretX = c->TextWidth(Text().substr(0, std::min(FCaret, Text().size())));
    if (c->TextWidth(Text()) <= room) FScroll = 0;
    else if (caretX - FScroll > room) FScroll = caretX - room;
    else if (caretX < FScroll) FScroll = caretX;
    return edit.Left + 1 - FScroll;
}

void TCSpinEdit::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    TWinControl::MouseDown(button, shift, x, y);
    if (button != mbLeft) return;
    if (CanFocus() && !Focused()) {
        // Tells DoEnter that the mouse brought the focus, so it does not select everything.
        FMouseFocusing = true;
        SetFocus();
        FMouseFocusing = false;
    }
    if (UpButtonRect().Contains(x, y)) FPressed = sbUp;
    else if (DownButtonRect().Contains(x, y)) FPressed = sbDown;
    if (FPressed != sbNone) {
        FPressedInside = true;
        FRepeated = false;
        SetTimer(Handle(), kRepeatTimer, kRepeatDelayMs);
        Invalidate();
        return;
    }
    FSelecting = true;
    SetCaret(CaretAt(x), (shift & ssShift) != 0);
}

void TCSpinEdit::MouseMove(TShiftState shift, int x, int y) {
    TWinControl::MouseMove(shift, x, y);
    if (FPressed != sbNone) {
        // Only the button first pressed counts; sliding onto the other one does not switch to it.
        const bool inside = (FPressed == sbUp ? UpButtonRect() : DownButtonRect()).Contains(x, y);
        if (inside != FPressedInside) {
            FPressedInside = inside;
            Invalidate();
        }
    } else if (FSelecting) {
        SetCaret(CaretAt(x), true);
    }
}

void TCSpinEdit::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (button == mbLeft) {
        // Kept in a copy because FPressed is cleared before Step, whose OnChange listener then
        // finds the button released.
        const TButton pressed = FPressed;
        const bool inside = (pressed == sbUp ? UpButtonRect() : DownButtonRect()).Contains(x, y);
        FPressed = sbNone;
        FSelecting = false;
        if (pressed != sbNone) {
            KillTimer(Handle(), kRepeatTimer);
            Invalidate();
            // A hold that has stepped on its own ends there; a click steps.
            if (inside && !FRepeated) Step(pressed == sbUp ? FIncrement : -FIncrement);
        }
    }
    TWinControl::MouseUp(button, shift, x, y);
}

void TCSpinEdit::Dispatch(TMessage& msg) {
    if (msg.Msg != WM_TIMER || msg.WParam != kRepeatTimer) {
        TWinControl::Dispatch(msg);
        return;
    }
    if (FPressed == sbNone) {
        KillTimer(Handle(), kRepeatTimer);
        return;
    }
    // Set again under the same id, turning the first long delay into the repeat interval. It comes
    // before the inside test so that repeats can resume when the pointer returns.
    SetTimer(Handle(), kRepeatTimer, kRepeatIntervalMs);
    // Dragged off the button, the hold waits until the pointer is back.
    if (!FPressedInside) return;
    FRepeated = true;
    Step(FPressed == sbUp ? FIncrement : -FIncrement);
}

bool TCSpinEdit::DoMouseWheel(TShiftState shift, int wheelDelta, int x, int y) {
    TWinControl::DoMouseWheel(shift, wheelDelta, x, y);
    FWheel += wheelDelta;
    // Division truncates toward zero, so both directions gather alike: with 120 to a notch, three
    // turns of 50 give one step and leave 30.
    const int notches = FWheel / WHEEL_DELTA;
    FWheel -= notches * WHEEL_DELTA;
    if (notches != 0) Step(notches * FIncrement);
    return true;
}

void TCSpinEdit::DoEnter() {
    TWinControl::DoEnter();
    // Entered by the keyboard, the whole number is selected so that typing
    // replaces it; a click places the caret instead.
    if (!FMouseFocusing) SelectAll();
    Invalidate();
}

void TCSpinEdit::DoExit() {
    FSelecting = false;
    const auto v = ParseInt(Text());
    const int fixed = CheckValue(v ? *v : FMinValue);
    // A number already in range stays as typed, leading zeros included; with a range of 1 to 10,
    // "99" becomes "10".
    if (!v || fixed != *v) {
        const std::string text = std::to_string(fixed);
        UserSetText(text, 0);
    }
    // The base raises OnExit, so its handler already sees the corrected text.
    TWinControl::DoExit();
    Invalidate();
}

void TCSpinEdit::PaintWindow() {
    TCanvas* c = WindowCanvas();
    TRect r = ClientRect();
    DrawClassicEdge(c, r, ceSunkenField);
    const TColor back = Enabled() ? Color() : clBtnFace;
    c->Brush.Color = back;
    c->FillRect(r);

    for (const TButton b : {sbUp, sbDown}) {
        const TRect face = DrawClassicButton(c, b == sbUp ? UpButtonRect() : DownButtonRect(),
                                             FPressed == b && FPressedInside);
        DrawClassicArrow(c, face, b == sbUp ? adUp : adDown, Enabled() ? clBtnText : clGrayText, 3);
    }

    const TRect edit = EditRect();
    if (edit.IsEmpty()) return;
    const std::string& t = Text();
    // TextX may change FScroll, so this one result places the text, the caret and the selection
    // alike.
    const int x = TextX();
    c->Font = Font();
    if (!Enabled()) c->Font.Color = clGrayText;
    // Measuring "0" gives a line height even when the text is empty.
    const int th = c->TextHeight("0");
    const int y = edit.Top + (edit.Height() - th) / 2;
    c->Brush.Color = back;
    c->TextRect(edit, x, y, t);

    if (!Focused() || !Enabled()) return;
    const std::size_t s = static_cast<std::size_t>(SelStart()), n = static_cast<std::size_t>(SelLength());
    const int sx = x + c->TextWidth(t.substr(0, s));
    if (n == 0) {
        c->Brush.Color = clWindowText;
        c->FillRect(TRect{sx, y, sx + 1, y + th}.Intersect(edit));
        return;
    }
    const TRect sel = TRect{sx, y, x + c->TextWidth(t.substr(0, s + n)), y + th}.Intersect(edit);
    c->Brush.Color = clHighlight;
    c->Font.Color = clHighlightText;
    // Drawn over the plain text from the same measured origin and clipped to the selection, so the
    // highlighted characters cover their plain copies.
    c->TextRect(sel, sx, y, t.substr(s, n));
}

}  // namespace vcl
