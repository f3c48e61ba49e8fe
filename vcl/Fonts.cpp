#include "vcl/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <strings.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace vcl {

namespace {

struct TCachedGlyph {
    TGlyph Glyph;
    std::vector<std::uint8_t> Bits;
};

}  // namespace

// One font file at one pixel height and weight, with its rendered glyphs.
class TFontFace {
public:
    std::string File;
    int Index = 0;
    int PixelHeight = 0;
    bool Bold = false;
    bool Embolden = false;  // bold asked for, but the file is not a bold face
    FT_Face Face = nullptr;
    TFontMetrics Metrics;
    // Latin-1 glyphs by direct index, since nearly every caption lives there;
    // the rest in a map whose nodes (and so the glyphs' bits) never move.
    std::array<const TGlyph*, 256> Low{};
    std::unordered_map<char32_t, TCachedGlyph> Glyphs;
    // Kerning by pair (left << 32 | right): every text measured asks for each
    // neighbouring pair, and FreeType answers with two character-map searches
    // and a search of the kerning table.
    std::unordered_map<std::uint64_t, int> Kerning;
    TGlyph Empty;
};

namespace {

// A font file that fontconfig offered.
struct TFontFile {
    std::string Path;
    int Index = 0;
    bool IsBold = false;
};

// FreeType, set up once and kept for the life of the process (faces are
// handed out as plain pointers that must never dangle).
struct TFontSystem {
    FT_Library Library = nullptr;
    std::vector<std::unique_ptr<TFontFace>> Faces;
    struct Request {
        std::string Name;
        int Height;
        bool Bold;
        TFontFace* Face;
    };
    std::vector<Request> Requests;
};

TFontSystem& System() {
    static TFontSystem* sys = [] {
        auto* s = new TFontSystem;
        if (FT_Init_FreeType(&s->Library) != 0) s->Library = nullptr;
        return s;
    }();
    return *sys;
}

// fontconfig is started only when a lookup needs it: its start reads some
// seventy configuration files and every font cache, which took longer than
// everything else the program does before its window shows.
bool FontconfigReady() {
    static const bool ready = [] {
        if (FcInit() != FcTrue) return false;
        // fontconfig's configuration holds blocks that only FcFini frees; left
        // alone they show up as leaks in every sanitizer run.
        std::atexit([] { FcFini(); });
        return true;
    }();
    return ready;
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::optional<TFontFile> FileOf(FcPattern* p) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    TFontFile f;
    f.Path = reinterpret_cast<const char*>(file);
    int index = 0;
    if (FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch) f.Index = index;
    int weight = FC_WEIGHT_REGULAR;
    if (FcPatternGetInteger(p, FC_WEIGHT, 0, &weight) == FcResultMatch) f.IsBold = weight >= FC_WEIGHT_DEMIBOLD;
    // For a face without a bold weight, fontconfig's match reports the weight
    // asked for and sets embolden instead.
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(p, FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden) f.IsBold = false;
    return f;
}

bool HasFamily(FcPattern* p, const char* family) {
    FcChar8* s = nullptr;
    for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &s) == FcResultMatch; ++n)
        if (FcStrCmpIgnoreCase(s, reinterpret_cast<const FcChar8*>(family)) == 0) return true;
    return false;
}

// fontconfig's best match for a family; with exactFamily, only a face of that
// very family counts (fontconfig always offers something).
std::optional<TFontFile> Match(const char* family, bool bold, bool exactFamily) {
    if (!FontconfigReady()) return std::nullopt;
    FcPattern* pat = FcPatternCreate();
    if (!pat) return std::nullopt;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return std::nullopt;
    std::optional<TFontFile> f;
    if (!exactFamily || HasFamily(match, family)) f = FileOf(match);
    FcPatternDestroy(match);
    return f;
}

// Every font file fontconfig knows, for when no match can be loaded.
std::vector<TFontFile> AllFiles() {
    std::vector<TFontFile> files;
    if (!FontconfigReady()) return files;
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, nullptr);
    FcFontSet* set = (pat && os) ? FcFontList(nullptr, pat, os) : nullptr;
    if (set)
        for (int i = 0; i < set->nfont; ++i)
            if (auto f = FileOf(set->fonts[i])) files.push_back(*f);
    if (set) FcFontSetDestroy(set);
    if (os) FcObjectSetDestroy(os);
    if (pat) FcPatternDestroy(pat);
    return files;
}

