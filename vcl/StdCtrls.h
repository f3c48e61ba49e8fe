// The standard controls: labels, static texts, drop-down lists and check
// boxes, drawn in the classic Windows look.
//
// Keyboard: control keys (Backspace, Enter, Space, Escape, arrows) are handled
// in KeyDown; KeyPress takes printable characters only, so a back end that
// also delivers a character for such a key does not act twice.
//
// UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

namespace vcl {

// A list of texts. `Items->Add(...)` and `Items.Add(...)` both work, so code
// written in either habit reads naturally.
class TStrings {
public:
    int Add(const std::string& s);  // returns the new entry's index
    void Clear();
    // All entries replaced at once: one OnChange.
    void Assign(std::vector<std::string> items);
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int i) const { return FItems[static_cast<std::size_t>(i)]; }
    const std::string& Strings(int i) const { return (*this)[i]; }
    int IndexOf(const std::string& s) const;
    std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
    std::vector<std::string>::const_iterator end() const { return FItems.end(); }
    TStrings* operator->() { return this; }
    const TStrings* operator->() const { return this; }

    // Told after every change (the owning control redraws).
    std::function<void()> OnChange;

private:
    std::vector<std::string> FItems;
};

// Splits a text into the lines that fit `width` pixels in the canvas's font,
// breaking at spaces (and at '\n'); a word wider than the line is broken
// between characters, so no line is ever wider than `width` unless a single
// character is. Stops after `maxLines` lines (what a box can show).
std::vector<std::string> WrapText(TCanvas* c, const std::string& text, int width,
                                  std::size_t maxLines = static_cast<std::size_t>(-1));

// Byte offsets of the next and the previous character (UTF-8 code point)
// boundary of s from `pos`, clamped to 0..size.
std::size_t NextCharBoundary(const std::string& s, std::size_t pos);
std::size_t PrevCharBoundary(const std::string& s, std::size_t pos);

// ---------------------------------------------------------------------------
// TLabel

// One line of text, aligned within the label. Opaque on its Color (the
// parent's colour while ParentColor) unless Transparent. AutoSize, on by
// default as in the VCL, sizes the label to its text: turn it off before
// giving the label a fixed size.
class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* AOwner);

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool v);

    void Paint() override;
    void Dispatch(TMessage& msg) override;

private:
    void AdjustBounds();
    TAlignment FAlignment = taLeftJustify;
    bool FAutoSize = true;
    bool FTransparent = false;
};

// ---------------------------------------------------------------------------
// TStaticText

enum TStaticBorderStyle { sbsNone, sbsSingle, sbsSunken };

// A windowed text: an optional border, and the caption wrapped at word
// boundaries inside it, each line aligned on its own. Text that does not fit
// is cut at the border. AutoSize (on by default, as in the VCL) fits the box
// to the caption on one line.
class TStaticText : public TWinControl {
public:
    explicit TStaticText(TComponent* AOwner);

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v);
    TStaticBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TStaticBorderStyle v);

    // The area inside the border, where the text goes.
    TRect TextArea() const;

    void Dispatch(TMessage& msg) override;

protected:
    void PaintWindow() override;

private:
    void AdjustBounds();
    TAlignment FAlignment = taLeftJustify;
    bool FAutoSize = true;
    TStaticBorderStyle FBorderStyle = sbsNone;
};

// ---------------------------------------------------------------------------
// TComboBox

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

class TComboDropList;

// A drop-down list: a sunken field showing the selected entry and a button
// that opens the list of entries. Every style behaves as csDropDownList (pick
// only, no typing).
//
// The open list is a child window inserted last on the same form, so it lies
// above every other control and stays inside the form's client area: below
// the box, or above it when there is no room below. While it is open it
// covers the whole form for input, so a press anywhere else closes it (and
// does nothing else).
//
// OnChange is raised only when the user picks another entry (by the list,
// the arrows, Home/End or a letter); never when the program sets ItemIndex.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* AOwner);
    ~TComboBox() override;

    TStrings Items;
    TComboBoxStyle Style = csDropDown;
    int DropDownCount = 8;

    int ItemIndex() const { return FItemIndex; }
    // Does nothing when `i` is already selected; an index with no entry
    // leaves no selection (-1). Never raises OnChange.
    void SetItemIndex(int i);
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int h);

    bool DroppedDown() const;
    // Opens (when there is at least one entry) or closes the list, picking
    // nothing.
    void SetDroppedDown(bool v);

    // New entries for a list whose entries stand for things that move about
    // (devices that come and go): entry i of the old list is entry moved[i]
    // of the new one, or gone (-1, or past the end of `moved`). `itemIndex`
    // is selected, without OnChange. An open list stays open with the new
    // entries, and its highlight follows its entry; one that is gone leaves
    // nothing highlighted, so it cannot be picked.
    void ReplaceItems(std::vector<std::string> items, int itemIndex, const std::vector<int>& moved);

    TNotifyEvent OnChange;

    void KeyDown(Word& key, TShiftState shift) override;
    void KeyPress(char32_t& ch) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void DoEnter() override;
    void DoExit() override;

    // The drop-down button, in the box's coordinates.
    TRect ButtonRect() const;

protected:
    void PaintWindow() override;

private:
    friend class TComboDropList;
    // The user chose entry i: select it and raise OnChange if it differs.
    // An entry picked from the dropped-down list raises OnChange even when it
    // is the one selected: picking it again is how a user asks for it anew.
    void UserSelect(int i, bool picked = false);
    // The entry after (or before) `from` whose text starts with ch, or -1.
    int FindByLetter(char32_t ch, int from) const;
    void ItemsChanged();
    int FItemIndex = -1;
    int FItemHeight = 13;
    bool FReplacing = false;
    bool FButtonDown = false;  // the press that opened the list is held
    TComboDropList* FList = nullptr;
};

// ---------------------------------------------------------------------------
// TCheckBox

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

// A 13 x 13 sunken box at the left with the caption after it. A left click
// and the Space key (pressed then released) toggle it. OnClick is raised on
// every change of State, by the user or the program, as in the VCL.
class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* AOwner);

    TCheckBoxState State() const { return FState; }
    void SetState(TCheckBoxState v);
    bool Checked() const { return FState == cbChecked; }
    void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
    bool AllowGrayed = false;
    void Toggle();

    // The box and the caption's area, in the control's coordinates.
    TRect BoxRect() const;
    TRect CaptionRect();

    void Click() override;
    void KeyDown(Word& key, TShiftState shift) override;
    void KeyUp(Word& key, TShiftState shift) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseMove(TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void DoEnter() override;
    void DoExit() override;

protected:
    void PaintWindow() override;

private:
    void SetPushed(bool v);
    TCheckBoxState FState = cbUnchecked;
    bool FPushed = false;      // drawn pushed (grey box)
    bool FMouseHeld = false;
    bool FSpaceHeld = false;
};

}  // namespace vcl
