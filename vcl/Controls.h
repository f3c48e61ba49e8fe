// Components and controls: ownership, geometry, message dispatch, mouse and
// keyboard handling, focus and painting.
//
// UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/Messages.h"
#include "vcl/Types.h"

namespace vcl {

class TWinControl;
class TForm;

// A component may own others; an owner destroys what it owns, in reverse
// order of creation, when it is destroyed.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int i) const { return FComponents[i]; }

    std::string Name;
    int Tag = 0;

    // Called once after the most derived constructor has run (by
    // TApplication::CreateForm for forms, by nobody else here).
    virtual void AfterConstruction() {}

protected:
    // Destroys the owned components now, last created first.
    void DestroyComponents();

private:
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);
    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
};

// Control style flags.
using TControlStyle = unsigned;
constexpr TControlStyle csAcceptsControls = 1u << 0;
constexpr TControlStyle csCaptureMouse = 1u << 1;   // a left press captures the mouse until release
constexpr TControlStyle csClickEvents = 1u << 2;    // left press + release inside -> Click() before MouseUp
constexpr TControlStyle csFramed = 1u << 3;         // the parent draws a sunken frame around it
constexpr TControlStyle csSetCaption = 1u << 4;
constexpr TControlStyle csOpaque = 1u << 5;         // paints every pixel itself: no background erase
constexpr TControlStyle csDoubleClicks = 1u << 6;   // without it the second press of a double click is a plain press
constexpr TControlStyle csNoStdEvents = 1u << 7;    // OnMouseDown/Move/Up, OnClick etc. are not raised

class TControl;

// The canvas of a control: draws on its form's surface at the control's
// offset, clipped to the control and to its parents (and, while the control
// is being painted by the loop, to the region being painted). What it draws
// is reported to the form for presentation.
class TControlCanvas : public TCanvas {
public:
    explicit TControlCanvas(TControl* c) : FControl(c) {}

protected:
    bool GetTarget(TDrawTarget& t) override;
    void Changed(const TRect& surfaceRect) override;

private:
    TControl* FControl;
};

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    // Geometry, in the parent's client coordinates.
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    // Moves and sizes the control; a change of size sends it WM_SIZE (after
    // the new size is stored), and invalidates the old and new rectangles.
    virtual void SetBounds(int l, int t, int w, int h);
    TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
    TRect ClientRect() const { return {0, 0, FWidth, FHeight}; }
    int ClientWidth() const { return FWidth; }
    int ClientHeight() const { return FHeight; }

    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* p);
    // The form this control lies on (itself for a form), or null.
    TForm* GetParentForm() const;
    // This control as a form, or null. A virtual call rather than a
    // dynamic_cast, which compares type names per base class and would run
    // on every canvas call; like a dynamic_cast it stops answering once the
    // form's own destructor is over and its base destructors run.
    virtual TForm* AsForm() const { return nullptr; }
    // The control's top-left corner in its form's client coordinates.
    TPoint FormOffset() const;
    // The part of the form's surface the control may draw on: its rectangle
    // clipped by every parent, in form coordinates; empty when hidden.
    TRect VisibleFormRect() const;
    // The part of the form this control paints over the controls beneath it
    // (form coordinates), never more than VisibleFormRect. A pop-up that
    // takes the whole form's input but shows only a list narrows it to the
    // list.
    virtual TRect CoveredFormRect() const { return VisibleFormRect(); }
    // True when this control and all its parents are visible.
    bool Showing() const;
    // True when this control and all its parents are enabled.
    bool EnabledInTree() const;

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool v);  // sends CM_ENABLEDCHANGED, invalidates

    const std::string& Caption() const { return FCaption; }
    // Stores a changed caption and sends CM_TEXTCHANGED (0xB012).
    void SetCaption(const std::string& s);
    const std::string& Text() const { return FCaption; }
    void SetText(const std::string& s) { SetCaption(s); }

    // The font: read or changed in place, then FontChanged(); SetFont does both.
    TFont& Font() { return FFont; }
    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& f);      // ParentFont = false, CM_FONTCHANGED
    void FontChanged();                 // ParentFont = false, CM_FONTCHANGED
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool v);        // true copies the parent's font now

    TColor Color() const { return FColor; }
    void SetColor(TColor c);            // ParentColor = false, CM_COLORCHANGED
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool v);

    TCursor Cursor = crDefault;
    std::string Hint;
    int HelpContext = 0;

    TControlStyle ControlStyle = csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;

    // Message dispatch: routes by message number to the handlers below, and
    // what it does not handle to DefaultHandler.
    virtual void Dispatch(TMessage& msg);
    virtual void DefaultHandler(TMessage& msg) { (void)msg; }
    std::intptr_t Perform(std::uint32_t msg, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);

    // Marks the control for painting at the next paint cycle.
    void Invalidate();
    // Marks the control for painting and paints it before returning, together
    // with whatever lies above it on the form within its rectangle.
    virtual void Repaint();
    // Paints what is marked for painting on this control's form now.
    void Update();

    // The mouse handlers: each raises its event (unless csNoStdEvents).
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void Click();
    virtual void DblClick();
    // The wheel turned over the control by `wheelDelta` (WHEEL_DELTA a
    // notch); false leaves it to the parent.
    virtual bool DoMouseWheel(TShiftState shift, int wheelDelta, int x, int y);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

    // Paints the control onto its form's surface, clipped to `formClip` (form
    // coordinates). Called by the paint cycle and by Repaint; graphic controls
    // run Paint, windowed controls their window painting and their children.
    virtual void PaintTo(const TRect& formClip) = 0;

    // Whether the control is a windowed one (has a handle, covers the graphic
    // controls of its parent).
    virtual bool IsWindowed() const { return false; }

