// PPU drawing: background, window and sprite pixels into the shade/colour
// number, RGB555 framebuffers.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/ppu_internal.h"

namespace {

constexpr uint32_t kBank1 = 0x2000;

struct TileRow {
    uint8_t lo, hi;
    uint8_t attr;  // CGB map attributes; 0 in the other regimes
};

struct BgPoint {
    uint8_t row, column;
    bool window;
};

inline bool bg_enabled(const GBPPU* p, GBPpuRegime regime) { return regime == GB_PPU_CGB || (p->lcdc & 0x01); }

inline BgPoint bg_point(const GBPPU* p) {
    if (p->window_active) return {p->window_line, p->window_x, true};
    return {static_cast<uint8_t>(p->scy + p->ly), static_cast<uint8_t>(p->scx + p->pixel_x), false};
}

TileRow fetch_tile_row(const GBPPU* p, const GBContext* ctx, GBPpuRegime regime, BgPoint at) {
    const uint8_t* vram = ctx->vram;
    const bool high_map = at.window ? (p->lcdc & 0x40) : (p->lcdc & 0x08);
    const uint32_t map = 0x1800u + (high_map ? 0x400u : 0u) + (at.row >> 3) * 32u + (at.column >> 3);
    const uint8_t tile = vram[map];
    const uint8_t attr = regime == GB_PPU_CGB ? vram[kBank1 + map] : 0;
    uint32_t r = at.row & 7u;
    if (attr & 0x40) r = 7 - r;
    // LCDC bit 4 clear: signed tile numbers around 0x9000.
    const uint32_t base =
        (p->lcdc & 0x10) ? tile * 16u : static_cast<uint32_t>(0x1000 + static_cast<int8_t>(tile) * 16);
    const uint32_t bank = (attr & 0x08) ? kBank1 : 0;
    return {vram[bank + ((base + 2 * r) & 0x1FFF)], vram[bank + ((base + 2 * r + 1) & 0x1FFF)], attr};
}

inline uint8_t tile_color(TileRow t, uint32_t column) {
    const uint32_t bit = (t.attr & 0x20) ? (column & 7) : 7 - (column & 7);
    return static_cast<uint8_t>(((t.lo >> bit) & 1) | (((t.hi >> bit) & 1) << 1));
}

inline uint16_t palette_word(const uint8_t* ram, uint32_t palette, uint32_t color) {
    const uint32_t i = (palette & 7) * 8 + (color & 3) * 2;
    return static_cast<uint16_t>((ram[i] | (ram[i + 1] << 8)) & 0x7FFF);
}

inline uint8_t shade(uint8_t reg, uint8_t color) { return (reg >> (2 * (color & 3))) & 3; }

struct SpritePixel {
    uint8_t color;  // 0: none
    uint8_t attr;
};

SpritePixel sprite_pixel(const GBPPU* p, const GBContext* ctx, GBPpuRegime regime) {
    SpritePixel best{0, 0};
    if (!p->sprites || !(p->lcdc & 0x02)) return best;
    const bool x_priority = regime != GB_PPU_CGB || p->opri != 0;
    const uint32_t count = p->sprites < GB_PPU_MAX_LINE_SPRITES ? p->sprites : GB_PPU_MAX_LINE_SPRITES;
    const int32_t height = p->sprite_height;
    int32_t best_left = 0;
    uint32_t best_index = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t left = static_cast<int32_t>(p->sprite_x[i]) - 8;
        const int32_t dx = static_cast<int32_t>(p->pixel_x) - left;
        if (dx < 0 || dx > 7) continue;
        const uint32_t index = p->sprite_oam_index[i];
        const uint8_t* entry = ctx->oam + (index % 40) * 4;
        const uint8_t attr = entry[3];
        int32_t row = static_cast<int32_t>(p->ly) + 16 - p->sprite_y[i];
        if (attr & 0x40) row = height - 1 - row;
        if (row < 0 || row >= height) continue;
        uint32_t tile = entry[2];
        if (height == 16) tile &= 0xFE;
        const uint32_t addr = (tile * 16 + 2 * static_cast<uint32_t>(row)) & 0x1FFE;
        const uint32_t bank = (regime == GB_PPU_CGB && (attr & 0x08)) ? kBank1 : 0;
        const uint32_t bit = (attr & 0x20) ? static_cast<uint32_t>(dx) : 7 - static_cast<uint32_t>(dx);
        const uint8_t lo = ctx->vram[bank + addr], hi = ctx->vram[bank + addr + 1];
        const uint8_t color = static_cast<uint8_t>(((lo >> bit) & 1) | (((hi >> bit) & 1) << 1));
        if (!color) continue;
        bool take = best.color == 0;
        if (!take)
            take = x_priority ? (left < best_left || (left == best_left && index < best_index)) : index < best_index;
        if (take) {
            best = {color, attr};
            best_left = left;
            best_index = index;
        }
    }
    return best;
}

}  // namespace

