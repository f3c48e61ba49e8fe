// The standard controls driven through a headless form's input, the way a
// user drives them: drop-down lists, check boxes, spin edits, static texts,
// labels, panels and bevels.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "vcl/CSpin.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/Timers.h"
#include "vcl/display/Headless.h"

using namespace vcl;

namespace {

// Builds a small form off screen, puts controls on it at fixed coordinates, feeds it mouse, wheel
// and key input, and then checks control state, event counts or single pixels. Drawing is a
// separate step: pixels are read after a paint, so a test that changes something paints again
// before it looks. OnAForm owns the form, and the fixtures derived from it add one control under
// test with a counter for its event; their setup must run the base setup first. HeldSpin also
// replaces the timers' clock, which it has to give back afterwards. Input goes to the form in form
// coordinates, so control positions are added to offsets inside a control.
constexpr int kFormW = 220, kFormH = 160;

// A pixel a control should have, in its own coordinates.
struct Px {
    // Relative to the control's top left corner; ExpectPixels adds the control's position on the
    // form.
    int x, y;
    TColor c;
};

// A shown headless form in a colour no control uses, so that anything drawn
// outside a control stands out.
struct OnAForm : ::testing::Test {
    // Owner of the controls that Add creates, so they go when the form goes unless a test deletes
    // them earlier.
    std::unique_ptr<TForm> form;

    // A derived fixture calls this before its first Add, because Add needs the form as owner and
    // parent.
    void SetUp() override {
        headless::Use();
        form.reset(new TForm(nullptr));
        form->SetClientWidth(kFormW);
        form->SetClientHeight(kFormH);
        form->SetColor(clNavy);
        form->Show();
    }
    // Destroys the form while the derived fixture's members still exist. Left to the base
    // destructor, the form would go after them, and the handlers on its controls refer to those
    // members through the captured fixture.
    void TearDown() override { form.reset(); }

    // The form is the owner even when another control is the parent. The bounds are in the
    // parent's coordinates, which equal the form's only if the parent sits at 0,0.
    template <class T>
    T* Add(int l, int t, int w, int h, TWinControl* parent = nullptr) {
        T* c = new T(form.get());
        c->SetParent(parent ? parent : form.get());
        c->SetBounds(l, t, w, h);
        return c;
    }
    // Draws what is marked as needing it. A test that changed a control and reads pixels without
    // this sees the earlier picture.
    void Paint() { form->PaintDirty(); }
    TColor At(int x, int y) const { return form->GetPixel(x, y); }
    // A failure prints the offset inside the control, as written in the table, not the position on
    // the form.
    void ExpectPixels(int left, int top, std::initializer_list<Px> table) const {
        for (const Px& p : table) EXPECT_EQ(At(left + p.x, top + p.y), p.c) << p.x << "," << p.y;
    }
    void Click(int x, int y) { headless::Click(form.get(), x, y); }
    void Key(Word k, TShiftState s = 0) { headless::Key(form.get(), k, s); }
    // Sends characters, not key presses, one at a time, so an edit can raise a change for each.
    // The cast keeps a byte above 127 from becoming negative where char is signed.
    void Type(const std::string& s) {
        for (char ch : s) form->InputChar(static_cast<unsigned char>(ch));
    }
};

// ---------------------------------------------------------------- combo box

constexpr int kComboX = 10, kComboY = 10, kComboW = 120, kComboH = 21;

// The box covers y 10 to 30, so a list dropped below it starts at y 31. The check box covers x 10
// to 169 and y 40 to 59: the list overlaps its left part, while its right part sticks out past the
// box's right edge at x 130. The tests use both parts.
struct Combo : OnAForm {
    TComboBox* combo = nullptr;
    TCheckBox* below = nullptr;  // created after the combo, under where its list drops
    int changes = 0;

