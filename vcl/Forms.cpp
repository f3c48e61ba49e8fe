// Forms (surface, painting, input routing, focus, modal showing) and the
// application object (the loop, the forms, the exception box).
#include "vcl/Forms.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "vcl/Display.h"
#include "vcl/MessageBox.h"
#include "vcl/Messages.h"
#include "vcl/Timers.h"

namespace vcl {

namespace {

// How much of one kind of work a loop turn does before it looks at the
// others, so a flood of posted messages leaves room for input and painting.
constexpr int kTurnBudget = 4096;
// Under a flood the loop still paints and presents this often.
constexpr std::int64_t kPaintIntervalMs = 20;
// A waiting loop shows what changed at most once per frame of a 60 Hz
// screen. Input that comes in many small batches (a MIDI device hands over a
// few messages every JACK period) then costs one paint and one present per
// frame rather than one per batch; the first change after a quiet spell is
// still shown at once.
constexpr std::int64_t kFrameMs = 16;

TApplication gApplication;

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TShiftState ButtonBit(TMouseButton b) { return b == mbLeft ? ssLeft : b == mbRight ? ssRight : ssMiddle; }

std::uint32_t DownMessage(TMouseButton b, bool dbl) {
    if (b == mbLeft) return dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
    if (b == mbRight) return dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
    return dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN;
}

std::uint32_t UpMessage(TMouseButton b) { return b == mbLeft ? WM_LBUTTONUP : b == mbRight ? WM_RBUTTONUP : WM_MBUTTONUP; }

// Runs a handler, reporting what it throws; a template rather than
// GuardHandler so that input routing allocates nothing.
template <class F>
void Guarded(F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
}

bool IsWithin(const TControl* c, const TControl* ancestor) {
    for (; c; c = c->Parent())
        if (c == ancestor) return true;
    return false;
}

// Windowed children that take the focus with Tab, depth first, each parent's
// children ordered by TabOrder (unset ones last), equal ones by creation.
void CollectTabStops(TWinControl* parent, std::vector<TWinControl*>& out) {
    std::vector<TWinControl*> kids;
    for (int i = 0; i < parent->ControlCount(); ++i) {
        TControl* c = parent->Controls(i);
        if (c->IsWindowed() && c->Visible() && c->Enabled()) kids.push_back(static_cast<TWinControl*>(c));
    }
    auto key = [](const TWinControl* c) { return c->TabOrder < 0 ? INT32_MAX : c->TabOrder; };
    std::stable_sort(kids.begin(), kids.end(), [&](auto* a, auto* b) { return key(a) < key(b); });
    for (TWinControl* c : kids) {
        if (c->TabStop) out.push_back(c);
        CollectTabStops(c, out);
    }
}

}  // namespace

TApplication* Application = &gApplication;

void GuardHandler(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
}

// --------------------------------------------------------------------- TForm

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
    // From here on this object answers as a form.
    LayoutChanged();
    FVisible = false;
    FColor = clBtnFace;
    FParentColor = false;
    FParentFont = false;
    // The form fills itself in PaintWindow.
    ControlStyle |= csOpaque;
    FWidth = 320;
    FHeight = 240;
    FSurface.SetSize(FWidth, FHeight);
    InvalidateRect(ClientRect());
    Application->FForms.push_back(this);
}

TForm::~TForm() {
    DoDestroy();
    Application->Display().FormDestroyed(this);
    // The controls go while this is still a form, so that they can leave the
    // focus, capture and dirty region behind cleanly.
    DestroyComponents();
    while (ControlCount() > 0) delete Controls(ControlCount() - 1);
    FActiveControl = nullptr;
    FCapture = FHover = FClickControl = nullptr;
    Application->FormGone(this);
    // The base destructors that run next no longer see a form here.
    LayoutChanged();
}

void TForm::AfterConstruction() {
    if (FCreated) return;
    FCreated = true;
    if (OnCreate) Guarded([this] { OnCreate(this); });
}

void TForm::DoDestroy() {
    if (FDestroyed) return;
    FDestroyed = true;
    if (OnDestroy) Guarded([this] { OnDestroy(this); });
}

