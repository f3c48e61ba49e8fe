#include "vcl/Graphics.h"

#include "vcl/Fonts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vcl {

namespace {

// The classic desktop scheme every system colour resolves from, as RGB TColor
// values indexed by the system colour's entry number.
constexpr TColor kRgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

constexpr TColor kClassicScheme[] = {
    kRgb(212, 208, 200),  //  0 scroll bar
    kRgb(58, 110, 165),   //  1 desktop background
    kRgb(10, 36, 106),    //  2 active caption
    kRgb(128, 128, 128),  //  3 inactive caption
    kRgb(212, 208, 200),  //  4 menu
    kRgb(255, 255, 255),  //  5 window
    kRgb(0, 0, 0),        //  6 window frame
    kRgb(0, 0, 0),        //  7 menu text
    kRgb(0, 0, 0),        //  8 window text
    kRgb(255, 255, 255),  //  9 caption text
    kRgb(212, 208, 200),  // 10 active border
    kRgb(212, 208, 200),  // 11 inactive border
    kRgb(128, 128, 128),  // 12 application workspace
    kRgb(10, 36, 106),    // 13 highlight
    kRgb(255, 255, 255),  // 14 highlight text
    kRgb(212, 208, 200),  // 15 button face
    kRgb(128, 128, 128),  // 16 button shadow
    kRgb(128, 128, 128),  // 17 grey text
    kRgb(0, 0, 0),        // 18 button text
    kRgb(212, 208, 200),  // 19 inactive caption text
    kRgb(255, 255, 255),  // 20 button highlight
    kRgb(64, 64, 64),     // 21 3-D dark shadow
    kRgb(212, 208, 200),  // 22 3-D light
    kRgb(0, 0, 0),        // 23 tooltip text
    kRgb(255, 255, 225),  // 24 tooltip background
    kRgb(0, 0, 0),        // 25 (unused)
    kRgb(0, 0, 128),      // 26 hot-tracked item
    kRgb(166, 202, 240),  // 27 active caption gradient
    kRgb(192, 192, 192),  // 28 inactive caption gradient
};

using i64 = std::int64_t;
__extension__ typedef __int128 i128;

// A rectangle in 64-bit canvas coordinates, so that adding the origin to
// far-off coordinates cannot overflow.
struct Box {
    i64 L, T, R, B;
};

// Moves a canvas-coordinate box onto the surface and cuts it to the clip.
// Returns an empty TRect when nothing of it is visible.
TRect ToSurface(const TDrawTarget& t, const Box& b) {
    const i64 l = std::max<i64>(b.L + t.Origin.X, t.Clip.Left);
    const i64 tp = std::max<i64>(b.T + t.Origin.Y, t.Clip.Top);
    const i64 r = std::min<i64>(b.R + t.Origin.X, t.Clip.Right);
    const i64 bt = std::min<i64>(b.B + t.Origin.Y, t.Clip.Bottom);
    if (r <= l || bt <= tp) return {};
    return {static_cast<int>(l), static_cast<int>(tp), static_cast<int>(r), static_cast<int>(bt)};
}

Box BoxOf(const TRect& r) { return {r.Left, r.Top, r.Right, r.Bottom}; }

// Splits the inside edge of a non-empty rectangle into pieces that cover each
// frame pixel exactly once: full top and bottom rows, the sides between them.
// A frame one row high has no bottom row of its own and one column wide no
// right side of its own, so it comes out filled (and inverted only once).
int FrameParts(const TRect& r, Box (&parts)[4]) {
    const i64 L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
    int count = 0;
    parts[count++] = {L, T, R, T + 1};
    if (B - 1 > T) parts[count++] = {L, B - 1, R, B};
    if (B - 1 > T + 1) parts[count++] = {L, T + 1, L + 1, B - 1};
    if (B - 1 > T + 1 && R - 1 > L) parts[count++] = {R - 1, T + 1, R, B - 1};
    return count;
}

void FillSurface(const TDrawTarget& t, const TRect& s, std::uint32_t px) {
    const int w = s.Width();
    std::uint32_t* row = t.Pixels + static_cast<std::ptrdiff_t>(s.Top) * t.Stride + s.Left;
    std::uint32_t* const end = row + static_cast<std::ptrdiff_t>(s.Height()) * t.Stride;
    // Narrow rows (a key, a lamp) are most of what is filled while notes
    // arrive, so the width picks the stores once rather than once a row:
    // blocks of four pixels, the last one flush with the row's end and
    // overlapping the one before.
    const std::uint32_t quad[4] = {px, px, px, px};
    switch (w) {
        case 1:
            for (; row != end; row += t.Stride) row[0] = px;
            return;
        case 2:
            for (; row != end; row += t.Stride) row[0] = row[1] = px;
            return;
        case 3:
            for (; row != end; row += t.Stride) row[0] = row[1] = row[2] = px;
            return;
        case 4:
            for (; row != end; row += t.Stride) std::memcpy(row, quad, sizeof quad);
            return;
        case 5: case 6: case 7: case 8:
            for (; row != end; row += t.Stride) {
                std::memcpy(row, quad, sizeof quad);
                std::memcpy(row + w - 4, quad, sizeof quad);
            }
            return;
        default:
            for (; row != end; row += t.Stride) std::fill_n(row, w, px);
            return;
    }
}

// Writes text with the top-left corner of its first character cell at canvas
// point (x, y), touching only pixels inside clip (surface coordinates).
// Returns the part of the surface that received ink.
TRect WriteText(const TDrawTarget& t, TFontFace* face, i64 x, i64 y, const std::string& text, const TRect& clip,
                std::uint32_t px) {
    if (!face || clip.IsEmpty()) return {};
    i64 pen = x + t.Origin.X;
    const i64 baseline = y + t.Origin.Y + FontMetrics(face).Ascent;
    TRect ink;
    char32_t prev = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = NextCodePoint(text, pos);
        if (prev) pen += FontKerning(face, prev, cp);
        prev = cp;
        const TGlyph& g = FontGlyph(face, cp);
        const i64 gx = pen + g.Left, gy = baseline - g.Top;
        pen += g.Advance;
        if (!g.Bits) continue;
        const i64 l = std::max<i64>(gx, clip.Left), r = std::min<i64>(gx + g.Width, clip.Right);
        const i64 tp = std::max<i64>(gy, clip.Top), b = std::min<i64>(gy + g.Rows, clip.Bottom);
        if (r <= l || b <= tp) continue;
        bool any = false;
        for (i64 sy = tp; sy < b; ++sy) {
            const std::uint8_t* bits = g.Bits + (sy - gy) * g.Width;
            std::uint32_t* row = t.Pixels + sy * t.Stride;
            for (i64 sx = l; sx < r; ++sx)
                if (bits[sx - gx]) {
                    row[sx] = px;
                    any = true;
                }
        }
        if (any) ink = ink.Union({static_cast<int>(l), static_cast<int>(tp), static_cast<int>(r), static_cast<int>(b)});
    }
    return ink;
}

}  // namespace