namespace {

inline uint16_t bg_color_in(const GBPPU* ppu, GBPpuRegime regime, uint8_t palette, uint8_t color, uint8_t reg) {
    switch (regime) {
        case GB_PPU_CGB: return palette_word(ppu->bg_palette_ram, palette, color);
        case GB_PPU_COMPAT: return palette_word(ppu->bg_palette_ram, 0, shade(reg, color));
        default: return dmg_palette_rgb555[shade(reg, color)];
    }
}

inline uint16_t obj_color_in(const GBPPU* ppu, GBPpuRegime regime, uint8_t palette, uint8_t color, uint8_t reg) {
    switch (regime) {
        case GB_PPU_CGB: return palette_word(ppu->obj_palette_ram, palette, color);
        case GB_PPU_COMPAT: return palette_word(ppu->obj_palette_ram, palette & 1, shade(reg, color));
        default: return dmg_palette_rgb555[shade(reg, color)];
    }
}

}  // namespace

uint16_t resolve_bg_color(const GBPPU* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t reg) {
    return bg_color_in(ppu, ppu_regime(ctx), palette, color, reg);
}

uint16_t resolve_obj_color(const GBPPU* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t reg) {
    return obj_color_in(ppu, ppu_regime(ctx), palette, color, reg);
}

void ppu_render_pixel(GBPPU* p, GBContext* ctx) {
    const GBPpuRegime regime = ppu_regime(ctx);
    uint8_t bg_color = 0, bg_attr = 0;
    if (bg_enabled(p, regime)) {
        const BgPoint at = bg_point(p);
        const TileRow t = fetch_tile_row(p, ctx, regime, at);
        bg_color = tile_color(t, at.column);
        bg_attr = t.attr;
    }
    const SpritePixel s = sprite_pixel(p, ctx, regime);

    bool sprite_wins = false;
    if (s.color) {
        const bool behind = (s.attr & 0x80) != 0;
        if (bg_color == 0)
            sprite_wins = true;
        else if (regime != GB_PPU_CGB)
            sprite_wins = !behind;
        else
            sprite_wins = !(p->lcdc & 0x01) || (!(bg_attr & 0x80) && !behind);
    }

    // Records loaded from a save state may hold any position.
    if (p->ly >= GB_LCD_HEIGHT || p->pixel_x >= GB_LCD_WIDTH) return;
    const uint32_t at = p->ly * GB_LCD_WIDTH + p->pixel_x;
    if (sprite_wins) {
        const uint8_t reg = (s.attr & 0x10) ? p->obp1 : p->obp0;
        const uint8_t palette = regime == GB_PPU_CGB ? (s.attr & 7) : ((s.attr >> 4) & 1);
        p->framebuffer[at] = regime == GB_PPU_CGB ? s.color : shade(reg, s.color);
        p->color_framebuffer[at] = obj_color_in(p, regime, palette, s.color, reg);
    } else {
        const uint8_t palette = bg_attr & 7;
        p->framebuffer[at] = regime == GB_PPU_CGB ? bg_color : shade(p->bgp, bg_color);
        p->color_framebuffer[at] = bg_color_in(p, regime, palette, bg_color, p->bgp);
    }
}

// ---------------------------------------------------------------------------
// Runs of plain pixels: the speed path of mode 3
// ---------------------------------------------------------------------------

namespace {

// Byte k of spread[b] is bit (7 - k) of b, of flipped[b] bit k: one tile
// data byte becomes the bits of its eight pixels, leftmost first.
struct SpreadTables {
    uint64_t normal[256];
    uint64_t flipped[256];
};

constexpr SpreadTables make_spread_tables() {
    SpreadTables t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t k = 0; k < 8; ++k) {
            t.normal[b] |= static_cast<uint64_t>((b >> (7 - k)) & 1) << (8 * k);
            t.flipped[b] |= static_cast<uint64_t>((b >> k) & 1) << (8 * k);
        }
    return t;
}

constexpr SpreadTables kSpread = make_spread_tables();

// Colour numbers of a tile row's eight pixels, one per byte, leftmost first.
inline uint64_t decode_row(uint8_t lo, uint8_t hi, bool flip) {
    const uint64_t* t = flip ? kSpread.flipped : kSpread.normal;
    return t[lo] | (t[hi] << 1);
}

inline uint16_t load_word(const uint8_t* at) {
    uint16_t w;
    memcpy(&w, at, 2);
    return w;
}

