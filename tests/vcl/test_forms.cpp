// Input routing on a form: the control under the pointer, capture for the
// left button only, click before MouseUp, double clicks, disabled controls,
// keys to the focused control and Tab order.
#include <string>
#include <vector>

#include "core_fixture.h"

namespace coretest {
namespace {

using Log = std::vector<std::string>;

// Two windowed controls side by side on a 100 x 40 form:
// A at (10, 10) 20 x 20 and B at (50, 10) 20 x 20.
class MouseTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        form = MakeForm(100, 40);
        a = new TLogWindowed(form.get(), form.get(), "A", &log, Bounds(10, 10, 20, 20));
        b = new TLogWindowed(form.get(), form.get(), "B", &log, Bounds(50, 10, 20, 20));
    }
    std::unique_ptr<TForm> form;
    TLogWindowed* a = nullptr;
    TLogWindowed* b = nullptr;
    Log log;
};

TEST_F(MouseTest, ClickComesBeforeMouseUpAndOnlyForAReleaseInside) {
    struct Case {
        int releaseX, releaseY;
        Log expected;
    };
    const Case cases[] = {
        {15, 15, {"A:down L(5,5)", "A:click", "A:up L(5,5)"}},
        {29, 29, {"A:down L(5,5)", "A:click", "A:up L(19,19)"}},
        // X = W and Y = H are outside.
        {30, 15, {"A:down L(5,5)", "A:up L(20,5)"}},
        {15, 30, {"A:down L(5,5)", "A:up L(5,20)"}},
        {5, 5, {"A:down L(5,5)", "A:up L(-5,-5)"}},
    };
    for (const Case& c : cases) {
        log.clear();
        form->InputMouseDown(mbLeft, 0, 15, 15);
        form->InputMouseUp(mbLeft, 0, c.releaseX, c.releaseY);
        EXPECT_EQ(log, c.expected) << c.releaseX << "," << c.releaseY;
    }
    // Messages sent straight to the control click the same way.
    log.clear();
    a->Perform(WM_LBUTTONDOWN, 0, MakePointParam(1, 1));
    a->Perform(WM_LBUTTONUP, 0, MakePointParam(1, 1));
    EXPECT_EQ(log, (Log{"A:down L(1,1)", "A:click", "A:up L(1,1)"}));

    // Without csClickEvents: press and release only.
    a->ControlStyle &= ~csClickEvents;
    log.clear();
    headless::Click(form.get(), 15, 15);
    EXPECT_EQ(log, (Log{"A:down L(5,5)", "A:up L(5,5)"}));
}

TEST_F(MouseTest, OnlyTheLeftButtonCapturesTheMouse) {
    // Left: A keeps every move and the release, wherever the pointer goes.
    form->InputMouseDown(mbLeft, 0, 15, 15);
    EXPECT_EQ(form->CaptureControl(), a);
    EXPECT_EQ(Display->Captured, form.get());
    form->InputMouseMove(ssLeft, 55, 15);
    form->InputMouseMove(ssLeft, 150, -20);
    form->InputMouseUp(mbLeft, 0, 55, 15);
    EXPECT_EQ(log, (Log{"A:down L(5,5)", "A:move(45,5)", "A:move(140,-30)", "A:up L(45,5)"}));
    EXPECT_EQ(form->CaptureControl(), nullptr);
    EXPECT_EQ(Display->Captured, nullptr);

    // Right and middle: moves go to what is under the pointer, the release
    // to the control that got the press, wherever it comes up.
    for (TMouseButton btn : {mbRight, mbMiddle}) {
        log.clear();
        const std::string n = btn == mbRight ? "R" : "M";
        form->InputMouseDown(btn, 0, 15, 15);
        EXPECT_EQ(form->CaptureControl(), nullptr);
        form->InputMouseMove(0, 55, 15);
        form->InputMouseMove(0, 90, 5);  // over the form itself
        form->InputMouseUp(btn, 0, 55, 16);
        EXPECT_EQ(log, (Log{"A:down " + n + "(5,5)", "B:move(5,5)", "A:up " + n + "(45,6)"}));
        // The next release of that button, with no press of its own, goes
        // by the pointer again.
        log.clear();
        form->InputMouseUp(btn, 0, 55, 16);
        EXPECT_EQ(log, (Log{"B:up " + n + "(5,6)"}));
    }
}