TColor ColorToRGB(TColor c) {
    if (c < 0) {
        const unsigned index = static_cast<std::uint32_t>(c) & 0xFFu;
        if (index < std::size(kClassicScheme)) return kClassicScheme[index];
        return clBlack;
    }
    return c;
}

std::uint32_t ColorToPixel(TColor c) {
    const std::uint32_t v = static_cast<std::uint32_t>(ColorToRGB(c));
    return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

TColor PixelToColor(std::uint32_t px) {
    return static_cast<TColor>(((px >> 16) & 0xFFu) | (px & 0xFF00u) | ((px & 0xFFu) << 16));
}

// ---------------------------------------------------------------------------
// TCanvas

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

namespace {

// Resolves a target and cuts its clip to the pixel array, so a careless clip
// can never reach outside the pixels.
bool Prepare(TDrawTarget& t) {
    if (!t.Pixels || t.Width <= 0 || t.Height <= 0) return false;
    t.Clip = t.Clip.Intersect(TRect{0, 0, t.Width, t.Height});
    return !t.Clip.IsEmpty();
}

// Fills the visible part of a canvas rectangle and returns it (surface
// coordinates; empty when nothing shows).
TRect FillOn(TDrawTarget& t, const TRect& r, TColor c) {
    if (r.IsEmpty() || !Prepare(t)) return {};
    const TRect s = ToSurface(t, BoxOf(r));
    if (!s.IsEmpty()) FillSurface(t, s, ColorToPixel(c));
    return s;
}

}  // namespace

void TCanvas::FillRect(const TRect& r) {
    TDrawTarget t;
    if (!GetTarget(t)) return;
    const TRect s = FillOn(t, r, Brush.Color);
    if (!s.IsEmpty()) Changed(s);
}

void TCanvas::FillRects(const TRect* rects, int count) {
    TDrawTarget t;
    if (count <= 0 || !GetTarget(t) || !Prepare(t)) return;
    const std::uint32_t px = ColorToPixel(Brush.Color);
    TRect changed;
    for (int k = 0; k < count; ++k) {
        if (rects[k].IsEmpty()) continue;
        const TRect s = ToSurface(t, BoxOf(rects[k]));
        if (s.IsEmpty()) continue;
        FillSurface(t, s, px);
        changed = changed.Union(s);
    }
    if (!changed.IsEmpty()) Changed(changed);
}

void TCanvas::FrameRect(const TRect& r) {
    if (r.IsEmpty()) return;
    TDrawTarget t;
    if (!GetTarget(t) || !Prepare(t)) return;
    const std::uint32_t px = ColorToPixel(Brush.Color);
    Box parts[4];
    const int count = FrameParts(r, parts);
    TRect changed;
    for (int k = 0; k < count; ++k) {
        const TRect s = ToSurface(t, parts[k]);
        if (s.IsEmpty()) continue;
        FillSurface(t, s, px);
        changed = changed.Union(s);
    }
    if (!changed.IsEmpty()) Changed(changed);
}

void TCanvas::MoveTo(int x, int y) { PenPos = {x, y}; }

void TCanvas::LineTo(int x, int y) {
    const TPoint from = PenPos;
    PenPos = {x, y};
    TDrawTarget t;
    if (!GetTarget(t) || !Prepare(t)) return;

    // In surface coordinates, 64-bit throughout.
    const i64 x0 = i64(from.X) + t.Origin.X, y0 = i64(from.Y) + t.Origin.Y;
    const i64 x1 = i64(x) + t.Origin.X, y1 = i64(y) + t.Origin.Y;
    const i64 adx = x1 > x0 ? x1 - x0 : x0 - x1, ady = y1 > y0 ? y1 - y0 : y0 - y1;
    const i64 sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    const bool xMajor = adx >= ady;
    const i64 n = xMajor ? adx : ady;  // pixels drawn: the end point is left out
    if (n == 0) return;
    const i64 minor = xMajor ? ady : adx;
    if (minor == 0) {
        // A straight line, as nearly all the controls draw: a rectangle one
        // pixel thick, clipped and filled as one, without rounding per pixel.
        const i64 end = (xMajor ? x0 + sx * (n - 1) : y0 + sy * (n - 1));
        const i64 a = std::min(xMajor ? x0 : y0, end), b = std::max(xMajor ? x0 : y0, end) + 1;
        const i64 l = std::max<i64>(xMajor ? a : x0, t.Clip.Left), r = std::min<i64>(xMajor ? b : x0 + 1, t.Clip.Right);
        const i64 tp = std::max<i64>(xMajor ? y0 : a, t.Clip.Top), bt = std::min<i64>(xMajor ? y0 + 1 : b, t.Clip.Bottom);
        if (l >= r || tp >= bt) return;
        const std::uint32_t colour = ColorToPixel(Pen.Color);
        std::uint32_t* row = t.Pixels + tp * t.Stride + l;
        for (i64 y = tp; y < bt; ++y, row += t.Stride) std::fill_n(row, r - l, colour);
        Changed({static_cast<int>(l), static_cast<int>(tp), static_cast<int>(r), static_cast<int>(bt)});
        return;
    }
    // Pixel i of the line: i steps along the major axis, and the minor axis
    // rounded from the exact line (exact diagonals hit every corner pixel).
    // (128-bit: i * minor can pass 2^63 for lines between far-off points)
    auto minorAt = [&](i64 i) {
        return minor == 0 ? 0 : static_cast<i64>((i128(2) * i * minor + n) / (i128(2) * n));
    };
    auto px = [&](i64 i) { return xMajor ? x0 + sx * i : x0 + sx * minorAt(i); };
    auto py = [&](i64 i) { return xMajor ? y0 + sy * minorAt(i) : y0 + sy * i; };

    // Both coordinates are monotonic in i, so the visible part is one run of i:
    // narrow [lo, hi) to the steps whose x, then whose y, lie in the clip.
    i64 lo = 0, hi = n;
    auto narrow = [&](auto coord, i64 s, i64 cmin, i64 cmax) {
        // coord runs one way (s), so the steps inside [cmin, cmax) are those
        // neither before nor after it
        auto before = [&](i64 i) { const i64 c = coord(i); return s > 0 ? c < cmin : c >= cmax; };
        auto after = [&](i64 i) { const i64 c = coord(i); return s > 0 ? c >= cmax : c < cmin; };
        i64 a = lo, b = hi;
        while (a < b) {  // first i not before the clip
            const i64 m = a + (b - a) / 2;
            if (before(m)) a = m + 1; else b = m;
        }
        i64 c = a, d = hi;
        while (c < d) {  // first i after the clip
            const i64 m = c + (d - c) / 2;
            if (after(m)) d = m; else c = m + 1;
        }
        lo = a;
        hi = c;
    };
    narrow(px, sx, t.Clip.Left, t.Clip.Right);
    if (lo >= hi) return;
    narrow(py, sy, t.Clip.Top, t.Clip.Bottom);
    if (lo >= hi) return;

    const std::uint32_t colour = ColorToPixel(Pen.Color);
    for (i64 i = lo; i < hi; ++i)
        t.Pixels[py(i) * t.Stride + px(i)] = colour;
    const i64 ax = px(lo), bx = px(hi - 1), ay = py(lo), by = py(hi - 1);
    Changed({static_cast<int>(std::min(ax, bx)), static_cast<int>(std::min(ay, by)),
             static_cast<int>(std::max(ax, bx) + 1), static_cast<int>(std::max(ay, by) + 1)});
}

void TCanvas::TextRect(const TRect& r, int x, int y, const std::string& text) {
    TDrawTarget t;
    if (!GetTarget(t)) return;
    const TRect s = FillOn(t, r, Brush.Color);
    if (s.IsEmpty()) return;
    WriteText(t, LookupFont(Font), x, y, text, s, ColorToPixel(Font.Color));
    Changed(s);
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    TDrawTarget t;
    if (!GetTarget(t) || !Prepare(t)) return;
    TFontFace* face = LookupFont(Font);
    const TRect cell = ToSurface(t, {x, y, i64(x) + TextWidth(text), i64(y) + FontMetrics(face).CellHeight()});
    if (!cell.IsEmpty()) FillSurface(t, cell, ColorToPixel(Brush.Color));
    const TRect ink = WriteText(t, face, x, y, text, t.Clip, ColorToPixel(Font.Color));
    const TRect changed = cell.Union(ink);
    if (!changed.IsEmpty()) Changed(changed);
}

void TCanvas::TextOutTransparent(int x, int y, const std::string& text) {
    TDrawTarget t;
    if (!GetTarget(t) || !Prepare(t)) return;
    const TRect ink = WriteText(t, LookupFont(Font), x, y, text, t.Clip, ColorToPixel(Font.Color));
    if (!ink.IsEmpty()) Changed(ink);
}

int TCanvas::TextWidth(const std::string& text) {
    TFontFace* face = LookupFont(Font);
    if (!face) return 0;
    i64 w = 0;
    char32_t prev = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = NextCodePoint(text, pos);
        if (prev) w += FontKerning(face, prev, cp);
        w += FontGlyph(face, cp).Advance;
        prev = cp;
    }
    return static_cast<int>(std::clamp<i64>(w, 0, std::numeric_limits<int>::max()));
}

