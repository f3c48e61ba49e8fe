// The control tree: ownership, geometry and its size message, caption, font
// and colour inheritance, and painting onto the form's surface.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace coretest {
namespace {

class TRecorded : public TComponent {
public:
    TRecorded(TComponent* owner, std::string name, std::vector<std::string>* log) : TComponent(owner), Log(log) {
        Name = std::move(name);
    }
    ~TRecorded() override { Log->push_back(Name); }
    std::vector<std::string>* Log;
};

TEST(Component, OwnerDestroysInReverseOrderAndALoneDeleteLeavesTheList) {
    std::vector<std::string> log;
    auto* owner = new TRecorded(nullptr, "owner", &log);
    new TRecorded(owner, "a", &log);
    auto* b = new TRecorded(owner, "b", &log);
    new TRecorded(b, "b1", &log);
    new TRecorded(owner, "c", &log);
    auto* d = new TRecorded(owner, "d", &log);
    delete d;
    ASSERT_EQ(owner->ComponentCount(), 3);
    delete owner;
    // Each destructor body runs before what its object owns goes.
    EXPECT_EQ(log, (std::vector<std::string>{"d", "owner", "c", "b", "b1", "a"}));
}

// Holds its width to a multiple of 7 from its WM_SIZE handler, as the
// keyboard does with whole octaves: SetBounds re-enters itself.
class TSevens : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::vector<int> SizesSeen;
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_SIZE) {
            SizesSeen.push_back(Width());
            SetWidth(Width() / 7 * 7);
            return;
        }
        TCustomControl::Dispatch(m);
    }
};

using ControlCore = CoreTest;

TEST_F(ControlCore, SizeMessageComesAfterStoringAndMayResizeAgain) {
    auto f = MakeForm();
    auto* c = new TSevens(f.get());
    c->SetParent(f.get());
    c->SetBounds(1, 2, 30, 10);
    EXPECT_EQ(c->Width(), 28);
    EXPECT_EQ(c->SizesSeen, (std::vector<int>{30, 28}));
    c->SizesSeen.clear();
    c->SetBounds(5, 6, 28, 10);  // moved only: no size message
    EXPECT_TRUE(c->SizesSeen.empty());
    EXPECT_EQ(c->BoundsRect(), Bounds(5, 6, 28, 10));
}

class TTextWatcher : public TGraphicControl {
public:
    using TGraphicControl::TGraphicControl;
    int TextChanges = 0;
    void Dispatch(TMessage& m) override {
        if (m.Msg == 0xB012) ++TextChanges;
        TGraphicControl::Dispatch(m);
    }
};

TEST_F(ControlCore, CaptionChangeSendsTextChangedAndInvalidates) {
    auto f = MakeForm();
    auto* c = new TTextWatcher(f.get());
    c->SetParent(f.get());
    c->SetBounds(10, 10, 20, 20);
    f->PaintDirty();
    ASSERT_FALSE(f->HasDirty());
    c->SetCaption("A");
    c->SetCaption("A");
    EXPECT_EQ(c->TextChanges, 1);
    EXPECT_TRUE(f->HasDirty());
    c->SetText("");
    EXPECT_EQ(c->TextChanges, 2);
}

TEST_F(ControlCore, ParentFontAndParentColorFollowTheParent) {
    auto f = MakeForm();
    auto* panel = new TCustomControl(f.get());
    panel->SetParent(f.get());
    auto* inherits = new TGraphicControl(f.get());
    auto* own = new TGraphicControl(f.get());
    TFont bold = f->Font();
    bold.Style = fsBold;
    own->SetFont(bold);
    own->SetColor(clMaroon);
    inherits->SetParent(panel);
    own->SetParent(panel);
    EXPECT_EQ(inherits->Font(), f->Font()) << "taken from the parent when parented";
    EXPECT_EQ(panel->Color(), clWhite);

    TFont big = f->Font();
    big.Height = 20;
    f->SetFont(big);
    f->SetColor(clSilver);
    // Through the panel (which follows the form) down to its child.
    EXPECT_EQ(panel->Font().Height, 20);
    EXPECT_EQ(inherits->Font().Height, 20);
    EXPECT_EQ(inherits->Color(), clSilver);
    EXPECT_TRUE(inherits->ParentFont());
    EXPECT_EQ(own->Font(), bold);
    EXPECT_EQ(own->Color(), clMaroon);
    EXPECT_FALSE(own->ParentFont());
    EXPECT_FALSE(own->ParentColor());

    own->SetParentFont(true);
    EXPECT_EQ(own->Font().Height, 20);
}