// A selected sprite covering part of the run, with its row decoded.
struct RunSprite {
    uint64_t colors;     // byte k: colour number at column left + k
    int32_t left;
    uint32_t index;      // OAM number as selected: the priority key
    uint8_t attr;
    uint8_t shade[4];    // framebuffer byte and RGB555 word of each colour
    uint16_t color[4];
};

// Background or window pixels of a part of one tile (n <= 8); colour numbers
// in the bytes of `colors`, first pixel lowest.
template <GBPpuRegime R>
[[gnu::always_inline]] inline void put_bg_pixels(const GBPPU* p, uint8_t* fb, uint16_t* cfb, uint64_t colors, uint32_t n,
                                                uint8_t attr) {
    const uint8_t* palette = p->bg_palette_ram + (attr & 7) * 8;
    const uint32_t bgp = p->bgp;
    // Pixel k, written out so that every shift is a constant.
    auto put = [&](uint32_t k) {
        const uint32_t c = static_cast<uint32_t>(colors >> (8 * k)) & 3;
        if (R == GB_PPU_CGB) {
            fb[k] = static_cast<uint8_t>(c);
            cfb[k] = load_word(palette + 2 * c) & 0x7FFF;
        } else {
            const uint32_t s = (bgp >> (2 * c)) & 3;
            fb[k] = static_cast<uint8_t>(s);
            cfb[k] = R == GB_PPU_DMG ? dmg_palette_rgb555[s] : load_word(p->bg_palette_ram + 2 * s) & 0x7FFF;
        }
    };
    switch (n) {
        case 8: put(7); [[fallthrough]];
        case 7: put(6); [[fallthrough]];
        case 6: put(5); [[fallthrough]];
        case 5: put(4); [[fallthrough]];
        case 4: put(3); [[fallthrough]];
        case 3: put(2); [[fallthrough]];
        case 2: put(1); [[fallthrough]];
        case 1: put(0); [[fallthrough]];
        default: break;
    }
}

// Where a run's background or window pixels come from, fixed for the run.
struct BgSource {
    const uint8_t* vram;
    const uint8_t* map;     // the map row
    uint32_t tile_xor;      // signed tile numbers: tile ^ 0x80 counts from 0x8800
    uint32_t tile_base;     // 0x800 for signed numbers, plus the row's byte offset
    uint32_t flipped_row;   // added for a vertically flipped tile
};

inline BgSource bg_source(const GBPPU* p, const GBContext* ctx, bool window) {
    const uint32_t row = window ? p->window_line : static_cast<uint8_t>(p->scy + p->ly);
    const bool high_map = window ? (p->lcdc & 0x40) : (p->lcdc & 0x08);
    const bool unsigned_tiles = (p->lcdc & 0x10) != 0;
    return {ctx->vram, ctx->vram + 0x1800u + (high_map ? 0x400u : 0u) + (row >> 3) * 32u, unsigned_tiles ? 0u : 0x80u,
            (unsigned_tiles ? 0u : 0x800u) + 2 * (row & 7u), 2 * (7 - 2 * (row & 7u))};
}

// Colour numbers of the eight pixels of the tile at map entry `entry`.
template <GBPpuRegime R>
inline uint64_t tile_colors(const BgSource& src, uint32_t entry, uint8_t& attr) {
    const uint8_t tile = src.map[entry];
    attr = R == GB_PPU_CGB ? src.map[kBank1 + entry] : 0;
    const uint32_t offset = ((tile ^ src.tile_xor) << 4) + src.tile_base + ((attr & 0x40) ? src.flipped_row : 0);
    const uint8_t* data = src.vram + ((attr & 0x08) ? kBank1 : 0) + (offset & 0x1FFF);
    return decode_row(data[0], data[1], (attr & 0x20) != 0);
}

#if defined(__SSE2__)
// A palette spread over eight 16-bit lanes for whole tiles: colour 0 and
// colour c ^ colour 0 for c = 1-3.
struct WideColors {
    __m128i c0, d1, d2, d3;
};

inline WideColors spread_colors(__m128i four) {  // four: values 0-3 in lanes 0-3
    const __m128i pairs = _mm_unpacklo_epi16(four, four);
    const __m128i c0 = _mm_shuffle_epi32(pairs, 0x00);
    return {c0, _mm_xor_si128(c0, _mm_shuffle_epi32(pairs, 0x55)), _mm_xor_si128(c0, _mm_shuffle_epi32(pairs, 0xAA)),
            _mm_xor_si128(c0, _mm_shuffle_epi32(pairs, 0xFF))};
}

inline __m128i pick(__m128i m1, __m128i m2, __m128i m3, const WideColors& v) {
    return _mm_xor_si128(_mm_xor_si128(v.c0, _mm_and_si128(m1, v.d1)),
                         _mm_xor_si128(_mm_and_si128(m2, v.d2), _mm_and_si128(m3, v.d3)));
}