int TCanvas::TextHeight(const std::string& text) {
    (void)text;  // every text is one cell high, the empty one too
    return FontMetrics(LookupFont(Font)).CellHeight();
}

void TCanvas::Draw(int x, int y, TBitmap& bmp) {
    if (bmp.Width() <= 0 || bmp.Height() <= 0) return;
    TDrawTarget t;
    if (!GetTarget(t) || !Prepare(t)) return;
    const TRect s = ToSurface(t, {x, y, i64(x) + bmp.Width(), i64(y) + bmp.Height()});
    if (s.IsEmpty()) return;
    // Where the visible part starts inside the bitmap.
    const int bx = static_cast<int>(i64(s.Left) - t.Origin.X - x);
    const int by = static_cast<int>(i64(s.Top) - t.Origin.Y - y);
    const int w = s.Width();
    const std::uint32_t* src = bmp.Pixels() + static_cast<std::ptrdiff_t>(by) * bmp.Width() + bx;
    std::uint32_t* dst = t.Pixels + static_cast<std::ptrdiff_t>(s.Top) * t.Stride + s.Left;
    if (!bmp.Transparent) {
        for (int row = s.Top; row < s.Bottom; ++row, src += bmp.Width(), dst += t.Stride)
            std::copy_n(src, w, dst);
    } else {
        const std::uint32_t key = bmp.Pixels()[static_cast<std::ptrdiff_t>(bmp.Height() - 1) * bmp.Width()];
        for (int row = s.Top; row < s.Bottom; ++row, src += bmp.Width(), dst += t.Stride)
            for (int i = 0; i < w; ++i)
                if (src[i] != key) dst[i] = src[i];
    }
    Changed(s);
}