void TForm::SetBounds(int l, int t, int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (l == FLeft && t == FTop && w == FWidth && h == FHeight) return;
    const bool resized = w != FWidth || h != FHeight;
    FLeft = l;
    FTop = t;
    FWidth = w;
    FHeight = h;
    LayoutChanged();
    if (resized) {
        FSurface.SetSize(w, h);
        FDirty = {};
        FDirtyCount = 0;
        ++FDirtySerial;
        FChanged = {};
        InvalidateRect(ClientRect());
        Perform(WM_SIZE, 0, MakePointParam(w, h));
    }
    Application->Display().FormChanged(this);
}

void TForm::SetClientWidth(int w) { SetBounds(FLeft, FTop, w, FHeight); }
void TForm::SetClientHeight(int h) { SetBounds(FLeft, FTop, FWidth, h); }

void TForm::InputMoved(int left, int top) {
    FLeft = left;
    FTop = top;
}

void TForm::SetVisible(bool v) {
    if (v == FVisible) return;
    FVisible = v;
    if (v) {
        InvalidateRect(ClientRect());
        // Painted before the display maps the window, so that the window's
        // first frame follows the map at once rather than waiting for a loop
        // turn, which first handles the focus and pointer events the mapping
        // brings (each a round trip to the X server).
        Guarded([this] { PaintDirty(); });
        Application->Display().FormShown(this);
        if (OnShow) OnShow(this);
    } else {
        InputFocusLost();
        Application->Display().FormHidden(this);
        if (OnHide) OnHide(this);
    }
    WakeMessageLoop();
}

void TForm::Show() { SetVisible(true); }
void TForm::Hide() { SetVisible(false); }

void TForm::Close() {
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    if (FModal && ModalResult == mrNone) ModalResult = mrCancel;
    if (Application->MainForm() == this) Application->Terminate();
    Hide();
}

TModalResult TForm::ShowModal() {
    if (FModal) return mrNone;
    ModalResult = mrNone;
    // The other forms take no input from now on: let go of any button held
    // on them, or its release would never arrive.
    for (std::size_t i = 0; i < Application->Forms().size(); ++i)
        if (TForm* f = Application->Forms()[i]; f != this) f->InputFocusLost();
    FModal = true;
    Application->FModalStack.push_back(this);
    struct TEnd {
        TForm* F;
        ~TEnd() {
            if (F->FVisible) F->Hide();
            F->FModal = false;
            std::erase(Application->FModalStack, F);
        }
    } end{this};
    Show();
    while (ModalResult == mrNone && FVisible && !Application->Terminated()) Application->HandleMessage();
    if (ModalResult == mrNone) ModalResult = mrCancel;
    return ModalResult;
}

void TForm::SetActiveControl(TWinControl* c) {
    if (c == FActiveControl) return;
    if (c && (c->GetParentForm() != this || !c->CanFocus())) return;
    TWinControl* old = FActiveControl;
    FActiveControl = c;
    if (old) old->Perform(WM_KILLFOCUS, c && c->HandleAllocated() ? c->Handle() : 0);
    // DoExit may have moved the focus elsewhere already.
    if (c && FActiveControl == c) c->Perform(WM_SETFOCUS, old && old->HandleAllocated() ? old->Handle() : 0);
}

void TForm::SelectNext(bool forward) {
    std::vector<TWinControl*> stops;
    CollectTabStops(this, stops);
    if (stops.empty()) return;
    const auto n = stops.size();
    auto it = std::find(stops.begin(), stops.end(), FActiveControl);
    std::size_t i;
    if (it == stops.end())
        i = forward ? 0 : n - 1;
    else
        i = forward ? (static_cast<std::size_t>(it - stops.begin()) + 1) % n
                    : (static_cast<std::size_t>(it - stops.begin()) + n - 1) % n;
    stops[i]->SetFocus();
}

// ------------------------------------------------------------------ painting

