// Font lookup (fontconfig) and monochrome glyph rendering (FreeType).
//
// Glyphs are 1-bit: a pixel is ink or not, so text has no blended edges and a
// transparent copy of a text layer stays exact. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vcl/Graphics.h"

namespace vcl {

struct TFontMetrics {
    int Ascent = 0;   // rows from the top of the cell to the baseline
    int Descent = 0;  // rows below the baseline
    int CellHeight() const { return Ascent + Descent; }
};

// One rendered glyph: Rows x Width bits, one byte per pixel (0 or 1).
struct TGlyph {
    int Width = 0;
    int Rows = 0;
    int Left = 0;     // from the pen position to the first column
    int Top = 0;      // from the baseline up to the first row
    int Advance = 0;  // pen advance in pixels
    const std::uint8_t* Bits = nullptr;
};

class TFontFace;

// Looks a font up by name, pixel height and style. "MS Sans Serif" and "Small
// Fonts" (Windows faces) go to a metric-compatible face first (Liberation
// Sans), then to fontconfig's sans-serif; an unknown name goes to fontconfig's
// best match. Never returns null while any font exists on the system; faces
// are cached for the life of the process.
TFontFace* LookupFont(const TFont& font);

// The file the face was loaded from (for tests and diagnostics).
std::string FontFile(TFontFace* face);
TFontMetrics FontMetrics(TFontFace* face);
// Glyph for a Unicode code point, cached; a missing glyph gives the face's
// replacement glyph.
const TGlyph& FontGlyph(TFontFace* face, char32_t cp);
int FontKerning(TFontFace* face, char32_t left, char32_t right);

// Decodes UTF-8 (invalid bytes read as U+FFFD).
std::u32string DecodeUtf8(const std::string& s);
// Decodes the code point at s[pos] and moves pos past it; for walking a text
// without building a decoded copy. pos must be < s.size().
char32_t NextCodePoint(const std::string& s, std::size_t& pos);

}  // namespace vcl
