// TKeyboard on a headless form: the picture Paint draws, keys lit and unlit
// read back as pixels, and mouse play driven through the form's input so that
// routing and capture take part.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "controls/Keyboard.h"
#include "vcl/Forms.h"

namespace {

using vcl::TRect;

struct Layout {
    int keyWidth = 12, blackOff = 0, blackLow = 0, blackZone = 0;
    bool separation = false;
    vcl::TColor whiteOn = vcl::clBlack, blackOn = vcl::clWhite;
    int width = 540, height = 43;
};

// The two keyboards of the main window, and a keyboard left at its defaults.
const Layout kOutput{11, 1, 12, 8, true};
const Layout kInput{11, 1, 12, 0, false, vcl::clRed, vcl::clRed};
const Layout kDefaults{12, 0, 0, 0, false, vcl::clBlack, vcl::clWhite, 85, 40};

// A form holding one keyboard away from its corner, so that anything drawn
// outside the keyboard or at the wrong offset shows.
class KeyboardOnForm {
public:
    static constexpr int kX = 7, kY = 27;

    explicit KeyboardOnForm(const Layout& l) : form(new vcl::TForm(nullptr)) {
        form->SetClientWidth(700);
        form->SetClientHeight(100);
        kbd = new TKeyboard(form.get());
        kbd->SetParent(form.get());
        kbd->SetKeyWidth(l.keyWidth);
        kbd->SetBounds(kX, kY, l.width, l.height);
        kbd->SetBlackOff(l.blackOff);
        kbd->SetBlackLow(l.blackLow);
        kbd->SetBlackZone(l.blackZone);
        kbd->SetSepar(l.separation);
        kbd->SetColorWKeyOns(l.whiteOn);
        kbd->SetColorBKeyOns(l.blackOn);
        form->PaintRegion(form->ClientRect());
    }

    vcl::TColor Pixel(int x, int y) const { return form->GetPixel(x + kX, y + kY); }

    std::vector<std::uint32_t> Snapshot() const {
        const vcl::TBitmap& s = form->Surface();
        return {s.Pixels(), s.Pixels() + static_cast<std::size_t>(s.Width()) * s.Height()};
    }

    void Down(vcl::TMouseButton b, int x, int y, bool twice = false) {
        form->InputMouseDown(b, 0, x + kX, y + kY, twice);
    }
    void Move(int x, int y) { form->InputMouseMove(0, x + kX, y + kY); }
    void Up(vcl::TMouseButton b, int x, int y) { form->InputMouseUp(b, 0, x + kX, y + kY); }

    std::unique_ptr<vcl::TForm> form;
    TKeyboard* kbd = nullptr;  // owned by the form
};

// Lists the pixels (keyboard coordinates) where `after` differs from `before`
// in a way other than "inside one of `lit`, in colour `c`".
std::string UnexpectedPixels(const KeyboardOnForm& f, const std::vector<std::uint32_t>& before,
                             const std::vector<TRect>& lit, vcl::TColor c) {
    const vcl::TBitmap& s = f.form->Surface();
    const std::vector<std::uint32_t> after = f.Snapshot();
    std::string bad;
    int count = 0;
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) {
            const int kx = x - KeyboardOnForm::kX, ky = y - KeyboardOnForm::kY;
            bool inside = false;
            for (const TRect& r : lit) inside = inside || r.Contains(kx, ky);
            const std::size_t i = static_cast<std::size_t>(y) * s.Width() + x;
            const bool ok = inside ? vcl::PixelToColor(after[i]) == c : after[i] == before[i];
            if (!ok && count++ < 8) bad += " (" + std::to_string(kx) + "," + std::to_string(ky) + ")";
        }
    return count ? std::to_string(count) + " pixels:" + bad : "";
}

TEST(KeyboardPaint, MainWindowKeyboardPixelByPixel) {
    KeyboardOnForm f(kOutput);
    // Outline, a separator every 11 columns, and the black key on boundary q
    // over x = 11q-4 .. 11q+3, rows 0..30, except between E-F and B-C.
    for (int y = 0; y < 43; ++y)
        for (int x = 0; x < 540; ++x) {
            const int q = (x + 4) / 11;
            const bool blackKey = y <= 30 && q >= 1 && q % 7 != 0 && q % 7 != 3 && x <= 11 * q + 3;
            const bool line = x == 539 || y == 0 || y == 42 || x % 11 == 0;
            ASSERT_EQ(f.Pixel(x, y), line || blackKey ? vcl::clBlack : vcl::clWhite) << x << "," << y;
        }
}

