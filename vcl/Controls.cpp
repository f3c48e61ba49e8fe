// Components and controls: ownership, the control tree, message routing,
// painting onto the form's surface and the keyboard focus.
#include "vcl/Controls.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "vcl/Forms.h"

namespace vcl {

namespace {

// Left to leak on purpose: forms still alive at exit are destroyed by the
// application object's static destructor, which may run after this one's.
std::unordered_map<HWND, TWinControl*>& Handles() {
    static auto* h = new std::unordered_map<HWND, TWinControl*>;
    return *h;
}
// Handles start away from 0 (no window) and only ever grow, so a stale
// handle can never name a newer control.
HWND gNextHandle = 0x100;
std::uint64_t gPerformed = 0;

// How the message queue hands a message to the control its handle names.
bool DeliverToControl(HWND wnd, TMessage& m) {
    TWinControl* c = FindControl(wnd);
    if (!c) return false;
    m.Result = c->Perform(m.Msg, m.WParam, m.LParam);
    return true;
}

// Fills a rectangle of a surface (surface coordinates) clipped to `clip`,
// without going through a canvas whose pen and brush belong to a control.
void FillSurface(TBitmap& s, const TRect& r, const TRect& clip, TColor c) {
    if (c == clNone) return;
    const TRect f = r.Intersect(clip).Intersect({0, 0, s.Width(), s.Height()});
    if (f.IsEmpty()) return;
    const std::uint32_t px = ColorToPixel(ColorToRGB(c));
    std::uint32_t* base = s.Pixels();
    for (int y = f.Top; y < f.Bottom; ++y) std::fill(base + y * s.Width() + f.Left, base + y * s.Width() + f.Right, px);
}

// A 1-pixel frame along the inside edge of r, as FrameRect draws it.
void FrameSurface(TBitmap& s, const TRect& r, const TRect& clip, TColor c) {
    if (r.IsEmpty()) return;
    FillSurface(s, {r.Left, r.Top, r.Right, r.Top + 1}, clip, c);
    FillSurface(s, {r.Left, r.Bottom - 1, r.Right, r.Bottom}, clip, c);
    FillSurface(s, {r.Left, r.Top, r.Left + 1, r.Bottom}, clip, c);
    FillSurface(s, {r.Right - 1, r.Top, r.Right, r.Bottom}, clip, c);
}

// Sets a control's paint clip for the duration of one paint step, and clears
// it again even when the step throws.
class TPaintClipScope {
public:
    TPaintClipScope(const TRect*& slot, const TRect* r) : FSlot(slot), FOld(slot) { FSlot = r; }
    ~TPaintClipScope() { FSlot = FOld; }
    TPaintClipScope(const TPaintClipScope&) = delete;
    TPaintClipScope& operator=(const TPaintClipScope&) = delete;

private:
    const TRect*& FSlot;
    const TRect* FOld;
};

// Whether c is `ancestor` or lies inside it.
bool IsWithin(const TControl* c, const TControl* ancestor) {
    for (; c; c = c->Parent())
        if (c == ancestor) return true;
    return false;
}

std::vector<std::pair<std::string, std::string>>& Registry() {
    static auto* r = new std::vector<std::pair<std::string, std::string>>;
    return *r;
}

}  // namespace

// ---------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    if (FOwner) FOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
    // One at a time from the end: a component may destroy others of ours as
    // it goes (a panel its child controls).
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        c->FOwner = nullptr;
        delete c;
    }
}

void TComponent::InsertComponent(TComponent* c) { FComponents.push_back(c); }

void TComponent::RemoveComponent(TComponent* c) {
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it != FComponents.end()) FComponents.erase(it);
}

// ------------------------------------------------------------ TControlCanvas

bool TControlCanvas::GetTarget(TDrawTarget& t) {
    const TControl::TPlacement& p = FControl->Placement();
    if (!p.Form) return false;
    TBitmap& s = p.Form->Surface();
    if (s.Width() <= 0 || s.Height() <= 0) return false;
    TRect clip = p.Visible;
    if (FControl->FPaintClip) clip = clip.Intersect(*FControl->FPaintClip);
    clip = clip.Intersect({0, 0, s.Width(), s.Height()});
    if (clip.IsEmpty()) return false;
    t.Pixels = s.Pixels();
    t.Stride = s.Width();
    t.Width = s.Width();
    t.Height = s.Height();
    t.Origin = p.Offset;
    t.Clip = clip;
    return true;
}

