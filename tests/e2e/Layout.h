// Where the end-to-end tests look and click: the windows' layout, in client
// coordinates, written down once as the windows are laid out (a control
// inside a panel is placed by the panel and its own place in it).
#pragma once

namespace e2e::layout {

struct Point {
    int x, y;
};

struct Rect {
    int left, top, width, height;
    constexpr int Right() const { return left + width; }
    constexpr int Bottom() const { return top + height; }
    constexpr Point Centre() const { return {left + width / 2, top + height / 2}; }
    // The point `dx`, `dy` from the top left corner.
    constexpr Point At(int dx, int dy) const { return {left + dx, top + dy}; }
};

// A control placed at `r` inside a parent at `parent`.
constexpr Rect In(const Rect& parent, const Rect& r) { return {parent.left + r.left, parent.top + r.top, r.width, r.height}; }

// The main window: its place on the screen and its client size.
constexpr Rect kMainWindow{75, 149, 563, 227};

constexpr Rect kOutputList{4, 7, 177, 21};
constexpr Rect kInputList{4, 199, 181, 21};
constexpr Rect kOutputPanel{4, 35, 555, 77};
constexpr Rect kInputPanel{4, 116, 555, 77};
constexpr Rect kResetButton = In(kOutputPanel, {120, 4, 50, 19});
constexpr Rect kAboutButton{495, 4, 62, 26};
constexpr Rect kThru{193, 200, 60, 20};
constexpr Rect kLed = In(kInputPanel, {370, 6, 34, 14});

// Both keyboards: the same place in their panels, keys 11 pixels wide.
constexpr Rect kKeyboardInPanel{7, 27, 540, 43};
constexpr int kWhiteKeyWidth = 11;
// Below the black keys: a point at this height hits a white key.
constexpr int kWhiteKeyHitY = 36;

// The middle of the lower part of white key `column` (0 the leftmost) of the
// keyboard in `panel`. Key 36, the C of MIDI note 60, is white column 21.
constexpr Point WhiteKey(const Rect& panel, int column) {
    const Rect k = In(panel, kKeyboardInPanel);
    return {k.left + column * kWhiteKeyWidth + kWhiteKeyWidth / 2, k.top + kWhiteKeyHitY};
}
constexpr int kColumnOfKey36 = 21;
// Near the top of the keyboard, where the black keys are.
constexpr int kBlackKeyHitY = 15;
// The black key right of white key `column` (the F# after F, column 3).
constexpr Point BlackKeyAfter(const Rect& panel, int column) {
    const Rect k = In(panel, kKeyboardInPanel);
    return {k.left + (column + 1) * kWhiteKeyWidth, k.top + kBlackKeyHitY};
}

// The program spin edit: its text, and its up button in the upper half of
// its right end.
constexpr Rect kProgramSpin = In(kOutputPanel, {339, 5, 39, 19});
constexpr Point kProgramText = kProgramSpin.At(8, 9);
constexpr Point kProgramUp = kProgramSpin.At(28, 5);

// The square of a check box is at its left, this far in.
constexpr int kCheckSquareMiddle = 7;
constexpr Point kThruSquare{kThru.left + kCheckSquareMiddle, kThru.Centre().y};

// A device list: its drop-down button at the right, and the open list just
// below the box (one pixel of border), rows of 13 pixels; a point 40 pixels
// in hits a row's text.
constexpr int kListItemHeight = 13;
constexpr Point DropButton(const Rect& list) { return {list.Right() - 7, list.Centre().y}; }
constexpr Point ListItem(const Rect& list, int row) {
    return {list.left + 40, list.Bottom() + 1 + row * kListItemHeight + kListItemHeight / 2};
}
// Where an open list would show: below the box, as many rows as it shows
// at most (eight) and its border.
constexpr Rect DropArea(const Rect& list) { return {list.left, list.Bottom(), list.width, 8 * kListItemHeight + 2}; }
// The text field of a list, inside its border and left of its button.
constexpr Rect ListText(const Rect& list) { return {list.left + 3, list.top + 3, list.width - 23, list.height - 6}; }

// The LED's dark face shows only once a full paint is on the screen: the
// first frame.
constexpr Point kLedFace = kLed.At(6, 6);
constexpr unsigned kLedOffColour = 0x800000;  // maroon

// The About dialog: its client size and its OK button.
constexpr Rect kAboutWindow{0, 0, 153, 97};
constexpr Rect kAboutOk{6, 66, 55, 25};
// Left of the OK caption: the button's face.
constexpr Point kAboutOkFace = kAboutOk.At(6, kAboutOk.height / 2);
constexpr unsigned kButtonFace = 0xC0C0C0;

}  // namespace e2e::layout