TEST_F(MouseTest, AnotherButtonWhileTheLeftIsCapturedGoesToTheCapturingControl) {
    form->InputMouseDown(mbLeft, 0, 15, 15);
    form->InputMouseDown(mbRight, ssLeft, 55, 15);
    form->InputMouseUp(mbRight, ssLeft, 55, 15);
    form->InputMouseUp(mbLeft, 0, 15, 15);
    EXPECT_EQ(log, (Log{"A:down L(5,5)", "A:down R(45,5)", "A:up R(45,5)", "A:click", "A:up L(5,5)"}));
}

TEST_F(MouseTest, DoubleClickIsTwoPressesWithoutCsDoubleClicks) {
    a->ControlStyle &= ~csDoubleClicks;
    headless::Click(form.get(), 15, 15);
    form->InputMouseDown(mbLeft, 0, 15, 15, true);
    form->InputMouseUp(mbLeft, 0, 15, 15);
    EXPECT_EQ(log, (Log{"A:down L(5,5)", "A:click", "A:up L(5,5)", "A:down L(5,5)", "A:click", "A:up L(5,5)"}));

    log.clear();
    form->InputMouseDown(mbLeft, 0, 55, 15, true);  // B keeps csDoubleClicks
    EXPECT_EQ(log, (Log{"B:dblclick", "B:down L(5,5) dbl"}));
}

TEST_F(MouseTest, DisabledControlsAndChildrenOfDisabledParentsGetNoInput) {
    auto* child = new TLogWindowed(form.get(), b, "C", &log, Bounds(2, 2, 5, 5));
    a->SetEnabled(false);
    b->SetEnabled(false);
    headless::Click(form.get(), 15, 15);
    headless::Click(form.get(), 53, 13);
    headless::Click(form.get(), 60, 25);
    form->InputMouseMove(0, 53, 13);
    EXPECT_TRUE(log.empty());
    b->SetEnabled(true);
    headless::Click(form.get(), 53, 13);
    EXPECT_EQ(log, (Log{"C:down L(1,1)", "C:click", "C:up L(1,1)"}));
    (void)child;
}

TEST_F(MouseTest, NoStandardEventsForCsNoStdEvents) {
    int events = 0;
    a->OnClick = [&](TObject*) { ++events; };
    a->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++events; };
    a->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { ++events; };
    headless::Click(form.get(), 15, 15);
    EXPECT_EQ(events, 3);
    a->ControlStyle |= csNoStdEvents;
    headless::Click(form.get(), 15, 15);
    EXPECT_EQ(events, 3);
}

TEST_F(MouseTest, LosingTheFocusReleasesHeldButtonsWithoutAClick) {
    form->InputMouseDown(mbLeft, 0, 15, 15);
    form->InputMouseMove(ssLeft, 20, 20);
    form->InputMouseDown(mbRight, ssLeft, 20, 20);
    form->InputFocusLost();
    EXPECT_EQ(log, (Log{"A:down L(5,5)", "A:move(10,10)", "A:down R(10,10)", "A:up L(10,10)", "A:up R(10,10)"}));
    EXPECT_EQ(form->CaptureControl(), nullptr);
}

TEST_F(MouseTest, ControlsUnderThePointerAreFoundTopmostAndDeepest) {
    auto* g = new TLogGraphic(form.get(), form.get(), "G", &log, Bounds(0, 0, 100, 40));
    auto* inner = new TLogGraphic(form.get(), a, "I", &log, Bounds(0, 0, 5, 5));
    auto* hidden = new TLogWindowed(form.get(), form.get(), "H", &log, Bounds(10, 10, 20, 20));
    hidden->Hide();
    headless::Press(form.get(), 12, 12);  // inner graphic child of A
    headless::Release(form.get(), 12, 12);
    headless::Press(form.get(), 40, 12, mbRight);  // the graphic control under no window
    headless::Release(form.get(), 40, 12, mbRight);
    EXPECT_EQ(log, (Log{"I:down L(2,2)", "I:click", "I:up L(2,2)", "G:down R(40,12)", "G:up R(40,12)"}));
    (void)g, (void)inner;
}