// One whole tile of eight pixels. `shades` is null in CGB colour mode, where
// the framebuffer takes the colour numbers themselves.
inline void put_tile(uint8_t* fb, uint16_t* cfb, uint64_t colors, const WideColors& v, const WideColors* shades) {
    const __m128i index = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(colors)), _mm_setzero_si128());
    const __m128i m1 = _mm_cmpeq_epi16(index, _mm_set1_epi16(1));
    const __m128i m2 = _mm_cmpeq_epi16(index, _mm_set1_epi16(2));
    const __m128i m3 = _mm_cmpeq_epi16(index, _mm_set1_epi16(3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cfb), pick(m1, m2, m3, v));
    if (shades) {
        const __m128i s = pick(m1, m2, m3, *shades);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(fb), _mm_packus_epi16(s, s));
    } else {
        memcpy(fb, &colors, 8);
    }
}

// The four RGB555 colours of a palette in lanes 0-3.
inline __m128i palette_lanes(const uint8_t* ram, uint32_t palette) {
    return _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ram + (palette & 7) * 8)),
                         _mm_set1_epi16(0x7FFF));
}

// Palette vectors for whole tiles, built once per run: in CGB colour mode
// all eight palettes, otherwise the one BGP makes, with its shades also in
// sixteen byte lanes for pairs of tiles.
template <GBPpuRegime R>
struct WidePalettes {
    WideColors colors[R == GB_PPU_CGB ? 8 : 1];
    WideColors shades;
    WideColors byte_shades;

    explicit WidePalettes(const GBPPU* p) {
        if (R == GB_PPU_CGB) {
            for (uint32_t i = 0; i < 8; ++i) colors[i] = spread_colors(palette_lanes(p->bg_palette_ram, i));
        } else {
            uint16_t color[4], shade_word[4];
            for (uint8_t c = 0; c < 4; ++c) {
                shade_word[c] = shade(p->bgp, c);
                color[c] = bg_color_in(p, R, 0, c, p->bgp);
            }
            colors[0] = spread_colors(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(color)));
            shades = spread_colors(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(shade_word)));
            byte_shades = {_mm_packus_epi16(shades.c0, shades.c0), _mm_packus_epi16(shades.d1, shades.d1),
                           _mm_packus_epi16(shades.d2, shades.d2), _mm_packus_epi16(shades.d3, shades.d3)};
        }
    }
    const WideColors& get(uint8_t attr) const { return colors[R == GB_PPU_CGB ? (attr & 7u) : 0]; }
    const WideColors* shade_vectors() const { return R == GB_PPU_CGB ? nullptr : &shades; }
};

// Two whole tiles side by side: the colour-number masks are built once for
// all sixteen pixels and widened for the two halves of the RGB555 row.
template <GBPpuRegime R>
inline void put_tile_pair(uint8_t* fb, uint16_t* cfb, uint64_t left, uint64_t right, const WideColors& v_left,
                          const WideColors& v_right, const WidePalettes<R>& wide) {
    const __m128i index = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(left)),
                                             _mm_cvtsi64_si128(static_cast<long long>(right)));
    const __m128i m1 = _mm_cmpeq_epi8(index, _mm_set1_epi8(1));
    const __m128i m2 = _mm_cmpeq_epi8(index, _mm_set1_epi8(2));
    const __m128i m3 = _mm_cmpeq_epi8(index, _mm_set1_epi8(3));
    if (R == GB_PPU_CGB)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fb), index);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fb), pick(m1, m2, m3, wide.byte_shades));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cfb),
                     pick(_mm_unpacklo_epi8(m1, m1), _mm_unpacklo_epi8(m2, m2), _mm_unpacklo_epi8(m3, m3), v_left));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cfb + 8),
                     pick(_mm_unpackhi_epi8(m1, m1), _mm_unpackhi_epi8(m2, m2), _mm_unpackhi_epi8(m3, m3), v_right));
}

// `tiles` whole tiles from map entry `entry` on, without sprites.
template <GBPpuRegime R>
void put_tiles(const BgSource& source, uint32_t entry, uint32_t tiles, uint8_t* fb, uint16_t* cfb,
               const WidePalettes<R>& wide) {
    const BgSource src = source;  // a private copy stays in registers across the stores
    for (; tiles >= 2; tiles -= 2, fb += 16, cfb += 16, entry = (entry + 2) & 31u) {
        uint8_t attr_left, attr_right;
        const uint64_t left = tile_colors<R>(src, entry, attr_left);
        const uint64_t right = tile_colors<R>(src, (entry + 1) & 31u, attr_right);
        put_tile_pair<R>(fb, cfb, left, right, wide.get(attr_left), wide.get(attr_right), wide);
    }
    if (tiles) {
        uint8_t attr;
        const uint64_t colors = tile_colors<R>(src, entry, attr);
        put_tile(fb, cfb, colors, wide.get(attr), wide.shade_vectors());
    }
}
#endif

