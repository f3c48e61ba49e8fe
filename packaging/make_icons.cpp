// Writes the program's icon as the PNG files a desktop's menu shows, from the
// very picture the window icon is made of, so the two cannot drift apart.
//   make_icons OUTDIR NAME SIZE...
// writes OUTDIR/<SIZE>x<SIZE>/apps/NAME.png for each size (a hicolor tree).
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Icon.h"

namespace {

// Area-weighted resampling: each output pixel is the average of the source
// pixels it covers, weighted by how much of each it covers. A whole-number
// enlargement thus repeats every pixel as a block and keeps the pixel art
// sharp; a reduction blends neighbours instead of dropping them.
std::vector<unsigned char> Resample(const vcl::TBitmap& src, int size) {
    const int sw = src.Width(), sh = src.Height();
    std::vector<unsigned char> out(static_cast<std::size_t>(size) * size * 3);
    const double fx = static_cast<double>(sw) / size, fy = static_cast<double>(sh) / size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
            double acc[3] = {0, 0, 0}, total = 0;
            for (int sy = static_cast<int>(y0); sy < sh && sy < y1; ++sy)
                for (int sx = static_cast<int>(x0); sx < sw && sx < x1; ++sx) {
                    const double w = (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0)) *
                                     (std::min<double>(sy + 1, y1) - std::max<double>(sy, y0));
                    if (w <= 0) continue;
                    const vcl::TColor c = src.GetPixel(sx, sy);  // red in the lowest byte
                    for (int i = 0; i < 3; ++i) acc[i] += w * ((c >> (8 * i)) & 0xFF);
                    total += w;
                }
            for (int i = 0; i < 3; ++i)
                out[(static_cast<std::size_t>(y) * size + x) * 3 + i] =
                    static_cast<unsigned char>(acc[i] / total + 0.5);
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_icons OUTDIR NAME SIZE...\n");
        return 2;
    }
    vcl::TBitmap icon;
    LoadAppIcon(icon);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024) {
            std::fprintf(stderr, "make_icons: bad size %s\n", argv[i]);
            return 2;
        }
        const std::string px = std::to_string(size);
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / (px + "x" + px) / "apps";
        std::filesystem::create_directories(dir);
        const std::string file = (dir / (std::string(argv[2]) + ".png")).string();
        const std::vector<unsigned char> rgb = Resample(icon, size);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = static_cast<png_uint_32>(size);
        img.height = static_cast<png_uint_32>(size);
        img.format = PNG_FORMAT_RGB;
        if (!png_image_write_to_file(&img, file.c_str(), 0, rgb.data(), 0, nullptr)) {
            std::fprintf(stderr, "make_icons: %s: %s\n", file.c_str(), img.message);
            return 1;
        }
    }
    return 0;
}
