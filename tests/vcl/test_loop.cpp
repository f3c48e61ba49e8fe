// The message loop: posted messages from other threads, message sources,
// exceptions shown in the exception box, modal showing, painting and
// presenting once per turn, and the application's start and exit order.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <signal.h>

#include "core_fixture.h"
#include "vcl/CSpin.h"
#include "vcl/Messages.h"
#include "vcl/Signals.h"
#include "vcl/Timers.h"

namespace coretest {
namespace {

constexpr std::uint32_t WM_TEST = WM_USER + 1;
constexpr std::uint32_t WM_THROW = WM_USER + 2;
constexpr std::uint32_t WM_THROW_STD = WM_USER + 3;

// A windowed control that records the WParam of every WM_TEST and throws on
// WM_THROW, and runs an optional hook per message.
class TReceiver : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::vector<std::uintptr_t> Got;
    std::function<void(std::uintptr_t)> Hook;
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_TEST) {
            Got.push_back(m.WParam);
            if (Hook) Hook(m.WParam);
        } else if (m.Msg == WM_THROW) {
            throw Exception(std::string(reinterpret_cast<const char*>(m.LParam)));
        } else if (m.Msg == WM_THROW_STD) {
            throw std::out_of_range("index");
        } else {
            TCustomControl::Dispatch(m);
        }
    }
};

class LoopTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        Application->Title = "Test 1.0";
        Application->OnExceptionBox = [this](const std::string& caption, const std::string& text) {
            boxes.push_back(caption + "|" + text);
        };
        form = MakeForm();
        rx = new TReceiver(form.get());
        rx->SetParent(form.get());
    }
    std::unique_ptr<TForm> form;
    TReceiver* rx = nullptr;
    std::vector<std::string> boxes;
};