// Selected sprites that cover a column of [x0, x1) on this line, in selection
// order, with rows read exactly as the one-pixel path reads them.
template <GBPpuRegime R>
uint32_t collect_sprites(const GBPPU* p, const GBContext* ctx, int32_t x0, int32_t x1, RunSprite* out) {
    const uint32_t count = p->sprites < GB_PPU_MAX_LINE_SPRITES ? p->sprites : GB_PPU_MAX_LINE_SPRITES;
    const int32_t height = p->sprite_height;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t left = static_cast<int32_t>(p->sprite_x[i]) - 8;
        if (left >= x1 || left + 8 <= x0) continue;
        int32_t row = static_cast<int32_t>(p->ly) + 16 - p->sprite_y[i];
        if (row < 0 || row >= height) continue;
        const uint32_t index = p->sprite_oam_index[i];
        const uint8_t* entry = ctx->oam + (index % 40) * 4;
        const uint8_t attr = entry[3];
        if (attr & 0x40) row = height - 1 - row;
        uint32_t tile = entry[2];
        if (height == 16) tile &= 0xFE;
        const uint32_t addr = (tile * 16 + 2 * static_cast<uint32_t>(row)) & 0x1FFE;
        const uint32_t bank = (R == GB_PPU_CGB && (attr & 0x08)) ? kBank1 : 0;
        const uint64_t colors = decode_row(ctx->vram[bank + addr], ctx->vram[bank + addr + 1], (attr & 0x20) != 0);
        if (!colors) continue;
        RunSprite& s = out[n++];
        s.colors = colors;
        s.left = left;
        s.index = index;
        s.attr = attr;
        const uint8_t reg = (attr & 0x10) ? p->obp1 : p->obp0;
        const uint8_t palette = R == GB_PPU_CGB ? (attr & 7) : ((attr >> 4) & 1);
        for (uint8_t c = 1; c < 4; ++c) {
            s.shade[c] = R == GB_PPU_CGB ? c : shade(reg, c);
            s.color[c] = obj_color_in(p, R, palette, c, reg);
        }
    }
    return n;
}

// Before: the sprite that wins a pixel both cover (smaller key; on equal keys
// the earlier selection, which a stable sort keeps first).
inline bool sprite_before(const RunSprite& a, const RunSprite& b, bool x_priority) {
    if (x_priority && a.left != b.left) return a.left < b.left;
    return a.index < b.index;
}

// Bit k set where byte k of eight colour numbers (0-3) is not 0: the
// multiply gathers bit 0 of each byte into the top byte.
inline uint32_t nonzero_colors(uint64_t colors) {
    const uint64_t m = (colors | (colors >> 1)) & 0x0101010101010101ull;
    return static_cast<uint32_t>((m * 0x0102040810204080ull) >> 56);
}

// Pixels [x0, x0 + pixels) of line LY, the background or window starting at
// its column `column` (the window's own column while it is active).
template <GBPpuRegime R>
void draw_run(GBPPU* p, const GBContext* ctx, uint32_t x0, uint32_t pixels, uint32_t column) {
    const uint32_t at = p->ly * GB_LCD_WIDTH + x0;
    uint8_t* fb = p->framebuffer + at;
    uint16_t* cfb = p->color_framebuffer + at;

    if (!bg_enabled(p, R)) [[unlikely]] {
        // Colour 0 of palette 0 everywhere.
        for (uint32_t done = 0; done < pixels; done += 8)
            put_bg_pixels<R>(p, fb + done, cfb + done, 0, pixels - done < 8 ? pixels - done : 8, 0);
        return;
    }
    const BgSource src = bg_source(p, ctx, p->window_active != 0);
    uint32_t done = 0;
    while (done < pixels) {
#if defined(__SSE2__)
        if (!(column & 7u) && pixels - done >= 8) {
            // Whole tiles come once in a run: after a partial first tile and
            // before a partial last one.
            const WidePalettes<R> wide(p);
            const uint32_t tiles = (pixels - done) / 8;
            put_tiles<R>(src, column >> 3, tiles, fb + done, cfb + done, wide);
            done += 8 * tiles;
            column = (column + 8 * tiles) & 0xFF;
            continue;
        }
#endif
        const uint32_t first = column & 7u;
        uint32_t n = 8 - first;
        if (n > pixels - done) n = pixels - done;
        uint8_t attr;
        const uint64_t colors = tile_colors<R>(src, (column >> 3) & 31u, attr) >> (8 * first);
        put_bg_pixels<R>(p, fb + done, cfb + done, colors, n, attr);
        done += n;
        column = (column + n) & 0xFF;
    }
}