TEST(KeyboardPaint, DefaultKeyboardBlackKeysReachTheBottom) {
    KeyboardOnForm f(kDefaults);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 85; ++x) {
            const int q = (x + 5) / 12;
            const bool blackKey = q >= 1 && q % 7 != 0 && q % 7 != 3 && x <= 12 * q + 5;
            const bool line = x == 84 || y == 0 || y == 39 || x % 12 == 0;
            ASSERT_EQ(f.Pixel(x, y), line || blackKey ? vcl::clBlack : vcl::clWhite) << x << "," << y;
        }
}

struct LitCase {
    const Layout* layout;
    int key;
    vcl::TColor colour;
    std::vector<TRect> rects;
};

TEST(KeyboardLighting, KeyOnFillsExactlyTheKeyFaceAndKeyOffGivesThePictureBack) {
    const LitCase cases[] = {
        {&kOutput, 0, vcl::clBlack, {{2, 32, 10, 41}, {2, 2, 6, 41}}},
        {&kOutput, 2, vcl::clBlack, {{13, 32, 21, 41}, {16, 2, 17, 41}}},
        {&kOutput, 4, vcl::clBlack, {{24, 32, 32, 41}, {27, 2, 32, 41}}},
        {&kOutput, 1, vcl::clWhite, {{8, 1, 14, 30}}},
        {&kOutput, 83, vcl::clBlack, {{530, 32, 538, 41}, {533, 2, 538, 41}}},
        {&kOutput, 82, vcl::clWhite, {{525, 1, 531, 30}}},
        {&kInput, 0, vcl::clRed, {{1, 31, 11, 42}, {1, 1, 7, 42}}},
        {&kInput, 2, vcl::clRed, {{12, 31, 22, 42}, {15, 1, 18, 42}}},
        {&kInput, 3, vcl::clRed, {{19, 1, 25, 30}}},
        {&kInput, 4, vcl::clRed, {{23, 31, 33, 42}, {26, 1, 33, 42}}},
        {&kInput, 71, vcl::clRed, {{452, 31, 462, 42}, {455, 1, 462, 42}}},
        // Defaults: black keys down to the bottom, so only the strip beside
        // the black neighbour lights, and nothing at all for D, G and A.
        {&kDefaults, 0, vcl::clBlack, {{1, 1, 7, 39}}},
        {&kDefaults, 2, vcl::clBlack, {}},
        {&kDefaults, 4, vcl::clBlack, {{30, 1, 36, 39}}},
        {&kDefaults, 1, vcl::clWhite, {{8, 1, 17, 39}}},
    };
    for (const LitCase& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " width " + std::to_string(c.layout->keyWidth) +
                     (c.layout->separation ? " separated" : ""));
        KeyboardOnForm f(*c.layout);
        const auto painted = f.Snapshot();
        f.kbd->KeyOn(c.key);
        f.kbd->KeyOn(c.key);
        EXPECT_EQ(UnexpectedPixels(f, painted, c.rects, c.colour), "");
        f.kbd->KeyOff(c.key);
        EXPECT_TRUE(f.Snapshot() == painted) << "KeyOff must give back the painted key";
    }
}

TEST(KeyboardLighting, KeysOutsideTheKeyboardDrawNothing) {
    for (const Layout* l : {&kOutput, &kInput}) {
        KeyboardOnForm f(*l);
        const auto painted = f.Snapshot();
        f.kbd->KeyOn(84);
        f.kbd->KeyOn(-4);
        f.kbd->KeyOff(-24);
        f.kbd->KeyOff(1000);
        EXPECT_TRUE(f.Snapshot() == painted);
    }
}

TEST(KeyboardLighting, RepaintsUnlightAndOnlyTheyDo) {
    KeyboardOnForm f(kOutput);
    const auto painted = f.Snapshot();
    auto lit5 = [&] { return f.Pixel(36, 20) == vcl::clBlack; };  // face of F, key 5
    f.kbd->KeyOn(5);
    ASSERT_TRUE(lit5());

    // No repaint: an unchanged colour, the hit-test zone, a refused key width.
    f.kbd->SetColorWhites(vcl::clWhite);
    f.kbd->SetColorBorder(vcl::clBlack);
    f.kbd->SetBlackZone(3);
    f.kbd->SetKeyWidth(0);
    EXPECT_TRUE(lit5());

    // These repaint even with the value they already hold.
    f.kbd->SetBlackOff(1);
    EXPECT_TRUE(f.Snapshot() == painted);
    for (auto set : {+[](TKeyboard* k) { k->SetBlackLow(12); }, +[](TKeyboard* k) { k->SetSepar(true); },
                     +[](TKeyboard* k) { k->SetKeyWidth(11); }}) {
        f.kbd->KeyOn(5);
        set(f.kbd);
        EXPECT_TRUE(f.Snapshot() == painted);
    }

    f.kbd->KeyOn(5);
    f.kbd->SetColorBorder(vcl::clGray);
    EXPECT_EQ(f.Pixel(36, 20), vcl::clWhite);
    EXPECT_EQ(f.Pixel(0, 20), vcl::clGray);
    EXPECT_EQ(f.Pixel(33, 35), vcl::clGray);
}

