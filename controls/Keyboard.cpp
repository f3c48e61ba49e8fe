#include "controls/Keyboard.h"

#include <cstdlib>
#include <utility>

namespace {

// Semitone of each white index within an octave: C D E F G A B.
constexpr int kWhiteSemitone[7] = {0, 2, 4, 5, 7, 9, 11};
// White index of each semitone; a black key maps to the white key below it.
constexpr int kWhiteIndex[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
// Bit k set when semitone k is a white key.
constexpr unsigned kWhiteMask = 0xAB5;

// How a lit white key meets its black neighbours, by white index:
// 1 black key on its right only (C, F), 2 on its left only (E, B),
// 3 on both sides (D, G, A).
constexpr int kNeighbours[7] = {1, 3, 2, 1, 3, 3, 2};

// Whole octaves of white columns that fit, plus the right-hand outline.
// Done in 64 bits so that a huge key width cannot overflow 7 * keyWidth.
int OctaveWidth(int width, int keyWidth) {
    const long long octave = 7LL * keyWidth;
    return static_cast<int>((width / octave) * octave + 1);
}

// Colour writers repaint only for a new value.
bool Change(vcl::TColor& field, vcl::TColor value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

TKeyboard::TKeyboard(vcl::TComponent* AOwner) : vcl::TCustomControl(AOwner) {
    ControlStyle = (ControlStyle | vcl::csOpaque) & ~vcl::csDoubleClicks;
    FImage = std::make_unique<vcl::TBitmap>();
}

TKeyboard::~TKeyboard() = default;

// ---- properties ----

void TKeyboard::SetKeyWidth(int value) {
    if (value < 1) return;
    FKeyWidth = value;
    HoldWidthToOctaves();
    Repaint();
}

void TKeyboard::SetBlackOff(int value) {
    FBlackOff = value;
    Repaint();
}

void TKeyboard::SetBlackLow(int value) {
    FBlackLow = value;
    Repaint();
}

void TKeyboard::SetSepar(bool value) {
    FSeparation = value;
    Repaint();
}

void TKeyboard::SetColorWhites(vcl::TColor value) {
    if (Change(FColorWhites, value)) Repaint();
}

void TKeyboard::SetColorBlacks(vcl::TColor value) {
    if (Change(FColorBlacks, value)) Repaint();
}

void TKeyboard::SetColorWKeyOns(vcl::TColor value) {
    if (Change(FColorWKeyOns, value)) Repaint();
}

void TKeyboard::SetColorBKeyOns(vcl::TColor value) {
    if (Change(FColorBKeyOns, value)) Repaint();
}

void TKeyboard::SetColorBorder(vcl::TColor value) {
    if (Change(FColorBorder, value)) Repaint();
}

void TKeyboard::SetBlackZone(int value) { FBlackZone = value; }

// ---- geometry ----

int TKeyboard::KeyCount() const { return ((Width() / FKeyWidth) / 7) * 12; }

bool TKeyboard::GetKeyType(int key) const {
    const int m = key <= 11 ? key : key % 12;
    return m >= 0 && ((kWhiteMask >> m) & 1u) != 0;
}

int TKeyboard::GetVKey(int column) const { return column <= 6 ? column : column % 7; }

int TKeyboard::GetBKey(int key) const {
    const int m = key < 12 ? key : key % 12;
    const int o = (key / 12) * 7;
    switch (m) {
        case 0: return o;
        case 2: return o + 1;
        case 5: return o + 3;
        case 7: return o + 4;
        case 9: return o + 5;
        default: return 0;
    }
}

int TKeyboard::GetWhiteColumn(int key) const {
    if (key < 0) return 0;
    return (key / 12) * 7 + kWhiteIndex[key % 12];
}

int TKeyboard::GetXYKey(int X, int Y) const {
    if (Y > Height() - FBlackLow - 1) return Sota(X);
    if (Y > FBlackZone) return Sobre(X);
    return SobreFor(X);
}

int TKeyboard::Sota(int X) const {
    // Left of the control counts as the leftmost column; the control never
    // acts on such a key, but the table lookup must stay in range.
    if (X < 0) X = 0;
    const int c = X / FKeyWidth;
    return (c / 7) * 12 + kWhiteSemitone[c % 7];
}

int TKeyboard::Sobre(int X) const {
    const int h = FKeyWidth / 2;
    if (X < h) return 0;
    const int r = X % FKeyWidth;
    if (std::abs(r - h) <= FBlackOff) return Sota(X);  // the white gap mid-column
    const int s = (X - h) / FKeyWidth;
    const int o = (s / 7) * 12;
    switch (s % 7) {
        case 0: return o + 1;
        case 1: return o + 3;
        case 3: return o + 6;
        case 4: return o + 8;
        case 5: return o + 10;
        default: return Sota(X);  // between E and F, and between B and C
    }
}

int TKeyboard::SobreFor(int X) const {
    const int h = FKeyWidth / 2;
    if (X < h) return 1;
    const int r = X % FKeyWidth;
    const int s = (X - h) / FKeyWidth;
    const int o = (s / 7) * 12;
    switch (s % 7) {
        case 0: return o + 1;
        case 1: return o + 3;
        case 2: return r < h ? o + 6 : o + 3;
        case 3: return o + 6;
        case 4: return o + 8;
        case 5: return o + 10;
        default: return r < h ? o + 13 : o + 10;
    }
}

void TKeyboard::HoldWidthToOctaves() {
    const int w = OctaveWidth(Width(), FKeyWidth);
    if (w != Width()) SetWidth(w);
}

void TKeyboard::Dispatch(vcl::TMessage& msg) {
    if (msg.Msg == vcl::WM_SIZE)
        WMSize(msg);
    else
        vcl::TCustomControl::Dispatch(msg);
}

void TKeyboard::WMSize(TWMSize&) { HoldWidthToOctaves(); }

// ---- drawing ----

void TKeyboard::Paint() {
    const int w = Width(), ht = Height();
    const int h = FKeyWidth / 2;
    const int e = FKeyWidth == 12 ? 1 : 0;
    FImage->SetSize(w, ht);
    vcl::TCanvas& c = *FImage->Canvas();
    c.Brush.Color = FColorBorder;
    c.FrameRect(vcl::Rect(0, 0, w, ht));
    c.Brush.Color = FColorWhites;
    c.FillRect(vcl::Rect(1, 1, w - 1, ht - 1));
    c.Pen.Color = FColorBorder;
    for (int x = FKeyWidth; x < w; x += FKeyWidth) {
        c.MoveTo(x, 0);
        c.LineTo(x, ht);
    }
    c.Brush.Color = FColorBlacks;
    for (int x = FKeyWidth; x < w; x += FKeyWidth) {
        const int q = x / FKeyWidth;
        if (q % 7 == 0 || q % 7 == 3) continue;
        c.FillRect(vcl::Rect(x - h + FBlackOff + e, 0, x + h - FBlackOff, ht - FBlackLow));
    }
    Canvas()->Draw(0, 0, *FImage);
}

void TKeyboard::KeyOn(int key) {
    if (key < 0 || key >= KeyCount()) return;
    PaintKey(key, GetKeyType(key) ? FColorWKeyOns : FColorBKeyOns);
}

void TKeyboard::KeyOff(int key) {
    if (key < 0 || key >= KeyCount()) return;
    PaintKey(key, GetKeyType(key) ? FColorWhites : FColorBlacks);
}

void TKeyboard::PaintKey(int key, vcl::TColor color) {
    Canvas()->Brush.Color = color;
    if (GetKeyType(key))
        PaintWhite(GetWhiteColumn(key));
    else
        PaintBlack(GetBKey(key - 1));
}

void TKeyboard::PaintWhite(int column) {
    vcl::TCanvas& c = *Canvas();
    const int s = FSeparation ? 1 : 0;
    const int h = FKeyWidth / 2;
    const int d = kNeighbours[GetVKey(column)];
    const int left = column * FKeyWidth;
    const int right = left + FKeyWidth;
    const int ht = Height();
    const vcl::TRect band = vcl::Rect(left + 1 + s, ht - FBlackLow + s, right - s, ht - 1 - s);
    // With no margin on the black keys, D, G and A have no face above the
    // lower band worth lighting: the strip between their black neighbours.
    if (FBlackOff == 0 && d == 3) {
        c.FillRect(band);
        return;
    }
    int L = left + s + (d == 1 ? 1 : h - FBlackOff);
    int R = right - s;
    if (d == 1 || d == 3) R -= h - FBlackOff - 1;
    if (FKeyWidth != 12 && d != 2) R -= 1;
    // Both parts in one call: a key lit per arriving note finds the window
    // once.
    const vcl::TRect parts[2] = {band, vcl::Rect(L, 1 + s, R, ht - 1 - s)};
    c.FillRects(parts, 2);
}

void TKeyboard::PaintBlack(int column) {
    const int h = FKeyWidth / 2;
    const int left = column * FKeyWidth + h;
    Canvas()->FillRect(
        vcl::Rect(left + FBlackOff + 2, 1, left + FKeyWidth - 1 - FBlackOff, Height() - FBlackLow - 1));
}

// ---- mouse play ----

void TKeyboard::MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) {
    // A second button pressed while a key is held ends that key first: two
    // keys at once would leave one of them with no release to end it.
    if (FHeld && OnKeyOff) OnKeyOff(this, FLastKey, FButton, Shift);
    FHeld = true;
    if (OnKeyOn) {
        FButton = Button;
        FLastKey = GetXYKey(X, Y);
        OnKeyOn(this, FLastKey, Button, Shift);
    }
    vcl::TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TKeyboard::MouseMove(vcl::TShiftState Shift, int X, int Y) {
    if (FHeld) {
        const int k = GetXYKey(X, Y);
        // Both outline columns and everything beside the control keep the
        // last key, so leaving sideways does not end or change the note.
        if (k != FLastKey && 0 < X && X < Width() - 1) {
            if (OnKeyOff) OnKeyOff(this, FLastKey, FButton, Shift);
            FLastKey = k;
            if (OnKeyOn) OnKeyOn(this, FLastKey, FButton, Shift);
        }
    }
    vcl::TCustomControl::MouseMove(Shift, X, Y);
}

void TKeyboard::MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) {
    // Only the release that ends a gesture ends a key: the second of two
    // buttons, or one pressed elsewhere, has no key of its own left.
    const bool held = std::exchange(FHeld, false);
    if (held && OnKeyOff) OnKeyOff(this, FLastKey, Button, Shift);
    vcl::TCustomControl::MouseUp(Button, Shift, X, Y);
}

namespace Keyboard {
void Register() { vcl::RegisterComponents("Custom components", {"TKeyboard"}); }
}  // namespace Keyboard