// Bit k set where the background or window pixel at map column `column` + k
// hides a sprite pixel: its colour is not 0 and either the sprite is behind
// it or (CGB colour mode) its tile has the BG priority attribute.
template <GBPpuRegime R>
inline uint32_t hiding_pixels(const GBPPU* p, const GBContext* ctx, uint32_t column, bool behind) {
    const BgSource src = bg_source(p, ctx, p->window_active != 0);
    const uint32_t first = column & 7u;
    uint8_t attr_first, attr_next = 0;
    uint64_t colors = tile_colors<R>(src, (column >> 3) & 31u, attr_first) >> (8 * first);
    if (first) colors |= tile_colors<R>(src, ((column >> 3) + 1) & 31u, attr_next) << (8 * (8 - first));
    const uint32_t shown = nonzero_colors(colors);
    if (R != GB_PPU_CGB || behind) return shown;
    const uint32_t from_first = 0xFFu >> first;  // the pixels of the first tile
    return shown & (((attr_first & 0x80) ? from_first : 0) | ((attr_next & 0x80) ? 0xFFu & ~from_first : 0));
}

// The sprite pixels of [x0, x0 + pixels) over the background or window just
// drawn there (from map column `column` on), each pixel from the sprite that
// wins it as the one-pixel path decides.
template <GBPpuRegime R>
[[gnu::noinline]] void draw_sprites(GBPPU* p, const GBContext* ctx, uint32_t x0, uint32_t pixels, uint32_t column) {
    RunSprite list[GB_PPU_MAX_LINE_SPRITES];
    const int32_t from = static_cast<int32_t>(x0), to = from + static_cast<int32_t>(pixels);
    const uint32_t n = collect_sprites<R>(p, ctx, from, to, list);
    if (!n) return;
    const bool x_priority = R != GB_PPU_CGB || p->opri != 0;
    for (uint32_t i = 1; i < n; ++i) {
        const RunSprite one = list[i];
        uint32_t j = i;
        for (; j > 0 && sprite_before(one, list[j - 1], x_priority); --j) list[j] = list[j - 1];
        list[j] = one;
    }
    // In CGB colour mode LCDC bit 0 clear puts every sprite over the background.
    const bool bg_hides = R == GB_PPU_CGB ? (p->lcdc & 0x01) != 0 : bg_enabled(p, R);
    uint8_t* fb = p->framebuffer + p->ly * GB_LCD_WIDTH;
    uint16_t* cfb = p->color_framebuffer + p->ly * GB_LCD_WIDTH;
    // Bit x - x0 + 8: a sprite earlier in priority is opaque at column x.
    uint8_t taken[(GB_LCD_WIDTH + 16) / 8 + 2] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const RunSprite& s = list[i];
        uint32_t mine = nonzero_colors(s.colors);
        if (s.left < from) mine &= 0xFFu << (from - s.left);
        if (s.left + 8 > to) mine &= 0xFFu >> (s.left + 8 - to);
        const uint32_t bit = static_cast<uint32_t>(s.left - from + 8);
        uint16_t window;
        memcpy(&window, taken + bit / 8, 2);
        uint32_t won = mine & ~(static_cast<uint32_t>(window) >> (bit & 7));
        window = static_cast<uint16_t>(window | (mine << (bit & 7)));
        memcpy(taken + bit / 8, &window, 2);
        const bool behind = (s.attr & 0x80) != 0;
        if (won && bg_hides && (R == GB_PPU_CGB || behind))
            won &= ~hiding_pixels<R>(p, ctx, (column + static_cast<uint32_t>(s.left - from)) & 0xFF, behind);
        for (; won; won &= won - 1) {
            const uint32_t k = static_cast<uint32_t>(__builtin_ctz(won));
            const uint32_t c = static_cast<uint32_t>(s.colors >> (8 * k)) & 3;
            const uint32_t x = static_cast<uint32_t>(s.left) + k;
            fb[x] = s.shade[c];
            cfb[x] = s.color[c];
        }
    }
}