void TForm::InvalidateRect(const TRect& r) {
    const TRect c = r.Intersect(ClientRect());
    if (c.IsEmpty()) return;
    FDirty = FDirty.Union(c);
    // A part that touches another joins it; when there are too many, all
    // become one.
    for (int i = 0; i < FDirtyCount; ++i) {
        TRect& p = FDirtyParts[i];
        if (c.Left <= p.Right && p.Left <= c.Right && c.Top <= p.Bottom && p.Top <= c.Bottom) {
            p = p.Union(c);
            return;
        }
    }
    if (FDirtyCount == kDirtyParts) {
        FDirtyParts[0] = FDirty;
        FDirtyCount = 1;
        return;
    }
    FDirtyParts[FDirtyCount++] = c;
}

void TForm::PaintDirty() {
    if (FDirty.IsEmpty()) return;
    TRect parts[kDirtyParts];
    const int count = FDirtyCount;
    std::copy_n(FDirtyParts, count, parts);
    FDirty = {};
    FDirtyCount = 0;
    ++FDirtySerial;
    for (int i = 0; i < count; ++i) PaintRegion(parts[i]);
}

void TForm::PaintRegion(const TRect& r) { PaintRegionFrom(r, nullptr); }

void TForm::PaintRegionFrom(const TRect& r, const TControl* from) {
    const TRect clip = r.Intersect(ClientRect()).Intersect({0, 0, FSurface.Width(), FSurface.Height()});
    if (clip.IsEmpty()) return;
    struct TRestore {
        const TControl* Saved;
        ~TRestore() { TControl::FPaintFrom = Saved; }
    } restore{FPaintFrom};
    FPaintFrom = from;
    PaintTo(clip);
    SurfaceChanged(clip);
}

void TForm::PaintWindow() {
    TCanvas* c = WindowCanvas();
    c->Brush.Color = FColor;
    c->FillRect(ClientRect());
}

void TForm::SurfaceChanged(const TRect& r) {
    FChanged = FChanged.Union(r.Intersect({0, 0, FSurface.Width(), FSurface.Height()}));
}

void TForm::Present() {
    if (FChanged.IsEmpty()) return;
    const TRect r = FChanged;
    FChanged = {};
    if (FVisible) Application->Display().Present(this, r);
}

// --------------------------------------------------------------------- input

bool TForm::IgnoresInput() const {
    const TForm* m = Application->ModalForm();
    return (m && m != this) || !FEnabled;
}

TControl* TForm::ControlAt(int x, int y) {
    if (!ClientRect().Contains(x, y)) return nullptr;
    return ControlAtPos(x, y);
}

void TForm::SendMouse(TControl* c, std::uint32_t msg, TShiftState s, int x, int y) {
    const TPoint o = c->FormOffset();
    c->Perform(msg, s, MakePointParam(x - o.X, y - o.Y));
}

void TForm::ReleaseCapture() {
    if (!FCapture) return;
    FCapture = nullptr;
    Application->Display().SetCapture(this, false);
}

void TForm::UpdateHover(int x, int y) {
    TControl* h = ControlAt(x, y);
    if (h != FHover) {
        TControl* old = FHover;
        FHover = h;
        if (old) old->Perform(CM_MOUSELEAVE);
        if (h && FHover == h) h->Perform(CM_MOUSEENTER);
    }
    TCursor cur = crDefault;
    for (TControl* c = FHover; c; c = c->Parent())
        if (c->Cursor != crDefault) {
            cur = c->Cursor;
            break;
        }
    if (cur != FCursor) {
        FCursor = cur;
        Application->Display().FormChanged(this);
    }
}

void TForm::InputMouseDown(TMouseButton b, TShiftState s, int x, int y, bool doubleClick) {
    if (IgnoresInput()) return;
    Guarded([&] {
        FLastPointer = {x, y};
        const TShiftState bit = ButtonBit(b);
        FHeldButtons |= bit;
        TControl* t = FCapture ? FCapture : ControlAt(x, y);
        if (!t || !t->EnabledInTree()) return;
        if (b == mbLeft) {
            if (!FCapture && (t->ControlStyle & csCaptureMouse)) {
                FCapture = t;
                FCaptureButton = mbLeft;
                Application->Display().SetCapture(this, true);
            }
            if (FClickControl && FClickControl != t) FClickControl->FClicked = false;
            FClickControl = nullptr;
            if (t->ControlStyle & csClickEvents) {
                FClickControl = t;
                t->FClicked = true;
            }
        }
        // Without csDoubleClicks the second press of a double click is a press.
        const bool dbl = doubleClick && (t->ControlStyle & csDoubleClicks);
        if (b != mbLeft) FPressTarget[b] = t;
        SendMouse(t, DownMessage(b, dbl), s | bit, x, y);
    });
}