    void SetUp() override {
        OnAForm::SetUp();
        combo = Add<TComboBox>(kComboX, kComboY, kComboW, kComboH);
        combo->Style = csDropDownList;
        below = Add<TCheckBox>(kComboX, 40, 160, 20);
        combo->OnChange = [this](TObject* s) {
            EXPECT_EQ(s, combo);
            ++changes;
        };
    }
    // Appends without clearing, so a test that fills twice clears the list in between.
    void Fill(int n) {
        for (int i = 0; i < n; ++i) combo->Items.Add("Device " + std::to_string(i));
    }
    // The centre of entry i of the open list, which starts at `listTop`.
    TPoint Entry(int i, int listTop = kComboY + kComboH) const {
        // The 1 steps over the list's frame line. With entries 14 high and the list at 31, entry 2
        // would be at 31 + 1 + 28 + 7 = 67. In a scrolled list i counts the visible rows, not the
        // items.
        return {kComboX + 20, listTop + 1 + i * combo->ItemHeight() + combo->ItemHeight() / 2};
    }
    // Always hits the form at (40, 20), so it misses a combo that a test has moved.
    void ClickBox() { Click(kComboX + 30, kComboY + 10); }
};

TEST_F(Combo, ItemIndexRulesFromTheProgram) {
    struct Case {
        int items, start, set, expected;
    };
    // Each row is the number of items, the index set first, the index set next and the index
    // expected after that.
    const Case cases[] = {
        {3, 0, 0, 0},    // already selected: nothing happens
        {3, 0, 2, 2},    //
        {3, 1, 3, -1},   // no such entry: no selection
        {3, 1, -1, -1},  //
        {3, 1, -5, -1},  //
        {0, -1, 0, -1},  // an empty list selects nothing
        {1, -1, 0, 0},   //
    };
    // The combo is reused for all rows, so each pass first empties the list and then sets the
    // starting selection explicitly.
    for (const Case& c : cases) {
        combo->Items.Clear();
        Fill(c.items);
        combo->SetItemIndex(c.start);
        combo->SetItemIndex(c.set);
        EXPECT_EQ(combo->ItemIndex(), c.expected) << c.items << " items, " << c.start << " -> " << c.set;
        // The condition also keeps the list from being indexed with -1 when nothing is selected.
        EXPECT_EQ(combo->Text(), c.expected >= 0 ? combo->Items[c.expected] : "");
    }
    EXPECT_EQ(changes, 0) << "the program's changes never raise OnChange";

    combo->SetItemIndex(2);
    combo->Items.Clear();
    EXPECT_EQ(combo->ItemIndex(), -1) << "emptying the list leaves no selection";
}

// The count goes from 0 to 1 for entry 0, to 2 for entry 2, and stays at 2 when the second click
// on the box closes the list.
TEST_F(Combo, ClickOpensAndAClickOnAnEntryPicksIt) {
    Fill(3);
    combo->SetItemIndex(0);
    ClickBox();
    ASSERT_TRUE(combo->DroppedDown());
    EXPECT_TRUE(combo->Focused());

    const TPoint same = Entry(0);
    Click(same.X, same.Y);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->ItemIndex(), 0);
    EXPECT_EQ(changes, 1) << "picking the selected entry again reports a change (a device is reopened so)";

    ClickBox();
    const TPoint other = Entry(2);
    Click(other.X, other.Y);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(changes, 2);

    ClickBox();
    ClickBox();
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(changes, 2) << "closing the list without a pick is no change";
}

// One gesture instead of two clicks: the press opens the list, the button stays down during the
// move, and the release over entry 1 picks it. Nothing was selected before, so the index goes from
// -1 to 1 with a single event.
TEST_F(Combo, PressOnTheBoxAndReleaseOnAnEntryPicksIt) {
    Fill(3);
    form->InputMouseDown(mbLeft, 0, kComboX + 30, kComboY + 10);
    const TPoint e = Entry(1);
    form->InputMouseMove(ssLeft, e.X, e.Y);
    form->InputMouseUp(mbLeft, 0, e.X, e.Y);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(Combo, KeyboardOpensPicksAndEscapes) {
    Fill(3);
    combo->SetItemIndex(0);
    combo->SetFocus();
    struct Opener {
        Word key;
        TShiftState shift;
    };
    // Escape closes the list before the next opener is tried, so each pass starts from a closed
    // box.
    for (const Opener o : {Opener{VK_F4, 0}, Opener{VK_DOWN, ssAlt}, Opener{VK_UP, ssAlt}}) {
        Key(o.key, o.shift);
        EXPECT_TRUE(combo->DroppedDown()) << o.key;
        Key(VK_ESCAPE);
        EXPECT_FALSE(combo->DroppedDown());
    }
    EXPECT_EQ(changes, 0);

    // The highlight starts at the selected entry 0 and moves to 1 and then 2. ItemIndex stays at 0
    // until Enter takes the highlighted entry over.
    Key(VK_F4);
    Key(VK_DOWN);
    Key(VK_DOWN);
    EXPECT_EQ(combo->ItemIndex(), 0) << "moving in the open list picks nothing yet";
    Key(VK_RETURN);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(changes, 1);

    // The highlight goes from 2 to 1, and Escape throws that away, so neither the index nor the
    // count moves.
    Key(VK_F4);
    Key(VK_UP);
    Key(VK_ESCAPE);
    EXPECT_EQ(combo->ItemIndex(), 2) << "Escape drops what was moved to";
    EXPECT_EQ(changes, 1);

    Key(VK_F4);
    Key(VK_RETURN);
    EXPECT_EQ(combo->ItemIndex(), 2);
    EXPECT_EQ(changes, 2) << "Enter on the selected entry of the open list picks it again";
}

// No selection is made first, so the walk starts at -1.
TEST_F(Combo, ArrowsOnTheClosedBoxChangeTheSelection) {
    Fill(3);
    combo->SetFocus();
    struct Step {
        Word key;
        int index, changes;
    };
    // The rows build on each other, and changes is the running total. Down at index 2 and Left at
    // index 0 leave the total at 3 and 5, because an arrow that cannot move raises no event.
    const Step steps[] = {
        {VK_DOWN, 0, 1},  // from no selection to the first entry
        {VK_DOWN, 1, 2}, {VK_RIGHT, 2, 3},
        {VK_DOWN, 2, 3},  // at the end: no change, no event
        {VK_UP, 1, 4},   {VK_HOME, 0, 5}, {VK_LEFT, 0, 5}, {VK_END, 2, 6},
    };
    for (const Step& s : steps) {
        Key(s.key);
        EXPECT_EQ(combo->ItemIndex(), s.index) << s.key;
        EXPECT_EQ(changes, s.changes) << s.key;
    }
    EXPECT_FALSE(combo->DroppedDown());
}

TEST_F(Combo, AClickElsewhereClosesTheListAndDoesNothingElse) {
    Fill(3);
    // Done before the handler is attached, since changing the state from the program raises
    // OnClick too.
    below->SetChecked(false);
    int belowClicks = 0;
    below->OnClick = [&](TObject*) { ++belowClicks; };
    ClickBox();
    ASSERT_TRUE(combo->DroppedDown());
    // The point (215, 155) is clear of the combo, the list and the check box.
    Click(kFormW - 5, kFormH - 5);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(changes, 0);

    // The list lies over part of the check box; a press beside the list but
    // on the check box closes the list and does not reach the check box.
    ClickBox();
    // At (150, 50) the press is 20 pixels right of the box's edge yet still inside the check box,
    // which reaches x 169.
    Click(kComboX + kComboW + 20, 50);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(belowClicks, 0);
    // The point (12, 50) lies where the list was, so a closed list must no longer take clicks
    // there.
    Click(kComboX + 2, 50);  // now the check box gets it
    EXPECT_EQ(belowClicks, 1);
    EXPECT_TRUE(below->Checked());

    // A click on the box itself closes the open list.
    ClickBox();
    ClickBox();
    EXPECT_FALSE(combo->DroppedDown());
}

TEST_F(Combo, AnEmptyListOpensNothing) {
    ClickBox();
    EXPECT_FALSE(combo->DroppedDown());
    Key(VK_F4);
    Key(VK_DOWN, ssAlt);
    Key(VK_DOWN);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->ItemIndex(), -1);
    EXPECT_EQ(changes, 0);
    Paint();
    // This is y 36, in the gap between the box's end at 31 and the check box's start at 40, so the
    // form's own colour shows unless a list was drawn.
    EXPECT_EQ(At(kComboX + 30, kComboY + kComboH + 5), clNavy) << "nothing drawn below the box";
}

