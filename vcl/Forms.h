// Forms, the application object and the message loop.
//
// UI thread only, except where a comment says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

namespace vcl {

class IDisplay;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
using TBorderIcons = unsigned;
constexpr TBorderIcons biSystemMenu = 1;
constexpr TBorderIcons biMinimize = 2;
constexpr TBorderIcons biMaximize = 4;

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TEvent<TObject*, TCloseAction&>;

// A top-level window. It owns one 32-bit surface the size of its client area
// on which it and all its controls are drawn in software; the display back end
// only shows that surface and feeds input back through the Input* calls.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    // The form's caption is its window title (Caption()/SetCaption()).
    TFormBorderStyle BorderStyle = bsSizeable;
    TBorderIcons BorderIcons = biSystemMenu | biMinimize | biMaximize;
    int PixelsPerInch = 96;

    // Client size; the surface follows it.
    void SetClientWidth(int w);
    void SetClientHeight(int h);
    // Position of the outer top-left corner on the screen (Left/Top). For a
    // form, Width/Height are the client size.
    void SetBounds(int l, int t, int w, int h) override;
    // Showing and hiding tell the display back end.
    void SetVisible(bool v) override;

    // The window icon: a 32 x 32 picture (may stay empty).
    TBitmap Icon;

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;

    // Runs OnCreate, reporting an exception in it through the application's
    // exception box; called once by TApplication::CreateForm.
    void AfterConstruction() override;
    // Raises OnDestroy once; the most derived form's destructor, or whoever
    // deletes the form, should call it before the controls go.
    void DoDestroy();

    void Show();
    void Hide();
    // Hides the form (and ends its modal showing); closing the main form ends
    // the application's loop.
    void Close();
    // Shows the form modally: runs a nested loop until it is closed or its
    // ModalResult is set. The other forms take no user input meanwhile; posted
    // messages and message sources are still dispatched.
    TModalResult ShowModal();
    TModalResult ModalResult = mrNone;
    bool Modal() const { return FModal; }

    // The control that holds the keyboard focus on this form, or null.
    TWinControl* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(TWinControl* c);
    // The form's OnKeyDown sees every key before the focused control does
    // (a dialog's Enter and Escape).
    bool KeyPreview = false;
    // Moves the focus to the next (or previous) tab stop.
    void SelectNext(bool forward);

    // The surface, for the back ends and for tests (0x00RRGGBB pixels).
    TBitmap& Surface() { return FSurface; }
    TColor GetPixel(int x, int y) const { return FSurface.GetPixel(x, y); }

    // Painting. Invalidate marks a region (form coordinates); PaintDirty paints
    // every marked region now; PaintRegion paints a region at once.
    void InvalidateRect(const TRect& r);
    bool HasDirty() const { return !FDirty.IsEmpty(); }
    void PaintDirty();
    void PaintRegion(const TRect& r);
    // Tells the form that a part of its surface changed (drawn outside a paint
    // cycle); it is shown at the end of the loop turn.
    void SurfaceChanged(const TRect& r);
    // Shows what changed since the last present through the display back end.
    void Present();

    // Input, fed by the display back end (or a test), in client coordinates.
    // The form routes it: the mouse to the control under the pointer, or to
    // the control that captured it with a left press; keys to the focused
    // control; Tab moves the focus. A form that is disabled by a modal form
    // ignores all of it.
    void InputMouseDown(TMouseButton b, TShiftState s, int x, int y, bool doubleClick = false);
    void InputMouseMove(TShiftState s, int x, int y);
    void InputMouseUp(TMouseButton b, TShiftState s, int x, int y);
    // The wheel goes to the control under the pointer, else to its parents.
    void InputMouseWheel(TShiftState s, int wheelDelta, int x, int y);
    void InputKeyDown(Word key, TShiftState s, bool autoRepeat = false);
    void InputKeyUp(Word key, TShiftState s);
    void InputChar(char32_t ch);
    // The window manager asks to close the window (its close button, or
    // its close key): the form closes even when its frame offers no close
    // button, since a window manager may offer one all the same.
    void InputCloseRequest();
    // The user moved the window: the new outer position, stored without
    // telling the back end again.
    void InputMoved(int left, int top);
    // The window lost the input focus to another application: any held mouse
    // button is released where it is.
    void InputFocusLost();

    // The control holding the mouse capture, or null.
    TControl* CaptureControl() const { return FCapture; }
    // The pointer shape the back end should show.
    TCursor CurrentCursor() const { return FCursor; }

    // For the display back end: an opaque per-window pointer.
    void* DisplayData = nullptr;