// Mouse play. Every event is logged as "On 2 L" (key, button).
class KeyboardPlay : public ::testing::Test {
protected:
    KeyboardOnForm f{kOutput};
    std::vector<std::string> log;
    std::vector<vcl::TShiftState> shifts;

    void Record(const char* what, int key, vcl::TMouseButton b, vcl::TShiftState s) {
        static const char* names[] = {"L", "R", "M"};
        log.push_back(std::string(what) + " " + std::to_string(key) + " " + names[b]);
        shifts.push_back(s);
    }
    void SetUp() override {
        f.kbd->OnKeyOn = [this](vcl::TObject* sender, int key, vcl::TMouseButton b, vcl::TShiftState s) {
            EXPECT_EQ(sender, f.kbd);
            Record("On", key, b, s);
        };
        f.kbd->OnKeyOff = [this](vcl::TObject* sender, int key, vcl::TMouseButton b, vcl::TShiftState s) {
            EXPECT_EQ(sender, f.kbd);
            Record("Off", key, b, s);
        };
    }
    std::vector<std::string> Take() { return std::exchange(log, {}); }
    using Log = std::vector<std::string>;
};

TEST_F(KeyboardPlay, PressSlideAndRelease) {
    f.Down(vcl::mbLeft, 20, 35);
    EXPECT_EQ(Take(), (Log{"On 2 L"}));
    f.Move(40, 20);
    EXPECT_EQ(Take(), (Log{"Off 2 L", "On 6 L"}));
    // The outline columns and anything beside the control keep the key,
    // also beyond the form's edge while the press holds the capture.
    for (int x : {0, 539, 600, -30, -100}) f.Move(x, 20);
    EXPECT_EQ(Take(), Log{});
    // Above the control only black keys play, below it only white ones.
    f.Move(60, -20);
    f.Move(60, 80);
    EXPECT_EQ(Take(), (Log{"Off 6 L", "On 10 L", "Off 10 L", "On 9 L"}));
    f.Up(vcl::mbLeft, 600, 20);
    EXPECT_EQ(Take(), (Log{"Off 9 L"}));
    f.Move(80, 35);  // idle now
    EXPECT_EQ(Take(), Log{});
}