TEST_F(Combo, TheListIsDrawnAboveLaterControls) {
    Fill(3);
    below->SetColor(clRed);
    Paint();
    // The point 60 pixels right of the entry's centre has to lie on the check box and beyond both
    // texts, so that it shows a plain background with the list closed and with it open.
    const TPoint e = Entry(1);
    EXPECT_EQ(At(e.X + 60, e.Y), clRed);
    ClickBox();
    Paint();
    EXPECT_EQ(At(kComboX, kComboY + kComboH), clBlack) << "the list's frame";
    EXPECT_EQ(At(e.X + 60, e.Y), clWhite) << "the list's field over the check box";
    Key(VK_ESCAPE);
    Paint();
    EXPECT_EQ(At(e.X + 60, e.Y), clRed) << "closing shows the check box again";
}

TEST_F(Combo, OpensUpwardWhereThereIsNoRoomBelow) {
    Fill(3);
    // Gives 160 - 21 - 2 = 137, which leaves two rows below the box, too few for three entries.
    const int top = kFormH - kComboH - 2;
    combo->SetTop(top);
    ClickBox();  // misses: the box moved
    EXPECT_FALSE(combo->DroppedDown());
    Click(kComboX + 30, top + 10);
    ASSERT_TRUE(combo->DroppedDown());
    Paint();
    // Three entries plus one frame line above and one below. The list then fills the rows from top
    // - listH to top - 1.
    const int listH = 3 * combo->ItemHeight() + 2;
    EXPECT_EQ(At(kComboX, top - listH), clBlack) << "frame's top row";
    EXPECT_EQ(At(kComboX, top - 1), clBlack) << "frame's bottom row, right above the box";
    // The list's top must be passed here, since the default assumes a list below the box in its
    // usual place.
    const TPoint e = Entry(1, top - listH);
    Click(e.X, e.Y);
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(Combo, ALongListScrollsToKeepTheHighlightedEntryInside) {
    Fill(20);  // more than DropDownCount, less than fits below
    combo->SetFocus();
    Key(VK_F4);
    // With no selection the first Down goes to entry 0, so twelve of them end at 11. The eight
    // visible rows then hold entries 4 to 11.
    for (int i = 0; i < 12; ++i) Key(VK_DOWN);
    Paint();
    // The highlighted entry (11) sits in the last row of the eight shown.
    const TPoint lastRow = Entry(7);
    EXPECT_EQ(At(lastRow.X, lastRow.Y), ColorToRGB(clHighlight));
    Key(VK_RETURN);
    EXPECT_EQ(combo->ItemIndex(), 11);
}

TEST_F(Combo, GoingAwayWhileOpenLeavesNothingBehind) {
    Fill(3);
    ClickBox();
    ASSERT_TRUE(combo->DroppedDown());
    // Deleted with its list open, so the form must forget the list as well; otherwise the paint or
    // the click that follows would reach a control that is gone.
    delete combo;
    combo = nullptr;
    Paint();
    Click(kComboX + 30, 50);  // where the list was: the check box gets it
    EXPECT_TRUE(below->Checked());

    // And a form destroyed with a list still open.
    combo = Add<TComboBox>(kComboX, kComboY, kComboW, kComboH);
    Fill(3);
    ClickBox();
    // The test ends here on purpose with the list open; TearDown then destroys the form in that
    // state.
    ASSERT_TRUE(combo->DroppedDown());
}

TEST_F(Combo, LooksSunkenWithAButtonAndHighlightsWhenFocused) {
    Fill(1);
    combo->SetItemIndex(0);
    Paint();
    ExpectPixels(kComboX, kComboY, {
        {0, 0, clGray}, {1, 1, 0x404040}, {kComboW - 1, kComboH - 1, clWhite},  // sunken edge
        {kComboW - 10, 4, ColorToRGB(clBtnFace)},                                // the button
        {90, 5, clWhite},                                                        // the field, beside the text
    });
    // Focus alone turns the same field pixel from white to the highlight colour; the list is never
    // opened.
    combo->SetFocus();
    Paint();
    EXPECT_EQ(At(kComboX + 90, kComboY + 5), ColorToRGB(clHighlight));
}

// ---------------------------------------------------------------- check box

struct Check : OnAForm {
    TCheckBox* box = nullptr;
    int clicks = 0;
    void SetUp() override {
        OnAForm::SetUp();
        box = Add<TCheckBox>(20, 20, 60, 20);
        box->SetCaption("Thru");
        // Counts clicks by the user and state changes by the program alike, as the first check of
        // the next test shows.
        box->OnClick = [this](TObject*) { ++clicks; };
    }
};

// The total of 4 is made of the SetState call, the click on the box, the click on the caption and
// one full press and release of Space.
TEST_F(Check, ClickAndSpaceToggle) {
    box->SetState(cbChecked);
    EXPECT_EQ(clicks, 1) << "a change of State is a click, as in the VCL";
    Click(25, 30);
    EXPECT_FALSE(box->Checked());
    EXPECT_TRUE(box->Focused());
    Click(60, 30);  // on the caption
    EXPECT_TRUE(box->Checked());

    form->InputKeyDown(VK_SPACE, 0);
    EXPECT_TRUE(box->Checked()) << "Space toggles on its release";
    form->InputKeyUp(VK_SPACE, 0);
    EXPECT_FALSE(box->Checked());
    form->InputKeyUp(VK_SPACE, 0);
    EXPECT_FALSE(box->Checked()) << "a release without a press does nothing";
    EXPECT_EQ(clicks, 4);

    // The press lands on the check box and the release at (150, 100), well outside it, so the
    // whole gesture must count for nothing.
    form->InputMouseDown(mbLeft, 0, 25, 30);
    form->InputMouseMove(ssLeft, 150, 100);
    form->InputMouseUp(mbLeft, 0, 150, 100);
    EXPECT_FALSE(box->Checked()) << "released outside: no toggle";
    EXPECT_EQ(clicks, 4);
}

TEST_F(Check, TheCheckMarkShowsInAWhiteSunkenBox) {
    // The square is 13 pixels high and centred in the control's 20, so it starts at y 20 + 3 = 23.
    const int top = 20 + (20 - 13) / 2;
    Paint();
    ExpectPixels(20, top, {{0, 0, clGray}, {1, 1, 0x404040}, {3, 6, clWhite}});  // edges; where the mark goes
    box->SetChecked(true);
    Paint();
    // The mark goes down for three columns and then up for four: the offsets are 3, 4, 5, 4, 3, 2,
    // 1. Column 0 is at (3, 6) in the square, the same pixel that was checked as white before.
    for (int col = 0; col < 7; ++col)
        EXPECT_EQ(At(20 + 3 + col, top + 3 + (col < 3 ? 3 + col : 7 - col)), clBlack) << col;
}

// ---------------------------------------------------------------- spin edit

constexpr int kSpinX = 30, kSpinY = 30, kSpinW = 39, kSpinH = 19;

struct Spin : OnAForm {
    TCSpinEdit* spin = nullptr;
    TCheckBox* other = nullptr;  // somewhere for the focus to go
    int changes = 0;
    void SetUp() override {
        OnAForm::SetUp();
        spin = Add<TCSpinEdit>(kSpinX, kSpinY, kSpinW, kSpinH);
        other = Add<TCheckBox>(100, 100, 60, 20);
        // Attached before the range and the value are set, so an event raised by those calls would
        // be counted and would spoil the zero that tests start from.
        spin->OnChange = [this](TObject*) { ++changes; };
        spin->SetMinValue(1);
        spin->SetMaxValue(16);
        spin->SetValue(1);
    }
    void ClickField() { Click(kSpinX + 6, kSpinY + 9); }
    // The button rectangles are in the edit's own coordinates, so its position on the form is
    // added to their centre.
    void ClickButton(bool up) {
        const TRect r = up ? spin->UpButtonRect() : spin->DownButtonRect();
        Click(kSpinX + (r.Left + r.Right) / 2, kSpinY + (r.Top + r.Bottom) / 2);
    }
};

// The fresh edit shows the clamp, 200 down to 127 in a range of 0 to 127. The zero in changes
// covers the calls the fixture's setup made on its own edit.
TEST_F(Spin, NoChangeEventAtCreationNorFromTheProgram) {
    TCSpinEdit* fresh = Add<TCSpinEdit>(0, 0, 39, 19);
    int n = 0;
    fresh->OnChange = [&](TObject*) { ++n; };
    fresh->SetMinValue(0);
    fresh->SetMaxValue(127);
    fresh->SetValue(1);
    fresh->SetValue(200);
    EXPECT_EQ(fresh->Text(), "127") << "the program's value is brought into range";
    EXPECT_EQ(n, 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(spin->Text(), "1");
}

TEST_F(Spin, TypingAndDeletingChangeTheValueOnceEach) {
    ClickField();
    ASSERT_TRUE(spin->Focused());
    // Puts the caret behind the 1, wherever the click left it, so that typing 2 gives 12.
    Key(VK_END);
    Type("2");
    EXPECT_EQ(spin->Text(), "12");
    EXPECT_EQ(spin->Value(), 12);
    EXPECT_EQ(changes, 1);
    Type("x ");
    EXPECT_EQ(spin->Text(), "12") << "only digits and signs are taken";
    EXPECT_EQ(changes, 1);
    Key(VK_BACK);
    EXPECT_EQ(spin->Text(), "1");
    // Deleting forward needs the caret before the digit. Backspace was change 2 and this Delete is
    // change 3; the one after it finds no text.
    Key(VK_HOME);
    Key(VK_DELETE);
    EXPECT_EQ(spin->Text(), "");
    Key(VK_DELETE);
    EXPECT_EQ(changes, 3) << "deleting from nothing changes nothing";
}

TEST_F(Spin, TabbingInSelectsTheNumberSoTypingReplacesIt) {
    spin->SetValue(7);
    other->SetFocus();
    // The form has two controls that take the focus, so moving on from the check box comes round
    // to the spin edit.
    form->SelectNext(true);
    ASSERT_TRUE(spin->Focused());
    EXPECT_EQ(spin->SelLength(), 1);
    Type("3");
    EXPECT_EQ(spin->Text(), "3");
    EXPECT_EQ(changes, 1);
}

TEST_F(Spin, ButtonsAndArrowsStepWithinTheRange) {
    spin->SetValue(15);
    ClickButton(true);
    EXPECT_EQ(spin->Value(), 16);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(spin->Focused()) << "a click on a button focuses the edit";
    // The value is already 16, the maximum, so the button and the arrow key are both tried there
    // without effect. The two steps down that follow give 14 and bring the count from 1 to 3.
    ClickButton(true);
    Key(VK_UP);
    EXPECT_EQ(spin->Value(), 16);
    EXPECT_EQ(changes, 1) << "at the top nothing changes, so no event";
    ClickButton(false);
    Key(VK_DOWN);
    EXPECT_EQ(spin->Value(), 14);
    EXPECT_EQ(changes, 3);

    spin->SetValue(1);
    Key(VK_DOWN);
    EXPECT_EQ(spin->Value(), 1);

    // A press on a button released beside it is no step.
    const TRect up = spin->UpButtonRect();
    // The press is two pixels inside the up button and the release ten pixels left of the edit, so
    // a step made on the press would show as 2.
    form->InputMouseDown(mbLeft, 0, kSpinX + up.Left + 2, kSpinY + up.Top + 2);
    form->InputMouseUp(mbLeft, 0, kSpinX - 10, kSpinY);
    EXPECT_EQ(spin->Value(), 1);
}

// Outside the fixture so that the clock function, a lambda without captures, can read it.
std::int64_t gFakeNow = 0;

// The timers read a clock the test moves; the loop's turns then send what
// has fallen due.
struct HeldSpin : Spin {
    void SetUp() override {
        Spin::SetUp();
        gFakeNow = 1000;
        SetTimerClock([] { return gFakeNow; });
    }
    // The clock setting outlives the fixture. Left in place, it would give later tests a time that
    // moves only when this fixture moves it.
    void TearDown() override {
        SetTimerClock(nullptr);
        Spin::TearDown();
    }
    // Time that is not a multiple of 10 is rounded up: 15 passes as 20.
    void Pass(int ms) {
        // In 10 ms ticks, as a loop that wakes for each timer would see them.
        for (int t = 0; t < ms; t += 10) {
            gFakeNow += 10;
            Application->ProcessMessages();
        }
    }
    // Returns the centre instead of clicking it, so that a test can let time pass between press
    // and release.
    TPoint Button(bool up) const {
        const TRect r = up ? spin->UpButtonRect() : spin->DownButtonRect();
        return {kSpinX + (r.Left + r.Right) / 2, kSpinY + (r.Top + r.Bottom) / 2};
    }
};

TEST_F(HeldSpin, AHeldButtonRepeatsAfterADelayAndEachStepIsAChange) {
    const TPoint up = Button(true);
    std::vector<int> seen;
    // Takes the place of the counting handler. It reads the value inside the event, which shows
    // that the new value is in place before OnChange is raised.
    spin->OnChange = [&](TObject*) { seen.push_back(spin->Value()); };
    form->InputMouseDown(mbLeft, ssLeft, up.X, up.Y);
    Pass(390);
    EXPECT_TRUE(seen.empty()) << "nothing before the first delay";
    Pass(20);
    EXPECT_EQ(seen, std::vector<int>{2}) << "the first repeat at about 400 ms";
    // The hold has now lasted 710 ms: steps came at about 400, 500, 600 and 700 ms and took the
    // value from 1 to 5.
    Pass(300);
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5})) << "then one every 100 ms";

    // Dragged off the button the hold pauses, and goes on when back.
    form->InputMouseMove(ssLeft, kSpinX - 20, up.Y);
    Pass(300);
    EXPECT_EQ(seen.size(), 4u);
    form->InputMouseMove(ssLeft, up.X, up.Y);
    // One repeat interval is enough for the next step, so coming back to the button does not start
    // the long first delay again.
    Pass(100);
    EXPECT_EQ(seen.back(), 6);
    // Released, it stops there: the release of a hold that stepped adds none.
    form->InputMouseUp(mbLeft, 0, up.X, up.Y);
    Pass(500);
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 6}));

    // Held to the top it stops changing, so no more events.
    spin->SetValue(14);
    seen.clear();
    form->InputMouseDown(mbLeft, ssLeft, up.X, up.Y);
    // Long enough for about seven steps, but 14 reaches the maximum of 16 after two, and the
    // attempts after that raise nothing.
    Pass(1000);
    form->InputMouseUp(mbLeft, 0, up.X, up.Y);
    EXPECT_EQ(seen, (std::vector<int>{15, 16}));

    // The down button, and a short click still steps once, at the release.
    const TPoint down = Button(false);
    form->InputMouseDown(mbLeft, ssLeft, down.X, down.Y);
    // Shorter than the first delay, so no repeat has happened and the release itself makes the
    // step from 16 to 15.
    Pass(150);
    form->InputMouseUp(mbLeft, 0, down.X, down.Y);
    EXPECT_EQ(spin->Value(), 15);
    form->InputMouseDown(mbLeft, ssLeft, down.X, down.Y);
    // Repeats at about 400, 500 and 600 ms take 15 down to 12, and the release adds no fourth
    // step.
    Pass(600);
    form->InputMouseUp(mbLeft, 0, down.X, down.Y);
    EXPECT_EQ(spin->Value(), 12);
}

