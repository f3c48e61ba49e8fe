/*
 * Checks the bevelled push button TClassic by the pixels that reach its form's surface, its
 * counted paints and the clicks it reports. The tests with a visible button build a fresh
 * ButtonOnForm, whose helpers turn button coordinates into form coordinates, so mouse, keyboard
 * and focus take the form's own route to the control. Expected pictures come from letter art, from
 * glyph masks made with the same canvas, or from a second picture of the button. Many tests read
 * pixels right after a setter or an input, without PaintDirty, and so also require that change to
 * paint at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/Classic.h"
#include "controls/GXLed.h"
#include "controls/Label3D.h"
#include "controls/caption_ink.h"
#include "vcl/Forms.h"

using namespace vcl;

namespace {

// Opens the button's inner state to the tests: a paint counter, and the held and pressed flags to
// set against the drawn look.
struct TestClassic : TClassic {
    using TClassic::TClassic;
    int paints = 0;
    void Paint() override {
        // Counts every way of painting, a direct repaint as well as a paint cycle, so a difference
        // between two readings tells how often the button was drawn in between.
        ++paints;
        TClassic::Paint();
    }
    bool Held() const { return FHeld; }
    bool Pressed() const { return FPressed; }
};

// Both are above 0, which leaves form pixels on all sides of the button for the sunken frame to
// land on. They differ, so swapped x and y would show.
constexpr int kLeft = 6, kTop = 5;

// A button on a headless form, its light colour white so that it stands apart
// from the silver face, with no caption unless a test gives one.
struct ButtonOnForm {
    // Must stay the first member: members are initialised in the order declared, and the two
    // buttons below take this form as their owner. Owned by it, they are plain pointers that
    // nothing here deletes.
    std::unique_ptr<TForm> form{new TForm(nullptr)};
    TestClassic* b = new TestClassic(form.get());
    TestClassic* other = new TestClassic(form.get());  // somewhere for the focus to go
    int clicks = 0;

    // Lays out the form, shows it and paints it once. The second button starts at (80, 40), clear
    // of the largest button tested, 60 by 24, which ends at x 65 and y 28.
    ButtonOnForm(int w, int h) {
        form->SetClientWidth(100);
        form->SetClientHeight(60);
        form->SetColor(clNavy);
        b->SetParent(form.get());
        b->SetBounds(kLeft, kTop, w, h);
        b->SetColor(clWhite);
        other->SetParent(form.get());
        other->SetBounds(80, 40, 10, 10);
        // Captures this, so the object has to stay where it was built. A test that sets its own
        // OnClick replaces this counter, and clicks then stays 0.
        b->OnClick = [this](TObject*) { ++clicks; };
        // The button has been painted before the test body starts, so paint counts are compared
        // with a value read first, not with 0.
        form->Show();
        form->PaintDirty();
    }
    // Reads the form's surface, so coordinates below 0 or beyond the button give the pixels around
    // it.
    TColor At(int x, int y) const { return form->GetPixel(kLeft + x, kTop + y); }
    // Pixel (2, 2) lies on a ring that is light when released and dark when
    // pressed, with the focus's thicker outline or without it.
    bool LooksPressed() const { return At(2, 2) == clGray; }
    // Positions outside the button are allowed in these three helpers; during a drag the form
    // still has to pass them to the button that captured the mouse.
    void Down(int x, int y, TMouseButton mb = mbLeft, bool dbl = false) {
        form->InputMouseDown(mb, mb == mbLeft ? ssLeft : ssRight, kLeft + x, kTop + y, dbl);
    }
    // Reports the left button as held, so it stands for a drag and not for a pointer passing over.
    void Move(int x, int y) { form->InputMouseMove(ssLeft, kLeft + x, kTop + y); }
    void Up(int x, int y, TMouseButton mb = mbLeft) { form->InputMouseUp(mb, 0, kLeft + x, kTop + y); }
    // Goes through the form, so the button must have the focus for the key to reach it. The repeat
    // flag counts for key-down alone.
    void Space(bool down, bool repeat = false) {
        if (down)
            form->InputKeyDown(VK_SPACE, 0, repeat);
        else
            form->InputKeyUp(VK_SPACE, 0);
    }
};

// K black, S silver, L the light colour, D gray.
TColor ArtColour(char ch) {
    // L is white because ButtonOnForm sets the button's colour to white. A letter not listed falls
    // through to gray, so a mistyped one reads as D.
    switch (ch) {
        case 'K': return clBlack;
        case 'S': return clSilver;
        case 'L': return clWhite;
        default: return clGray;
    }
}

// Calls the button directly, without giving it the focus, so the outline is not raised and no
// dotted frame appears. No key-up follows: the button stays pressed for the pixels to be read.
void PressBySpace(TClassic& b) {
    Word key = VK_SPACE;
    b.KeyDown(key, 0);
}

}  // namespace

TEST(Classic, Defaults) {
    // No owner, parent or form: these are the values straight from the constructor, before
    // anything could change them.
    TClassic b(nullptr);
    EXPECT_EQ(b.GetBevel(), 2);
    EXPECT_EQ(b.GetBorder(), 1);
    EXPECT_TRUE(b.GetCorners());
    EXPECT_FALSE(b.GetFont3D());
    EXPECT_TRUE(b.GetAutoBorder());
    EXPECT_TRUE(b.GetFocusRect());
    EXPECT_FALSE(b.GetCtlFrame());
    EXPECT_TRUE(b.GetEnabled());
    EXPECT_EQ(b.Color(), clScrollBar);
    EXPECT_FALSE(b.ParentColor());
    EXPECT_TRUE(b.ControlStyle & csOpaque);
    // Without this style the second press of a double click arrives as a plain press, which
    // DoubleClickGivesTwoClicks relies on.
    EXPECT_FALSE(b.ControlStyle & csDoubleClicks);
    // Capture is what lets the drag scenarios follow the pointer beyond the button's edge.
    EXPECT_TRUE(b.ControlStyle & csCaptureMouse);
    EXPECT_TRUE(b.ControlStyle & csClickEvents);
    EXPECT_EQ(b.Width(), 0);
}

// Every pixel of a captionless button in each look.
TEST(Classic, Looks) {
    // The art also sets the button's size, one letter to a pixel. The setup runs after the first
    // paint and has to bring about its own repaint.
    struct Case {
        const char* name;
        std::function<void(ButtonOnForm&)> setup;
        std::vector<std::string> art;
    };
    // Two outline rings and two bevel rings take 4 pixels from each side, so a picture of 8 rows
    // has no silver face left.
    const std::vector<std::string> border2 = {
        "SKKKKKKKKS",
        "KKKKKKKKKK",
        "KKLLLLLDKK",
        "KKLLLLDDKK",
        "KKLLDDDDKK",
        "KKLDDDDDKK",
        "KKKKKKKKKK",
        "SKKKKKKKKS",
    };
    // Released, the face covers x 3 to 6 and y 3 to 4. Pressed, the gray band lies at the top and
    // left only and black thickens at the right and bottom, so the face reaches x 7 and y 5: one
    // pixel further each way.
    const std::vector<Case> cases = {
        {"released",
         [](ButtonOnForm&) {},
         {"SKKKKKKKKS",
          "KLLLLLLLDK",
          "KLLLLLLDDK",
          "KLLSSSSDDK",
          "KLLSSSSDDK",
          "KLLDDDDDDK",
          "KLDDDDDDDK",
          "SKKKKKKKKS"}},
        {"pressed",
         [](ButtonOnForm& f) { PressBySpace(*f.b); },
         {"SKKKKKKKKS",
          "KDDDDDDDKK",
          "KDDDDDDDKK",
          "KDDSSSSSKK",
          "KDDSSSSSKK",
          "KDDSSSSSKK",
          "KKKKKKKKKK",
          "SKKKKKKKKS"}},
        {"Border 2 released",
         [](ButtonOnForm& f) { f.b->SetBorder(2); },
         border2},
        {"Border 2 pressed",
         [](ButtonOnForm& f) {
             // Pressed, the right and bottom black is two pixels thick for Border 1 and 2 alike.
             // What moves is the gray band: it starts at inset 2 here, at inset 1 with Border 1.
             f.b->SetBorder(2);
             PressBySpace(*f.b);
         },
         {"SKKKKKKKKS",
          "KKKKKKKKKK",
          "KKDDDDDDKK",
          "KKDDDDDDKK",
          "KKDDSSSSKK",
          "KKDDSSSSKK",
          "KKKKKKKKKK",
          "SKKKKKKKKS"}},
        // The focus raises the outline: the same picture as Border 2.
        {"focused with AutoBorder",
         [](ButtonOnForm& f) {
             // Keeps the dotted frame out of the picture, leaving the raised outline as the one
             // effect of the focus.
             f.b->SetFocusRect(false);
             f.b->SetFocus();
         },
         border2},
        {"Bevel 0 pressed",
         [](ButtonOnForm& f) {
             // With no gray band to cover it, the black ring at inset 1 shows on all four sides,
             // although Border is still 1.
             f.b->SetBevel(0);
             PressBySpace(*f.b);
         },
         {"SKKKKKKKKS",
          "KKKKKKKKKK",
          "KKSSSSSSKK",
          "KKSSSSSSKK",
          "KKSSSSSSKK",
          "KKSSSSSSKK",
          "KKKKKKKKKK",
          "SKKKKKKKKS"}},
        {"Border 0",
         [](ButtonOnForm& f) { f.b->SetBorder(0); },
         {"SLLLLLLLLS",
          "LLLLLLLLDD",
          "LLSSSSSSDD",
          "LLSSSSSSDD",
          "LLSSSSSSDD",
          "LLSSSSSSDD",
          "LLDDDDDDDD",
          "SDDDDDDDDS"}},
        {"no corners",
         [](ButtonOnForm& f) { f.b->SetCorners(false); },
         {"KKKKKKKKKK",
          "KLLLLLLLDK",
          "KLLLLLLDDK",
          "KLLSSSSDDK",
          "KLLSSSSDDK",
          "KLLDDDDDDK",
          "KLDDDDDDDK",
          "KKKKKKKKKK"}},
        // Border 2 raised to 3 by the focus: the ring at inset 2 keeps the face.
        {"Border 2 focused",
         [](ButtonOnForm& f) {
             // Black stops after two rings, while the bevel moves in to insets 3 and 4. Five rings
             // a side leave a 2 by 2 face in this 12 by 12 picture.
             f.b->SetBorder(2);
             f.b->SetFocusRect(false);
             f.b->SetFocus();
         },
         {"SKKKKKKKKKKS",
          "KKKKKKKKKKKK",
          "KKSSSSSSSSKK",
          "KKSLLLLLDSKK",
          "KKSLLLLDDSKK",
          "KKSLLSSDDSKK",
          "KKSLLSSDDSKK",
          "KKSLLDDDDSKK",
          "KKSLDDDDDSKK",
          "KKSSSSSSSSKK",
          "KKKKKKKKKKKK",
          "SKKKKKKKKKKS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row gives the width for all, so every row of a picture must be equally long.
        const int w = static_cast<int>(c.art[0].size()), h = static_cast<int>(c.art.size());
        ButtonOnForm f(w, h);
        c.setup(f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(f.At(x, y), ArtColour(c.art[y][x])) << "at (" << x << ", " << y << ")";
    }
}

// The caption face over its light copy, centred, one pixel further right and
// down when pressed, gray when disabled, and gone when its colour is white,
// the caption layer's transparent colour.
TEST(Classic, CaptionLayers) {
    struct Case {
        const char* name;
        int w;
        std::string caption;
        bool font3D, enabled, pressed;
        TColor fontColour;
    };
    const Case cases[] = {
        {"plain", 60, "Reset", false, true, false, clBlack},
        {"embossed and pressed", 60, "Reset", true, true, true, clNavy},
        {"disabled", 60, "About...", false, false, false, clBlack},
        {"white face, embossed", 60, "Reset", true, true, false, clWhite},
        {"white face, plain", 60, "Reset", false, true, false, clWhite},
        {"wider than the button", 24, "Much too long", true, true, false, clBlack},
    };
    const int h = 24;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ButtonOnForm f(c.w, h);
        // Red tells the light copy apart from the silver face and from white, which the caption
        // layer lets through.
        f.b->SetColor(clRed);
        // A changed copy, set back as a whole; the same copy later measures and draws the expected
        // caption, so both sides use one font.
        TFont font = f.b->Font();
        font.Color = c.fontColour;
        f.b->SetFont(font);
        f.b->SetCaption(c.caption);
        f.b->SetFont3D(c.font3D);
        f.b->SetEnabled(c.enabled);
        if (c.pressed) PressBySpace(*f.b);
        // A new caption waits for the paint cycle, so the button is painted here before its pixels
        // are read.
        f.b->Repaint();

        const int p = c.pressed ? 1 : 0;
        const TPoint o = CaptionOrigin(font, c.caption, c.w, h);
        // Ink draws in black whatever the font's colour, so the mask marks the glyphs even where
        // the face is white. Pressed, the face moves by 1 and the light copy by 2 from the origin.
        const auto face = Ink(font, c.caption, c.w, h, o.X + p, o.Y + p);
        const auto light = Ink(font, c.caption, c.w, h, o.X + p + 1, o.Y + p + 1);
        const TColor faceColour = c.enabled ? c.fontColour : clGray;
        // Disabling brings out the light copy even with Font3D off; the gray face then lies over
        // it.
        const bool lightShows = c.font3D || !c.enabled;
        int inked = 0;
        // Inside the bevel only: the outline and rings are drawn over the caption.
        for (int y = 3; y < h - 3; ++y)
            for (int x = 3; x < c.w - 3; ++x) {
                const size_t k = static_cast<size_t>(y) * c.w + x;
                TColor want = clSilver;
                // The face wins where both have ink. A white face hides nothing, so the light copy
                // shows whole, even where the two overlap.
                if (face[k] && faceColour != clWhite)
                    want = faceColour;
                else if (light[k] && lightShows)
                    want = clRed;
                inked += want != clSilver;
                ASSERT_EQ(f.At(x, y), want) << "at (" << x << ", " << y << ")";
            }
        // Keeps a case from passing on blank masks. Nothing may be inked in one case alone: a
        // white face without the light copy.
        EXPECT_EQ(inked > 0, c.fontColour != clWhite || c.font3D);
        // A caption too wide is still centred and runs off both sides. At width 24 the origin is
        // 12 less half the text width, so it falls below 0 from a text width of 26.
        if (c.w < 60) {
            EXPECT_LT(o.X, 0);
        }
    }
}

// The dotted frame lies 2 pixels outside the caption, following it when pressed.
TEST(Classic, FocusRectangle) {
    for (bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "pressed" : "released");
        const int w = 50, h = 22;
        ButtonOnForm f(w, h);
        f.b->SetCaption("OK");
        // The focus stays on for both pictures taken below, so the raised outline is in each and
        // the dotted frame is their one difference.
        f.b->SetFocus();
        if (pressed) PressBySpace(*f.b);
        TBitmap with;
        with.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) with.Canvas()->SetPixel(x, y, f.At(x, y));
        // From here on the form shows the button without its frame; the expected frame is drawn
        // onto a copy of that, so it meets the same pixels beneath.
        f.b->SetFocusRect(false);
        f.b->Repaint();

        TBitmap want;
        want.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) want.Canvas()->SetPixel(x, y, f.At(x, y));
        TCanvas* m = want.Canvas();
        m->Font = f.b->Font();
        const int tw = m->TextWidth("OK"), th = m->TextHeight("OK");
        const int p = pressed ? 1 : 0;
        // Halves are rounded down before they are added. On a width of 50, text 12 or 13 wide
        // gives the same released frame, from x 17 to 33.
        m->DrawFocusRect(Rect(w / 2 - tw / 2 + p - 2, h / 2 - th / 2 + p - 2, w / 2 + tw / 2 + p + 2,
                              h / 2 + th / 2 + p + 2));
        int differs = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(with.GetPixel(x, y), want.GetPixel(x, y)) << "at (" << x << ", " << y << ")";
                differs += with.GetPixel(x, y) != f.At(x, y);
            }
        // Without this, a frame that is drawn nowhere on either side would pass.
        EXPECT_GT(differs, 0);
    }
}

// The main window's Reset button: no focus rectangle, no thicker outline.
TEST(Classic, FocusShowsNothingWithoutAutoBorderAndFocusRect) {
    const int w = 50, h = 19;
    ButtonOnForm f(w, h);
    f.b->SetCaption("Reset");
    f.b->SetAutoBorder(false);
    f.b->SetFocusRect(false);
    f.b->SetFont3D(true);
    std::vector<TColor> before;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) before.push_back(f.At(x, y));
    f.b->SetFocus();
    // Proves the focus did arrive; otherwise the unchanged pixels below would mean nothing.
    ASSERT_TRUE(f.b->Focused());
    EXPECT_EQ(f.b->GetBorder(), 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(f.At(x, y), before[static_cast<size_t>(y) * w + x]);
}

TEST(Classic, BorderAndBevelKeepOutOfRangeValuesOutButRepaint) {
    // Holds both settings expected afterwards, so a setter that disturbs the other one is caught
    // too. Each starts from Border 1 and Bevel 2, and both accept 0 to 2.
    struct Case {
        const char* name;
        std::function<void(TClassic&)> set;
        int border, bevel;
    };
    const Case cases[] = {
        {"Border 3", [](TClassic& b) { b.SetBorder(3); }, 1, 2},
        {"Border -1", [](TClassic& b) { b.SetBorder(-1); }, 1, 2},
        {"Border 0", [](TClassic& b) { b.SetBorder(0); }, 0, 2},
        {"Bevel 3", [](TClassic& b) { b.SetBevel(3); }, 1, 2},
        {"Bevel -1", [](TClassic& b) { b.SetBevel(-1); }, 1, 2},
        {"Bevel 1", [](TClassic& b) { b.SetBevel(1); }, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ButtonOnForm f(20, 10);
        const int before = f.b->paints;
        c.set(*f.b);
        EXPECT_EQ(f.b->GetBorder(), c.border);
        EXPECT_EQ(f.b->GetBevel(), c.bevel);
        // Exactly one paint, made by the setter itself with no paint cycle run, for refused and
        // accepted values alike.
        EXPECT_EQ(f.b->paints, before + 1);
    }
}

// Switching AutoBorder while focused makes the raise and the drop disagree;
// the outline setting drifts and may go below 0, which draws no outline.
TEST(Classic, AutoBorderChangedWhileFocusedDrifts) {
    ButtonOnForm f(10, 8);
    f.b->SetFocus();
    // The focus raises the setting itself, not just the drawing, so GetBorder gives the raised
    // value while the button is focused.
    EXPECT_EQ(f.b->GetBorder(), 2);
    f.b->SetAutoBorder(false);
    f.other->SetFocus();
    EXPECT_EQ(f.b->GetBorder(), 2);

    for (int expected : {1, 0, -1}) {
        // The previous pass left AutoBorder on, so it goes off again before the focus arrives: no
        // raise, but a drop by 1 on leaving. From 2 the setting goes to 1, 0 and -1.
        f.b->SetAutoBorder(false);
        f.b->SetFocus();
        f.b->SetAutoBorder(true);
        f.other->SetFocus();
        EXPECT_EQ(f.b->GetBorder(), expected);
    }
    // Rings at insets -1 and 0: only the one at 0 lands, with no outline.
    f.b->Repaint();
    EXPECT_EQ(f.At(0, 1), clWhite);
    EXPECT_EQ(f.At(1, 1), clSilver);
    EXPECT_EQ(f.At(9, 1), clGray);
}

// The pointer and space-bar state machine, driven through the form's input.
TEST(Classic, PressReleaseAndClick) {
    const int W = 40, H = 20;
    using Act = std::function<void(ButtonOnForm&)>;
    // One input and what must hold right after it. The click count is the total since the scenario
    // began.
    struct Step {
        Act act;
        bool pressedLook;
        int clicks;
    };
    struct Scenario {
        const char* name;
        std::vector<Step> steps;
    };
    // The look and the click have different limits. With W at 40, a drag to x 40 keeps the pressed
    // look and one to 41 ends it, yet a release at 40 gives no click. After a lost focus, moving
    // inside does not press again.
    const std::vector<Scenario> scenarios = {
        {"click",
         {{[](ButtonOnForm& f) { f.Down(10, 10); }, true, 0},
          {[](ButtonOnForm& f) { f.Up(10, 10); }, false, 1}}},
        {"drag out, back, out and release outside",
         {{[](ButtonOnForm& f) { f.Down(10, 10); }, true, 0},
          {[&](ButtonOnForm& f) { f.Move(W + 1, 10); }, false, 0},
          {[](ButtonOnForm& f) { f.Move(10, 10); }, true, 0},
          {[](ButtonOnForm& f) { f.Move(10, -1); }, false, 0},
          {[](ButtonOnForm& f) { f.Up(10, -1); }, false, 0}}},
        {"release at X = W: pressed up to the release, yet no click",
         {{[](ButtonOnForm& f) { f.Down(10, 10); }, true, 0},
          {[&](ButtonOnForm& f) { f.Move(W, 10); }, true, 0},
          {[&](ButtonOnForm& f) { f.Up(W, 10); }, false, 0}}},
        {"release at Y = H",
         {{[](ButtonOnForm& f) { f.Down(10, 10); }, true, 0},
          {[&](ButtonOnForm& f) { f.Move(10, H); }, true, 0},
          {[&](ButtonOnForm& f) { f.Up(10, H); }, false, 0}}},
        {"right button does not press, its release clears the space bar's press",
         {{[](ButtonOnForm& f) { f.Down(10, 10, mbRight); }, false, 0},
          {[](ButtonOnForm& f) { f.Up(10, 10, mbRight); }, false, 0},
          {[](ButtonOnForm& f) {
               // Keys given to the form go to the focused control, so the button needs the focus
               // first.
               f.b->SetFocus();
               f.Space(true);
           },
           true, 0},
          {[](ButtonOnForm& f) { f.Down(10, 10, mbRight); }, true, 0},
          {[](ButtonOnForm& f) { f.Up(10, 10, mbRight); }, false, 0}}},
        {"space bar while held outside presses again, its release clicks",
         {{[](ButtonOnForm& f) { f.Down(10, 10); }, true, 0},
          {[&](ButtonOnForm& f) { f.Move(-3, 10); }, false, 0},
          {[](ButtonOnForm& f) { f.Space(true); }, true, 0},
          {[](ButtonOnForm& f) { f.Space(false); }, false, 1},
          {[](ButtonOnForm& f) { f.Up(-3, 10); }, false, 1}}},
        {"Enter does not click",
         {{[](ButtonOnForm& f) {
               // With the focus here, Enter does reach the button, so the missing click is the
               // button's own answer.
               f.b->SetFocus();
               f.form->InputKeyDown(VK_RETURN, 0);
               f.form->InputKeyUp(VK_RETURN, 0);
           },
           false, 0}}},
        {"losing the focus while held releases for good",
         {{[](ButtonOnForm& f) { f.Down(10, 10); }, true, 0},
          {[](ButtonOnForm& f) { f.other->SetFocus(); }, false, 0},
          {[](ButtonOnForm& f) { f.Move(12, 10); }, false, 0}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        ButtonOnForm f(W, H);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            s.steps[i].act(f);
            EXPECT_EQ(f.LooksPressed(), s.steps[i].pressedLook);
            // The flag and the pixels must agree after each step, so a state change without a
            // repaint fails here.
            EXPECT_EQ(f.b->Pressed(), s.steps[i].pressedLook);
            EXPECT_EQ(f.clicks, s.steps[i].clicks);
        }
    }
}

// The second press of a double click is a plain press: two clicks, no
// double-click event.
TEST(Classic, DoubleClickGivesTwoClicks) {
    ButtonOnForm f(40, 20);
    int dblClicks = 0;
    std::vector<TShiftState> downs;
    f.b->OnDblClick = [&](TObject*) { ++dblClicks; };
    f.b->OnMouseDown = [&](TObject*, TMouseButton, TShiftState s, int, int) { downs.push_back(s); };
    f.Down(10, 10);
    f.Up(10, 10);
    // Marked as the second half of a double click, as the form would get it from the platform.
    f.Down(10, 10, mbLeft, true);
    EXPECT_TRUE(f.LooksPressed());
    f.Up(10, 10);
    EXPECT_EQ(f.clicks, 2);
    EXPECT_EQ(dblClicks, 0);
    // Stops the test if a press went missing, before the second entry is read.
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_FALSE(downs[1] & ssDouble);
}

TEST(Classic, LeftPressTakesTheFocus) {
    ButtonOnForm f(40, 20);
    int enters = 0;
    f.b->OnEnter = [&](TObject*) { ++enters; };
    f.Down(5, 5);
    EXPECT_TRUE(f.b->Focused());
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(f.b->GetBorder(), 2);
    f.Up(5, 5);
    f.Down(5, 5);
    // The button already has the focus at the second press, so OnEnter does not run again.
    EXPECT_EQ(enters, 1);
}

TEST(Classic, MouseClickRunsWhileStillDrawnPressed) {
    ButtonOnForm f(40, 20);
    std::vector<bool> lookDuringClick;
    f.b->OnClick = [&](TObject*) { lookDuringClick.push_back(f.LooksPressed()); };
    f.Down(10, 10);
    f.Up(10, 10);
    // A single entry checks two things: the handler ran once, and the button still looked pressed
    // then. The space bar has the opposite order.
    EXPECT_EQ(lookDuringClick, std::vector<bool>{true});
    EXPECT_FALSE(f.LooksPressed());
}

// One repaint for the first key-down and none for the repeats; the click
// comes after the released look.
TEST(Classic, SpaceBarHold) {
    ButtonOnForm f(40, 20);
    std::vector<bool> lookDuringClick;
    f.b->OnClick = [&](TObject*) { lookDuringClick.push_back(f.LooksPressed()); };
    f.b->SetFocus();
    // Read after SetFocus, whose raised outline causes a repaint of its own.
    const int before = f.b->paints;
    f.Space(true);
    EXPECT_EQ(f.b->paints, before + 1);
    f.Space(true, true);
    f.Space(true, true);
    EXPECT_EQ(f.b->paints, before + 1);
    EXPECT_TRUE(f.LooksPressed());
    EXPECT_TRUE(f.b->Held());
    f.Space(false);
    // The release adds the second paint, and it comes before the click, as the recorded look
    // shows.
    EXPECT_EQ(f.b->paints, before + 2);
    EXPECT_EQ(lookDuringClick, std::vector<bool>{false});
    EXPECT_FALSE(f.b->Held());
}

TEST(Classic, DisabledTakesNoInput) {
    ButtonOnForm f(40, 20);
    int mouseDowns = 0;
    // Watched besides the clicks, because a press that got through without completing would leave
    // the click count at 0.
    f.b->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++mouseDowns; };
    f.b->SetEnabled(false);
    EXPECT_FALSE(f.b->GetEnabled());
    EXPECT_FALSE(f.b->Enabled());
    f.Down(10, 10);
    EXPECT_FALSE(f.LooksPressed());
    EXPECT_FALSE(f.b->Focused());
    f.Up(10, 10);
    f.Space(true);
    f.Space(false);
    EXPECT_EQ(mouseDowns, 0);
    EXPECT_EQ(f.clicks, 0);
    // Enabling must be enough by itself: the input ignored meanwhile may leave nothing behind that
    // blocks the next press.
    f.b->SetEnabled(true);
    EXPECT_TRUE(f.b->GetEnabled());
    f.Down(10, 10);
    EXPECT_TRUE(f.LooksPressed());
}

TEST(Classic, CaptionChangeWaitsForThePaintCycle) {
    ButtonOnForm f(40, 20);
    const int before = f.b->paints;
    f.b->SetCaption("Changed");
    EXPECT_EQ(f.b->paints, before);
    // ButtonOnForm has already run a paint cycle, so what is dirty now comes from the new caption.
    // Border and Bevel differ: their setters paint at once.
    EXPECT_TRUE(f.form->HasDirty());
    f.form->PaintDirty();
    EXPECT_EQ(f.b->paints, before + 1);
}

// The sunken frame is the parent's: shadow above and left, highlight below and
// right, just outside the button, and gone after the parent paints again.
TEST(Classic, CtlFrameIsDrawnByTheParent) {
    const int W = 20, H = 10;
    ButtonOnForm f(W, H);
    f.b->SetCtlFrame(true);
    EXPECT_TRUE(f.b->ControlStyle & csFramed);
    // The frame lies outside the button, so repainting the button would not draw it; the form's
    // whole client area is painted instead.
    f.form->PaintRegion(f.form->ClientRect());
    // System colours are turned into plain RGB values, the form in which pixels are read back.
    const TColor shadow = ColorToRGB(clBtnShadow), highlight = ColorToRGB(clBtnHighlight);
    const TColor back = clNavy;
    auto px = [&](int x, int y) { return f.form->GetPixel(x, y); };
    const int L = kLeft, T = kTop;
    // With the button at (6, 5) and 20 by 10, shadow runs over x 5 to 25 at y 4 and y 4 to 14 at x
    // 5; highlight over x 6 to 26 at y 15 and y 5 to 15 at x 26. The corners (5, 15) and (26, 4)
    // belong to neither.
    for (int x = L - 1; x < L + W; ++x) EXPECT_EQ(px(x, T - 1), shadow) << x;
    for (int y = T - 1; y < T + H; ++y) EXPECT_EQ(px(L - 1, y), shadow) << y;
    for (int x = L; x <= L + W; ++x) EXPECT_EQ(px(x, T + H), highlight) << x;
    for (int y = T; y <= T + H; ++y) EXPECT_EQ(px(L + W, y), highlight) << y;
    EXPECT_EQ(px(L - 1, T + H), back);
    EXPECT_EQ(px(L + W, T - 1), back);
    // The frame must not eat into the button, whose cut corner is still silver.
    EXPECT_EQ(f.At(0, 0), clSilver);

    f.b->SetCtlFrame(false);
    EXPECT_FALSE(f.b->ControlStyle & csFramed);
    f.form->PaintRegion(f.form->ClientRect());
    EXPECT_EQ(px(L - 1, T - 1), back);
    EXPECT_EQ(px(L + W, T + H), back);
}

TEST(Classic, UnitsRegisterOnTheCustomPage) {
    Classic::Register();
    Label3D::Register();
    GXLed::Register();
    // Searched for each pair of page and class, so the order and any further entries do not
    // matter.
    const auto& reg = RegisteredComponents();
    for (const char* cls : {"TClassic", "TLabel3D", "TGXLed"})
        EXPECT_NE(std::find(reg.begin(), reg.end(), std::pair<std::string, std::string>{"Custom components", cls}),
                  reg.end())
            << cls;
}