void TCanvas::DrawFocusRect(const TRect& r) {
    if (r.IsEmpty()) return;
    TDrawTarget t;
    if (!GetTarget(t) || !Prepare(t)) return;
    Box parts[4];
    const int count = FrameParts(r, parts);
    TRect changed;
    for (int k = 0; k < count; ++k) {
        const TRect s = ToSurface(t, parts[k]);
        if (s.IsEmpty()) continue;
        for (int sy = s.Top; sy < s.Bottom; ++sy) {
            std::uint32_t* row = t.Pixels + static_cast<std::ptrdiff_t>(sy) * t.Stride;
            // parity in canvas coordinates
            const i64 cy = i64(sy) - t.Origin.Y;
            for (int sx = s.Left; sx < s.Right; ++sx)
                if (((i64(sx) - t.Origin.X + cy) & 1) == 0) row[sx] ^= 0x00FFFFFFu;
        }
        changed = changed.Union(s);
    }
    if (!changed.IsEmpty()) Changed(changed);
}

TColor TCanvas::GetPixel(int x, int y) {
    TDrawTarget t;
    if (!GetTarget(t) || !Prepare(t)) return clNone;
    const i64 sx = i64(x) + t.Origin.X, sy = i64(y) + t.Origin.Y;
    if (sx < t.Clip.Left || sx >= t.Clip.Right || sy < t.Clip.Top || sy >= t.Clip.Bottom) return clNone;
    return PixelToColor(t.Pixels[sy * t.Stride + sx]);
}