TEST_F(Spin, TheWheelOverTheEditStepsOncePerNotch) {
    spin->SetValue(5);
    const int x = kSpinX + 6, y = kSpinY + 9;
    form->InputMouseWheel(0, WHEEL_DELTA, x, y);
    EXPECT_EQ(spin->Value(), 6);
    // Two notches in one message move the value by two, from 6 to 4, but raise one event. With the
    // single notch before and the two halves after, that makes the 3 changes checked below.
    form->InputMouseWheel(0, -2 * WHEEL_DELTA, x, y);
    EXPECT_EQ(spin->Value(), 4);
    // A fine-grained wheel adds up to a notch.
    form->InputMouseWheel(0, WHEEL_DELTA / 2, x, y);
    EXPECT_EQ(spin->Value(), 4);
    form->InputMouseWheel(0, WHEEL_DELTA / 2, x, y);
    EXPECT_EQ(spin->Value(), 5);
    EXPECT_EQ(changes, 3);
    // Beside the edit it does nothing.
    form->InputMouseWheel(0, WHEEL_DELTA, kSpinX - 10, y);
    EXPECT_EQ(spin->Value(), 5);
}

TEST_F(Spin, LosingTheFocusBringsTheTextIntoRange) {
    struct Case {
        std::string typed, shown;
        int changes;  // typing, then the correction if any
    };
    // For 99 the first 9 replaces the selected 5, the second 9 is another change, and the
    // correction to 16 is the third. For 12 the two digits are the only changes.
    const Case cases[] = {
        {"99", "16", 3},  // two digits, then brought down
        {"0", "1", 2},    // below the minimum
        {"-", "1", 2},    // no number: the minimum
        {"12", "12", 2},  // in range: left alone
    };
    for (const Case& c : cases) {
        // The program's SetValue raises no event, and the counter is cleared because it still
        // holds the previous row's total.
        spin->SetValue(5);
        changes = 0;
        spin->SetFocus();
        // Makes the first typed character replace the 5 instead of joining it.
        spin->SelectAll();
        Type(c.typed);
        other->SetFocus();
        EXPECT_EQ(spin->Text(), c.shown) << c.typed;
        EXPECT_EQ(changes, c.changes) << c.typed;
    }
}

