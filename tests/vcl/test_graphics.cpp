// The canvas rules every custom-drawn control relies on, checked pixel by
// pixel on tiny surfaces.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "vcl/Graphics.h"

using namespace vcl;

namespace {

// A canvas on a plain pixel array with a chosen origin and clip, recording
// what it reports as changed: the stand-in for a control's canvas on a form.
class TSurfaceCanvas : public TCanvas {
public:
    // The cast widens the product before it is taken, so the pixel count is not computed in int.
    // Clip starts as the whole surface, so a test that sets neither field draws unshifted and
    // uncut.
    TSurfaceCanvas(int w, int h) : W(w), H(h), Pixels(static_cast<std::size_t>(w) * h, 0xFFFFFFu), Clip{0, 0, w, h} {}

    int W, H;
    std::vector<std::uint32_t> Pixels;
    TPoint Origin;
    // Half-open like the other rectangles, and in surface coordinates: moving Origin does not move
    // it.
    TRect Clip;
    // A union is a bounding box, so it may hold untouched pixels: fills at {0, 0, 2, 2} and {6, 6,
    // 8, 8} give {0, 0, 8, 8}.
    TRect ChangedArea;  // union of every reported rectangle
    int ChangedCalls = 0;

    // The surface as rows of characters: '.' white, '#' black, 'r' red,
    // 'g' grey, '?' anything else.
    std::vector<std::string> Picture() const {
        std::vector<std::string> rows;
        for (int y = 0; y < H; ++y) {
            std::string row;
            for (int x = 0; x < W; ++x) {
                // Rows lie one after another without padding, which holds because GetTarget gives
                // a stride equal to the width.
                const std::uint32_t p = Pixels[y * W + x];
                row += p == 0xFFFFFF ? '.' : p == 0 ? '#' : p == 0xFF0000 ? 'r' : p == 0x808080 ? 'g' : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }

protected:
    // Lends the canvas the array itself, not a copy, so Picture sees the drawing at once. The
    // vector keeps its size from the constructor on, which keeps the pointer valid. Origin and
    // Clip are taken as they stand now, so tests set them before they draw.
    bool GetTarget(TDrawTarget& t) override {
        t.Pixels = Pixels.data();
        // The stride counts pixels, not bytes.
        t.Stride = t.Width = W;
        t.Height = H;
        t.Origin = Origin;
        t.Clip = Clip;
        return true;
    }
    // Keeps both the area and the number of reports, because some rules are about where the change
    // lies and others about how often it is told.
    void Changed(const TRect& r) override {
        ChangedArea = ChangedArea.Union(r);
        ++ChangedCalls;
    }
};

using Rows = std::vector<std::string>;

// One drawing on a fresh 8 x 8 surface with the outcome it must have. Draw takes the base class,
// so a case can use nothing that is special to the test surface.
struct TCanvasCase {
    const char* Name;
    std::function<void(TCanvas&)> Draw;
    Rows Expected;
    TRect ExpectedChanged;  // empty: nothing may be reported
};

// Expected needs eight rows of eight characters, since it is compared whole with Picture. The line
// cases that set no pen colour expect '#', so they also hold the default pen to black and one
// pixel wide.
const TCanvasCase kCanvasCases[] = {
    {"FillRect covers L..R-1 by T..B-1",
     [](TCanvas& c) { c.Brush.Color = clBlack; c.FillRect({1, 2, 4, 5}); },
     {"........", "........", ".###....", ".###....", ".###....", "........", "........", "........"},
     {1, 2, 4, 5}},
    {"FillRect inverted or empty draws nothing",
     [](TCanvas& c) {
         c.Brush.Color = clBlack;
         // The first two have left past right (5, 2) and top past bottom (5, 2), the last two have
         // no width and no height. Inverted corners are not swapped into a proper rectangle.
         c.FillRect({5, 1, 2, 4});
         c.FillRect({1, 5, 4, 2});
         c.FillRect({3, 3, 3, 6});
         c.FillRect({3, 3, 6, 3});
     },
     {"........", "........", "........", "........", "........", "........", "........", "........"},
     {}},
    {"FillRect partly and wholly off the surface",
     [](TCanvas& c) {
         c.Brush.Color = clBlack;
         // Cut to the surface this leaves {0, 0, 2, 2} and the next leaves {6, 6, 8, 8}. The last
         // two only touch the surface: one starts at column 8, the other ends before column 0. The
         // reported area must be the cut one, or it would reach from -3 to 100.
         c.FillRect({-3, -3, 2, 2});
         c.FillRect({6, 6, 100, 100});
         c.FillRect({8, 0, 12, 8});
         c.FillRect({-5, 3, 0, 4});
     },
     {"##......", "##......", "........", "........", "........", "........", "......##", "......##"},
     {0, 0, 8, 8}},
    {"FillRect with extreme coordinates covers the surface",
     [](TCanvas& c) { c.Brush.Color = clBlack; c.FillRect({INT_MIN, INT_MIN, INT_MAX, INT_MAX}); },
     {"########", "########", "########", "########", "########", "########", "########", "########"},
     {0, 0, 8, 8}},
    {"FrameRect draws the inside edge in the brush colour",
     [](TCanvas& c) { c.Pen.Color = clRed; c.Brush.Color = clBlack; c.FrameRect({1, 1, 6, 5}); },
     {"........", ".#####..", ".#...#..", ".#...#..", ".#####..", "........", "........", "........"},
     {1, 1, 6, 5}},
    {"FrameRect one pixel wide or high is filled",
     [](TCanvas& c) { c.Brush.Color = clBlack; c.FrameRect({1, 1, 2, 5}); c.FrameRect({3, 6, 7, 7}); },
     {"........", ".#......", ".#......", ".#......", ".#......", "........", "...####.", "........"},
     {1, 1, 7, 7}},
    {"FrameRect partly off the surface keeps the visible sides",
     [](TCanvas& c) { c.Brush.Color = clBlack; c.FrameRect({-2, 2, 5, 100}); },
     {"........", "........", "#####...", "....#...", "....#...", "....#...", "....#...", "....#..."},
     {0, 2, 5, 8}},
    {"LineTo leaves out the end point, either direction",
     [](TCanvas& c) {
         // Paints columns 1 to 4 of row 1. The second line runs upwards and paints rows 6 to 3, so
         // it is the end point that is left out, not the larger coordinate.
         c.MoveTo(1, 1);
         c.LineTo(5, 1);
         c.MoveTo(6, 6);
         c.LineTo(6, 2);
     },
     {"........", ".####...", "........", "......#.", "......#.", "......#.", "......#.", "........"},
     {1, 1, 7, 7}},
    {"LineTo of one step paints only the start: the button's corner pixels",
     [](TCanvas& c) {
         c.MoveTo(0, 0);
         c.LineTo(1, 1);
         c.MoveTo(7, 0);
         c.LineTo(6, 0);
         c.MoveTo(7, 7);
         // The end point is off the surface, but it would not be painted anyway, and the start
         // pixel must still appear.
         c.LineTo(8, 8);
         c.MoveTo(0, 7);
         c.LineTo(0, 8);
     },
     {"#......#", "........", "........", "........", "........", "........", "........", "#......#"},
     {0, 0, 8, 8}},
    {"LineTo to the pen position draws nothing",
     [](TCanvas& c) { c.MoveTo(3, 3); c.LineTo(3, 3); },
     {"........", "........", "........", "........", "........", "........", "........", "........"},
     {}},
    {"diagonal LineTo",
     [](TCanvas& c) { c.MoveTo(1, 6); c.LineTo(6, 1); },
     {"........", "........", ".....#..", "....#...", "...#....", "..#.....", ".#......", "........"},
     {1, 2, 6, 7}},
    {"chained LineTo continues from the last end point: a sunken edge",
     [](TCanvas& c) {
         // Each corner takes the colour of the line that starts there: (0, 0) is grey, (7, 0) and
         // (7, 7) are red. The last line stops at column 1, so the grey start pixel at (0, 7)
         // survives.
         c.Pen.Color = clGray;
         c.MoveTo(0, 7);
         c.LineTo(0, 0);
         c.LineTo(7, 0);
         c.Pen.Color = clRed;
         c.LineTo(7, 7);
         c.LineTo(0, 7);
     },
     {"gggggggr", "g......r", "g......r", "g......r", "g......r", "g......r", "g......r", "grrrrrrr"},
     {0, 0, 8, 8}},
    {"lines from far outside are clipped, not walked",
     [](TCanvas& c) {
         c.MoveTo(-1000000, 3);
         c.LineTo(1000000, 3);
         // The extent here is 4294967295 in both directions, too large for int, so the clipping
         // needs wider arithmetic. The exact diagonal through (0, 0) to (7, 7) must still come
         // out.
         c.MoveTo(INT_MIN, INT_MIN);
         c.LineTo(INT_MAX, INT_MAX);
         // This line stays in column INT_MAX and adds nothing; a right edge of x + 1 would
         // overflow int here.
         c.MoveTo(INT_MAX, INT_MIN);
         c.LineTo(INT_MAX, INT_MAX);
     },
     {"#.......", ".#......", "..#.....", "########", "....#...", ".....#..", "......#.", ".......#"},
     {0, 0, 8, 8}},
    {"SetPixel inside and outside",
     [](TCanvas& c) {
         // The one pixel inside is reported as {2, 3, 3, 4}. The other three lie one step beyond
         // the left, right and bottom edges and must add nothing to the picture or the area.
         c.SetPixel(2, 3, clRed);
         c.SetPixel(-1, 0, clRed);
         c.SetPixel(8, 0, clRed);
         c.SetPixel(0, 8, clRed);
     },
     {"........", "........", "........", "..r.....", "........", "........", "........", "........"},
     {2, 3, 3, 4}},
};

class CanvasRules : public ::testing::TestWithParam<TCanvasCase> {};

TEST_P(CanvasRules, ExactPixelsAndReportedChange) {
    TSurfaceCanvas c(8, 8);
    GetParam().Draw(c);
    EXPECT_EQ(c.Picture(), GetParam().Expected);
    EXPECT_EQ(c.ChangedArea, GetParam().ExpectedChanged);
    // A report of an empty rectangle need not show in the area, so the calls are counted as well.
    if (GetParam().ExpectedChanged.IsEmpty()) {
        EXPECT_EQ(c.ChangedCalls, 0);
    }
}

// Test names may hold only letters, digits and underscores, which rules out the descriptive Name,
// so the index is used. Inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, CanvasRules, ::testing::ValuesIn(kCanvasCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Canvas, LineToLeavesThePenAtTheEndPoint) {
    TSurfaceCanvas c(8, 8);
    c.MoveTo(1, 2);
    c.LineTo(5, 6);
    EXPECT_EQ(c.PenPos, (TPoint{5, 6}));
    // The pen keeps the point asked for, not the point where the line was cut, or a chained line
    // would start in the wrong place.
    c.LineTo(-100, 3);  // also when the line leaves the surface
    EXPECT_EQ(c.PenPos, (TPoint{-100, 3}));
}

// A control's canvas: its (0, 0) lies at the origin and it may draw only
// inside the clip; the change is reported in surface coordinates.
TEST(Canvas, OriginAndClip) {
    TSurfaceCanvas c(8, 8);
    c.Origin = {2, 1};
    c.Clip = {1, 1, 6, 5};
    c.Brush.Color = clBlack;
    // Shifted by the origin this is {-8, -9, 12, 11} on the surface; the clip then cuts it to {1,
    // 1, 6, 5}.
    c.FillRect({-10, -10, 10, 10});
    EXPECT_EQ(c.Picture(), (Rows{"........", ".#####..", ".#####..", ".#####..", ".#####..", "........", "........",
                                 "........"}));
    EXPECT_EQ(c.ChangedArea, (TRect{1, 1, 6, 5}));

    TSurfaceCanvas d(8, 8);
    d.Origin = {2, 1};
    d.Clip = {1, 1, 6, 5};
    d.MoveTo(-2, 5);  // surface (0, 6) .. (7, -1)
    d.LineTo(5, -2);
    d.Brush.Color = clRed;
    // Lies at {2, 1, 5, 4} on the surface and paints over two of the line's four visible pixels,
    // (4, 2) and (3, 3). Those at (5, 1) and (2, 4) stay black.
    d.FrameRect({0, 0, 3, 3});
    EXPECT_EQ(d.Picture(), (Rows{"........", "..rrr#..", "..r.r...", "..rrr...", "..#.....", "........", "........",
                                 "........"}));
    EXPECT_EQ(d.GetPixel(0, 0), clRed);
    EXPECT_EQ(d.GetPixel(-2, 0), clNone);  // on the array, but outside the clip
}

// Narrow fills take their own stores by width: every width covers exactly
// its rectangle, on every row, and nothing beside it.
TEST(Canvas, FillRectOfEveryWidthCoversExactlyIt) {
    // Even the widest fill ends before column 43, which leaves white columns on both sides and a
    // white row above and below to catch a store that runs over.
    for (int w = 1; w <= 40; ++w) {
        SCOPED_TRACE(w);
        TSurfaceCanvas c(48, 5);
        c.Brush.Color = clBlack;
        c.FillRect(Bounds(3, 1, w, 3));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 48; ++x) {
                const bool inside = x >= 3 && x < 3 + w && y >= 1 && y < 4;
                // An assertion that stops at the first wrong pixel keeps one fault from printing
                // thousands of lines.
                ASSERT_EQ(c.Pixels[y * 48 + x], inside ? 0u : 0xFFFFFFu) << x << ", " << y;
            }
    }
}

// FillRects paints what FillRect would, rectangle by rectangle, and reports
// the change once.
TEST(Canvas, FillRectsPaintsAsSeparateFillsAndReportsOnce) {
    // An ordinary rectangle, an inverted one, one that overlaps the first and one that runs off
    // the top and right. With the origin they change {2, 0, 8, 6} on the surface.
    const TRect rects[] = {{1, 1, 3, 6}, {5, 5, 2, 7}, {2, 4, 7, 6}, {6, -3, 20, 2}};
    TSurfaceCanvas one(8, 8), many(8, 8);
    for (TSurfaceCanvas* c : {&one, &many}) {
        c->Origin = {1, 0};
        c->Clip = {0, 0, 8, 7};
        c->Brush.Color = clRed;
    }
    for (const TRect& r : rects) one.FillRect(r);
    many.FillRects(rects, 4);
    EXPECT_EQ(many.Picture(), one.Picture());
    EXPECT_EQ(many.ChangedArea, one.ChangedArea);
    EXPECT_EQ(many.ChangedCalls, 1);
    many.FillRects(rects + 1, 1);  // empty only: nothing to report
    EXPECT_EQ(many.ChangedCalls, 1);
}

TEST(Canvas, ClipOutsideTheArrayIsCutToIt) {
    TSurfaceCanvas c(4, 4);
    // A clip larger than the array must not let a fill write outside it, nor widen the reported
    // area.
    c.Clip = {-100, -100, 100, 100};
    c.Brush.Color = clBlack;
    c.FillRect({-50, -50, 50, 50});
    EXPECT_EQ(c.Picture(), (Rows{"####", "####", "####", "####"}));
    EXPECT_EQ(c.ChangedArea, (TRect{0, 0, 4, 4}));
}

TEST(Canvas, DrawFocusRectIsDottedAndDrawingItTwiceRestores) {
    // On white every inverted pixel turns black: the frame is dotted by the
    // parity of x + y, and nothing inside or outside the frame is touched.
    TSurfaceCanvas c(8, 8);
    // Pixels with an even x + y are inverted: (1, 1), (3, 1) and (5, 1) along the top, then (6, 2)
    // and (6, 4) down the right side.
    c.DrawFocusRect({1, 1, 7, 6});
    EXPECT_EQ(c.Picture(), (Rows{"........", ".#.#.#..", "......#.", ".#......", "......#.", ".#.#.#..", "........",
                                 "........"}));
    EXPECT_EQ(c.ChangedArea, (TRect{1, 1, 7, 6}));

    // Twice gives back any picture, also for frames one pixel high or wide
    // (where a corner inverted twice would show), partly off the surface,
    // and on a canvas whose origin is odd.
    const TRect frames[] = {{1, 1, 7, 6}, {0, 3, 8, 4}, {2, 0, 3, 8}, {5, 5, 6, 6}, {-3, -2, 4, 5}, {-100, 2, 100, 3}};
    // The parity counts in canvas coordinates. The frame {5, 5, 6, 6} is a single pixel with the
    // even sum 10, but it lands on surface (6, 5), whose sum is odd; by surface parity nothing
    // would change and the first check below would fail.
    for (const TRect& r : frames) {
        TSurfaceCanvas s(8, 8);
        s.Origin = {1, 0};
        // Gives every pixel its own value, so a restore that mixes up positions shows.
        for (std::size_t i = 0; i < s.Pixels.size(); ++i) s.Pixels[i] = static_cast<std::uint32_t>(i * 0x030507u);
        const auto before = s.Pixels;
        s.DrawFocusRect(r);
        // Without this check a DrawFocusRect that did nothing would pass the restore check.
        EXPECT_NE(s.Pixels, before) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
        s.DrawFocusRect(r);
        EXPECT_EQ(s.Pixels, before) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    }
}

TEST(Canvas, DrawFocusRectOnOneRowInvertsEachPixelOnce) {
    TSurfaceCanvas c(8, 3);
    // The top and bottom sides are the same row here. Inverting it once for each side would leave
    // it white.
    c.DrawFocusRect({0, 1, 8, 2});
    EXPECT_EQ(c.Picture(), (Rows{"........", ".#.#.#.#", "........"}));
    TSurfaceCanvas d(3, 4);
    d.DrawFocusRect({1, 0, 2, 4});
    EXPECT_EQ(d.Picture(), (Rows{"...", ".#.", "...", ".#."}));
}

// A 3 x 2 bitmap whose bottom-left pixel is grey.
void MakeSprite(TBitmap& b) {
    // The size comes first, as an empty bitmap has no pixels to set. The rows become "#gr" and
    // "grg", with grey in three places so that a transparent draw has holes beyond the bottom-left
    // corner.
    b.SetSize(3, 2);
    TCanvas* c = b.Canvas();
    c->SetPixel(0, 0, clBlack);
    c->SetPixel(1, 0, clGray);
    c->SetPixel(2, 0, clRed);
    c->SetPixel(0, 1, clGray);
    c->SetPixel(1, 1, clRed);
    c->SetPixel(2, 1, clGray);
}

TEST(Canvas, DrawCopiesOpaqueOrLeavesOutTheBottomLeftColour) {
    TBitmap sprite;
    MakeSprite(sprite);

    TSurfaceCanvas c(5, 3);
    c.Draw(1, 1, sprite);
    EXPECT_EQ(c.Picture(), (Rows{".....", ".#gr.", ".grg."}));
    EXPECT_EQ(c.ChangedArea, (TRect{1, 1, 4, 3}));

    // The colour left out is the one found at (0, 1), grey, and it is left out wherever it occurs:
    // here also at (1, 0) and (2, 1).
    sprite.Transparent = true;
    TSurfaceCanvas t(5, 3);
    t.Draw(1, 1, sprite);
    EXPECT_EQ(t.Picture(), (Rows{".....", ".#.r.", "..r.."}));

    // Partly outside: only the visible part, from the right place in the bitmap.
    sprite.Transparent = false;
    TSurfaceCanvas p(5, 3);
    // Shows columns 1 and 2 of the sprite's top row, "gr", at the left edge. The next draw shows
    // just the first pixel of its bottom row, in the top right corner.
    p.Draw(-1, 2, sprite);
    p.Draw(4, -1, sprite);
    EXPECT_EQ(p.Picture(), (Rows{"....g", ".....", "gr..."}));
    // Adding the sprite's size to INT_MAX overflows int, so the far edges must be worked out
    // without that sum wrapping round onto the surface.
    p.Draw(INT_MIN, INT_MAX, sprite);
    p.Draw(INT_MAX, 0, sprite);
    EXPECT_EQ(p.Picture(), (Rows{"....g", ".....", "gr..."}));
}

TEST(Canvas, EmptyBitmapDrawsNothing) {
    TBitmap empty;
    empty.Transparent = true;  // no bottom-left pixel to read
    TSurfaceCanvas c(3, 3);
    c.Draw(0, 0, empty);
    EXPECT_EQ(c.Picture(), (Rows{"...", "...", "..."}));
    EXPECT_EQ(c.ChangedCalls, 0);

    // Nor can anything be drawn on it.
    empty.Canvas()->FillRect({0, 0, 10, 10});
    empty.Canvas()->DrawFocusRect({0, 0, 10, 10});
    EXPECT_EQ(empty.Canvas()->GetPixel(0, 0), clNone);
}

TEST(Bitmap, KeepsItsPixelsAtTheSameSizeAndStartsWhiteAtANewOne) {
    TBitmap b;
    EXPECT_EQ(b.Width(), 0);
    b.SetSize(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixel(x, y), clWhite);
    b.Canvas()->Brush.Color = clRed;
    b.Canvas()->FillRect({0, 0, 4, 3});
    // Neither call changes the size, so the red must survive both.
    b.SetSize(4, 3);
    b.SetWidth(4);
    EXPECT_EQ(b.GetPixel(3, 2), clRed);
    // A new height drops the old picture: (3, 2) lies inside both sizes and still turns white.
    b.SetHeight(5);
    EXPECT_EQ(b.Height(), 5);
    EXPECT_EQ(b.GetPixel(3, 2), clWhite);
    EXPECT_EQ(b.GetPixel(3, 4), clWhite);
    // Column 4 is the first one past the right edge; reading outside gives clNone instead of
    // failing.
    EXPECT_EQ(b.GetPixel(4, 0), clNone);
    EXPECT_EQ(b.GetPixel(0, -1), clNone);
    b.SetSize(-3, 2);  // a negative size is an empty bitmap
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.GetPixel(0, 0), clNone);
}

