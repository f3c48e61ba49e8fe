// TKeyboard: a piano keyboard of whole octaves that turns mouse gestures into
// key events and lights keys on request.
//
// Playing a key and lighting it are kept apart: a press, a slide or a release
// only raises OnKeyOn / OnKeyOff; whoever handles them decides whether to call
// KeyOn / KeyOff. The keyboard keeps no record of lit keys, so any repaint
// shows every key unlit again.
//
// A gesture holds one key at a time: every OnKeyOn is followed by exactly
// one OnKeyOff for that key, whether the gesture ends with a release, a
// second button pressed, or the form taking the mouse away (hidden, focus
// lost, closed, a modal form shown), so a handler that starts a note can
// always end it.
//
// Key k is the k-th semitone from the leftmost key, which is a C; the white
// keys stand in columns of KeyWidth pixels, the first pixel column of each
// being its separator line, and the width is held to whole octaves plus one
// pixel column for the right-hand outline.
//
// UI thread only.
#pragma once

#include <memory>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"
#include "vcl/Messages.h"
#include "vcl/Types.h"

using TKeyboardKeyEvent = vcl::TEvent<vcl::TObject* /*Sender*/, int /*Key*/, vcl::TMouseButton /*Button*/,
                                      vcl::TShiftState /*Shift*/>;

class TKeyboard : public vcl::TCustomControl {
public:
    using TWMSize = vcl::TMessage;

    explicit TKeyboard(vcl::TComponent* AOwner);
    ~TKeyboard() override;

    // Properties.
    int KeyWidth() const { return FKeyWidth; }
    // A width below 1 is refused: every rule of the geometry divides by it.
    // Every size change is held to whole octaves of the key width in force,
    // so a layout sets the key width before the size.
    void SetKeyWidth(int value);
    int BlackOff() const { return FBlackOff; }
    void SetBlackOff(int value);
    int BlackLow() const { return FBlackLow; }
    void SetBlackLow(int value);
    bool Separation() const { return FSeparation; }
    void SetSepar(bool value);
    vcl::TColor ColorWhites() const { return FColorWhites; }
    void SetColorWhites(vcl::TColor value);
    vcl::TColor ColorBlacks() const { return FColorBlacks; }
    void SetColorBlacks(vcl::TColor value);
    vcl::TColor ColorWKeyOns() const { return FColorWKeyOns; }
    void SetColorWKeyOns(vcl::TColor value);
    vcl::TColor ColorBKeyOns() const { return FColorBKeyOns; }
    void SetColorBKeyOns(vcl::TColor value);
    vcl::TColor ColorBorder() const { return FColorBorder; }
    void SetColorBorder(vcl::TColor value);
    TKeyboardKeyEvent OnKeyOn;
    TKeyboardKeyEvent OnKeyOff;
    int BlackZone() const { return FBlackZone; }
    void SetBlackZone(int value);

    // Lighting: any int is accepted, numbers outside 0..KeyCount()-1 draw
    // nothing. Drawn straight onto the screen, no repaint, no events.
    void KeyOn(int key);
    void KeyOff(int key);

    // Geometry: pure integer functions of KeyWidth, BlackOff, BlackLow,
    // BlackZone, Width and Height.
    int KeyCount() const;
    bool GetKeyType(int key) const;  // true for a white key
    int GetVKey(int column) const;   // white index (0 C .. 6 B) of a white column
    // The white column of C, D, F, G or A (the white keys with a black key on
    // their right); 0 for any other key.
    int GetBKey(int key) const;
    int GetWhiteColumn(int key) const;  // of a white key
    int GetXYKey(int X, int Y) const;
    int Sota(int X) const;      // lower zone: white keys only
    int Sobre(int X) const;     // middle zone: black keys and the white keys around them
    int SobreFor(int X) const;  // top zone: black keys only

    void Paint() override;
    void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;
    void MouseMove(vcl::TShiftState Shift, int X, int Y) override;
    void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;
    void Dispatch(vcl::TMessage& msg) override;

protected:
    void WMSize(TWMSize& msg);

private:
    void PaintKey(int key, vcl::TColor color);
    void PaintWhite(int column);
    void PaintBlack(int column);
    void HoldWidthToOctaves();

    std::unique_ptr<vcl::TBitmap> FImage;
    int FKeyWidth = 12;
    int FBlackOff = 0;
    int FBlackLow = 0;
    bool FSeparation = false;
    bool FHeld = false;
    int FBlackZone = 0;
    int FLastKey = 0;
    vcl::TMouseButton FButton = vcl::mbLeft;
    vcl::TColor FColorWhites = vcl::clWhite;
    vcl::TColor FColorBlacks = vcl::clBlack;
    vcl::TColor FColorWKeyOns = vcl::clBlack;
    vcl::TColor FColorBKeyOns = vcl::clWhite;
    vcl::TColor FColorBorder = vcl::clBlack;
};

namespace Keyboard {
// Puts TKeyboard on the design environment's palette; the program never calls it.
void Register();
}  // namespace Keyboard
