// Colours, pens, brushes, fonts, canvases and off-screen bitmaps.
//
// Pixels everywhere are 32-bit 0x00RRGGBB words (the layout SDL's XRGB8888
// surfaces use). TColor values follow the VCL instead: red in the lowest byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Types.h"

namespace vcl {

using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;

// System colours name an entry of the desktop's colour scheme (high bit set,
// the entry number in the low byte); they are resolved when drawn.
constexpr TColor SystemColor(int index) { return static_cast<TColor>(0x80000000u | static_cast<std::uint32_t>(index)); }
constexpr TColor clScrollBar = SystemColor(0);
constexpr TColor clBackground = SystemColor(1);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor cl3DDkShadow = SystemColor(21);
constexpr TColor cl3DLight = SystemColor(22);

// Resolves a colour, system colours through the one fixed classic scheme, to
// an RGB TColor (red in the low byte).
TColor ColorToRGB(TColor c);
// RGB TColor -> 0x00RRGGBB pixel, and back.
std::uint32_t ColorToPixel(TColor c);
TColor PixelToColor(std::uint32_t px);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// A font: a face name, a character height in pixels (the em size; the cell,
// which TextHeight reports, is taller), a style and a colour.
class TFont {
public:
    std::string Name = "MS Sans Serif";
    int Height = 11;
    TFontStyles Style = 0;
    TColor Color = clWindowText;

    void Assign(const TFont& f) { *this = f; }
    bool operator==(const TFont&) const = default;
};

class TPen {
public:
    TColor Color = clBlack;
};

class TBrush {
public:
    TColor Color = clWhite;
};

// Where a canvas draws: a pixel array, and the part of it this canvas may
// touch. Origin is where the canvas's (0, 0) lies in the array; Clip is in
// array coordinates.
struct TDrawTarget {
    std::uint32_t* Pixels = nullptr;
    int Stride = 0;  // in pixels
    int Width = 0;
    int Height = 0;
    TPoint Origin;
    TRect Clip;
};

class TBitmap;

// A canvas draws on some surface by the rules every custom control relies on:
// coordinates relative to the canvas's origin, rectangles cover L..R-1 by
// T..B-1, an inverted or empty rectangle draws nothing, LineTo leaves out its
// end point, and nothing lands outside the clip.
class TCanvas {
public:
    TCanvas();
    virtual ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen Pen;
    TBrush Brush;
    TFont Font;
    TPoint PenPos;

    void FillRect(const TRect& r);
    // Fills each of `count` rectangles with the brush, as FillRect would one
    // after the other, but finds the surface once and reports one change.
    void FillRects(const TRect* rects, int count);
    void FrameRect(const TRect& r);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    // Fills r with the brush, then writes the text with the top-left corner of
    // its first character cell at (x, y), clipped to r.
    void TextRect(const TRect& r, int x, int y, const std::string& text);
    // Writes the text at (x, y) with the brush as background (opaque).
    void TextOut(int x, int y, const std::string& text);
    // Writes the text without touching the background.
    void TextOutTransparent(int x, int y, const std::string& text);
    int TextWidth(const std::string& text);
    int TextHeight(const std::string& text);
    // Copies the bitmap with its top-left corner at (x, y); a bitmap marked
    // Transparent leaves out the pixels of its bottom-left pixel's colour.
    void Draw(int x, int y, TBitmap& bmp);
    // The dotted focus frame, drawn by inverting every other pixel along the
    // inside edge of r, so drawing it twice gives back what was there.
    void DrawFocusRect(const TRect& r);
    // Reads and writes single pixels (RGB TColor). Outside the clip, reads give
    // clNone and writes do nothing.
    TColor GetPixel(int x, int y);
    void SetPixel(int x, int y, TColor c);

protected:
    // Fills in where to draw; returns false when there is nowhere (no surface,
    // a control of size zero), in which case the call draws nothing.
    virtual bool GetTarget(TDrawTarget& t) = 0;
    // Told, in surface coordinates, which part of the surface a call changed.
    virtual void Changed(const TRect& surfaceRect) { (void)surfaceRect; }
};

// An off-screen image with a canvas of its own. It keeps its pixels when given
// the size it already has; a new size gives white pixels.
class TBitmap : public TObject {
public:
    TBitmap();
    ~TBitmap() override;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int w) { SetSize(w, FHeight); }
    void SetHeight(int h) { SetSize(FWidth, h); }
    void SetSize(int w, int h);

    bool Transparent = false;
    TCanvas* Canvas() { return FCanvas.get(); }

    const std::uint32_t* Pixels() const { return FPixels.data(); }
    std::uint32_t* Pixels() { return FPixels.data(); }
    TColor GetPixel(int x, int y) const;  // clNone outside

private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<std::uint32_t> FPixels;
    std::unique_ptr<TCanvas> FCanvas;
};

}  // namespace vcl
