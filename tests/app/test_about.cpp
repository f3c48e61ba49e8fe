// The About dialog: its frame and contents, and its modal showing, driven
// from inside the nested loop that ShowModal runs.
#include <functional>
#include <string>
#include <vector>

#include "app/Icon.h"
#include "tests/app/fixture.h"
#include "vcl/Messages.h"

namespace apptest {
namespace {

// Runs test steps from inside whatever loop is running while a modal form
// is up, one step per loop turn. A step that steps the loop itself does not
// start the next one. If the steps end with the form still up, it is closed,
// so that a fault cannot hang the test.
class ModalScript : public IMessageSource {
public:
    explicit ModalScript(std::vector<std::function<void()>> steps) : FSteps(std::move(steps)) {
        AddMessageSource(this);
    }
    ~ModalScript() override { RemoveMessageSource(this); }
    bool Done() const { return FNext == FSteps.size(); }

    bool Pump(int) override {
        TForm* modal = Application->ModalForm();
        if (FRunning || !modal) return false;
        if (Done()) {
            ADD_FAILURE() << "the dialog is still shown after the last step";
            modal->Close();
            return false;
        }
        FRunning = true;
        FSteps[FNext++]();
        FRunning = false;
        return true;
    }

private:
    std::vector<std::function<void()>> FSteps;
    std::size_t FNext = 0;
    bool FRunning = false;
};

using About = App;

TEST_F(About, DialogFrameAndContents) {
    Start();
    EXPECT_EQ(Form2->Caption(), "About...");
    EXPECT_EQ(Form2->BorderStyle, bsDialog);
    EXPECT_EQ(Form2->BorderIcons, 0u);
    EXPECT_EQ(Form2->ClientWidth(), 153);
    EXPECT_EQ(Form2->ClientHeight(), 97);
    EXPECT_EQ(Form2->Left(), 271);
    EXPECT_EQ(Form2->Top(), 220);
    EXPECT_FALSE(Form2->Visible());

    struct Row {
        TControl* control;
        int left, top, width, height;
    };
    const Row table[] = {
        {Form2->Image1, 69, 62, 32, 32},
        {Form2->Classic1, 6, 66, 55, 25},
        {Form2->StaticText1, 5, 4, 142, 55},
    };
    ASSERT_EQ(Form2->ComponentCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const Row& r = table[i];
        EXPECT_EQ(Form2->Components(i), r.control) << i;
        EXPECT_EQ(r.control->Parent(), Form2);
        EXPECT_EQ(Bounds(r.left, r.top, r.width, r.height), r.control->BoundsRect()) << i;
    }
    EXPECT_EQ(Form2->Classic1->Caption(), "OK");

    // The product line, whole inside its box.
    TStaticText* text = Form2->StaticText1;
    EXPECT_EQ(text->Caption().rfind("MIDI Kembra v1.0 ", 0), 0u) << text->Caption();
    TBitmap scratch;
    scratch.SetSize(1, 1);
    TCanvas* c = scratch.Canvas();
    c->Font = text->Font();
    const TRect area = text->TextArea();
    const auto lines = WrapText(c, text->Caption(), area.Width());
    EXPECT_LE(static_cast<int>(lines.size()) * c->TextHeight("Wg"), area.Height())
        << lines.size() << " lines do not fit " << area.Height() << " pixels";

    // The picture is the application icon.
    Form2->PaintRegion(Form2->ClientRect());
    TBitmap icon;
    LoadAppIcon(icon);
    ASSERT_EQ(icon.Width(), 32);
    ASSERT_EQ(icon.Height(), 32);
    int differ = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) differ += Form2->GetPixel(69 + x, 62 + y) != icon.GetPixel(x, y);
    EXPECT_EQ(differ, 0);
}

TEST_F(About, ShownModallyUntilOkWhileInputGoesOn) {
    Start();
    TForm2* dialog = Form2;
    TClassic* about = Form1->Classic2;
    const TRect aboutRect = FormRect(about);
    // The press gives the button the focus, which shows: compare with the
    // focused look.
    about->SetFocus();
    Step();
    const std::vector<TColor> released = Pixels(Form1, aboutRect);
    Down(about, 20, 10);
    const std::vector<TColor> pressed = Pixels(Form1, aboutRect);
    ASSERT_FALSE(pressed == released);

    TKeyboard* out = Form1->Keyboard1;
    const TPoint key = KeyPoint(out, 0);
    bool okClosed = false;
    ModalScript script({
        [&] {
            EXPECT_EQ(Application->ModalForm(), dialog);
            EXPECT_TRUE(dialog->Visible());
            EXPECT_TRUE(Pixels(Form1, aboutRect) == pressed) << "About... looks released while the dialog is up";
        },
        [&] {
            // The main window takes nothing from the user.
            const std::vector<TColor> before = Pixels(Form1);
            Down(out, key.X, key.Y);
            Up(out, key.X, key.Y);
            ClickCentre(Form1->Classic1);
            ClickCentre(Form1->CheckBox1);
            ClickCentre(Form1->ComboBox1);
            Type(Form1->CSpinEdit2, "5");
            Form1->InputCloseRequest();
            EXPECT_TRUE(Out().Messages().empty());
            EXPECT_TRUE(Form1->CheckBox1->Checked());
            EXPECT_FALSE(Form1->ComboBox1->DroppedDown());
            EXPECT_FALSE(Application->Terminated());
            EXPECT_TRUE(Pixels(Form1) == before);
        },
        [&] {
            // MIDI input goes on: shown, and through Thru.
            ASSERT_TRUE(In().Inject({0x90, 60, 100}));
            Step();
            EXPECT_TRUE(Lit(Form1->Keyboard2, 36));
            EXPECT_EQ(Form1->Label1->Caption(), "100");
            EXPECT_EQ(Take(), (Messages{{0x90, 60, 100}}));
        },
        [&] {
            ClickCentre(dialog->Classic1);
            okClosed = !dialog->Visible();
        },
    });
    Up(about, 20, 10);  // returns once the dialog is closed
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(okClosed);
    EXPECT_FALSE(dialog->Visible());
    EXPECT_EQ(Application->ModalForm(), nullptr);
    Step();
    EXPECT_TRUE(Pixels(Form1, aboutRect) == released);

    // The main window takes input again.
    Click(out, key.X, key.Y);
    EXPECT_EQ(Take(), (Messages{{0x90, 24, 112}, {0x80, 24, 112}}));
}

// The first showing: OK drawn released with its outline and both bevel rings
// in place, and no focus anywhere (no dotted rectangle, no bevel moved in).
TEST_F(About, TheFirstShowingHasNoFocusAndOkDrawnReleased) {
    Start();
    TForm2* dialog = Form2;
    TClassic* ok = dialog->Classic1;
    const TRect r = FormRect(ok);
    const int W = r.Width(), H = r.Height();
    TBitmap scratch;
    scratch.SetSize(1, 1);
    scratch.Canvas()->Font = ok->Font();
    const int tw = scratch.Canvas()->TextWidth("OK"), th = scratch.Canvas()->TextHeight("OK");
    const int x0 = W / 2 - tw / 2, y0 = H / 2 - th / 2;
    const TColor light = ColorToRGB(clScrollBar);
    std::vector<std::string> wrong;
    ModalScript script({
        [&] {
            EXPECT_EQ(dialog->ActiveControl(), nullptr);
            auto px = [&](int x, int y) { return ColorToRGB(dialog->GetPixel(r.Left + x, r.Top + y)); };
            auto expect = [&](int x, int y, TColor want, const char* what) {
                if (px(x, y) != want) wrong.push_back(std::string(what) + " at " + std::to_string(x) + "," + std::to_string(y));
            };
            for (const TPoint c : {TPoint{0, 0}, TPoint{W - 1, 0}, TPoint{W - 1, H - 1}, TPoint{0, H - 1}})
                expect(c.X, c.Y, clSilver, "corner");
            for (int x = 1; x < W - 1; ++x) expect(x, 0, clBlack, "outline"), expect(x, H - 1, clBlack, "outline");
            for (int y = 1; y < H - 1; ++y) expect(0, y, clBlack, "outline"), expect(W - 1, y, clBlack, "outline");
            for (int i = 1; i <= 2; ++i) {
                for (int x = i; x < W - 1 - i; ++x) expect(x, i, light, "light top"), expect(x + 1, H - 1 - i, clGray, "dark bottom");
                for (int y = i; y < H - 1 - i; ++y) expect(i, y + 1, light, "light left"), expect(W - 1 - i, y, clGray, "dark right");
            }
            // The face is silver up to the caption's own box.
            for (int y = 3; y < H - 3; ++y)
                for (int x = 3; x < W - 3; ++x)
                    if (x < x0 - 1 || x > x0 + tw || y < y0 - 1 || y > y0 + th) expect(x, y, clSilver, "face");
            dialog->InputKeyDown(VK_TAB, 0);  // OK is no tab stop
            dialog->InputKeyDown(VK_SPACE, 0);
            dialog->InputKeyUp(VK_SPACE, 0);
            EXPECT_EQ(dialog->ActiveControl(), nullptr);
            EXPECT_TRUE(dialog->Visible()) << "Space pressed OK without the focus";
            dialog->InputKeyDown(VK_RETURN, 0);
        },
    });
    ClickCentre(Form1->Classic2);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels differ, the first: " << wrong.front();
}

TEST_F(About, TheKeyboardOrTheWindowManagerOrOkCloses) {
    Start();
    TForm2* dialog = Form2;
    struct Way {
        const char* name;
        std::function<void()> close;
    };
    // OK last: once pressed it keeps the focus.
    const Way ways[] = {
        {"Enter", [&] { dialog->InputKeyDown(VK_RETURN, 0); }},
        {"Escape", [&] { dialog->InputKeyDown(VK_ESCAPE, 0); }},
        {"close request", [&] { dialog->InputCloseRequest(); }},
        {"OK", [&] { ClickCentre(dialog->Classic1); }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        bool unfocused = false, closed = false;
        ModalScript script({
            [&] {
                unfocused = dialog->ActiveControl() == nullptr;
                w.close();
                closed = !dialog->Visible();
            },
        });
        ClickCentre(Form1->Classic2);
        EXPECT_TRUE(unfocused);
        EXPECT_TRUE(closed);
        EXPECT_EQ(Application->ModalForm(), nullptr);
    }
    // Pressed, OK has the focus, and Space presses it at the next showing.
    EXPECT_TRUE(dialog->Classic1->Focused());
    ModalScript script({
        [&] {
            dialog->InputKeyDown(VK_SPACE, 0);
            dialog->InputKeyUp(VK_SPACE, 0);
        },
    });
    ClickCentre(Form1->Classic2);
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(dialog->Visible());
}

TEST_F(About, EveryShowingShowsTheSameDialog) {
    Start();
    TForm2* dialog = Form2;
    const auto forms = Application->Forms();
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        ModalScript script({
            [&] {
                EXPECT_EQ(Application->ModalForm(), dialog);
                ClickCentre(dialog->Classic1);
            },
        });
        ClickCentre(Form1->Classic2);
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(dialog->Visible());
        EXPECT_EQ(Form2, dialog);
        EXPECT_EQ(Application->Forms(), forms);
    }
}

}  // namespace
}  // namespace apptest