void TForm::InputMouseMove(TShiftState s, int x, int y) {
    if (IgnoresInput()) return;
    Guarded([&] {
        FLastPointer = {x, y};
        UpdateHover(x, y);
        TControl* t = FCapture ? FCapture : ControlAt(x, y);
        if (!t || !t->EnabledInTree()) return;
        SendMouse(t, WM_MOUSEMOVE, s, x, y);
    });
}

void TForm::InputMouseUp(TMouseButton b, TShiftState s, int x, int y) {
    if (IgnoresInput()) return;
    Guarded([&] { MouseUpAt(b, s, x, y, true); });
}

void TForm::MouseUpAt(TMouseButton b, TShiftState s, int x, int y, bool mayClick) {
    FLastPointer = {x, y};
    const TShiftState bit = ButtonBit(b);
    FHeldButtons &= ~bit;
    // While the left button is captured every button's release goes to the
    // capturing control; otherwise to the control that got the press, or,
    // for a press that went nowhere, to whatever lies under the pointer.
    TControl* t = FCapture ? FCapture : b != mbLeft && FPressTarget[b] ? FPressTarget[b] : ControlAt(x, y);
    if (b != mbLeft) FPressTarget[b] = nullptr;
    if (b == mbLeft) {
        ReleaseCapture();
        if (FClickControl && (FClickControl != t || !mayClick)) FClickControl->FClicked = false;
        FClickControl = nullptr;
    }
    if (!t || !t->EnabledInTree()) return;
    SendMouse(t, UpMessage(b), s & ~bit, x, y);
}

void TForm::InputMouseWheel(TShiftState s, int wheelDelta, int x, int y) {
    if (IgnoresInput() || wheelDelta == 0) return;
    Guarded([&] {
        FLastPointer = {x, y};
        const std::uintptr_t w = (s & 0xFFFF) | (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(wheelDelta)) << 16);
        for (TControl* c = FCapture ? FCapture : ControlAt(x, y); c; c = c->Parent()) {
            if (!c->EnabledInTree()) return;
            const TPoint o = c->FormOffset();
            if (c->Perform(WM_MOUSEWHEEL, w, MakePointParam(x - o.X, y - o.Y))) return;
        }
    });
}

void TForm::InputKeyDown(Word key, TShiftState s, bool autoRepeat) {
    if (IgnoresInput()) return;
    Guarded([&] {
        if (key == VK_TAB && !(s & (ssCtrl | ssAlt))) {
            SelectNext(!(s & ssShift));
            return;
        }
        if (KeyPreview && OnKeyDown) {
            OnKeyDown(this, key, s);
            if (key == 0) return;
        }
        TWinControl* t = FActiveControl ? FActiveControl : this;
        if (!t->EnabledInTree()) return;
        const std::intptr_t l = static_cast<std::intptr_t>((s & 0xFF) << 16) | (autoRepeat ? (1 << 30) : 0);
        t->Perform(WM_KEYDOWN, key, l);
    });
}

void TForm::InputKeyUp(Word key, TShiftState s) {
    if (IgnoresInput()) return;
    Guarded([&] {
        TWinControl* t = FActiveControl ? FActiveControl : this;
        if (!t->EnabledInTree()) return;
        t->Perform(WM_KEYUP, key, static_cast<std::intptr_t>((s & 0xFF) << 16));
    });
}

void TForm::InputChar(char32_t ch) {
    if (IgnoresInput()) return;
    Guarded([&] {
        TWinControl* t = FActiveControl ? FActiveControl : this;
        if (!t->EnabledInTree()) return;
        t->Perform(WM_CHAR, ch, 0);
    });
}

void TForm::InputCloseRequest() {
    if (IgnoresInput()) return;
    Guarded([this] { Close(); });
}