TEST_F(MouseTest, PointerShapeFollowsTheControlUnderIt) {
    auto* inner = new TLogGraphic(form.get(), b, "I", &log, Bounds(2, 2, 5, 5));
    b->Cursor = crHandPoint;
    const std::pair<TPoint, TCursor> path[] = {
        {{15, 15}, crDefault}, {{55, 15}, crHandPoint}, {{53, 13}, crHandPoint},  // a child takes its parent's
        {{90, 5}, crDefault},  {{200, 5}, crDefault},
    };
    for (const auto& [p, want] : path) {
        form->InputMouseMove(0, p.X, p.Y);
        EXPECT_EQ(form->CurrentCursor(), want) << p.X << "," << p.Y;
    }
    (void)inner;
}

TEST_F(MouseTest, ControlDestroyedWhileCapturingLetsGoOfTheMouse) {
    form->InputMouseDown(mbLeft, 0, 15, 15);
    delete a;
    a = nullptr;
    form->InputMouseMove(ssLeft, 55, 15);
    form->InputMouseUp(mbLeft, 0, 55, 15);
    EXPECT_EQ(log, (Log{"A:down L(5,5)", "B:move(5,5)", "B:up L(5,5)"}));
}

// Keys and focus on a form holding, in creation order: P (a panel at
// TabOrder 1 holding P1 and P2), X (TabOrder 0), N (no tab stop), D (disabled).
class FocusTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        form = MakeForm(200, 100);
        p = Make("P", form.get(), 1, true);
        p1 = Make("P1", p, -1, true);
        p2 = Make("P2", p, 0, true);
        x = Make("X", form.get(), 0, true);
        n = Make("N", form.get(), 2, false);
        d = Make("D", form.get(), 3, true);
        d->SetEnabled(false);
    }
    TLogWindowed* Make(const std::string& name, TWinControl* parent, int tabOrder, bool tabStop) {
        auto* c = new TLogWindowed(form.get(), parent, name, &log, Bounds(0, 0, 10, 10));
        c->TabOrder = tabOrder;
        c->TabStop = tabStop;
        return c;
    }
    std::string Active() const { return form->ActiveControl() ? form->ActiveControl()->Name : "-"; }

    std::unique_ptr<TForm> form;
    TLogWindowed *p, *p1, *p2, *x, *n, *d;
    Log log;
};

TEST_F(FocusTest, TabWalksTheTabStopsInOrderAndShiftTabBack) {
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i) {
        headless::Key(form.get(), VK_TAB);
        order.push_back(Active());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"X", "P", "P2", "P1", "X"}));
    headless::Key(form.get(), VK_TAB, ssShift);
    EXPECT_EQ(Active(), "P1");
    p->Hide();  // its children go with it
    EXPECT_EQ(Active(), "-");
    headless::Key(form.get(), VK_TAB);
    headless::Key(form.get(), VK_TAB);
    EXPECT_EQ(Active(), "X");
}

TEST_F(FocusTest, SetFocusExitsTheOldAndEntersTheNewAndKeysGoThere) {
    x->SetFocus();
    p1->SetFocus();
    d->SetFocus();  // disabled: refused
    EXPECT_EQ(log, (Log{"X:enter", "X:exit", "P1:enter"}));
    EXPECT_TRUE(p1->Focused());
    log.clear();
    form->InputKeyDown(VK_SPACE, ssShift);
    form->InputKeyUp(VK_SPACE, 0);
    EXPECT_EQ(log, (Log{"P1:key 32 shift"}));

    // A press does not move the focus by itself.
    log.clear();
    headless::Click(form.get(), 150, 50);
    EXPECT_EQ(Active(), "P1");
}

// A program that sets no display stops, saying what it lacks, at the first
// thing that needs one, rather than running with no window at all. What only
// tells the display about a form may happen before there is one.
TEST(NoDisplay, ShowingAFormOrRunningTheLoopStopsTheProgramWithAMessage) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const char* kSays = "no display has been set: call Application->SetDisplay";
    EXPECT_DEATH(
        {
            Application->Reset();
            TForm f(nullptr);
            f.SetCaption("changed");
            f.Show();
        },
        kSays);
    EXPECT_DEATH(
        {
            Application->Reset();
            Application->Initialize();
        },
        kSays);
    EXPECT_DEATH(
        {
            Application->Reset();
            Application->ProcessMessages();
        },
        kSays);
}

}  // namespace
}  // namespace coretest
