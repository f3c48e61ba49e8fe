// Font lookup, glyph rendering and the canvas's text calls.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <string>

#include "vcl/Fonts.h"
#include "vcl/Graphics.h"

using namespace vcl;

namespace {

bool IsLiberationSans(TFontFace* face) { return FontFile(face).find("LiberationSans") != std::string::npos; }

// The extent of the pixels of one colour in a bitmap (empty when none).
TRect InkOf(TBitmap& b, TColor c) {
    TRect r;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.GetPixel(x, y) == c) r = r.Union({x, y, x + 1, y + 1});
    return r;
}

TEST(Fonts, WindowsFacesUseLiberationSans) {
    TFont f;  // "MS Sans Serif", 11 px
    for (const char* name : {"MS Sans Serif", "Small Fonts", "ms sans serif"}) {
        f.Name = name;
        f.Style = 0;
        EXPECT_TRUE(IsLiberationSans(LookupFont(f))) << name << " -> " << FontFile(LookupFont(f));
        f.Style = fsBold;
        EXPECT_NE(FontFile(LookupFont(f)).find("LiberationSans-Bold"), std::string::npos)
            << name << " bold -> " << FontFile(LookupFont(f));
    }
}

// The file fontconfig itself chooses for a family, from a configuration of
// the test's own ("" when it offers none of that family).
std::string FontconfigChoice(const char* family, bool bold) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return {};
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pat, &result);
    std::string file;
    FcChar8* s = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &s) == FcResultMatch &&
        FcStrCmpIgnoreCase(s, reinterpret_cast<const FcChar8*>(family)) == 0 &&
        FcPatternGetString(match, FC_FILE, 0, &s) == FcResultMatch)
        file = reinterpret_cast<const char*>(s);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pat);
    FcConfigDestroy(config);
    return file;
}

// The Windows faces open Liberation's installed files without asking
// fontconfig; the window looks the same only if that is the very file
// fontconfig would have chosen.
TEST(Fonts, WindowsFacesOpenTheFileFontconfigWouldChoose) {
    for (const bool bold : {false, true}) {
        const std::string chosen = FontconfigChoice("Liberation Sans", bold);
        if (chosen.empty()) GTEST_SKIP() << "fontconfig knows no Liberation Sans";
        for (const char* name : {"MS Sans Serif", "Small Fonts"}) {
            TFont f;
            f.Name = name;
            f.Height = 9;
            f.Style = bold ? TFontStyles{fsBold} : TFontStyles{0};
            EXPECT_EQ(FontFile(LookupFont(f)), chosen) << name << (bold ? " bold" : "");
        }
    }
}

// The main window's panel headings are laid out for these extents.
TEST(Fonts, HeadingExtentsWithLiberationSans) {
    TBitmap b;
    b.SetSize(1, 1);
    TCanvas* c = b.Canvas();
    c->Font.Style = fsBold;
    ASSERT_TRUE(IsLiberationSans(LookupFont(c->Font))) << "fonts-liberation is not installed";
    EXPECT_EQ(c->TextWidth("Output Keyboard"), 92);
    EXPECT_LE(c->TextWidth("Output Keyboard"), 103);
    for (const char* text : {"", "Output Keyboard", "gjpqy", "\xC3\x84"})
        EXPECT_EQ(c->TextHeight(text), 13) << text;
    c->Font.Style = 0;
    EXPECT_EQ(c->TextHeight("x"), 13);
    EXPECT_EQ(c->TextWidth(""), 0);
}