TEST_F(Spin, ATextThatIsNoNumberReadsAsTheMinimumAndShowsIt) {
    ClickField();
    spin->SelectAll();
    Key(VK_BACK);
    EXPECT_EQ(spin->Text(), "");
    EXPECT_EQ(changes, 1);
    // Reading has a side effect here: with no number in the field, Value returns the minimum and
    // also writes it into the text. The empty text must therefore be checked before this line.
    EXPECT_EQ(spin->Value(), 1);
    EXPECT_EQ(spin->Text(), "1");
    EXPECT_EQ(changes, 1) << "reading the value is no change by the user";
    Type("4");
    EXPECT_EQ(spin->Text(), "4") << "the shown minimum is selected, so typing replaces it";
}

TEST_F(Spin, ACaretShowsOnlyWhileFocused) {
    // With no text, the caret stands at the left edge of the field and no digit can darken the
    // checked pixel.
    spin->SetText("");
    Paint();
    const int x = kSpinX + 3, y = kSpinY + kSpinH / 2;
    EXPECT_EQ(At(x, y), clWhite);
    ClickField();
    Paint();
    EXPECT_EQ(At(x, y), clBlack);
    other->SetFocus();
    // Losing the focus put the minimum, 1, back into the field. It is emptied again so that a
    // black pixel could only come from a caret.
    spin->SetText("");
    Paint();
    EXPECT_EQ(At(x, y), clWhite);
}