int CeilPixels(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

// Opens (or finds already open) the face for a file at a pixel height.
TFontFace* OpenFace(const TFontFile& f, int height, bool bold) {
    TFontSystem& sys = System();
    for (auto& face : sys.Faces)
        if (face->File == f.Path && face->Index == f.Index && face->PixelHeight == height && face->Bold == bold)
            return face.get();
    if (!sys.Library) return nullptr;
    FT_Face ft = nullptr;
    if (FT_New_Face(sys.Library, f.Path.c_str(), f.Index, &ft) != 0) return nullptr;
    if (FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(height)) != 0) {
        // A bitmap-only face has fixed sizes: take the nearest one.
        if (ft->num_fixed_sizes <= 0) {
            FT_Done_Face(ft);
            return nullptr;
        }
        int best = 0;
        for (int i = 1; i < ft->num_fixed_sizes; ++i)
            if (std::abs(ft->available_sizes[i].height - height) < std::abs(ft->available_sizes[best].height - height))
                best = i;
        if (FT_Select_Size(ft, best) != 0) {
            FT_Done_Face(ft);
            return nullptr;
        }
    }
    auto face = std::make_unique<TFontFace>();
    face->File = f.Path;
    face->Index = f.Index;
    face->PixelHeight = height;
    face->Bold = bold;
    face->Embolden = bold && !f.IsBold && !(ft->style_flags & FT_STYLE_FLAG_BOLD);
    face->Face = ft;
    const FT_Size_Metrics& m = ft->size->metrics;
    face->Metrics.Ascent = CeilPixels(m.ascender);
    face->Metrics.Descent = CeilPixels(m.descender < 0 ? -m.descender : m.descender);
    if (face->Metrics.CellHeight() <= 0) face->Metrics.Ascent = height;
    sys.Faces.push_back(std::move(face));
    return sys.Faces.back().get();
}

// The Windows faces the program's layouts name, which Linux does not have.
bool IsWindowsFace(const std::string& name) { return SameName(name, "MS Sans Serif") || SameName(name, "Small Fonts"); }

// Where Debian's packages put Liberation Sans, the newer package first, as
// fontconfig prefers the higher font version when both are installed.
constexpr const char* kLiberationDirs[] = {
    "/usr/share/fonts/truetype/liberation2/",  // fonts-liberation2
    "/usr/share/fonts/truetype/liberation/",   // fonts-liberation
};

// Liberation Sans opened from where the distribution installs it, without
// asking fontconfig; null when it is not there (fontconfig finds it elsewhere).
// The face must say it is Liberation Sans of the weight asked for, so a
// renamed or replaced file is left to fontconfig's judgement.
TFontFace* OpenInstalledLiberation(int height, bool bold) {
    for (const char* dir : kLiberationDirs) {
        const std::string path = std::string(dir) + (bold ? "LiberationSans-Bold.ttf" : "LiberationSans-Regular.ttf");
        if (access(path.c_str(), R_OK) != 0) continue;
        TFontFace* face = OpenFace({path, 0, bold}, height, bold);
        if (!face) continue;
        const FT_Face ft = face->Face;
        const bool isBold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        if (ft->family_name && strcmp(ft->family_name, "Liberation Sans") == 0 && isBold == bold &&
            !(ft->style_flags & FT_STYLE_FLAG_ITALIC))
            return face;
    }
    return nullptr;
}

TFontFace* Resolve(const std::string& name, int height, bool bold) {
    // Each candidate is asked for only when the ones before it gave nothing:
    // a fontconfig match costs a walk over every font on the system.
    const auto tryMatch = [&](const char* family, bool exactFamily) -> TFontFace* {
        const std::optional<TFontFile> f = Match(family, bold, exactFamily);
        return f ? OpenFace(*f, height, bold) : nullptr;
    };
    if (IsWindowsFace(name)) {
        // Metric-compatible with the Windows face, so captions fit the sizes
        // the layouts were made for.
        if (TFontFace* face = OpenInstalledLiberation(height, bold)) return face;
        if (TFontFace* face = tryMatch("Liberation Sans", true)) return face;
    } else if (!name.empty()) {
        // fontconfig follows its aliases here (Arial, Helvetica, ...) and
        // answers a name it does not know with its sans-serif default.
        if (TFontFace* face = tryMatch(name.c_str(), false)) return face;
    }
    if (TFontFace* face = tryMatch("sans-serif", false)) return face;
    for (const TFontFile& f : AllFiles())
        if (TFontFace* face = OpenFace(f, height, bold)) return face;
    return nullptr;
}