void TCanvas::SetPixel(int x, int y, TColor c) {
    TDrawTarget t;
    if (!GetTarget(t) || !Prepare(t)) return;
    const i64 sx = i64(x) + t.Origin.X, sy = i64(y) + t.Origin.Y;
    if (sx < t.Clip.Left || sx >= t.Clip.Right || sy < t.Clip.Top || sy >= t.Clip.Bottom) return;
    t.Pixels[sy * t.Stride + sx] = ColorToPixel(c);
    Changed({static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(sx) + 1, static_cast<int>(sy) + 1});
}

// ---------------------------------------------------------------------------
// TBitmap

namespace {

class TBitmapCanvas : public TCanvas {
public:
    explicit TBitmapCanvas(TBitmap* b) : FBitmap(b) {}

protected:
    bool GetTarget(TDrawTarget& t) override {
        if (FBitmap->Width() <= 0 || FBitmap->Height() <= 0) return false;
        t.Pixels = FBitmap->Pixels();
        t.Stride = t.Width = FBitmap->Width();
        t.Height = FBitmap->Height();
        t.Origin = {};
        t.Clip = {0, 0, t.Width, t.Height};
        return true;
    }

private:
    TBitmap* FBitmap;
};

}  // namespace

TBitmap::TBitmap() : FCanvas(std::make_unique<TBitmapCanvas>(this)) {}
TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int w, int h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (w == FWidth && h == FHeight) return;
    std::vector<std::uint32_t> fresh(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0x00FFFFFFu);
    FPixels.swap(fresh);
    FWidth = w;
    FHeight = h;
}

TColor TBitmap::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return clNone;
    return PixelToColor(FPixels[static_cast<std::size_t>(y) * FWidth + x]);
}

}  // namespace vcl
