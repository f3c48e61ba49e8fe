/*
 * Checks a caption label with shadow and optional edge by reading back the pixels it leaves on a
 * headless form, and by counting its paints. A fixture puts a counting label on a form and flushes
 * the first paint, so each test that uses it starts with nothing pending. The pixel test builds
 * its expected picture from ink masks made for the same font, caption and size. The last two tests
 * separate setters that paint at once from a caption change, which waits for the form's paint
 * cycle.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/Label3D.h"
#include "controls/caption_ink.h"
#include "vcl/Forms.h"

using namespace vcl;

namespace {

struct CountingLabel : TLabel3D {
    using TLabel3D::TLabel3D;
    int paints = 0;
    void Paint() override {
        ++paints;
        TLabel3D::Paint();
    }
};

// Off the form's corner, so a wrong origin shows: label pixel (0, 0) is form pixel (7, 4).
constexpr int kLeft = 7, kTop = 4;

struct LabelOnForm {
    std::unique_ptr<TForm> form{new TForm(nullptr)};
    // The form is the owner, and must be declared first because this initializer already uses it.
    CountingLabel* label = new CountingLabel(form.get());

    LabelOnForm(int w, int h, const std::string& caption) {
        form->SetClientWidth(140);
        form->SetClientHeight(40);
        label->SetParent(form.get());
        label->SetBounds(kLeft, kTop, w, h);
        label->SetCaption(caption);
        // Clears the dirt left by the setup; otherwise later paint counts and HasDirty checks
        // would include it.
        form->PaintDirty();
    }
    TColor At(int x, int y) const { return form->GetPixel(kLeft + x, kTop + y); }
};

}  // namespace

TEST(Label3D, StartsBoldOpaqueAndDeafToTheMouse) {
    // With neither owner nor parent, the values read here come from the constructor alone.
    TLabel3D label(nullptr);
    EXPECT_TRUE(label.Font().Style & fsBold);
    EXPECT_FALSE(label.ParentFont());
    EXPECT_EQ(label.Color1(), clScrollBar);
    EXPECT_EQ(label.Color2(), clBlack);
    EXPECT_FALSE(label.Border());
    EXPECT_FALSE(label.BorderType());
    EXPECT_TRUE(label.ControlStyle & csOpaque);
    EXPECT_TRUE(label.ControlStyle & csNoStdEvents);
}

// Every pixel: the edge by its rule, and inside it the face over the shadow
// one pixel lower and to the right, both centred on the whole label.
TEST(Label3D, EdgeShadowAndFacePixels) {
    struct Case {
        const char* name;
        int w, h;
        std::string caption;
        bool border, raised;
        TColor color2;
    };
    const TColor back = clSilver, shadow = clRed;
    const Case cases[] = {
        {"plain", 60, 21, "Ag", false, false, clNavy},
        {"raised edge", 60, 21, "Ag", true, true, clNavy},
        {"sunken edge, caption clipped inside it", 14, 21, "Wide caption", true, false, clNavy},
        {"face in the background colour", 60, 21, "Ag", false, false, back},
        {"empty caption", 30, 9, "", true, false, clNavy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LabelOnForm f(c.w, c.h, c.caption);
        f.label->SetColor(back);
        f.label->SetColor1(shadow);
        f.label->SetColor2(c.color2);
        f.label->SetBorder(c.border);
        f.label->SetBorderType(c.raised);
        // Flushes whatever the setters left pending before the two explicit passes.
        f.form->PaintDirty();
        // Twice: the second paint finds the layers as the first left them.
        for (int pass = 0; pass < 2; ++pass) {
            f.label->Repaint();
            const TPoint o = CaptionOrigin(f.label->Font(), c.caption, c.w, c.h);
            const auto face = Ink(f.label->Font(), c.caption, c.w, c.h, o.X, o.Y);
            const auto shade = Ink(f.label->Font(), c.caption, c.w, c.h, o.X + 1, o.Y + 1);
            const TColor light = ColorToRGB(clScrollBar);
            // Raising swaps the two edge colours. On a raised 60x21 label the corner (59, 0) is
            // gray with the right side, and (0, 20) is light with the left.
            const TColor topLeft = c.raised ? light : clGray;
            const TColor bottomRight = c.raised ? clGray : light;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const size_t k = static_cast<size_t>(y) * c.w + x;
                    // The order of the branches is the drawing rule: the edge covers the caption,
                    // and the face covers the shadow. A face in the background colour counts as
                    // not drawn, so shadow pixels under it stay visible.
                    TColor want;
                    if (c.border && x == c.w - 1 && y == 0)
                        want = bottomRight;
                    else if (c.border && x == 0 && y == c.h - 1)
                        want = topLeft;
                    else if (c.border && (x == 0 || y == 0))
                        want = topLeft;
                    else if (c.border && (x == c.w - 1 || y == c.h - 1))
                        want = bottomRight;
                    else if (face[k] && c.color2 != back)
                        want = c.color2;
                    else if (shade[k])
                        want = shadow;
                    else
                        want = back;
                    // The first wrong pixel ends the whole test, including the remaining cases.
                    ASSERT_EQ(f.At(x, y), want) << "pass " << pass << " at (" << x << ", " << y << ")";
                }
        }
    }
}

TEST(Label3D, CaptionChangeWaitsForThePaintCycle) {
    LabelOnForm f(60, 21, "One");
    const int before = f.label->paints;
    f.label->SetCaption("Two");
    EXPECT_EQ(f.label->paints, before);
    // The change only marks the form dirty; the count moves when PaintDirty runs.
    EXPECT_TRUE(f.form->HasDirty());
    f.form->PaintDirty();
    EXPECT_EQ(f.label->paints, before + 1);
}

TEST(Label3D, WhichSettersRepaint) {
    struct Case {
        const char* name;
        std::function<void(TLabel3D&)> set;
        int repaints;
    };
    const Case cases[] = {
        {"Color1 unchanged", [](TLabel3D& l) { l.SetColor1(l.Color1()); }, 0},
        {"Color1 changed", [](TLabel3D& l) { l.SetColor1(clRed); }, 1},
        {"Color2 unchanged", [](TLabel3D& l) { l.SetColor2(l.Color2()); }, 0},
        {"Color2 changed", [](TLabel3D& l) { l.SetColor2(clWhite); }, 1},
        {"Border unchanged", [](TLabel3D& l) { l.SetBorder(l.Border()); }, 1},
        {"BorderType unchanged", [](TLabel3D& l) { l.SetBorderType(l.BorderType()); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh label for each case keeps a colour set by one from making the next "unchanged".
        LabelOnForm f(60, 21, "Text");
        const int before = f.label->paints;
        c.set(*f.label);
        EXPECT_EQ(f.label->paints - before, c.repaints);
        // No paint cycle runs here, so the counted repaints happened inside the setter and left
        // nothing queued.
        EXPECT_FALSE(f.form->HasDirty());
    }
}