void Unpack(const FT_Bitmap& bm, TCachedGlyph& g) {
    const int w = static_cast<int>(bm.width), rows = static_cast<int>(bm.rows);
    g.Bits.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(rows), 0);
    for (int y = 0; y < rows; ++y) {
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        std::uint8_t* dst = g.Bits.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
            else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                dst[x] = src[x] >= 128 ? 1 : 0;
        }
    }
    g.Glyph.Width = w;
    g.Glyph.Rows = rows;
}

// Renders one glyph as 1-bit ink. A code point the face lacks gets the face's
// own missing-glyph shape (glyph 0).
void Render(TFontFace* face, char32_t cp, TCachedGlyph& g) {
    FT_Face ft = face->Face;
    FT_UInt index = FT_Get_Char_Index(ft, cp);
    if (FT_Load_Glyph(ft, index, FT_LOAD_TARGET_MONO) != 0) {
        if (index == 0 || FT_Load_Glyph(ft, 0, FT_LOAD_TARGET_MONO) != 0) return;
    }
    FT_GlyphSlot slot = ft->glyph;
    FT_Pos extra = 0;
    if (face->Embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // Synthetic bold: widen the strokes by 1/24 of the em, but by at least
        // a whole pixel, or at caption sizes the 1-bit glyph would not change.
        // Only sideways, so the glyph keeps its height and the cell its rows.
        extra = std::max<FT_Pos>(64, (FT_MulFix(ft->units_per_EM, ft->size->metrics.y_scale) / 24 + 32) & ~63);
        FT_Outline_EmboldenXY(&slot->outline, extra, 0);
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return;
    Unpack(slot->bitmap, g);
    g.Glyph.Left = slot->bitmap_left;
    g.Glyph.Top = slot->bitmap_top;
    g.Glyph.Advance = static_cast<int>((slot->advance.x + extra + 32) >> 6);
    g.Glyph.Bits = g.Bits.empty() ? nullptr : g.Bits.data();
}

}  // namespace

TFontFace* LookupFont(const TFont& font) {
    TFontSystem& sys = System();
    // Windows' fonts are sized by character height; a negative height means the
    // same there, so take its size. Keep absurd sizes from allocating glyphs
    // of gigabytes.
    int height = std::abs(font.Height == INT32_MIN ? 0 : font.Height);
    if (height == 0) height = TFont().Height;
    height = std::min(height, 1000);
    const bool bold = (font.Style & fsBold) != 0;
    for (const auto& r : sys.Requests)
        if (r.Height == height && r.Bold == bold && r.Name == font.Name) return r.Face;
    TFontFace* face = Resolve(font.Name, height, bold);
    sys.Requests.push_back({font.Name, height, bold, face});
    return face;
}

std::string FontFile(TFontFace* face) { return face ? face->File : std::string(); }

TFontMetrics FontMetrics(TFontFace* face) { return face ? face->Metrics : TFontMetrics{}; }

const TGlyph& FontGlyph(TFontFace* face, char32_t cp) {
    static const TGlyph none;
    if (!face) return none;
    if (cp < face->Low.size() && face->Low[cp]) return *face->Low[cp];
    auto [it, fresh] = face->Glyphs.try_emplace(cp);
    if (fresh) Render(face, cp, it->second);
    if (cp < face->Low.size()) face->Low[cp] = &it->second.Glyph;
    return it->second.Glyph;
}

int FontKerning(TFontFace* face, char32_t left, char32_t right) {
    if (!face || !FT_HAS_KERNING(face->Face)) return 0;
    const std::uint64_t key = (static_cast<std::uint64_t>(left) << 32) | right;
    if (const auto it = face->Kerning.find(key); it != face->Kerning.end()) return it->second;
    FT_Vector v{};
    int k = 0;
    if (FT_Get_Kerning(face->Face, FT_Get_Char_Index(face->Face, left), FT_Get_Char_Index(face->Face, right),
                       FT_KERNING_DEFAULT, &v) == 0)
        k = static_cast<int>((v.x + 32) >> 6);
    // Bounded, so that a stream of arbitrary texts cannot grow it for ever.
    if (face->Kerning.size() < 65536) face->Kerning.emplace(key, k);
    return k;
}

char32_t NextCodePoint(const std::string& s, std::size_t& pos) {
    constexpr char32_t bad = 0xFFFD;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int more;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        more = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        more = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        more = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        ++pos;
        return bad;
    }
    std::size_t i = pos + 1;
    for (int k = 0; k < more; ++k, ++i) {
        const unsigned char lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
        if (i >= s.size() || byte(i) < lower || byte(i) > upper) {
            pos = i;  // the broken sequence reads as one replacement character
            return bad;
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    return cp;
}

std::u32string DecodeUtf8(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out.push_back(NextCodePoint(s, pos));
    return out;
}

}  // namespace vcl