void TForm::InputFocusLost() {
    // A release we make up is no click.
    if (FClickControl) FClickControl->FClicked = false;
    FClickControl = nullptr;
    for (TMouseButton b : {mbLeft, mbRight, mbMiddle})
        if (FHeldButtons & ButtonBit(b)) Guarded([&] { MouseUpAt(b, 0, FLastPointer.X, FLastPointer.Y, false); });
    FHeldButtons = 0;
    ReleaseCapture();
}

void TForm::ControlDestroying(TControl* c) {
    if (IsWithin(FActiveControl, c)) FActiveControl = nullptr;
    if (IsWithin(FCapture, c)) ReleaseCapture();
    if (IsWithin(FHover, c)) FHover = nullptr;
    if (IsWithin(FClickControl, c)) FClickControl = nullptr;
    for (TControl*& p : FPressTarget)
        if (IsWithin(p, c)) p = nullptr;
}

void TForm::Dispatch(TMessage& msg) {
    switch (msg.Msg) {
        case WM_CLOSE:
            Close();
            break;
        case CM_TEXTCHANGED:
            Application->Display().FormChanged(this);
            break;
        default:
            TWinControl::Dispatch(msg);
            break;
    }
}

// -------------------------------------------------------------- TApplication

namespace {

// Stands in until the program sets a display. What only tells the display
// about a form passes (a form may be made, changed and freed before there is
// one, and after a test has reset the application); showing a form or
// running the loop would go on with no window at all, so it stops the
// program and says why.
class TNoDisplay : public IDisplay {
public:
    void FormShown(TForm*) override { Missing(); }
    void FormHidden(TForm*) override {}
    void FormDestroyed(TForm*) override {}
    void FormChanged(TForm*) override {}
    void Present(TForm*, const TRect&) override {}
    bool PumpInput() override { Missing(); }
    void Wait(int) override { Missing(); }

    [[noreturn]] static void Missing() {
        std::fputs("MIDI Kembra: no display has been set: call Application->SetDisplay (a real one, or the headless "
                   "display of the tests, headless::Use) before showing a form or running the loop\n",
                   stderr);
        std::abort();
    }
};

}  // namespace

TApplication::TApplication() : TComponent(nullptr) {
    // What a handler run by the message queue throws is shown as any other.
    SetExceptionReport([](const std::exception& e) {
        if (Application) Application->ShowException(e);
    });
}

TApplication::~TApplication() {
    DestroyForms();
    SetExceptionReport(nullptr);
}

void TApplication::Initialize() {
    if (!FDisplay) TNoDisplay::Missing();
}

void TApplication::FormCreated(TForm* f) {
    if (!FMainForm) FMainForm = f;
}

void TApplication::FormGone(TForm* f) {
    std::erase(FForms, f);
    std::erase(FModalStack, f);
    if (FMainForm == f) FMainForm = nullptr;
}

TForm* TApplication::ModalForm() const { return FModalStack.empty() ? nullptr : FModalStack.back(); }

void TApplication::Run() {
    if (!FMainForm) return;
    FMainForm->Show();
    while (!FTerminated) HandleMessage();
}

void TApplication::Terminate() {
    FTerminated = true;
    WakeMessageLoop();
}

void TApplication::ProcessMessages() {
    // Bounded, so that a control that invalidates itself in every Paint
    // cannot hold the caller here for ever.
    for (int i = 0; i < 1000000 && Turn(false, 0); ++i) {
    }
}

void TApplication::HandleMessage(int timeoutMs) { Turn(true, timeoutMs); }