void TControlCanvas::Changed(const TRect& surfaceRect) {
    TForm* f = FControl->GetParentForm();
    if (!f) return;
    f->SurfaceChanged(surfaceRect);
    if (FControl->FPaintClip || FControl == f) return;
    // What a window above may cover lies within its visible rectangle, so
    // drawing that misses all of those has nothing to repair.
    if (!FControl->MayBeCovered(surfaceRect)) return;
    // Drawing outside a paint cycle (a keyboard lighting keys as notes arrive)
    // is clipped to the control but not to the windows above it, such as an
    // open drop-down list. Whatever of those it drew over is painted again
    // before the turn's present, so the scribble never reaches the screen.
    const TControl* top = FControl;
    while (top->Parent() && top->Parent() != f) top = top->Parent();
    bool above = false;
    for (int i = 0; i < f->ControlCount(); ++i) {
        TControl* c = f->Controls(i);
        if (c == top) {
            above = true;
            continue;
        }
        if (!above || !c->IsWindowed() || !c->Visible()) continue;
        TRect hit = c->CoveredFormRect().Intersect(surfaceRect);
        if (!hit.IsEmpty()) f->InvalidateRect(hit);
    }
}

// ------------------------------------------------------------------ TControl

const TControl* TControl::FPaintFrom = nullptr;
std::uint64_t TControl::FLayout = 1;

TControl::TPlacement& TControl::Placement() const {
    TPlacement& p = FPlacement;
    if (p.Layout == FLayout) return p;
    // One walk up: the rectangle in each parent's client coordinates, clipped
    // to that parent; the offset summed on the way.
    TRect r{0, 0, FWidth, FHeight};
    TPoint o;
    bool shown = true;
    const TControl* c = this;
    for (; c->FParent; c = c->FParent) {
        if (!c->FVisible) shown = false;
        o.X += c->FLeft;
        o.Y += c->FTop;
        r = r.Offset(c->FLeft, c->FTop).Intersect({0, 0, c->FParent->FWidth, c->FParent->FHeight});
    }
    // Asked of the object, not kept in a flag: while a form is being
    // destroyed its base destructors run and it must stop counting as a form
    // (the form starts a new layout as its own destructor ends).
    p.Form = c->AsForm();
    p.Offset = o;
    p.Visible = shown && p.Form && !r.IsEmpty() ? r : TRect{};
    p.Layout = FLayout;
    return p;
}

bool TControl::MayBeCovered(const TRect& r) const {
    TPlacement& p = Placement();
    if (p.AboveLayout != FLayout) {
        p.AboveCount = 0;
        if (TForm* f = p.Form; f && f != this) {
            const TControl* top = this;
            while (top->FParent && top->FParent != f) top = top->FParent;
            bool past = false;
            for (const TControl* c : f->FControls) {
                if (c == top) {
                    past = true;
                    continue;
                }
                if (!past || !c->IsWindowed() || !c->FVisible) continue;
                // This control draws only inside its own visible rectangle.
                const TRect v = c->VisibleFormRect().Intersect(p.Visible);
                if (v.IsEmpty()) continue;
                if (p.AboveCount < TPlacement::kAboveParts)
                    p.Above[p.AboveCount++] = v;
                else
                    p.Above[TPlacement::kAboveParts - 1] = p.Above[TPlacement::kAboveParts - 1].Union(v);
            }
        }
        p.AboveLayout = FLayout;
    }
    for (int i = 0; i < p.AboveCount; ++i)
        if (!p.Above[i].Intersect(r).IsEmpty()) return true;
    return false;
}

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
    if (TForm* f = GetParentForm()) {
        Invalidate();
        if (f != this) f->ControlDestroying(this);
    }
    if (FParent) FParent->RemoveControl(this);
    FParent = nullptr;
}

void TControl::SetBounds(int l, int t, int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (l == FLeft && t == FTop && w == FWidth && h == FHeight) return;
    const bool resized = w != FWidth || h != FHeight;
    Invalidate();
    FLeft = l;
    FTop = t;
    FWidth = w;
    FHeight = h;
    LayoutChanged();
    // A WM_SIZE handler may set the size again (the keyboard holds its width
    // to whole octaves); that nested call stores and invalidates on its own,
    // and nothing here reads the values afterwards but the invalidation.
    if (resized) Perform(WM_SIZE, 0, MakePointParam(w, h));
    Invalidate();
}

