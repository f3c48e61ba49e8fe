// Helpers for the caption tests of the custom-drawn controls: where a caption
// must land, and which pixels its glyphs cover. Both use the canvas itself, so
// a test checks a control's layering and placement, not the font renderer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vcl/Graphics.h"

// The top-left of the first character cell of `text` centred on a w x h area,
// each half rounded down separately.
inline vcl::TPoint CaptionOrigin(const vcl::TFont& font, const std::string& text, int w, int h) {
    vcl::TBitmap meter;
    meter.Canvas()->Font = font;
    return {w / 2 - meter.Canvas()->TextWidth(text) / 2, h / 2 - meter.Canvas()->TextHeight(text) / 2};
}

// Where the glyphs of `text`, written with the top-left of its first cell at
// (x, y), put ink on a w x h image; row by row.
inline std::vector<bool> Ink(const vcl::TFont& font, const std::string& text, int w, int h, int x, int y) {
    vcl::TBitmap b;
    b.SetSize(w, h);
    vcl::TCanvas* c = b.Canvas();
    c->Font = font;
    c->Font.Color = vcl::clBlack;
    c->Brush.Color = vcl::clWhite;
    c->TextRect(vcl::Rect(0, 0, w, h), x, y, text);
    std::vector<bool> ink(static_cast<std::size_t>(w) * h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) ink[static_cast<std::size_t>(j) * w + i] = b.GetPixel(i, j) == vcl::clBlack;
    return ink;
}