// ----------------------------------------------------- static text and label

TEST(WrapText, LinesFitTheWidthAndKeepEveryWord) {
    // Never drawn on; its canvas supplies the font measurements that wrapping needs.
    TBitmap meter;
    TCanvas* c = meter.Canvas();
    const std::string contact =
        "If you have any MIDI problem with this \"test\" proggy please, contact me at: "
        "someone@example.org and give me the details.";
    struct Case {
        std::string text;
        int width;
    };
    const Case cases[] = {
        {contact, 295},
        {"MIDI Kembra v1.0 freeware", 60},
        {"Supercalifragilisticexpialidocious", 40},  // one word wider than the box
        {"a  b", 100},
        {"W", 1},  // a single character wider than the box
    };
    for (const Case& k : cases) {
        const auto lines = WrapText(c, k.text, k.width);
        std::string joined, original;
        for (const std::string& l : lines) {
            // A single character has to go on some line even if it is wider than the box, as W at
            // width 1 does, so the width limit is checked for longer lines only.
            if (l.size() > 1) {
                EXPECT_LE(c->TextWidth(l), k.width) << '"' << l << '"';
            }
            joined += l;
        }
        for (char ch : k.text)
            if (ch != ' ') original += ch;
        // Spaces are left out on both sides, since a break may use them up. The remaining
        // characters must be the same and in the same order: "a  b" compares as "ab".
        std::erase(joined, ' ');
        EXPECT_EQ(joined, original);
    }
    EXPECT_EQ(WrapText(c, "Channel:", 49).size(), 1u);
    // An empty text gives one empty line, not an empty list.
    EXPECT_EQ(WrapText(c, "", 49), std::vector<std::string>{""});
    EXPECT_GE(WrapText(c, contact, 295).size(), 2u);
}