void TControl::SetParent(TWinControl* p) {
    if (p == FParent || p == this) return;
    if (FParent) {
        Invalidate();
        if (TForm* f = GetParentForm()) f->ControlDestroying(this);
        FParent->RemoveControl(this);
    }
    FParent = p;
    LayoutChanged();
    if (!p) return;
    p->InsertControl(this);
    if (FParentFont) {
        FFont = p->FFont;
        Perform(CM_FONTCHANGED);
    }
    if (FParentColor) {
        FColor = p->FColor;
        Perform(CM_COLORCHANGED);
    }
    Invalidate();
}

TForm* TControl::GetParentForm() const { return Placement().Form; }

TPoint TControl::FormOffset() const { return Placement().Offset; }

TRect TControl::VisibleFormRect() const { return Placement().Visible; }

bool TControl::VisibleInForm() const {
    for (const TControl* c = this; c->FParent; c = c->FParent)
        if (!c->FVisible) return false;
    return true;
}

bool TControl::Showing() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->FVisible) return false;
    return true;
}

bool TControl::EnabledInTree() const {
    for (const TControl* c = this; c; c = c->FParent)
        if (!c->FEnabled) return false;
    return true;
}

void TControl::SetVisible(bool v) {
    if (v == FVisible) return;
    if (v) {
        FVisible = true;
        LayoutChanged();
        Invalidate();
        return;
    }
    Invalidate();
    FVisible = false;
    LayoutChanged();
    // A hidden control keeps neither the focus nor the mouse.
    TForm* f = GetParentForm();
    if (!f || f == this) return;
    if (IsWithin(f->ActiveControl(), this)) f->SetActiveControl(nullptr);
    f->ControlDestroying(this);
}

void TControl::SetEnabled(bool v) {
    if (v == FEnabled) return;
    FEnabled = v;
    Perform(CM_ENABLEDCHANGED);
}

void TControl::SetCaption(const std::string& s) {
    if (s == FCaption) return;
    FCaption = s;
    Perform(CM_TEXTCHANGED);
}

void TControl::SetFont(const TFont& f) {
    FFont = f;
    FontChanged();
}

void TControl::FontChanged() {
    FParentFont = false;
    Perform(CM_FONTCHANGED);
}

void TControl::SetParentFont(bool v) {
    FParentFont = v;
    if (v && FParent) {
        FFont = FParent->FFont;
        Perform(CM_FONTCHANGED);
    }
}

void TControl::SetColor(TColor c) {
    FParentColor = false;
    if (c == FColor) return;
    FColor = c;
    Perform(CM_COLORCHANGED);
}

void TControl::SetParentColor(bool v) {
    FParentColor = v;
    if (v && FParent && FColor != FParent->FColor) {
        FColor = FParent->FColor;
        Perform(CM_COLORCHANGED);
    }
}

void TControl::ParentFontChanged() {
    if (!FParentFont || !FParent) return;
    FFont = FParent->FFont;
    Perform(CM_FONTCHANGED);
}

void TControl::ParentColorChanged() {
    if (!FParentColor || !FParent) return;
    FColor = FParent->FColor;
    Perform(CM_COLORCHANGED);
}

std::uint64_t DispatchCount() { return gPerformed; }

std::intptr_t TControl::Perform(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    ++gPerformed;
    TMessage m{msg, wparam, lparam, 0};
    Dispatch(m);
    return m.Result;
}

void TControl::Dispatch(TMessage& msg) {
    switch (msg.Msg) {
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
            DoMouseMessage(msg);
            break;
        case WM_MOUSEWHEEL:
            msg.Result = DoMouseWheel(static_cast<TShiftState>(msg.WParam & 0xFFFF),
                                      static_cast<std::int16_t>(msg.WParam >> 16), PointParamX(msg.LParam),
                                      PointParamY(msg.LParam));
            break;
        case CM_TEXTCHANGED:
            CMTextChangedDefault(msg);
            break;
        case CM_FONTCHANGED:
        case CM_COLORCHANGED:
        case CM_ENABLEDCHANGED:
            Invalidate();
            break;
        case CM_PARENTFONTCHANGED:
            ParentFontChanged();
            break;
        case CM_PARENTCOLORCHANGED:
            ParentColorChanged();
            break;
        default:
            DefaultHandler(msg);
            break;
    }
}