    void Dispatch(TMessage& msg) override;
    TForm* AsForm() const override { return const_cast<TForm*>(this); }

protected:
    void PaintWindow() override;

private:
    friend class TApplication;
    friend class TControl;
    friend class TWinControl;
    void ControlDestroying(TControl* c);
    TControl* ControlAt(int x, int y);
    // Paints a region; with `from` set, starts drawing at that control.
    void PaintRegionFrom(const TRect& r, const TControl* from);
    bool IgnoresInput() const;
    // Sends a mouse message to `c` at form point (x, y).
    void SendMouse(TControl* c, std::uint32_t msg, TShiftState s, int x, int y);
    void UpdateHover(int x, int y);
    void ReleaseCapture();
    void MouseUpAt(TMouseButton b, TShiftState s, int x, int y, bool mayClick);
    TBitmap FSurface;
    TRect FDirty;  // all that is marked for painting, as one rectangle
    // The same as a few rectangles, painted one by one: read-outs spread
    // along a panel would otherwise repaint everything between them.
    static constexpr int kDirtyParts = 8;
    TRect FDirtyParts[kDirtyParts];
    int FDirtyCount = 0;
    // Counts the times the marked region was emptied.
    std::uint64_t FDirtySerial = 1;
    TRect FChanged;
    TWinControl* FActiveControl = nullptr;
    TControl* FCapture = nullptr;
    TMouseButton FCaptureButton = mbLeft;
    TControl* FHover = nullptr;
    TControl* FClickControl = nullptr;  // got the left press that a release may turn into a click
    // The controls that got the right and middle presses: each release goes
    // where its press went, as the left one does through the capture, so a
    // gesture begun on a control always hears of its end.
    TControl* FPressTarget[3] = {};
    TShiftState FHeldButtons = 0;  // ssLeft/ssRight/ssMiddle pressed on this form
    TPoint FLastPointer;
    TCursor FCursor = crDefault;
    bool FModal = false;
    bool FDestroyed = false;
    bool FCreated = false;
};

// The application object: the title, the forms, the message loop and the
// exception box.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    void Initialize();
    std::string Title;

    // Creates a form: constructs it owned by the application, stores it in
    // `ref`, then runs its AfterConstruction (OnCreate). The first form created
    // becomes the main form.
    template <class T>
    void CreateForm(T*& ref) {
        ref = new T(this);
        FormCreated(ref);
        ref->AfterConstruction();
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and runs the loop until it is closed or Terminate
    // is called. Exceptions from handlers are shown and the loop goes on.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Handles everything that is waiting (posted messages, sources, input,
    // paint, present) without waiting for more.
    void ProcessMessages();
    // One turn of the loop: handles what is waiting, and if nothing was,
    // waits (without polling) until something arrives or `timeoutMs` passes
    // (-1: no limit).
    void HandleMessage(int timeoutMs = -1);

    // Destroys the forms it owns, in reverse order of creation.
    void DestroyForms();
    // Back to the state of a fresh start, for tests: destroys the owned
    // forms, forgets the others, clears Title, OnExceptionBox, the main form
    // and Terminated, and forgets the display (a test chooses one again).
    void Reset();

    // The exception box: caption = Title, the message with a full stop
    // appended when its last character sorts after '.', an error icon and an
    // OK button; shown modally; the program goes on afterwards.
    void ShowException(const std::exception& e);
    // Text the exception box shows for a message (exposed for tests).
    static std::string ExceptionText(const std::string& message);
    // Where exception boxes go instead of a window (tests): when set, called
    // with (caption, text) and no box is shown.
    std::function<void(const std::string&, const std::string&)> OnExceptionBox;

    // The display back end the program has set; until it sets one, showing a form
    // or running the loop stops the program with a message.
    IDisplay& Display();
    void SetDisplay(std::unique_ptr<IDisplay> d);
    // The back end lost its display: the loop has closed the main form and
    // ended, and nothing is shown any more (exception boxes go to stderr).
    bool DisplayLost() const { return FDisplayLost; }
    bool HasDisplay() const { return FDisplay != nullptr; }

    // All forms, in creation order (for back ends and modal logic).
    const std::vector<TForm*>& Forms() const { return FForms; }
    TForm* ModalForm() const;

private:
    friend class TForm;
    void FormCreated(TForm* f);
    void FormGone(TForm* f);
    bool Turn(bool mayWait, int timeoutMs);
    void LoseDisplay();
    TForm* FMainForm = nullptr;
    std::vector<TForm*> FForms;
    std::vector<TForm*> FModalStack;
    bool FTerminated = false;
    bool FInExceptionBox = false;
    bool FDisplayLost = false;
    std::int64_t FLastPaintMs = 0;
    std::int64_t FLastFrameMs = 0;  // when the loop last painted or presented something
    std::unique_ptr<IDisplay> FDisplay;
};

extern TApplication* Application;

// Runs `fn`, showing an exception of the platform's class (or any
// std::exception) in the exception box instead of letting it leave.
void GuardHandler(const std::function<void()>& fn);

}  // namespace vcl