// A few pixels without sprites, as catch-up calls bring them: the tile loop
// of draw_run without its set-up.
template <GBPpuRegime R>
void draw_short(GBPPU* p, const GBContext* ctx, uint32_t x0, uint32_t pixels, uint32_t column) {
    const bool window = p->window_active != 0;
    const uint32_t lcdc = p->lcdc;
    const uint8_t* vram = ctx->vram;
    const uint32_t row = window ? p->window_line : static_cast<uint8_t>(p->scy + p->ly);
    const uint8_t* map = vram + 0x1800u + ((lcdc & (window ? 0x40u : 0x08u)) ? 0x400u : 0u) + (row >> 3) * 32u;
    const uint32_t at = p->ly * GB_LCD_WIDTH + x0;
    uint32_t done = 0;
    do {
        const uint32_t first = column & 7u;
        uint32_t n = 8 - first;
        if (n > pixels - done) n = pixels - done;
        const uint32_t entry = (column >> 3) & 31u;
        const uint8_t tile = map[entry];
        const uint8_t attr = R == GB_PPU_CGB ? map[kBank1 + entry] : 0;
        const uint32_t r = (row & 7u) ^ ((attr & 0x40) ? 7u : 0u);
        const uint32_t offset = (lcdc & 0x10) ? tile * 16u : 0x800u + (tile ^ 0x80u) * 16u;
        const uint8_t* data = vram + ((attr & 0x08) ? kBank1 : 0) + ((offset + 2 * r) & 0x1FFF);
        const uint64_t colors = decode_row(data[0], data[1], (attr & 0x20) != 0) >> (8 * first);
        put_bg_pixels<R>(p, p->framebuffer + at + done, p->color_framebuffer + at + done, colors, n, attr);
        done += n;
        column = (column + n) & 0xFF;
    } while (done < pixels);
}

// ---------------------------------------------------------------------------
// Shaded runs from four-pixel tables (DMG and compatibility mode)
// ---------------------------------------------------------------------------

// Bit 2j of kPairBits[b] is bit j of b: a tile's two data bytes become one
// word with the colour number of pixel k in bits 15 - 2k and 14 - 2k.
struct PairBits {
    uint16_t of[256];
};

constexpr PairBits make_pair_bits() {
    PairBits t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t j = 0; j < 8; ++j) t.of[b] = static_cast<uint16_t>(t.of[b] | (((b >> j) & 1) << (2 * j)));
    return t;
}

constexpr PairBits kPairBits = make_pair_bits();

// The table of one BGP shading, keyed by the regime, BGP and (compatibility
// mode) the BG palette 0 words it shows. A shading is tabled once met on two
// runs in a row, so lines that each bring another one draw through the
// vector path instead.
struct QuadKey {
    uint64_t palette;  // BG palette 0 bytes in compatibility mode, else 0
    uint32_t bgp;      // BGP | regime << 8; never 0xFFFFFFFF
    bool operator==(const QuadKey&) const = default;
};

// For each byte of four colour numbers (pixel 0 in bits 7-6): the four
// pixels' RGB555 words and framebuffer bytes, first pixel lowest.
struct QuadTable {
    QuadKey key{0, ~0u};
    QuadKey pending{0, ~0u};
    uint64_t colors[256];
    uint32_t shades[256];
};

QuadTable g_quads;

template <GBPpuRegime R>
void build_quads(QuadTable& t, const GBPPU* p, QuadKey key) {
    uint64_t pair_colors[16];
    uint32_t pair_shades[16];
    for (uint32_t q = 0; q < 16; ++q) {
        const uint8_t a = static_cast<uint8_t>(q >> 2), b = static_cast<uint8_t>(q & 3);
        pair_colors[q] = bg_color_in(p, R, 0, a, p->bgp) | (static_cast<uint64_t>(bg_color_in(p, R, 0, b, p->bgp)) << 16);
        pair_shades[q] = shade(p->bgp, a) | (static_cast<uint32_t>(shade(p->bgp, b)) << 8);
    }
    for (uint32_t i = 0; i < 256; ++i) {
        t.colors[i] = pair_colors[i >> 4] | (pair_colors[i & 15] << 32);
        t.shades[i] = pair_shades[i >> 4] | (pair_shades[i & 15] << 16);
    }
    t.key = key;
}

// The table for the current BGP shading, or null while it is not tabled.
template <GBPpuRegime R>
const QuadTable* quad_table(const GBPPU* p) {
    uint64_t palette = 0;
    if (R == GB_PPU_COMPAT) memcpy(&palette, p->bg_palette_ram, sizeof palette);
    const QuadKey key{palette, p->bgp | static_cast<uint32_t>(R) << 8};
    QuadTable& t = g_quads;
    if (key == t.key) [[likely]]
        return &t;
    if (!(key == t.pending)) {
        t.pending = key;
        return nullptr;
    }
    build_quads<R>(t, p, key);
    return &t;
}