void TControl::CMTextChangedDefault(TMessage& msg) {
    (void)msg;
    Invalidate();
}

bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, int x, int y) {
    (void)shift;
    (void)wheelDelta;
    (void)x;
    (void)y;
    return false;
}

void TControl::DoMouseMessage(TMessage& msg) {
    const int x = PointParamX(msg.LParam), y = PointParamY(msg.LParam);
    TShiftState s = static_cast<TShiftState>(msg.WParam);
    switch (msg.Msg) {
        case WM_MOUSEMOVE:
            MouseMove(s, x, y);
            break;
        case WM_LBUTTONDOWN:
            // Also when the press is sent straight to the control, not routed
            // by its form: the release that follows may then click.
            if (ControlStyle & csClickEvents) FClicked = true;
            MouseDown(mbLeft, s, x, y);
            break;
        case WM_RBUTTONDOWN:
            MouseDown(mbRight, s, x, y);
            break;
        case WM_MBUTTONDOWN:
            MouseDown(mbMiddle, s, x, y);
            break;
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK: {
            const TMouseButton b = msg.Msg == WM_LBUTTONDBLCLK ? mbLeft : msg.Msg == WM_RBUTTONDBLCLK ? mbRight : mbMiddle;
            if (b == mbLeft && (ControlStyle & csClickEvents)) FClicked = true;
            if (ControlStyle & csDoubleClicks) DblClick();
            MouseDown(b, s | ssDouble, x, y);
            break;
        }
        case WM_LBUTTONUP:
            // The click comes first, while the control still looks pressed.
            if (FClicked) {
                FClicked = false;
                if (x >= 0 && x < FWidth && y >= 0 && y < FHeight) Click();
            }
            MouseUp(mbLeft, s, x, y);
            break;
        case WM_RBUTTONUP:
            MouseUp(mbRight, s, x, y);
            break;
        case WM_MBUTTONUP:
            MouseUp(mbMiddle, s, x, y);
            break;
        default:
            break;
    }
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown && !(ControlStyle & csNoStdEvents)) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove && !(ControlStyle & csNoStdEvents)) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp && !(ControlStyle & csNoStdEvents)) OnMouseUp(this, button, shift, x, y);
}

void TControl::Click() {
    if (OnClick && !(ControlStyle & csNoStdEvents)) OnClick(this);
}

void TControl::DblClick() {
    if (OnDblClick && !(ControlStyle & csNoStdEvents)) OnDblClick(this);
}

void TControl::Invalidate() {
    TPlacement& p = Placement();
    TForm* f = p.Form;
    if (!f || p.Visible.IsEmpty()) return;
    if (p.MarkedLayout == FLayout && p.MarkedSerial == f->FDirtySerial) return;
    f->InvalidateRect(p.Visible);
    p.MarkedLayout = FLayout;
    p.MarkedSerial = f->FDirtySerial;
}

void TControl::Repaint() {
    TForm* f = GetParentForm();
    if (!f) return;
    const TRect r = VisibleFormRect();
    if (r.IsEmpty()) return;
    // An opaque control covers what lies below it, so only it and what lies
    // above it are painted; anything else needs its background first.
    const bool opaque = (ControlStyle & csOpaque) && f != this;
    if (!opaque || !PaintsOnTop()) {
        f->PaintRegionFrom(r, opaque ? this : nullptr);
        return;
    }
    // With nothing above it, the walk down from the form would paint this
    // control alone: it is painted straight away (a lamp that follows a
    // pedal repaints with every message).
    TBitmap& s = f->FSurface;
    const TRect clip = r.Intersect({0, 0, s.Width(), s.Height()});
    if (clip.IsEmpty()) return;
    struct TRestore {
        const TControl* Saved;
        ~TRestore() { FPaintFrom = Saved; }
    } restore{FPaintFrom};
    FPaintFrom = nullptr;
    PaintTo(clip);
    f->SurfaceChanged(clip);
}