TEST_F(KeyboardPlay, SlideAlongTheTopEdgePlaysBlackKeysOnly) {
    Log expected{"On 1 L"};
    f.Down(vcl::mbLeft, 10, 4);
    for (auto [x, from, to] : {std::tuple{16, 1, 3}, {33, 3, 6}, {49, 6, 8}, {60, 8, 10}, {77, 10, 13}}) {
        (void)x;
        expected.push_back("Off " + std::to_string(from) + " L");
        expected.push_back("On " + std::to_string(to) + " L");
    }
    std::vector<int> changedAt;
    for (int x = 11; x <= 80; ++x) {
        const std::size_t before = log.size();
        f.Move(x, 4);
        if (log.size() != before) changedAt.push_back(x);
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(changedAt, (std::vector<int>{16, 33, 49, 60, 77}));
}

TEST_F(KeyboardPlay, PressOnTheRightOutlineReportsPastTheLastKey) {
    f.Down(vcl::mbLeft, 539, 35);
    f.Up(vcl::mbLeft, 539, 35);
    f.Down(vcl::mbLeft, 539, 4);
    f.Up(vcl::mbLeft, 539, 4);
    EXPECT_EQ(Take(), (Log{"On 84 L", "Off 84 L", "On 85 L", "Off 85 L"}));
}

TEST_F(KeyboardPlay, RightButtonPlaysAndItsReleaseAnywhereEndsTheKey) {
    f.Down(vcl::mbRight, 20, 35);
    f.Move(40, 20);
    EXPECT_EQ(Take(), (Log{"On 2 R", "Off 2 R", "On 6 R"}));
    // Not captured: moves beside the keyboard go elsewhere, but the release
    // comes back to it wherever it happens, and ends the key.
    f.Move(600, 20);
    f.Up(vcl::mbRight, 600, 20);
    EXPECT_EQ(Take(), (Log{"Off 6 R"}));
    f.Move(60, 20);
    // A release over it of a button pressed beside it has no key to end.
    f.Down(vcl::mbMiddle, 600, 20);
    f.Move(80, 20);
    f.Up(vcl::mbMiddle, 80, 20);
    EXPECT_EQ(Take(), Log{});
}

// Every OnKeyOn is followed by exactly one OnKeyOff for the same key, before
// the next OnKeyOn; the first release ends the gesture, and nothing plays
// after it.
TEST_F(KeyboardPlay, ASecondButtonEndsTheHeldKeyFirst) {
    const std::string far = std::to_string(f.kbd->GetXYKey(900, 20));
    struct Case {
        const char* what;
        vcl::TMouseButton first, second;
        int secondX, secondY;
        bool firstUpFirst;
        Log expected;
    };
    const Case cases[] = {
        {"right on another key, left up first", vcl::mbLeft, vcl::mbRight, 40, 20, true,
         {"On 2 L", "Off 2 L", "On 6 R", "Off 6 L"}},
        {"right on another key, right up first", vcl::mbLeft, vcl::mbRight, 40, 20, false,
         {"On 2 L", "Off 2 L", "On 6 R", "Off 6 R"}},
        {"left on the same key", vcl::mbRight, vcl::mbLeft, 20, 35, true, {"On 2 R", "Off 2 R", "On 2 L", "Off 2 R"}},
        {"middle beside the keyboard, the left holding the capture", vcl::mbLeft, vcl::mbMiddle, 900, 20, false,
         {"On 2 L", "Off 2 L", "On " + far + " M", "Off " + far + " M"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.Down(c.first, 20, 35);
        f.Down(c.second, c.secondX, c.secondY);
        f.Up(c.firstUpFirst ? c.first : c.second, c.secondX, c.secondY);
        f.Move(60, 20);
        f.Up(c.firstUpFirst ? c.second : c.first, 60, 20);
        EXPECT_EQ(Take(), c.expected);
    }
}

TEST_F(KeyboardPlay, TheFormTakingTheMouseAwayEndsTheKey) {
    const std::pair<const char*, void (*)(vcl::TForm*)> ways[] = {
        {"focus lost", [](vcl::TForm* form) { form->InputFocusLost(); }},
        {"form hidden", [](vcl::TForm* form) { form->Hide(); }},
        {"form closed", [](vcl::TForm* form) { form->Close(); }},
    };
    for (vcl::TMouseButton b : {vcl::mbLeft, vcl::mbRight}) {
        for (const auto& [what, end] : ways) {
            SCOPED_TRACE(std::string(what) + (b == vcl::mbLeft ? " L" : " R"));
            KeyboardOnForm g{kOutput};
            g.form->Show();
            int on = 0, off = 0;
            g.kbd->OnKeyOn = [&](vcl::TObject*, int, vcl::TMouseButton, vcl::TShiftState) { ++on; };
            g.kbd->OnKeyOff = [&](vcl::TObject*, int, vcl::TMouseButton, vcl::TShiftState) { ++off; };
            g.Down(b, 20, 35);
            g.Move(600, 20);  // the pointer beside the keyboard
            end(g.form.get());
            EXPECT_EQ(on, 1);
            EXPECT_EQ(off, 1);
            g.Up(b, 20, 35);  // a release that comes after all ends nothing more
            EXPECT_EQ(off, 1);
        }
    }
}

TEST_F(KeyboardPlay, DoubleClickPlaysTheKeyTwice) {
    f.Down(vcl::mbLeft, 20, 35);
    f.Up(vcl::mbLeft, 20, 35);
    f.Down(vcl::mbLeft, 20, 35, true);
    f.Up(vcl::mbLeft, 20, 35);
    EXPECT_EQ(Take(), (Log{"On 2 L", "Off 2 L", "On 2 L", "Off 2 L"}));
    EXPECT_EQ(shifts[2] & vcl::ssDouble, 0u) << "the second press is a plain press";
}

TEST_F(KeyboardPlay, WithoutKeyOnHandlerTheRememberedKeyIsReleased) {
    f.kbd->OnKeyOn = nullptr;
    f.Down(vcl::mbLeft, 20, 35);
    f.Up(vcl::mbLeft, 20, 35);
    EXPECT_EQ(Take(), (Log{"Off 0 L"}));  // a new keyboard remembers key 0
    // A slide still moves the remembered key.
    f.Down(vcl::mbRight, 20, 35);
    f.Move(40, 20);
    f.Up(vcl::mbRight, 40, 20);
    EXPECT_EQ(Take(), (Log{"Off 0 L", "Off 6 R"}));
}

TEST_F(KeyboardPlay, EventsCarryTheShiftStateOfTheMessage) {
    f.kbd->MouseDown(vcl::mbMiddle, vcl::ssShift | vcl::ssMiddle, 20, 35);
    f.kbd->MouseMove(vcl::ssCtrl, 40, 20);
    f.kbd->MouseUp(vcl::mbMiddle, vcl::ssAlt, 40, 20);
    EXPECT_EQ(Take(), (Log{"On 2 M", "Off 2 M", "On 6 M", "Off 6 M"}));
    EXPECT_EQ(shifts, (std::vector<vcl::TShiftState>{vcl::ssShift | vcl::ssMiddle, vcl::ssCtrl, vcl::ssCtrl,
                                                     vcl::ssAlt}));
}

}  // namespace