bool TApplication::Turn(bool mayWait, int timeoutMs) {
    ConsumeMessageLoopWake();
    const std::uint64_t before = DispatchCount();
    bool more = DispatchPostedMessages(kTurnBudget);
    more = PumpMessageSources(kTurnBudget) || more;
    bool input = false;
    try {
        DispatchDueTimers();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    try {
        input = Display().PumpInput();
    } catch (const std::exception& e) {
        ShowException(e);
        input = true;
    }
    if (!FDisplayLost && Display().Lost()) {
        LoseDisplay();
        input = true;
    }
    const bool waiting = more || PostedMessagesWaiting();
    const std::int64_t now = NowMs();
    bool pending = false;
    for (const TForm* f : FForms) pending = pending || f->HasDirty() || !f->FChanged.IsEmpty();
    const bool early = mayWait && pending && now - FLastFrameMs < kFrameMs;
    if ((!waiting && !early) || now - FLastPaintMs >= kPaintIntervalMs) {
        FLastPaintMs = now;
        if (pending) FLastFrameMs = now;
        // By index: a handler run by a paint may create or destroy forms.
        for (std::size_t i = 0; i < FForms.size(); ++i) {
            TForm* f = FForms[i];
            Guarded([f] { f->PaintDirty(); });
        }
        for (std::size_t i = 0; i < FForms.size(); ++i) FForms[i]->Present();
    }
    bool dirty = false;
    for (TForm* f : FForms) dirty = dirty || f->HasDirty();
    // A turn in which any handler ran does not wait: the handler may have
    // ended the loop that called us (a modal result, Terminate).
    const bool active = waiting || input || DispatchCount() != before;
    const TForm* modal = ModalForm();
    const bool ending = FTerminated || (modal && (modal->ModalResult != mrNone || !modal->Visible()));
    if (mayWait && !active && !ending && (early || !dirty) && MessageLoopMaySleep()) {
        struct TAwake {
            ~TAwake() { MessageLoopAwake(); }
        } awake;
        // A timer that falls due wakes the loop too.
        const int timer = MsUntilNextTimer();
        if (timer >= 0 && (timeoutMs < 0 || timer < timeoutMs)) timeoutMs = timer;
        if (early) {
            // The frame held back is shown when it is due, or sooner if
            // something else wakes the loop.
            const int due = static_cast<int>(kFrameMs - (now - FLastFrameMs));
            Display().Wait(timeoutMs >= 0 ? std::min(timeoutMs, due) : due);
        } else {
            Display().Wait(timeoutMs);
        }
    }
    return active || dirty;
}

// With no screen there is no user left to ask: the main form closes as with
// its close button, which ends any gesture on it, and the loop ends.
void TApplication::LoseDisplay() {
    FDisplayLost = true;
    if (FMainForm) Guarded([this] { FMainForm->Close(); });
    Terminate();
}

void TApplication::DestroyForms() {
    while (ComponentCount() > 0) {
        TComponent* c = Components(ComponentCount() - 1);
        if (TForm* f = dynamic_cast<TForm*>(c)) f->DoDestroy();
        delete c;
    }
}

void TApplication::Reset() {
    DestroyForms();
    FModalStack.clear();
    FMainForm = nullptr;
    FTerminated = false;
    FInExceptionBox = false;
    FDisplayLost = false;
    Title.clear();
    OnExceptionBox = nullptr;
    FDisplay.reset();
}

std::string TApplication::ExceptionText(const std::string& message) {
    std::string s = message;
    if (!s.empty() && static_cast<unsigned char>(s.back()) > '.') s += '.';
    return s;
}

void TApplication::ShowException(const std::exception& e) {
    const std::string text = ExceptionText(e.what());
    if (OnExceptionBox) {
        OnExceptionBox(Title, text);
        return;
    }
    // An exception while the box is up (a paint that keeps failing) would
    // stack boxes without end, and with the display gone there is no box:
    // either way it goes to the log instead.
    if (FInExceptionBox || FDisplayLost || (FDisplay && FDisplay->Lost())) {
        std::fprintf(stderr, "MIDI Kembra: %s\n", text.c_str());
        return;
    }
    FInExceptionBox = true;
    // The box waits for the user even when the program is on its way out
    // (an exception from a form's OnDestroy after Run has returned).
    const bool terminated = FTerminated;
    FTerminated = false;
    try {
        ShowErrorBox(Title, text);
    } catch (const std::exception& inner) {
        std::fprintf(stderr, "MIDI Kembra: %s (%s)\n", text.c_str(), inner.what());
    }
    FTerminated = FTerminated || terminated;
    FInExceptionBox = false;
}

IDisplay& TApplication::Display() {
    static TNoDisplay none;
    return FDisplay ? *FDisplay : none;
}

void TApplication::SetDisplay(std::unique_ptr<IDisplay> d) { FDisplay = std::move(d); }

}  // namespace vcl