bool TControl::PaintsOnTop() const {
    TPlacement& p = Placement();
    if (p.OnTopLayout == FLayout) return p.OnTop;
    // Paint order within a parent: graphic children, the frames of framed
    // windowed children, then windowed children; each kind in creation order.
    // Frames are counted for every windowed sibling, framed or not: the style
    // can change without a new layout.
    bool top = p.Form != nullptr;
    for (const TControl* x = this; top && x->FParent; x = x->FParent) {
        const TPoint o = x->FParent->FormOffset();
        bool after = false;
        for (const TControl* c : x->FParent->FControls) {
            if (c == x) {
                after = true;
                continue;
            }
            if (!c->FVisible) continue;
            const bool above = c->IsWindowed() ? !x->IsWindowed() || after : !x->IsWindowed() && after;
            if (!above) continue;
            const int m = c->IsWindowed() ? 1 : 0;
            const TRect b = Bounds(o.X + c->FLeft - m, o.Y + c->FTop - m, c->FWidth + 2 * m, c->FHeight + 2 * m);
            if (!b.Intersect(p.Visible).IsEmpty()) {
                top = false;
                break;
            }
        }
    }
    p.OnTop = top;
    p.OnTopLayout = FLayout;
    return top;
}

void TControl::Update() {
    if (TForm* f = GetParentForm()) f->PaintDirty();
}

bool TControl::PaintStepDraws() const {
    if (FPaintFrom == this) FPaintFrom = nullptr;
    return FPaintFrom == nullptr;
}

// ----------------------------------------------------------- TGraphicControl

TGraphicControl::TGraphicControl(TComponent* AOwner)
    : TControl(AOwner), FCanvas(std::make_unique<TControlCanvas>(this)) {}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::PaintTo(const TRect& formClip) {
    if (!FVisible) return;
    const bool draws = PaintStepDraws();
    if (!draws) return;
    const TRect vis = VisibleFormRect().Intersect(formClip);
    if (vis.IsEmpty()) return;
    TPaintClipScope scope(FPaintClip, &vis);
    FCanvas->Font = FFont;
    FCanvas->Brush.Color = FColor;
    Paint();
}

// --------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
    // What we own goes first, in reverse order of creation; then any child
    // that someone else owns goes with its window, as it would on a desktop.
    DestroyComponents();
    while (!FControls.empty()) delete FControls.back();
    if (FHandle) Handles().erase(FHandle);
    FHandle = 0;
}

HWND TWinControl::Handle() {
    if (!FHandle) {
        // From the first handle on, the message queue reaches controls.
        [[maybe_unused]] static const bool delivering = (SetMessageDelivery(&DeliverToControl), true);
        FHandle = gNextHandle++;
        Handles().emplace(FHandle, this);
    }
    return FHandle;
}

void TWinControl::InsertControl(TControl* c) {
    FControls.push_back(c);
    LayoutChanged();
}

void TWinControl::RemoveControl(TControl* c) {
    auto it = std::find(FControls.begin(), FControls.end(), c);
    if (it != FControls.end()) FControls.erase(it);
    LayoutChanged();
}

bool TWinControl::Focused() const {
    TForm* f = GetParentForm();
    return f && f->ActiveControl() == this;
}

bool TWinControl::CanFocus() const { return VisibleInForm() && EnabledInTree() && GetParentForm() != nullptr; }

void TWinControl::SetFocus() {
    TForm* f = GetParentForm();
    if (!f || f == this) return;
    if (f->FActiveControl == this) return;
    if (!CanFocus()) return;
    f->SetActiveControl(this);
}

void TWinControl::KeyDown(Word& key, TShiftState shift) {
    if (OnKeyDown && !(ControlStyle & csNoStdEvents)) OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(Word& key, TShiftState shift) {
    if (OnKeyUp && !(ControlStyle & csNoStdEvents)) OnKeyUp(this, key, shift);
}

void TWinControl::KeyPress(char32_t& ch) { (void)ch; }

void TWinControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
    if (OnExit) OnExit(this);
}

