#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "controls/GXLed.h"
#include "vcl/Forms.h"

using namespace vcl;

namespace {

struct CountingLed : TGXLed {
    using TGXLed::TGXLed;
    int paints = 0;
    void Paint() override {
        ++paints;
        TGXLed::Paint();
    }
};

// The LED sits away from the form's corner so a wrong origin shows up.
constexpr int kLeft = 5, kTop = 3;

struct LedOnForm {
    std::unique_ptr<TForm> form{new TForm(nullptr)};
    CountingLed* led = new CountingLed(form.get());

    LedOnForm(int w, int h) {
        form->SetClientWidth(60);
        form->SetClientHeight(30);
        led->SetParent(form.get());
        led->SetBounds(kLeft, kTop, w, h);
    }
    TColor At(int x, int y) const { return form->GetPixel(kLeft + x, kTop + y); }
};

// What each pixel of a W x H lamp must be: a sunken edge whose top-right and
// bottom-left pixels belong to the other colour's line, a black rim, the face.
TColor Expected(int x, int y, int w, int h, bool on) {
    if (x == w - 1 && y == 0) return ColorToRGB(clScrollBar);
    if (x == 0 && y == h - 1) return clGray;
    if (x == 0 || y == 0) return clGray;
    if (x == w - 1 || y == h - 1) return ColorToRGB(clScrollBar);
    if (x == 1 || y == 1 || x == w - 2 || y == h - 2) return clBlack;
    return on ? clRed : clMaroon;
}

}  // namespace

TEST(GXLed, EveryPixelOnAndOffAndWhenTooSmallForAFace) {
    struct Case {
        int w, h;
        bool on;
    };
    const Case cases[] = {{34, 14, true}, {34, 14, false}, {4, 14, true}, {34, 4, false}, {5, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.on ? " on" : " off"));
        LedOnForm f(c.w, c.h);
        f.led->SetStatus(c.on);
        int facePixels = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const TColor want = Expected(x, y, c.w, c.h, c.on);
                facePixels += want == clRed || want == clMaroon;
                ASSERT_EQ(f.At(x, y), want) << "at (" << x << ", " << y << ")";
            }
        EXPECT_EQ(facePixels, std::max(0, c.w - 4) * std::max(0, c.h - 4));
    }
}

// One lamp switched on and off and resized between: every picture is the
// one its size and state call for, never one drawn for another size or state.
TEST(GXLed, OneLampThroughStatesAndSizes) {
    struct Step {
        int w, h;
        bool on;
    };
    const Step steps[] = {{34, 14, true}, {34, 14, false}, {34, 14, true}, {34, 14, true}, {20, 9, true},
                          {20, 9, false}, {34, 14, false}, {34, 14, true}, {6, 6, false}, {6, 6, true}};
    LedOnForm f(34, 14);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << (s.on ? " on" : " off"));
        f.led->SetBounds(kLeft, kTop, s.w, s.h);
        f.led->SetStatus(s.on);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) ASSERT_EQ(f.At(x, y), Expected(x, y, s.w, s.h, s.on)) << x << ", " << y;
    }
}

TEST(GXLed, SetStatusRepaintsAtOnceEvenWhenUnchanged) {
    LedOnForm f(34, 14);
    f.form->PaintDirty();
    EXPECT_FALSE(f.led->GetStatus());
    const int before = f.led->paints;

    f.led->SetStatus(true);
    EXPECT_EQ(f.led->paints, before + 1);
    EXPECT_EQ(f.At(2, 2), clRed);
    f.led->SetStatus(true);
    EXPECT_EQ(f.led->paints, before + 2);
    f.led->SetStatus(false);
    EXPECT_EQ(f.At(31, 11), clMaroon);
    EXPECT_EQ(f.led->paints, before + 3);
}

TEST(GXLed, MouseOverItRaisesNoEvents) {
    LedOnForm f(34, 14);
    int events = 0;
    f.led->OnClick = [&](TObject*) { ++events; };
    f.led->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++events; };
    f.led->OnMouseMove = [&](TObject*, TShiftState, int, int) { ++events; };
    f.led->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { ++events; };
    f.form->InputMouseMove(0, kLeft + 10, kTop + 5);
    f.form->InputMouseDown(mbLeft, ssLeft, kLeft + 10, kTop + 5);
    f.form->InputMouseUp(mbLeft, 0, kLeft + 10, kTop + 5);
    EXPECT_EQ(events, 0);
}