TEST_F(OnAForm, StaticTextWrapsInsideItsSunkenFrame) {
    TStaticText* t = Add<TStaticText>(40, 30, 100, 40);
    t->SetAutoSize(false);
    // The bounds are repeated once automatic sizing is off, in case the control had adjusted the
    // size that Add gave it.
    t->SetBounds(40, 30, 100, 40);
    t->SetAlignment(taCenter);
    t->SetBorderStyle(sbsSunken);
    t->SetCaption("A text long enough to need three lines, with Averyveryverylongwordindeed");
    t->SetColor(clWhite);
    Paint();
    // The 1-pixel sunken frame: shadow along the top and left, highlight
    // along the right and bottom.
    EXPECT_EQ(At(40 + 50, 30), clGray);
    EXPECT_EQ(At(40, 30 + 20), clGray);
    EXPECT_EQ(At(40 + 99, 30 + 20), clWhite);
    EXPECT_EQ(At(40 + 50, 30 + 39), clWhite);
    // Ink on more than one line, and nothing outside the box.
    int inkRows = 0;
    // Looks inside the frame only, rows 31 to 68 and columns 41 to 138, and counts a row once
    // however many black pixels it has.
    for (int y = 31; y < 69; ++y) {
        bool ink = false;
        for (int x = 41; x < 139; ++x) ink = ink || At(x, y) == clBlack;
        inkRows += ink;
    }
    EXPECT_GT(inkRows, 14);
    for (int y = 0; y < kFormH; ++y)
        for (int x = 0; x < kFormW; ++x)
            if (!Bounds(40, 30, 100, 40).Contains(x, y)) {
                // Stops at the first stray pixel; a wrong background could otherwise report tens
                // of thousands of them.
                ASSERT_EQ(At(x, y), clNavy) << x << "," << y;
            }
}

TEST_F(OnAForm, SettingALabelsCaptionRedrawsItAtTheNextPaint) {
    // Placed at 0,0 so that the label's position in the panel is also its position on the form,
    // which the comparison below relies on.
    TPanel* panel = Add<TPanel>(0, 0, 100, 50);
    TLabel* label = Add<TLabel>(10, 10, 33, 13, panel);
    label->SetAutoSize(false);
    label->SetBounds(10, 10, 33, 13);
    label->SetAlignment(taCenter);
    label->SetCaption("127");
    Paint();
    EXPECT_EQ(label->Color(), clBtnFace) << "on its parent's colour";

    // Whether the label shows the text centred on the panel's face.
    auto shows = [&](const std::string& text) {
        // Draws the expected picture separately, with the label's own font, and compares all 33 by
        // 13 pixels. A text 21 wide would start at (33 - 21) / 2 = 6. One differing pixel makes
        // the answer false.
        TBitmap b;
        b.SetSize(33, 13);
        b.Canvas()->Font = label->Font();
        b.Canvas()->Brush.Color = clBtnFace;
        b.Canvas()->TextRect({0, 0, 33, 13}, (33 - b.Canvas()->TextWidth(text)) / 2, 0, text);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 33; ++x)
                if (At(10 + x, 10 + y) != b.GetPixel(x, y)) return false;
        return true;
    };
    EXPECT_TRUE(shows("127"));
    label->SetCaption("-64");
    EXPECT_FALSE(shows("-64")) << "not drawn before the paint cycle";
    // Runs the form's ordinary cycle instead of calling Paint, so the new text appears only if
    // setting the caption asked for a redraw.
    headless::StepUntilIdle();
    EXPECT_TRUE(shows("-64"));
}

// ------------------------------------------------------- panel, bevel, image