void TWinControl::Dispatch(TMessage& msg) {
    switch (msg.Msg) {
        case WM_KEYDOWN:
        case WM_KEYUP: {
            // The shift state rides in bits 16..23 of LParam (see TForm::InputKeyDown).
            Word k = static_cast<Word>(msg.WParam);
            const TShiftState s = static_cast<TShiftState>((msg.LParam >> 16) & 0xFF);
            if (msg.Msg == WM_KEYDOWN)
                KeyDown(k, s);
            else
                KeyUp(k, s);
            msg.WParam = k;
            break;
        }
        case WM_CHAR: {
            char32_t ch = static_cast<char32_t>(msg.WParam);
            KeyPress(ch);
            msg.WParam = ch;
            break;
        }
        case WM_SETFOCUS:
            DoEnter();
            break;
        case WM_KILLFOCUS:
            DoExit();
            break;
        case CM_FONTCHANGED:
            Invalidate();
            for (std::size_t i = 0; i < FControls.size(); ++i) FControls[i]->Perform(CM_PARENTFONTCHANGED);
            break;
        case CM_COLORCHANGED:
            Invalidate();
            for (std::size_t i = 0; i < FControls.size(); ++i) FControls[i]->Perform(CM_PARENTCOLORCHANGED);
            break;
        default:
            TControl::Dispatch(msg);
            break;
    }
}

TCanvas* TWinControl::WindowCanvas() {
    if (!FWindowCanvas) FWindowCanvas = std::make_unique<TControlCanvas>(this);
    return FWindowCanvas.get();
}

void TWinControl::PaintTo(const TRect& formClip) {
    // The form paints even while hidden: it has its surface all the same.
    if (!FVisible && FParent) return;
    const TRect vis = VisibleFormRect().Intersect(formClip);
    if (vis.IsEmpty()) return;
    TPaintClipScope scope(FPaintClip, &vis);
    TForm* form = GetParentForm();
    if (PaintStepDraws()) {
        if (!(ControlStyle & csOpaque)) FillSurface(form->Surface(), vis, vis, FColor);
        TCanvas* c = WindowCanvas();
        c->Font = FFont;
        c->Brush.Color = FColor;
        PaintWindow();
    }
    // A child that lies outside the region has nothing to paint, and cannot
    // hold the control a repaint starts from (that one's rectangle is the
    // region): skipped without walking up its parents again.
    const TPoint o = FormOffset();
    auto outside = [&](const TControl* c) {
        return Bounds(o.X + c->FLeft, o.Y + c->FTop, c->FWidth, c->FHeight).Intersect(vis).IsEmpty();
    };
    for (std::size_t i = 0; i < FControls.size(); ++i)
        if (!FControls[i]->IsWindowed() && !outside(FControls[i])) FControls[i]->PaintTo(vis);
    if (FPaintFrom == nullptr) {
        for (TControl* c : FControls) {
            if (!c->IsWindowed() || !c->FVisible || !(c->ControlStyle & csFramed)) continue;
            if (!static_cast<TWinControl*>(c)->Ctl3D) continue;
            const TRect b = c->BoundsRect().Offset(o.X, o.Y);
            FrameSurface(form->Surface(), {b.Left - 1, b.Top - 1, b.Right, b.Bottom}, vis, clBtnShadow);
            FrameSurface(form->Surface(), {b.Left, b.Top, b.Right + 1, b.Bottom + 1}, vis, clBtnHighlight);
        }
    }
    for (std::size_t i = 0; i < FControls.size(); ++i)
        if (FControls[i]->IsWindowed() && !outside(FControls[i])) FControls[i]->PaintTo(vis);
}

TControl* TWinControl::ControlAtPos(int x, int y) {
    // Windowed children lie above graphic ones, later siblings above earlier.
    for (int pass = 0; pass < 2; ++pass) {
        const bool windowed = pass == 0;
        for (std::size_t i = FControls.size(); i-- > 0;) {
            TControl* c = FControls[i];
            if (c->IsWindowed() != windowed || !c->FVisible) continue;
            if (!c->BoundsRect().Contains(x, y)) continue;
            if (windowed) return static_cast<TWinControl*>(c)->ControlAtPos(x - c->FLeft, y - c->FTop);
            return c;
        }
    }
    return this;
}

// ------------------------------------------------------------ TCustomControl

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}
TCustomControl::~TCustomControl() = default;

// ------------------------------------------------------------------- helpers

TWinControl* FindControl(HWND wnd) {
    auto& h = Handles();
    auto it = h.find(wnd);
    return it == h.end() ? nullptr : it->second;
}

void RegisterComponents(const std::string& page, const std::vector<std::string>& classNames) {
    for (const std::string& n : classNames) Registry().emplace_back(page, n);
}

const std::vector<std::pair<std::string, std::string>>& RegisteredComponents() { return Registry(); }

}  // namespace vcl