TEST(Colors, SystemColoursComeFromTheClassicScheme) {
    const struct {
        TColor System;
        TColor Rgb;
    } scheme[] = {
        {clScrollBar, 0xC8D0D4}, {clBtnFace, 0xC8D0D4},     {cl3DLight, 0xC8D0D4},       {clBtnShadow, 0x808080},
        {clGrayText, 0x808080},  {clBtnHighlight, 0xFFFFFF}, {clWindow, 0xFFFFFF},        {clHighlightText, 0xFFFFFF},
        {clWindowText, 0},       {clBtnText, 0},             {clHighlight, 0x6A240A},     {cl3DDkShadow, 0x404040},
        {clBackground, 0xA56E3A}, {SystemColor(200), clBlack}, {SystemColor(255), clBlack},
    };
    // The values are in TColor order, blue in the high byte and red in the low one: 0x6A240A has
    // red 0x0A. The numbers 200 and 255 must come out black.
    for (const auto& s : scheme) EXPECT_EQ(ColorToRGB(s.System), s.Rgb) << std::hex << s.System;
    // A colour that is not a system colour passes through unchanged.
    EXPECT_EQ(ColorToRGB(clMaroon), clMaroon);
}

TEST(Colors, PixelsAreXrgb) {
    EXPECT_EQ(ColorToPixel(clRed), 0xFF0000u);
    EXPECT_EQ(ColorToPixel(clNavy), 0x000080u);
    // The red and blue bytes change places and green stays: 0x12 moves to the low end and 0x56 to
    // the high end.
    EXPECT_EQ(ColorToPixel(0x123456), 0x563412u);
    // A system colour is looked up first and swapped afterwards: 0x6A240A becomes 0x0A246A.
    EXPECT_EQ(ColorToPixel(clHighlight), 0x0A246Au);
    EXPECT_EQ(PixelToColor(0x563412u), 0x123456);
    // A system colour drawn lands as its scheme value.
    TBitmap b;
    b.SetSize(1, 1);
    b.Canvas()->Brush.Color = clBtnFace;
    b.Canvas()->FillRect({0, 0, 1, 1});
    // Reads the stored pixel directly, since GetPixel would hand back a TColor and hide the byte
    // order.
    EXPECT_EQ(b.Pixels()[0], 0xD4D0C8u);
}

}  // namespace