TEST_F(OnAForm, PanelBevelsLoweredOutsideRaisedInside) {
    TPanel* p = Add<TPanel>(10, 10, 60, 30);
    p->SetBevelOuter(bvLowered);
    p->SetBevelInner(bvRaised);
    p->SetBorderWidth(1);
    Paint();
    // The system colour has to be turned into a plain RGB value before it can be compared with a
    // pixel.
    const TColor face = ColorToRGB(clBtnFace);
    // From the edge inwards there is one pixel of outer bevel, one of border and one of inner
    // bevel, then the face from 3 on. On the right of the 60 wide panel these are columns 59, 58
    // and 57; at the bottom of its 30 rows, 29, 28 and 27.
    ExpectPixels(10, 10, {
        {0, 0, clGray},   {30, 0, clGray},   {0, 15, clGray},    // outer top/left: shadow
        {59, 15, clWhite}, {30, 29, clWhite}, {59, 0, clWhite},  // outer bottom/right: highlight
        {1, 1, face},     {58, 28, face},                        // the border
        {2, 2, clWhite},  {30, 2, clWhite},  {2, 15, clWhite},   // inner top/left: highlight
        {57, 15, clGray}, {30, 27, clGray},                     // inner bottom/right: shadow
        {3, 3, face},     {30, 15, face},                        // inside
    });
}

TEST_F(OnAForm, ALoweredBevelBoxIsOnlyItsLines) {
    TPanel* p = Add<TPanel>(0, 0, 100, 60);
    // Without its own bevel the panel is a plain face, so the lines found belong to the bevel
    // control.
    p->SetBevelOuter(bvNone);
    Add<TBevel>(10, 10, 40, 16, p);
    Paint();
    const TColor face = ColorToRGB(clBtnFace);
    ExpectPixels(10, 10, {
        {0, 0, clGray},  {20, 0, clGray}, {0, 8, clGray}, {0, 15, clGray},  // top and left: shadow
        {39, 0, clWhite}, {39, 8, clWhite}, {20, 15, clWhite}, {39, 15, clWhite},  // right and bottom
        {1, 1, face},    {20, 8, face},   {38, 14, face},                     // transparent inside
    });
}

TEST_F(OnAForm, AnImageShowsItsPictureAndSizesToIt) {
    TImage* img = Add<TImage>(5, 5, 10, 10);
    // Set before the picture arrives, so the image grows from 10 by 10 to the picture's 32 by 32.
    img->SetAutoSize(true);
    TBitmap pic;
    pic.SetSize(32, 32);
    pic.Canvas()->Brush.Color = clRed;
    pic.Canvas()->FillRect({0, 0, 32, 32});
    // Marks the picture's last pixel. Found at 5 + 31 = 36 on the form, with the form's colour at
    // 37, it shows that the picture is neither cut nor stretched.
    pic.Canvas()->SetPixel(31, 31, clBlack);
    img->SetPicture(pic);
    EXPECT_EQ(img->Width(), 32);
    EXPECT_EQ(img->Height(), 32);
    Paint();
    EXPECT_EQ(At(5, 5), clRed);
    EXPECT_EQ(At(36, 36), clBlack);
    EXPECT_EQ(At(37, 37), clNavy);
}

// ---------------------------------------------------------------- robustness

TEST_F(OnAForm, NothingBreaksOnZeroSizesEmptyTextsOrVeryLongTexts) {
    // One word without a break, 5000 characters long, while the next text has many places to
    // break; wrapping meets both extremes.
    const std::string longText(5000, 'm');
    const std::string longWords = [] {
        std::string s;
        for (int i = 0; i < 800; ++i) s += "word ";
        return s;
    }();
    for (const int size : {0, 1, 3}) {
        for (const std::string& text : {std::string(), longText, longWords}) {
            // Keeps this round's controls for deletion at its end, so the nine rounds of three
            // sizes and three texts do not pile up on the form.
            std::vector<TControl*> all;
            TPanel* panel = Add<TPanel>(1, 1, size, size);
            panel->SetCaption(text);
            all.push_back(panel);
            TLabel* label = Add<TLabel>(2, 2, size, size);
            label->SetAutoSize(false);
            label->SetBounds(2, 2, size, size);
            label->SetCaption(text);
            all.push_back(label);
            TStaticText* st = Add<TStaticText>(3, 3, size, size);
            st->SetAutoSize(false);
            st->SetBounds(3, 3, size, size);
            st->SetBorderStyle(sbsSunken);
            st->SetCaption(text);
            all.push_back(st);
            TComboBox* cb = Add<TComboBox>(4, 4, size, size);
            cb->Items.Add(text);
            cb->SetItemIndex(0);
            all.push_back(cb);
            TCheckBox* chk = Add<TCheckBox>(5, 5, size, size);
            chk->SetCaption(text);
            all.push_back(chk);
            TCSpinEdit* se = Add<TCSpinEdit>(6, 6, size, size);
            se->SetText(text);
            all.push_back(se);
            all.push_back(Add<TBevel>(7, 7, size, size));
            all.push_back(Add<TImage>(8, 8, size, size));
            Paint();
            // The casts give the list one element type. F4 may open the combo's list, and Escape
            // at the end of the pass closes it before the focus moves on.
            for (TWinControl* w : {static_cast<TWinControl*>(cb), static_cast<TWinControl*>(chk),
                                   static_cast<TWinControl*>(se)}) {
                w->SetFocus();
                Paint();
                Key(VK_F4);
                Key(VK_DOWN);
                Key(VK_SPACE);
                Paint();
                Key(VK_ESCAPE);
            }
            (void)se->Value();
            // The spin edit took the focus last, so this also deletes a control that may still
            // hold it. The paint afterwards checks that the form copes without them.
            for (TControl* c : all) delete c;
            Paint();
        }
    }
    // No result is compared in this test; it passes by getting here without a crash.
    SUCCEED();
}

}  // namespace