protected:
    // Handlers of the standard messages, called from Dispatch.
    virtual void CMTextChangedDefault(TMessage& msg);
    void DoMouseMessage(TMessage& msg);
    virtual void ParentFontChanged();
    virtual void ParentColorChanged();

    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    TWinControl* FParent = nullptr;
    std::string FCaption;
    TFont FFont;
    bool FParentFont = true;
    TColor FColor = clWindow;
    bool FParentColor = true;
    bool FClicked = false;  // a left press landed here and has not been released

    friend class TForm;
    friend class TWinControl;
    friend class TControlCanvas;
    // While the paint cycle paints this control: the region being painted.
    const TRect* FPaintClip = nullptr;
    // While a repaint of an opaque control runs: that control. Everything the
    // paint walk meets before it lies below it and is left as it is.
    static const TControl* FPaintFrom;
    // Whether this paint step draws (and, at the control FPaintFrom names,
    // starts drawing).
    bool PaintStepDraws() const;
    // Visible up to (not including) its form, and on a form: the form's own
    // visibility does not matter, since a hidden form still has its surface.
    bool VisibleInForm() const;

    // Starts a new layout: every control works its placement out again on
    // next use. Called by whatever changes bounds, visibility, the tree, or
    // whether the root of a tree answers as a form.
    static void LayoutChanged() { ++FLayout; }

private:
    // Where the control lies on its form. Drawing asks for it on every call
    // (a keyboard lights keys as notes arrive), so it is worked out once per
    // layout rather than by walking the parents each time.
    struct TPlacement {
        std::uint64_t Layout = 0;  // the layout it was worked out in; 0: never
        TForm* Form = nullptr;
        TPoint Offset;
        TRect Visible;
        // What the form's windowed controls above this one's top-level
        // ancestor may cover (form coordinates), as a few rectangles (the
        // last one takes in any more), worked out on first need: drawing
        // that misses them all needs no repair.
        static constexpr int kAboveParts = 8;
        std::uint64_t AboveLayout = 0;
        int AboveCount = 0;
        TRect Above[kAboveParts];
        // Whether nothing else on the form is painted over the control, so
        // that a repaint of an opaque one can paint it alone.
        std::uint64_t OnTopLayout = 0;
        bool OnTop = false;
        // The layout and the form's dirty serial in which the control was
        // last marked for painting: until the form paints, marking it again
        // changes nothing (a read-out changes with every message).
        std::uint64_t MarkedLayout = 0;
        std::uint64_t MarkedSerial = 0;
    };
    mutable TPlacement FPlacement;
    static std::uint64_t FLayout;
    // Worked out afresh when the layout has changed since.
    TPlacement& Placement() const;
    // Whether a form rectangle may lie under a window above this control.
    bool MayBeCovered(const TRect& r) const;
    bool PaintsOnTop() const;
};

// A control without a window: its parent paints it onto its surface.
class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent* AOwner);
    ~TGraphicControl() override;
    TCanvas* Canvas() { return FCanvas.get(); }
    virtual void Paint() {}
    void PaintTo(const TRect& formClip) override;

private:
    std::unique_ptr<TControlCanvas> FCanvas;
};

// A control with a window of its own: a handle that messages can be posted
// to, children, the keyboard focus.
class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;

    bool IsWindowed() const override { return true; }

    // The window handle, created on first need and registered so that posted
    // messages find this control; unregistered when the control is destroyed.
    HWND Handle();
    bool HandleAllocated() const { return FHandle != 0; }
    void HandleNeeded() { (void)Handle(); }

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int i) const { return FControls[i]; }

    int TabOrder = -1;
    bool TabStop = false;
    bool Ctl3D = true;

    bool Focused() const;
    virtual bool CanFocus() const;  // showing and enabled
    // Gives this control the keyboard focus: the control that had it gets
    // WM_KILLFOCUS (DoExit), this one WM_SETFOCUS (DoEnter).
    virtual void SetFocus();

    virtual void KeyDown(Word& key, TShiftState shift);
    virtual void KeyUp(Word& key, TShiftState shift);
    virtual void KeyPress(char32_t& ch);
    virtual void DoEnter();
    virtual void DoExit();

    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

    void Dispatch(TMessage& msg) override;
    void PaintTo(const TRect& formClip) override;

    // The control under a point of this control's client area: the deepest
    // visible child (windowed children above graphic ones, later above
    // earlier), or this control itself.
    TControl* ControlAtPos(int x, int y);

protected:
    // Paints the window itself (not its children): the background (unless
    // csOpaque), then PaintWindow. Standard controls override PaintWindow.
    virtual void PaintWindow() {}
    // A canvas over this control's own area, for PaintWindow.
    TCanvas* WindowCanvas();

private:
    friend class TControl;
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);
    HWND FHandle = 0;
    std::vector<TControl*> FControls;
    std::unique_ptr<TControlCanvas> FWindowCanvas;
};

// A windowed control that paints itself through Paint on its own Canvas.
class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* AOwner);
    ~TCustomControl() override;
    TCanvas* Canvas() { return WindowCanvas(); }
    virtual void Paint() {}

protected:
    void PaintWindow() override { Paint(); }
};

// Looks a window up by handle (UI thread). Null when it no longer exists.
TWinControl* FindControl(HWND wnd);

// The design environment's component palette. Each component unit has a
// Register() that puts its class on a page; the running program never calls
// them, but they exist so the units can be used in a designer.
void RegisterComponents(const std::string& page, const std::vector<std::string>& classNames);
const std::vector<std::pair<std::string, std::string>>& RegisteredComponents();  // (page, class)

}  // namespace vcl