TEST_F(LoopTest, HundredThousandMessagesFromAnotherThreadArriveAllAndInOrder) {
    constexpr std::uintptr_t kCount = 100000;
    const HWND h = rx->Handle();
    std::thread producer([h] {
        for (std::uintptr_t i = 0; i < kCount; ++i) PostMessage(h, WM_TEST, i, 0);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rx->Got.size() < kCount && std::chrono::steady_clock::now() < deadline) Application->HandleMessage(100);
    producer.join();
    Application->ProcessMessages();
    ASSERT_EQ(rx->Got.size(), kCount);
    for (std::uintptr_t i = 0; i < kCount; ++i) ASSERT_EQ(rx->Got[i], i);
}

TEST_F(LoopTest, WaitingLoopWakesForAPostFromAnotherThread) {
    const HWND h = rx->Handle();
    Application->ProcessMessages();
    std::thread later([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PostMessage(h, WM_TEST, 7, 0);
    });
    const auto start = std::chrono::steady_clock::now();
    while (rx->Got.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        Application->HandleMessage(-1);
    later.join();
    EXPECT_EQ(rx->Got, (std::vector<std::uintptr_t>{7}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(LoopTest, MessagesToADestroyedWindowAreDroppedAndHandlesAreNotReused) {
    auto* gone = new TReceiver(form.get());
    const HWND old = gone->Handle();
    EXPECT_TRUE(PostMessage(old, WM_TEST, 1, 0));
    EXPECT_FALSE(PostMessage(0, WM_TEST, 1, 0));
    delete gone;
    EXPECT_EQ(FindControl(old), nullptr);
    auto* fresh = new TReceiver(form.get());
    EXPECT_NE(fresh->Handle(), old);
    PostMessage(rx->Handle(), WM_TEST, 2, 0);
    Application->ProcessMessages();
    EXPECT_TRUE(fresh->Got.empty());
    EXPECT_EQ(rx->Got, (std::vector<std::uintptr_t>{2}));
    EXPECT_EQ(SendMessage(old, WM_TEST, 3, 0), 0);
}

TEST_F(LoopTest, AnExceptionInAHandlerIsShownAndTheLoopGoesOn) {
    const HWND h = rx->Handle();
    static const char kBoom[] = "Boom";
    PostMessage(h, WM_TEST, 1, 0);
    PostMessage(h, WM_THROW, 0, reinterpret_cast<std::intptr_t>(kBoom));
    PostMessage(h, WM_THROW_STD, 0, 0);
    PostMessage(h, WM_TEST, 2, 0);
    Application->ProcessMessages();
    EXPECT_EQ(rx->Got, (std::vector<std::uintptr_t>{1, 2}));
    EXPECT_EQ(boxes, (std::vector<std::string>{"Test 1.0|Boom.", "Test 1.0|index."}));

    // From mouse handlers too.
    boxes.clear();
    rx->SetBounds(0, 0, 10, 10);
    rx->OnMouseDown = [](TObject*, TMouseButton, TShiftState, int, int) { throw Exception("Pressed"); };
    headless::Click(form.get(), 5, 5);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Test 1.0|Pressed."}));
}

TEST(ExceptionText, FullStopWhenTheLastCharacterSortsAfterIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"Boom", "Boom."}, {"Done.", "Done."}, {"Why?", "Why?."}, {"", ""},
        {"a-", "a-"},      {"(x)", "(x)"},     {"5", "5."},       {"caf\xC3\xA9", "caf\xC3\xA9."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TApplication::ExceptionText(in), out) << in;
}

// The real box: a modal form titled with the application title, with the red
// icon, closed here from a message source while it runs its loop: by Enter,
// Space, Escape or a click on OK; and shown all the same once the
// application has been told to end.
TEST_F(LoopTest, TheExceptionBoxIsAModalFormClosedByOkEnterSpaceOrEscape) {
    Application->OnExceptionBox = nullptr;
    struct TCloser : IMessageSource {
        int Way = 0;
        std::string Caption;
        TColor IconRed = clNone, IconCross = clNone;
        bool Pump(int) override {
            TForm* box = Application->ModalForm();
            if (!box) return false;
            box->PaintDirty();
            Caption = box->Caption();
            IconRed = box->GetPixel(12 + 16, 12 + 4);
            IconCross = box->GetPixel(12 + 16, 12 + 16);
            const Word keys[] = {VK_RETURN, VK_SPACE, VK_ESCAPE};
            if (Way != 3) {
                box->InputKeyDown(keys[Way % 3], 0);
            } else {
                const int y = box->ClientHeight() - 12 - 10;  // inside the button
                headless::Click(box, box->ClientWidth() / 2, y);
            }
            return false;
        }
    } closer;
    AddMessageSource(&closer);
    static const char kText[] = "Cannot open";
    for (closer.Way = 0; closer.Way < 5; ++closer.Way) {
        if (closer.Way == 4) Application->Terminate();
        closer.Caption.clear();
        rx->Got.clear();
        PostMessage(rx->Handle(), WM_THROW, 0, reinterpret_cast<std::intptr_t>(kText));
        PostMessage(rx->Handle(), WM_TEST, 9, 0);
        Application->ProcessMessages();
        EXPECT_EQ(closer.Caption, "Test 1.0") << closer.Way;
        EXPECT_EQ(closer.IconRed, clRed);
        EXPECT_EQ(closer.IconCross, clWhite);
        EXPECT_EQ(Application->ModalForm(), nullptr);
        EXPECT_EQ(rx->Got, (std::vector<std::uintptr_t>{9}));
        EXPECT_EQ(Application->Forms().size(), 1u) << "the box is gone";
    }
    EXPECT_TRUE(Application->Terminated());
    RemoveMessageSource(&closer);
}

// The box's OK button is a default push button: a black outline, then the
// push button's edge (highlight and dark shadow outside, light and shadow
// inside) or, held down, a shadow frame.
TEST_F(LoopTest, TheExceptionBoxButtonIsADefaultPushButtonUpAndHeld) {
    Application->OnExceptionBox = nullptr;
    struct TLooker : IMessageSource {
        std::vector<std::string> Wrong;
        bool Done = false;
        void Expect(TForm* box, int bx, int by, const char* state, std::initializer_list<std::tuple<int, int, TColor>> want) {
            box->PaintDirty();
            for (const auto& [x, y, colour] : want)
                if (box->GetPixel(bx + x, by + y) != ColorToRGB(colour))
                    Wrong.push_back(std::string(state) + " at " + std::to_string(x) + "," + std::to_string(y));
        }
        bool Pump(int) override {
            TForm* box = Application->ModalForm();
            if (!box || Done) return false;
            Done = true;
            const int w = 75, h = 23, bx = (box->ClientWidth() - w) / 2, by = box->ClientHeight() - 12 - h;
            Expect(box, bx, by, "up",
                   {{0, 0, clBlack}, {w - 1, 0, clBlack}, {0, h - 1, clBlack}, {w - 1, h - 1, clBlack}, {37, 0, clBlack},
                    {1, 1, clBtnHighlight}, {w - 3, 1, clBtnHighlight}, {1, h - 3, clBtnHighlight},
                    {w - 2, 1, cl3DDkShadow}, {w - 2, 11, cl3DDkShadow}, {1, h - 2, cl3DDkShadow}, {37, h - 2, cl3DDkShadow},
                    {2, 2, cl3DLight}, {2, 11, cl3DLight}, {w - 4, 2, cl3DLight},
                    {w - 3, 2, clBtnShadow}, {w - 3, 11, clBtnShadow}, {2, h - 3, clBtnShadow}, {3, 11, clBtnFace}});
            headless::Press(box, bx + 10, by + 11);
            Expect(box, bx, by, "held",
                   {{0, 0, clBlack}, {w - 1, h - 1, clBlack}, {1, 1, clBtnShadow}, {w - 2, 11, clBtnShadow},
                    {37, h - 2, clBtnShadow}, {2, 2, clBtnFace}, {w - 3, 11, clBtnFace}, {37, h - 3, clBtnFace}});
            headless::Release(box, bx + 10, by + 11);
            return false;
        }
    } looker;
    AddMessageSource(&looker);
    static const char kText[] = "Cannot open";
    PostMessage(rx->Handle(), WM_THROW, 0, reinterpret_cast<std::intptr_t>(kText));
    Application->ProcessMessages();
    RemoveMessageSource(&looker);
    EXPECT_TRUE(looker.Done);
    EXPECT_EQ(looker.Wrong, std::vector<std::string>{});
    EXPECT_EQ(Application->ModalForm(), nullptr) << "the release on the button closes the box";
}

// While a dialog is modal, posted messages reach the main form's controls and
// user input to the main form is ignored; closing the dialog ends ShowModal.
TEST_F(LoopTest, ModalLoopDispatchesPostedMessagesWhileOtherFormsIgnoreInput) {
    auto dialog = MakeForm(60, 40);
    dialog->SetBounds(271, 220, 60, 40);
    int mainClicks = 0;
    rx->SetBounds(0, 0, 50, 50);
    rx->OnClick = [&](TObject*) { ++mainClicks; };
    const HWND h = rx->Handle();
    rx->Hook = [&](std::uintptr_t n) {
        if (n == 1) {
            headless::Click(form.get(), 5, 5);  // ignored
            form->InputCloseRequest();           // ignored
            PostMessage(h, WM_TEST, 2, 0);
        } else if (n == 2) {
            EXPECT_TRUE(dialog->Visible());
            dialog->Close();
        }
    };
    PostMessage(h, WM_TEST, 1, 0);
    const TModalResult r = dialog->ShowModal();
    EXPECT_EQ(r, mrCancel);
    EXPECT_EQ(rx->Got, (std::vector<std::uintptr_t>{1, 2}));
    EXPECT_EQ(mainClicks, 0);
    EXPECT_FALSE(dialog->Visible());
    EXPECT_FALSE(dialog->Modal());

    // Shown again: same object, same place; ModalResult ends it too.
    rx->Hook = [&](std::uintptr_t) { dialog->ModalResult = mrOk; };
    PostMessage(h, WM_TEST, 3, 0);
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_EQ(dialog->Left(), 271);
    EXPECT_EQ(dialog->Top(), 220);
    headless::Click(form.get(), 5, 5);
    EXPECT_EQ(mainClicks, 1);
}

// Nothing is posted or sent: the result is set straight from a source, and
// the loop must see it before it goes to sleep.
TEST_F(LoopTest, ModalLoopEndsWhenItsResultIsSetWithoutAnyMessage) {
    auto dialog = MakeForm(60, 40);
    struct TSetter : IMessageSource {
        TForm* Dialog;
        bool Pump(int) override {
            if (Dialog->Modal()) Dialog->ModalResult = mrOk;
            return false;
        }
    } setter{};
    setter.Dialog = dialog.get();
    AddMessageSource(&setter);
    // Wakes a loop that went to sleep anyway, so a fault fails instead of hanging.
    const HWND h = rx->Handle();
    std::atomic<bool> done{false};
    std::thread watchdog([h, &done] {
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PostMessage(h, WM_TEST, 0, 0);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dialog->ShowModal(), mrOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    done = true;
    watchdog.join();
    RemoveMessageSource(&setter);
}

TEST_F(LoopTest, DrawingOutsidePaintIsPresentedOncePerTurn) {
    form->Show();
    rx->SetBounds(0, 0, 50, 50);
    TCanvas* c = rx->Canvas();
    Application->ProcessMessages();
    Display->Presents.clear();
    rx->Hook = [&](std::uintptr_t n) {
        c->Brush.Color = clRed;
        c->FillRect(Bounds(static_cast<int>(n), 0, 1, 1));
    };
    for (int i = 0; i < 10; ++i) PostMessage(rx->Handle(), WM_TEST, i, 0);
    Application->ProcessMessages();
    ASSERT_EQ(Display->Presents.size(), 1u);
    EXPECT_EQ(Display->Presents[0].Rect, Rect(0, 0, 10, 1));
    EXPECT_EQ(form->GetPixel(9, 0), clRed);
}

// The display maps the window when it is told of the showing, and may show
// the surface right away: by then the form must be painted, or the first
// frame waits for a loop turn (and the events the mapping brings).
TEST_F(CoreTest, AFormIsPaintedBeforeTheDisplayIsToldItIsShown) {
    struct TRecording : THeadlessDisplay {
        bool DirtyWhenShown = true;
        TColor PixelWhenShown = clNone;
        void FormShown(TForm* f) override {
            DirtyWhenShown = f->HasDirty();
            PixelWhenShown = f->GetPixel(5, 5);
            THeadlessDisplay::FormShown(f);
        }
    };
    auto display = std::make_unique<TRecording>();
    TRecording* rec = display.get();
    Application->SetDisplay(std::move(display));
    auto f = MakeForm();
    f->SetColor(clRed);  // a fresh surface is white
    f->Show();
    EXPECT_FALSE(rec->DirtyWhenShown);
    EXPECT_EQ(rec->PixelWhenShown, clRed);
}

TEST_F(LoopTest, MessageSourcesArePumpedEveryTurnWithABudget) {
    struct TCounter : IMessageSource {
        int Left = 10000, Calls = 0, MaxBudget = 0;
        bool Pump(int budget) override {
            ++Calls;
            MaxBudget = std::max(MaxBudget, budget);
            Left -= std::min(Left, budget);
            return Left > 0;
        }
    } src;
    AddMessageSource(&src);
    Application->ProcessMessages();
    RemoveMessageSource(&src);
    EXPECT_EQ(src.Left, 0);
    EXPECT_GT(src.Calls, 1) << "a turn takes a bounded share";
    const int calls = src.Calls;
    Application->ProcessMessages();
    EXPECT_EQ(src.Calls, calls);
}

// ------------------------------------------------------- application order

std::vector<std::string> gEvents;

class TNamedForm : public TForm {
public:
    explicit TNamedForm(TComponent* owner) : TForm(owner) {
        Name = "Form" + std::to_string(Application->Forms().size());
        OnCreate = [this](TObject*) {
            gEvents.push_back(Name + " create");
            if (Name == "Form1") throw Exception("Bad start");
        };
        OnDestroy = [this](TObject*) { gEvents.push_back(Name + " destroy"); };
    }
    ~TNamedForm() override { gEvents.push_back(Name + " gone"); }
};

TEST_F(CoreTest, CreateFormRunMainFormCloseAndDestroyInReverseOrder) {
    std::vector<std::string> boxes;
    Application->OnExceptionBox = [&](const std::string&, const std::string& t) { boxes.push_back(t); };
    gEvents.clear();
    TNamedForm *f1 = nullptr, *f2 = nullptr;
    Application->CreateForm(f1);
    Application->CreateForm(f2);
    EXPECT_EQ(Application->MainForm(), f1);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Bad start."})) << "start-up goes on after OnCreate throws";
    // Closing the dialog does not end Run; closing the main form does.
    struct TCloser : IMessageSource {
        TForm *Dialog, *Main;
        int Turn = 0;
        bool Pump(int) override {
            ++Turn;
            if (Turn == 1) {
                EXPECT_TRUE(Main->Visible());
                Dialog->Close();
            } else if (Turn == 2) {
                Main->InputCloseRequest();
            }
            return Turn < 2;
        }
    } closer{};
    closer.Dialog = f2;
    closer.Main = f1;
    AddMessageSource(&closer);
    Application->Run();
    RemoveMessageSource(&closer);
    EXPECT_EQ(closer.Turn, 2);
    EXPECT_TRUE(Application->Terminated());
    Application->DestroyForms();
    EXPECT_EQ(gEvents, (std::vector<std::string>{"Form1 create", "Form2 create", "Form2 destroy", "Form2 gone",
                                                 "Form1 destroy", "Form1 gone"}));
    EXPECT_TRUE(Application->Forms().empty());
}

TEST_F(CoreTest, CloseRequestClosesAlsoWithoutSystemMenu) {
    auto f = MakeForm();
    for (TBorderIcons icons : {0u, biSystemMenu}) {
        f->Show();
        f->BorderIcons = icons;
        f->InputCloseRequest();
        EXPECT_FALSE(f->Visible()) << icons;
    }
}

TEST_F(CoreTest, KeyPreviewSeesKeysFirst) {
    auto f = MakeForm();
    auto* b = new TCSpinEdit(f.get());
    b->SetParent(f.get());
    b->SetBounds(0, 30, 40, 20);
    f->Show();
    f->SetActiveControl(b);

    std::vector<Word> seen;
    f->KeyPreview = true;
    f->OnKeyDown = [&](TObject* sender, Word& key, TShiftState) {
        EXPECT_EQ(sender, f.get());
        seen.push_back(key);
        if (key == VK_ESCAPE) key = 0;
    };
    int changes = 0;
    b->OnChange = [&](TObject*) { ++changes; };
    f->InputKeyDown(VK_UP, 0);
    f->InputKeyDown(VK_ESCAPE, 0);
    EXPECT_EQ(seen, (std::vector<Word>{VK_UP, VK_ESCAPE}));
    EXPECT_EQ(changes, 1) << "a key the form leaves alone still reaches the control";
}

// The two ways the program is ended from outside: a termination signal and
// the display going away. Either is noticed by whichever loop runs, here a
// modal dialog's inside the main loop: the main form closes as with its
// close button (a mouse button held on it is released), every loop ends,
// and only a lost display counts as a failure.
class TLosingDisplay : public THeadlessDisplay {
public:
    bool Gone = false;
    bool Lost() const override { return Gone; }
};

TEST_F(LoopTest, ASignalOrALostDisplayClosesTheMainFormFromANestedLoop) {
    // Once per test program: a second signal would end it.
    ASSERT_EQ(TerminationSignalCount(), 0);
    CloseOnTerminationSignals();
    for (const bool signal : {true, false}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "display lost");
        Application->Reset();
        auto* display = new TLosingDisplay;
        Application->SetDisplay(std::unique_ptr<IDisplay>(display));
        std::vector<std::string> log;
        TForm *main = nullptr, *dialog = nullptr;
        Application->CreateForm(main);
        Application->CreateForm(dialog);
        auto* held = new TLogWindowed(main, main, "K", &log, Bounds(10, 10, 20, 20));
        main->OnClose = [&](TObject*, TCloseAction&) { log.push_back("close"); };
        struct TSteps : IMessageSource {
            std::function<void()> End;
            TForm* Dialog = nullptr;
            int Turn = 0;
            bool Pump(int) override {
                if (++Turn == 1) Dialog->ShowModal();  // the rest happens in its loop
                if (Turn == 2) End();
                return false;
            }
        } steps;
        steps.Dialog = dialog;
        steps.End = [&] { signal ? (void)raise(SIGTERM) : (void)(display->Gone = true); };
        main->Show();
        main->InputMouseDown(mbRight, 0, 15, 15);
        AddMessageSource(&steps);
        Application->Run();
        RemoveMessageSource(&steps);
        EXPECT_EQ(steps.Turn, signal ? 3 : 2) << "the loops went on after the end";
        EXPECT_FALSE(main->Visible());
        EXPECT_FALSE(dialog->Visible());
        EXPECT_EQ(Application->DisplayLost(), !signal);
        // The dialog took the button away first, as a modal dialog does.
        EXPECT_EQ(log, (std::vector<std::string>{"K:down R(5,5)", "K:up R(5,5)", "close"}));
        (void)held;
    }
    EXPECT_EQ(TerminationSignalCount(), 1);
}


std::int64_t gTimerNow = 0;
std::vector<std::uintptr_t> gFired;
void RecordTimer(std::uintptr_t id) { gFired.push_back(id); }

// A timer without a window (the device services own none) runs its
// procedure when due, every period until killed, and the loop's wait counts
// it like any other; it is apart from a window's timer of the same id.
TEST(WindowlessTimer, RunsItsProcedureWhenDueUntilKilled) {
    gTimerNow = 5000;
    gFired.clear();
    SetTimerClock([] { return gTimerNow; });
    SetTimer(&RecordTimer, 7, 100);
    KillTimer(HWND{0}, 7);
    const int wait = MsUntilNextTimer();
    EXPECT_TRUE(wait >= 0 && wait <= 100) << wait;
    gTimerNow += 99;
    DispatchDueTimers();
    EXPECT_TRUE(gFired.empty());
    gTimerNow += 1;
    DispatchDueTimers();
    gTimerNow += 100;
    DispatchDueTimers();
    EXPECT_EQ(gFired, (std::vector<std::uintptr_t>{7, 7}));
    KillTimer(&RecordTimer, 7);
    gTimerNow += 1000;
    DispatchDueTimers();
    EXPECT_EQ(gFired.size(), 2u);
    SetTimerClock(nullptr);
}

}  // namespace
}  // namespace coretest
