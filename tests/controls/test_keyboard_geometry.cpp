// Key numbering, hit-testing and the width rule of TKeyboard: integer rules
// checked as tables on a keyboard that lies on no form.
#include <gtest/gtest.h>

#include <memory>

#include "controls/Keyboard.h"

namespace {

// The main window's output keyboard: 7 octaves, h = 5, lower zone y >= 31,
// middle zone 9..30, top zone y <= 8.
std::unique_ptr<TKeyboard> MainKeyboard(int blackZone) {
    auto k = std::make_unique<TKeyboard>(nullptr);
    // The key width first: 540 is not whole octaves of the default 12.
    k->SetKeyWidth(11);
    k->SetBounds(0, 0, 540, 43);
    k->SetBlackOff(1);
    k->SetBlackLow(12);
    k->SetBlackZone(blackZone);
    return k;
}

struct XRow {
    int x0, x1;             // inclusive range of X
    int lower, middle, top; // key in each zone
};

// Rows of the first octave repeat every 77 columns, 12 keys higher.
constexpr XRow kFirstOctave[] = {
    {0, 6, 0, 0, 1},     {7, 10, 0, 1, 1},    {11, 14, 2, 1, 1},   {15, 15, 2, 2, 1},
    {16, 17, 2, 2, 3},   {18, 21, 2, 3, 3},   {22, 25, 4, 3, 3},   {26, 32, 4, 4, 3},
    {33, 39, 5, 5, 6},   {40, 43, 5, 6, 6},   {44, 47, 7, 6, 6},   {48, 48, 7, 7, 6},
    {49, 50, 7, 7, 8},   {51, 54, 7, 8, 8},   {55, 58, 9, 8, 8},   {59, 59, 9, 9, 8},
    {60, 61, 9, 9, 10},  {62, 65, 9, 10, 10}, {66, 69, 11, 10, 10}, {70, 76, 11, 11, 10},
};
// The right end, including the outline column: one and two past the last key.
constexpr XRow kRightEnd[] = {
    {524, 527, 81, 82, 82}, {528, 531, 83, 82, 82}, {532, 538, 83, 83, 82}, {539, 539, 84, 84, 85},
};

void ExpectRow(const TKeyboard& out, const TKeyboard& in, const XRow& r, int shift) {
    for (int x = r.x0 + 77 * shift; x <= r.x1 + 77 * shift; ++x) {
        const int add = 12 * shift;
        SCOPED_TRACE("x=" + std::to_string(x));
        // Output keyboard, BlackZone 8: every row of each zone, and beyond the
        // control above and below.
        for (int y : {31, 35, 42, 100}) EXPECT_EQ(out.GetXYKey(x, y), r.lower + add) << "y=" << y;
        for (int y : {9, 20, 30}) EXPECT_EQ(out.GetXYKey(x, y), r.middle + add) << "y=" << y;
        for (int y : {8, 4, 0, -50}) EXPECT_EQ(out.GetXYKey(x, y), r.top + add) << "y=" << y;
        // Input keyboard, BlackZone 0: the top zone is row 0 alone.
        for (int y : {1, 4, 8}) EXPECT_EQ(in.GetXYKey(x, y), r.middle + add) << "in y=" << y;
        for (int y : {0, -1}) EXPECT_EQ(in.GetXYKey(x, y), r.top + add) << "in y=" << y;
        EXPECT_EQ(in.GetXYKey(x, 31), r.lower + add);
    }
}

TEST(KeyboardGeometry, KeyUnderEveryColumnOfTheMainWindowKeyboards) {
    auto out = MainKeyboard(8);
    auto in = MainKeyboard(0);
    for (int octave = 0; octave < 7; ++octave)
        for (const XRow& r : kFirstOctave) ExpectRow(*out, *in, r, octave);
    for (const XRow& r : kRightEnd) ExpectRow(*out, *in, r, 0);
}

TEST(KeyboardGeometry, KeyClassesAndColumns) {
    TKeyboard k(nullptr);
    const struct { int key; bool white; } types[] = {
        {0, true}, {1, false}, {11, true}, {12, true}, {13, false}, {83, true}, {-1, false}, {-12, false}};
    for (auto c : types) EXPECT_EQ(k.GetKeyType(c.key), c.white) << c.key;

    const struct { int key, column; } bkeys[] = {
        {0, 0}, {2, 1}, {5, 3}, {7, 4}, {9, 5}, {12, 7}, {81, 47}, {4, 0}, {11, 0}, {1, 0}, {-1, 0}};
    for (auto c : bkeys) EXPECT_EQ(k.GetBKey(c.key), c.column) << c.key;

    const struct { int column, index; } vkeys[] = {{0, 0}, {6, 6}, {7, 0}, {48, 6}};
    for (auto c : vkeys) EXPECT_EQ(k.GetVKey(c.column), c.index) << c.column;

    // Every white key lies in the column the lower zone maps back to it.
    int column = 0;
    for (int key = 0; key < 84; ++key) {
        if (!k.GetKeyType(key)) continue;
        EXPECT_EQ(k.GetWhiteColumn(key), column) << key;
        EXPECT_EQ(k.GetVKey(column), column % 7);
        ++column;
    }
    EXPECT_EQ(k.GetWhiteColumn(83), 48);
}

TEST(KeyboardGeometry, NewKeyboardDefaults) {
    TKeyboard k(nullptr);
    EXPECT_EQ(k.KeyWidth(), 12);
    EXPECT_EQ(k.BlackOff(), 0);
    EXPECT_EQ(k.BlackLow(), 0);
    EXPECT_EQ(k.BlackZone(), 0);
    EXPECT_FALSE(k.Separation());
    EXPECT_EQ(k.ColorWhites(), vcl::clWhite);
    EXPECT_EQ(k.ColorBlacks(), vcl::clBlack);
    EXPECT_EQ(k.ColorBorder(), vcl::clBlack);
    EXPECT_EQ(k.ColorWKeyOns(), vcl::clBlack);
    EXPECT_EQ(k.ColorBKeyOns(), vcl::clWhite);
    EXPECT_FALSE(k.OnKeyOn);
    EXPECT_FALSE(k.OnKeyOff);
    EXPECT_TRUE(k.ControlStyle & vcl::csOpaque);
    EXPECT_FALSE(k.ControlStyle & vcl::csDoubleClicks);
    EXPECT_EQ(k.Width(), 0);  // the constructor sets no size
}

TEST(KeyboardGeometry, DefaultsPutBlackKeysDownToTheBottomRow) {
    TKeyboard k(nullptr);
    k.SetBounds(0, 0, 85, 40);  // one octave at the default width of 12
    // No lower zone: the bottom row is still middle zone.
    EXPECT_EQ(k.GetXYKey(3, 39), 0);
    EXPECT_EQ(k.GetXYKey(3, 40), 0);
    // The black key on boundary q covers 12q-5..12q+5; r = 6 is the only gap.
    const struct { int x, middle, top; } cases[] = {
        {6, 0, 1},  {7, 1, 1},  {17, 1, 1}, {18, 2, 3}, {19, 3, 3},  {29, 3, 3},
        {30, 4, 3}, {42, 5, 6}, {43, 6, 6}, {78, 11, 10}, {84, 12, 13},
    };
    for (auto c : cases) {
        EXPECT_EQ(k.GetXYKey(c.x, 20), c.middle) << c.x;
        EXPECT_EQ(k.GetXYKey(c.x, 0), c.top) << c.x;
    }
}

TEST(KeyboardGeometry, ExtremeMarginsFallBackToWhiteKeys) {
    auto k = MainKeyboard(8);
    // A margin of h or more turns the whole middle zone into white gap.
    for (int off : {5, 9}) {
        k->SetBlackOff(off);
        for (int x = 0; x < 540; ++x) ASSERT_EQ(k->GetXYKey(x, 20), k->GetXYKey(x, 35)) << off << " " << x;
    }
    // A lower band as tall as the control leaves every row in the lower zone.
    k->SetBlackOff(1);
    k->SetBlackLow(43);
    for (int y = 0; y < 43; ++y) EXPECT_EQ(k->GetXYKey(40, y), 5) << y;
}

TEST(KeyboardGeometry, WidthIsHeldToWholeOctaves) {
    const struct { int width, keyWidth, held, keyCount; } sizes[] = {
        {540, 11, 540, 84}, {100, 12, 85, 12}, {80, 12, 1, 0}, {700, 12, 673, 96}, {1, 1, 1, 0},
    };
    for (auto c : sizes) {
        TKeyboard k(nullptr);
        k.SetKeyWidth(c.keyWidth);
        k.SetBounds(3, 4, c.width, 43);
        EXPECT_EQ(k.Width(), c.held) << c.width << "/" << c.keyWidth;
        EXPECT_EQ(k.Height(), 43) << "the height is free";
        EXPECT_EQ(k.KeyCount(), c.keyCount) << c.width << "/" << c.keyWidth;
    }

    // A new key width re-applies the rule to the current width.
    auto k = MainKeyboard(8);
    k->SetKeyWidth(12);
    EXPECT_EQ(k->Width(), 505);
    k->SetKeyWidth(11);
    EXPECT_EQ(k->Width(), 463);
}

TEST(KeyboardGeometry, KeyWidthBelowOneIsRefused) {
    auto k = MainKeyboard(8);
    for (int bad : {0, -1, -11}) {
        k->SetKeyWidth(bad);
        EXPECT_EQ(k->KeyWidth(), 11);
        EXPECT_EQ(k->Width(), 540);
    }
    // Everything that divides by the key width still works.
    EXPECT_EQ(k->KeyCount(), 84);
    EXPECT_EQ(k->GetXYKey(40, 20), 6);
    k->SetBounds(0, 0, 300, 43);
    EXPECT_EQ(k->Width(), 232);
    k->Paint();
}

TEST(KeyboardGeometry, NegativeXStaysInRange) {
    // The control never acts on a key left of itself, but finding one must be safe.
    auto k = MainKeyboard(8);
    for (int x : {-1, -6, -77, -1000}) {
        EXPECT_EQ(k->GetXYKey(x, 35), 0) << x;
        EXPECT_EQ(k->GetXYKey(x, 20), 0) << x;
        EXPECT_EQ(k->GetXYKey(x, 4), 1) << x;
    }
}

TEST(KeyboardGeometry, RegistersOnTheCustomPage) {
    Keyboard::Register();
    bool found = false;
    for (const auto& [page, cls] : vcl::RegisteredComponents())
        found = found || (page == "Custom components" && cls == "TKeyboard");
    EXPECT_TRUE(found);
}

}  // namespace