// A face with no bold weight is made bold by widening its strokes, by a whole
// pixel at least: less would vanish in 1-bit glyphs at caption sizes.
TEST(Fonts, BoldWithoutABoldFaceIsSynthesised) {
    TFont f;
    f.Name = "Droid Sans Fallback";  // has a regular weight only
    TFontFace* regular = LookupFont(f);
    if (FontFile(regular).find("DroidSansFallback") == std::string::npos) GTEST_SKIP() << "no Droid Sans Fallback";
    f.Style = fsBold;
    TFontFace* bold = LookupFont(f);
    EXPECT_EQ(FontFile(bold), FontFile(regular));
    const char32_t zhong = U'\u4E2D';
    const TGlyph& r = FontGlyph(regular, zhong);
    const TGlyph& b = FontGlyph(bold, zhong);
    EXPECT_EQ(b.Advance, r.Advance + 1);
    auto ink = [](const TGlyph& g) {
        int n = 0;
        for (int i = 0; i < g.Width * g.Rows; ++i) n += g.Bits[i];
        return n;
    };
    EXPECT_GE(ink(b) * 4, ink(r) * 5);  // a quarter more ink at least
    EXPECT_EQ(b.Rows, r.Rows);
}

TEST(Fonts, UnknownOrEmptyNamesStillGiveAFaceThatDraws) {
    for (const char* name : {"No Such Font Anywhere 12345", ""}) {
        TBitmap b;
        b.SetSize(60, 20);
        TCanvas* c = b.Canvas();
        c->Font.Name = name;
        c->Font.Color = clBlack;
        ASSERT_NE(LookupFont(c->Font), nullptr) << name;
        EXPECT_GT(c->TextWidth("Hello"), 0) << name;
        EXPECT_GT(c->TextHeight("Hello"), 0) << name;
        c->TextRect({0, 0, 60, 20}, 2, 2, "Hello");
        EXPECT_FALSE(InkOf(b, clBlack).IsEmpty()) << name;
    }
}

TEST(Fonts, OddHeightsDoNotFail) {
    TFont f;
    for (int h : {0, -11, 1, 2000, INT32_MIN}) {
        f.Height = h;
        TFontFace* face = LookupFont(f);
        ASSERT_NE(face, nullptr) << h;
        EXPECT_GT(FontMetrics(face).CellHeight(), 0) << h;
    }
}

// Kerning is kept per pair once asked for; each pair must still get
// FreeType's own value, whatever pairs were asked for before it.
TEST(Fonts, KerningOfEachPairIsFreeTypes) {
    TFont f;
    TFontFace* face = LookupFont(f);
    ASSERT_TRUE(face);
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face ft = nullptr;
    ASSERT_EQ(FT_New_Face(lib, FontFile(face).c_str(), 0, &ft), 0);
    FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(f.Height));
    const auto freetype = [&](char32_t l, char32_t r) {
        FT_Vector v{};
        FT_Get_Kerning(ft, FT_Get_Char_Index(ft, l), FT_Get_Char_Index(ft, r), FT_KERNING_DEFAULT, &v);
        return static_cast<int>((v.x + 32) >> 6);
    };
    // Pairs that share a left or a right character, each asked for twice.
    const char32_t pairs[][2] = {{'T', 'x'}, {'T', 'o'}, {'o', 'T'}, {'x', 'o'}, {'A', 'V'}, {'V', 'A'}, {'T', 'o'}};
    bool anyKerned = false;
    for (int round = 0; round < 2; ++round)
        for (const auto& p : pairs) {
            EXPECT_EQ(FontKerning(face, p[0], p[1]), freetype(p[0], p[1])) << char(p[0]) << char(p[1]);
            anyKerned = anyKerned || freetype(p[0], p[1]) != 0;
        }
    FT_Done_Face(ft);
    FT_Done_FreeType(lib);
    if (!anyKerned) GTEST_SKIP() << "the face kerns none of these pairs at this size";
}

TEST(Fonts, GlyphsAreCachedAndMissingOnesHaveAShape) {
    TFont f;
    TFontFace* face = LookupFont(f);
    ASSERT_NE(face, nullptr);
    const TGlyph& a = FontGlyph(face, U'A');
    EXPECT_EQ(&FontGlyph(face, U'A'), &a);
    EXPECT_GT(a.Advance, 0);
    ASSERT_NE(a.Bits, nullptr);
    for (int i = 0; i < a.Width * a.Rows; ++i) EXPECT_LE(a.Bits[i], 1) << "1-bit glyphs only";
    const TGlyph& far = FontGlyph(face, U'\U0010FFFD');  // private use: no font draws it
    EXPECT_EQ(&FontGlyph(face, U'\U0010FFFD'), &far);
    EXPECT_GT(far.Advance, 0);
}