// Background or window pixels [x0, x0 + pixels) of line LY without sprites,
// from map column `column` on, eight at a time across tile edges.
void draw_quads(GBPPU* p, const GBContext* ctx, uint32_t x0, uint32_t pixels, uint32_t column, const QuadTable& t) {
    const BgSource src = bg_source(p, ctx, p->window_active != 0);
    // Tile rows lie below 0x1800 for either addressing, so no wrap is needed.
    const uint8_t* data = src.vram + src.tile_base;
    const uint32_t tile_xor = src.tile_xor;
    const uint8_t* map = src.map;
    auto tile_pairs = [&](uint32_t entry) {
        const uint8_t* row = data + ((map[entry & 31u] ^ tile_xor) << 4);
        return static_cast<uint32_t>(kPairBits.of[row[0]] | (kPairBits.of[row[1]] << 1));
    };
    const uint32_t at = p->ly * GB_LCD_WIDTH + x0;
    uint8_t* fb = p->framebuffer + at;
    uint16_t* cfb = p->color_framebuffer + at;
    auto put_quad = [&](uint32_t k, uint32_t four) {
        memcpy(fb + k, &t.shades[four], 4);
        memcpy(cfb + k, &t.colors[four], 8);
    };
    // The pixels of the run start `skip` bits into the first tile's word.
    const uint32_t skip = 2 * (column & 7u);
    uint32_t entry = column >> 3;
    uint32_t tile = tile_pairs(entry);
    for (; pixels >= 16; pixels -= 16, fb += 16, cfb += 16, entry += 2) {
        const uint32_t second = tile_pairs(entry + 1), third = tile_pairs(entry + 2);
        const uint32_t left = (((tile << 16) | second) >> (16 - skip)) & 0xFFFF;
        const uint32_t right = (((second << 16) | third) >> (16 - skip)) & 0xFFFF;
        put_quad(0, left >> 8);
        put_quad(4, left & 0xFF);
        put_quad(8, right >> 8);
        put_quad(12, right & 0xFF);
        tile = third;
    }
    for (; pixels >= 8; pixels -= 8, fb += 8, cfb += 8) {
        const uint32_t next = tile_pairs(++entry);
        const uint32_t eight = (((tile << 16) | next) >> (16 - skip)) & 0xFFFF;
        put_quad(0, eight >> 8);
        put_quad(4, eight & 0xFF);
        tile = next;
    }
    if (!pixels) return;
    const uint32_t next = (column & 7u) + pixels > 8 ? tile_pairs(entry + 1) : 0;
    uint32_t rest = (((tile << 16) | next) >> (16 - skip)) & 0xFFFF;
    if (pixels >= 4) {
        put_quad(0, rest >> 8);
        fb += 4;
        cfb += 4;
        pixels -= 4;
        rest = (rest << 8) & 0xFFFF;
    }
    const uint32_t shades = t.shades[rest >> 8];
    const uint64_t colors = t.colors[rest >> 8];
    for (uint32_t k = 0; k < pixels; ++k) {
        fb[k] = static_cast<uint8_t>(shades >> (8 * k));
        cfb[k] = static_cast<uint16_t>(colors >> (16 * k));
    }
}

template <GBPpuRegime R>
void draw_pixels(GBPPU* p, const GBContext* ctx, uint32_t x0, uint32_t pixels, uint8_t window_x0) {
    const uint32_t column = p->window_active ? window_x0 : static_cast<uint8_t>(p->scx + x0);
    bool drawn = false;
    if constexpr (R != GB_PPU_CGB) {
        if (bg_enabled(p, R)) {
            if (const QuadTable* quads = quad_table<R>(p)) [[likely]] {
                draw_quads(p, ctx, x0, pixels, column, *quads);
                drawn = true;
            }
        }
    }
    if (!drawn) {
        if (pixels <= 8 && bg_enabled(p, R))
            draw_short<R>(p, ctx, x0, pixels, column);
        else
            draw_run<R>(p, ctx, x0, pixels, column);
    }
    if (p->sprites && (p->lcdc & 0x02)) [[unlikely]] {
        // Most short runs meet no sprite at all.
        const uint32_t count = p->sprites < GB_PPU_MAX_LINE_SPRITES ? p->sprites : GB_PPU_MAX_LINE_SPRITES;
        bool covered = false;
        for (uint32_t i = 0; i < count && !covered; ++i) covered = p->sprite_x[i] - x0 < pixels + 8;
        if (covered) draw_sprites<R>(p, ctx, x0, pixels, column);
    }
}

}  // namespace

void ppu_draw_pixels(GBPPU* p, const GBContext* ctx, uint32_t x0, uint32_t pixels, uint8_t window_x0) {
    // Records loaded from a save state may hold any position.
    if (p->ly >= GB_LCD_HEIGHT || x0 + pixels > GB_LCD_WIDTH || !pixels) [[unlikely]] return;
    switch (ppu_regime(ctx)) {
        case GB_PPU_CGB: draw_pixels<GB_PPU_CGB>(p, ctx, x0, pixels, window_x0); break;
        case GB_PPU_COMPAT: draw_pixels<GB_PPU_COMPAT>(p, ctx, x0, pixels, window_x0); break;
        default: draw_pixels<GB_PPU_DMG>(p, ctx, x0, pixels, window_x0); break;
    }
}