// Painting, checked on a 40 x 20 form: a windowed control W (created first)
// and a graphic control G overlapping it, a later windowed control V over W,
// and a framed windowed child.
TEST_F(ControlCore, ZOrderAndTheFramedChildFrame) {
    std::vector<std::string> log;
    auto f = MakeForm(40, 20);
    auto* w = new TLogWindowed(f.get(), f.get(), "W", &log, Bounds(2, 2, 10, 10), clRed);
    auto* g = new TLogGraphic(f.get(), f.get(), "G", &log, Bounds(8, 4, 10, 4), clNavy);
    auto* v = new TLogWindowed(f.get(), f.get(), "V", &log, Bounds(10, 6, 4, 4), clGreen);
    auto* framed = new TLogWindowed(f.get(), f.get(), "F", &log, Bounds(30, 5, 4, 4), clMaroon);
    framed->ControlStyle |= csFramed;
    f->PaintRegion(f->ClientRect());

    EXPECT_EQ(f->GetPixel(9, 5), clRed) << "windowed W covers the graphic G";
    EXPECT_EQ(f->GetPixel(15, 5), clNavy);
    EXPECT_EQ(f->GetPixel(11, 7), clGreen) << "later windowed sibling above the earlier";
    EXPECT_EQ(f->GetPixel(0, 0), clWhite);
    // Shadow on the top and left, highlight on the bottom and right, just
    // outside the child; the child covers the rest of both frames.
    EXPECT_EQ(f->GetPixel(29, 4), ColorToRGB(clBtnShadow));
    EXPECT_EQ(f->GetPixel(33, 4), ColorToRGB(clBtnShadow));
    EXPECT_EQ(f->GetPixel(29, 8), ColorToRGB(clBtnShadow));
    EXPECT_EQ(f->GetPixel(34, 5), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(f->GetPixel(30, 9), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(f->GetPixel(34, 9), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(f->GetPixel(28, 4), clWhite);
    EXPECT_EQ(f->GetPixel(31, 6), clMaroon);

    framed->Ctl3D = false;
    f->PaintRegion(f->ClientRect());
    EXPECT_EQ(f->GetPixel(29, 4), clWhite) << "no frame without Ctl3D";
    (void)w, (void)g, (void)v;
}

TEST_F(ControlCore, RepaintDrawsAtOnceInvalidateWaitsForTheLoop) {
    std::vector<std::string> log;
    auto f = MakeForm(40, 20);
    auto* g = new TLogGraphic(f.get(), f.get(), "G", &log, Bounds(2, 2, 10, 10), clRed);
    Application->ProcessMessages();
    ASSERT_EQ(f->GetPixel(5, 5), clRed);

    g->SetColor(clNavy);  // invalidates
    EXPECT_EQ(f->GetPixel(5, 5), clRed);
    Application->ProcessMessages();
    EXPECT_EQ(f->GetPixel(5, 5), clNavy);

    // Repaint paints before it returns, also on a form that is not shown.
    ASSERT_FALSE(f->Visible());
    g->Hide();
    g->Show();
    f->PaintDirty();
    g->Canvas()->Brush.Color = clGreen;
    g->Canvas()->FillRect(g->ClientRect());  // drawn outside a paint, lands at once
    EXPECT_EQ(f->GetPixel(5, 5), clGreen);
    g->Repaint();
    EXPECT_EQ(f->GetPixel(5, 5), clNavy);
}

// A repaint of an opaque control paints it and what lies above it, and
// leaves what lies below alone.
TEST_F(ControlCore, RepaintOfAnOpaqueControlPaintsItAndWhatLiesAbove) {
    std::vector<std::string> log;
    auto f = MakeForm(40, 20);
    auto* parent = new TLogWindowed(f.get(), f.get(), "P", &log, Bounds(0, 0, 40, 20), clWhite);
    auto* led = new TLogGraphic(f.get(), parent, "L", &log, Bounds(2, 2, 10, 10), clRed);
    auto* bevel = new TLogGraphic(f.get(), parent, "B", &log, Bounds(8, 2, 10, 4), clNavy);
    auto* beside = new TLogGraphic(f.get(), parent, "S", &log, Bounds(20, 2, 4, 4), clGreen);
    led->ControlStyle |= csOpaque;
    f->PaintRegion(f->ClientRect());
    const int parentPaints = parent->Paints, besidePaints = beside->Paints;

    led->Repaint();
    EXPECT_EQ(parent->Paints, parentPaints);
    EXPECT_EQ(beside->Paints, besidePaints);
    EXPECT_EQ(bevel->Paints, 2);
    EXPECT_EQ(f->GetPixel(9, 3), clNavy) << "the sibling above is painted again over it";
    EXPECT_EQ(f->GetPixel(5, 8), clRed);

    // Not opaque: the background under it is painted first.
    led->ControlStyle &= ~csOpaque;
    led->Repaint();
    EXPECT_EQ(parent->Paints, parentPaints + 1);
}

// Whatever lies above an opaque control, its repaint ends in the picture a
// full paint gives: the control's pixels are spoiled on the surface, then
// repainted. Each layout is made after a first repaint, so that what that
// repaint learnt about the layout has to be thrown away.
TEST_F(ControlCore, RepaintOfAnOpaqueControlMatchesAFullPaintInEveryLayout) {
    struct Case {
        const char* name;
        void (*change)(TForm* f, TWinControl* panel, TControl* led, std::vector<std::string>* log);
    };
    const Case cases[] = {
        {"nothing above", [](TForm*, TWinControl*, TControl*, std::vector<std::string>*) {}},
        {"a later graphic sibling over it",
         [](TForm* f, TWinControl* p, TControl*, std::vector<std::string>* log) {
             new TLogGraphic(f, p, "G", log, Bounds(8, 2, 10, 4), clNavy);
         }},
        {"a later graphic sibling moved onto it",
         [](TForm*, TWinControl* p, TControl*, std::vector<std::string>*) { p->Controls(2)->SetBounds(6, 6, 4, 4); }},
        {"an earlier windowed sibling over it",
         [](TForm* f, TWinControl* p, TControl* led, std::vector<std::string>* log) {
             new TLogWindowed(f, p, "W", log, Bounds(9, 9, 5, 5), clGreen);
             led->SetParent(nullptr);  // back in after it: later in the list
             led->SetParent(p);
         }},
        {"a windowed control of the form over the panel",
         [](TForm* f, TWinControl*, TControl*, std::vector<std::string>* log) {
             new TLogWindowed(f, f, "U", log, Bounds(10, 10, 6, 6), clMaroon);
         }},
        {"the frame of a framed sibling beside it",
         [](TForm* f, TWinControl* p, TControl*, std::vector<std::string>* log) {
             auto* w = new TLogWindowed(f, p, "F", log, Bounds(12, 4, 4, 4), clGreen);
             w->ControlStyle |= csFramed;
         }},
        {"a hidden window shown over it",
         [](TForm*, TWinControl* p, TControl*, std::vector<std::string>*) { p->Controls(1)->Show(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        auto f = MakeForm(40, 24);
        auto* panel = new TLogWindowed(f.get(), f.get(), "P", &log, Bounds(1, 1, 30, 20), clWhite);
        auto* led = new TLogGraphic(f.get(), panel, "L", &log, Bounds(2, 2, 10, 10), clRed);
        led->ControlStyle |= csOpaque;
        // Far from the lamp, or hidden: one or the other case moves or shows it.
        auto* spare = new TLogWindowed(f.get(), panel, "S", &log, Bounds(9, 9, 3, 3), clNavy);
        spare->Hide();
        new TLogGraphic(f.get(), panel, "T", &log, Bounds(25, 15, 2, 2), clNavy);
        f->PaintRegion(f->ClientRect());
        led->Repaint();
        c.change(f.get(), panel, led, &log);
        f->PaintRegion(f->ClientRect());
        const std::vector<std::uint32_t> full(f->Surface().Pixels(), f->Surface().Pixels() + 40 * 24);

        std::uint32_t* px = f->Surface().Pixels();
        for (int y = 3; y < 13; ++y) std::fill(px + y * 40 + 3, px + y * 40 + 13, 0x123456u);
        led->Repaint();
        EXPECT_EQ(std::vector<std::uint32_t>(px, px + 40 * 24), full);
    }
}

// A control's canvas follows the control as it and its parents move, hide,
// change parent, and as the form changes size.
TEST_F(ControlCore, DrawingOutsideAPaintFollowsLayoutChanges) {
    std::vector<std::string> log;
    auto a = MakeForm(40, 30);
    auto b = MakeForm(40, 30);
    auto* panel = new TLogWindowed(a.get(), a.get(), "P", &log, Bounds(10, 5, 20, 20), clWhite);
    auto* c = new TLogGraphic(a.get(), panel, "C", &log, Bounds(2, 3, 4, 4), clRed);
    // Where a fill of the control's whole canvas lands, on each form.
    auto drawn = [&](TForm* f) {
        for (TForm* g : {a.get(), b.get()})
            std::fill_n(g->Surface().Pixels(), g->Surface().Width() * g->Surface().Height(), 0xFFFFFFu);
        c->Canvas()->Brush.Color = clRed;
        c->Canvas()->FillRect({-100, -100, 100, 100});
        TRect box;
        for (int y = 0; y < f->Surface().Height(); ++y)
            for (int x = 0; x < f->Surface().Width(); ++x)
                if (f->GetPixel(x, y) == clRed) box = box.Union(Bounds(x, y, 1, 1));
        return box;
    };
    EXPECT_EQ(drawn(a.get()), Bounds(12, 8, 4, 4));
    panel->SetLeft(20);
    EXPECT_EQ(drawn(a.get()), Bounds(22, 8, 4, 4));
    c->SetBounds(-1, 18, 4, 4);
    EXPECT_EQ(drawn(a.get()), Bounds(20, 23, 3, 2)) << "clipped to the panel";
    panel->Hide();
    EXPECT_TRUE(drawn(a.get()).IsEmpty());
    panel->Show();
    a->SetClientHeight(24);
    EXPECT_EQ(drawn(a.get()), Bounds(20, 23, 3, 1)) << "clipped to the smaller form";
    c->SetParent(b.get());
    EXPECT_TRUE(drawn(a.get()).IsEmpty());
    EXPECT_EQ(drawn(b.get()), Bounds(0, 18, 3, 4));
    c->SetParent(nullptr);
    EXPECT_TRUE(drawn(b.get()).IsEmpty());
    delete c;
}

TEST_F(ControlCore, DegenerateGeometryDrawsNothingAndDoesNotCrash) {
    std::vector<std::string> log;
    auto f = MakeForm(20, 20);
    auto* empty = new TLogWindowed(f.get(), f.get(), "E", &log, Bounds(5, 5, 0, 0), clRed);
    auto* off = new TLogGraphic(f.get(), f.get(), "O", &log, Bounds(-30, -30, 10, 10), clRed);
    auto* half = new TLogGraphic(f.get(), f.get(), "H", &log, Bounds(15, -5, 10, 10), clNavy);
    empty->SetCaption("");
    empty->Repaint();
    off->Repaint();
    empty->Canvas()->FillRect({-100, -100, 100, 100});
    f->PaintRegion({-50, -50, 500, 500});
    EXPECT_EQ(f->GetPixel(5, 5), clWhite);
    EXPECT_EQ(f->GetPixel(19, 4), clNavy) << "clipped to the form, not shifted";
    EXPECT_EQ(f->GetPixel(19, 5), clWhite);
    f->SetClientWidth(0);
    half->Repaint();
    Application->ProcessMessages();
}

}  // namespace
}  // namespace coretest
