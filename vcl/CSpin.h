// The spin edit of the VCL's sample components: an edit field for a whole
// number, with up and down buttons at its right.
//
// OnChange is raised on every change of the text made by the user: typing,
// Backspace/Delete, the buttons and the Up/Down keys. It is not raised when
// the program sets the Value, nor at creation. When the edit loses the focus
// holding a text that is no number or a value outside MinValue..MaxValue, the
// text is set to the value brought into range, and that raises OnChange too:
// the change stands for the user's edit, and whoever listens must learn the
// value the edit finally shows.
//
// Keys: control keys are handled in KeyDown, printable characters in
// KeyPress (only digits and signs are taken).
//
// A button held down steps again after 400 ms, then every 100 ms while the
// pointer stays on it, as the platform's spin buttons do; each step is a
// change as a click is. A notch of the mouse wheel over the edit steps once.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <string>

#include "vcl/Controls.h"

namespace vcl {

class TCSpinEdit : public TWinControl {
public:
    explicit TCSpinEdit(TComponent* AOwner);

    // When MinValue equals MaxValue, the value is not bounded (as in the VCL).
    int MinValue() const { return FMinValue; }
    void SetMinValue(int v) { FMinValue = v; }
    int MaxValue() const { return FMaxValue; }
    void SetMaxValue(int v) { FMaxValue = v; }
    int Increment() const { return FIncrement; }
    void SetIncrement(int v) { FIncrement = v; }
    bool EditorEnabled = true;  // false: the buttons and arrows only, no typing

    // The text as a whole number. While the user types it may lie outside
    // MinValue..MaxValue. A text that is no number is replaced by MinValue,
    // which is returned; that replacement raises no OnChange.
    int Value();
    // Shows v, brought into MinValue..MaxValue. Raises no OnChange.
    void SetValue(int v);

    // The selection, in bytes of Text(); SelLength 0 means a caret at SelStart.
    int SelStart() const;
    int SelLength() const;
    void SelectAll();

    TNotifyEvent OnChange;

    // Parts, in the control's coordinates.
    TRect EditRect() const;
    TRect UpButtonRect() const;
    TRect DownButtonRect() const;

    void KeyDown(Word& key, TShiftState shift) override;
    void KeyPress(char32_t& ch) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    bool DoMouseWheel(TShiftState shift, int wheelDelta, int x, int y) override;
    void DoEnter() override;
    void DoExit() override;
    void Dispatch(TMessage& msg) override;

    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 100;

protected:
    void PaintWindow() override;

private:
    enum TButton { sbNone, sbUp, sbDown };
    int CheckValue(long long v) const;
    // Sets the text the user produced, with the caret at `caret`; raises
    // OnChange when the text differs.
    void UserSetText(const std::string& text, std::size_t caret);
    void ReplaceSelection(const std::string& with);
    void Step(int delta);
    void SetCaret(std::size_t pos, bool extend);
    std::size_t CaretAt(int x);
    int TextX();  // where the text starts, scrolled so the caret shows

    int FMinValue = 0;
    int FMaxValue = 0;
    int FIncrement = 1;
    std::size_t FCaret = 0;   // byte offset
    std::size_t FAnchor = 0;  // other end of the selection
    int FScroll = 0;          // pixels of text scrolled off to the left
    TButton FPressed = sbNone;
    bool FPressedInside = false;
    bool FSelecting = false;
    bool FMouseFocusing = false;
    bool FRepeated = false;  // the held button has stepped on its own
    int FWheel = 0;          // wheel turns short of a notch
};

}  // namespace vcl
