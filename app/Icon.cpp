// The application icon: 32 x 32 pixels from the classic 16-colour palette.
// It is the window icon and the About dialog's picture; the desktop menu's
// icons are drawn from it at build time (packaging/make_icons.cpp).
#include "app/Icon.h"

namespace {

// One character a pixel: '.' light grey ground, '#' black, 'w' white, 'g' grey.
const char* const kIconArt[32] = {
    "................................",
    "................................",
    ".....##....##.##.#####...##.....",
    ".....###..###.##.##..##..##.....",
    ".....########.##.##...##.##.....",
    ".....##.##.##.##.##...##.##.....",
    ".....##....##.##.##...##.##.....",
    ".....##....##.##.##...##.##.....",
    ".....##....##.##.##...##.##.....",
    ".....##....##.##.##..##..##.....",
    ".....##....##.##.#####...##.....",
    "................................",
    "#...........#.................#.",
    "#.#..#..#.#.##...#...##.#.#..##.",
    "##..###.#.#.#.#.#.#.#.#.##..#.#.",
    "#.#.#....##.#.#.#.#.#.#.#...#.#.",
    "#.#..##...#.##...#...##.#....##.",
    "........##......................",
    "................................",
    "................................",
    "..#############################.",
    "..#ww###w###ww#ww###w###w###ww#g",
    "..#ww###w###ww#ww###w###w###ww#g",
    "..#ww###w###ww#ww###w###w###ww#g",
    "..#ww###w###ww#ww###w###w###ww#g",
    "..#ww###w###ww#ww###w###w###ww#g",
    "..#ww###w###ww#ww###w###w###ww#g",
    "..#www#www#www#www#www#www#www#g",
    "..#www#www#www#www#www#www#www#g",
    "..#www#www#www#www#www#www#www#g",
    "..#############################g",
    "...ggggggggggggggggggggggggggggg",
};

vcl::TColor ArtColor(char c) {
    switch (c) {
        case '#': return vcl::clBlack;
        case 'w': return vcl::clWhite;
        case 'g': return vcl::clGray;
        default: return vcl::clSilver;
    }
}

}  // namespace

void LoadAppIcon(vcl::TBitmap& bmp) {
    bmp.SetSize(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) bmp.Canvas()->SetPixel(x, y, ArtColor(kIconArt[y][x]));
}