TEST(Text, TextRectFillsTheRectangleAndClipsTheTextToIt) {
    TBitmap b;
    b.SetSize(40, 20);
    TCanvas* c = b.Canvas();
    c->Brush.Color = clSilver;
    c->Font.Color = clBlack;
    // Text that starts left of and runs past the rectangle.
    const TRect r{5, 4, 25, 12};
    c->TextRect(r, 0, 0, "WWWWWWWWWW");
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const TColor p = b.GetPixel(x, y);
            if (r.Contains(x, y))
                EXPECT_TRUE(p == clSilver || p == clBlack) << x << "," << y;
            else
                EXPECT_EQ(p, clWhite) << x << "," << y;
        }
    const TRect ink = InkOf(b, clBlack);
    // The text reaches both sides and the top of the rectangle, cut off there.
    EXPECT_EQ(ink.Left, 5);
    EXPECT_GE(ink.Right, 22);
    EXPECT_EQ(ink.Top, 4);
}

TEST(Text, TheFirstCellsTopLeftIsAtThePoint) {
    TBitmap b;
    b.SetSize(40, 30);
    TCanvas* c = b.Canvas();
    c->Font.Color = clBlack;
    const int ascent = FontMetrics(LookupFont(c->Font)).Ascent;
    c->TextRect({0, 0, 40, 30}, 7, 5, "H");
    const TRect ink = InkOf(b, clBlack);
    ASSERT_FALSE(ink.IsEmpty());
    EXPECT_EQ(ink.Bottom, 5 + ascent);  // H stands on the baseline
    EXPECT_GE(ink.Left, 7);
    EXPECT_LE(ink.Left, 9);
    EXPECT_GE(ink.Top, 5);
}

TEST(Text, TextOutIsOpaqueOverTheCellAndTransparentLeavesTheBackground) {
    TBitmap b;
    b.SetSize(60, 30);
    TCanvas* c = b.Canvas();
    c->Brush.Color = clSilver;
    c->Font.Color = clBlack;
    const int w = c->TextWidth("Abc"), h = c->TextHeight("Abc");
    c->TextOut(3, 4, "Abc");
    const TRect cell{3, 4, 3 + w, 4 + h};
    EXPECT_EQ(InkOf(b, clSilver).Union(InkOf(b, clBlack)), cell);
    EXPECT_FALSE(InkOf(b, clBlack).IsEmpty());

    TBitmap t;
    t.SetSize(60, 30);
    t.Canvas()->Brush.Color = clSilver;
    t.Canvas()->Font.Color = clRed;
    t.Canvas()->TextOutTransparent(3, 4, "Abc");
    EXPECT_TRUE(InkOf(t, clSilver).IsEmpty());
    EXPECT_FALSE(InkOf(t, clRed).IsEmpty());
    // Same glyphs, same place.
    EXPECT_EQ(InkOf(t, clRed), InkOf(b, clBlack));
}

TEST(Text, ASystemFontColourIsResolved) {
    TBitmap b;
    b.SetSize(30, 20);
    TCanvas* c = b.Canvas();
    c->Font.Color = clHighlight;
    c->TextOutTransparent(1, 1, "M");
    EXPECT_FALSE(InkOf(b, ColorToRGB(clHighlight)).IsEmpty());
}

TEST(Utf8, Decoding) {
    const struct {
        std::string In;
        std::u32string Out;
    } cases[] = {
        {"Abc", U"Abc"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xB9", U"\u00E4\u20AC\U0001F3B9"},
        {"a\x80z", U"a\uFFFDz"},                      // stray continuation byte
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                // overlong: both bytes invalid
        {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},      // overlong three-byte form
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},      // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE2\x82", U"\uFFFD"},                      // cut short at the end
        {"\xE2\x82x", U"\uFFFDx"},                    // cut short before ASCII
        {"\xFF", U"\uFFFD"},
        {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeUtf8(c.In), c.Out) << c.In;
}

}  // namespace
