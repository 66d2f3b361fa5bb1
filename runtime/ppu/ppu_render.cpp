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

// Background or window pixels of a part of one tile; colour numbers in the
// bytes of `colors`, first pixel lowest.
template <GBPpuRegime R>
inline void put_bg_pixels(const GBPPU* p, uint8_t* fb, uint16_t* cfb, uint64_t colors, uint32_t n, uint8_t attr) {
    if (R == GB_PPU_CGB) {
        const uint8_t* palette = p->bg_palette_ram + (attr & 7) * 8;
        for (uint32_t k = 0; k < n; ++k, colors >>= 8) {
            const uint32_t c = static_cast<uint32_t>(colors) & 3;
            fb[k] = static_cast<uint8_t>(c);
            cfb[k] = load_word(palette + 2 * c) & 0x7FFF;
        }
    } else {
        const uint32_t bgp = p->bgp;
        for (uint32_t k = 0; k < n; ++k, colors >>= 8) {
            const uint32_t s = (bgp >> (2 * (static_cast<uint32_t>(colors) & 3))) & 3;
            fb[k] = static_cast<uint8_t>(s);
            cfb[k] = R == GB_PPU_DMG ? dmg_palette_rgb555[s] : load_word(p->bg_palette_ram + 2 * s) & 0x7FFF;
        }
    }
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

// Palette vectors for whole tiles, built when a run first needs them: in CGB
// colour mode one per palette number met, otherwise one from BGP.
template <GBPpuRegime R>
struct WidePalettes {
    WideColors colors[R == GB_PPU_CGB ? 8 : 1];
    WideColors shades;
    uint32_t ready = 0;

    const WideColors& get(const GBPPU* p, uint32_t number) {
        if (R != GB_PPU_CGB) number = 0;
        if (!(ready & (1u << number))) {
            ready |= 1u << number;
            if (R == GB_PPU_CGB) {
                colors[number] = spread_colors(palette_lanes(p->bg_palette_ram, number));
            } else {
                uint16_t color[4], shade_word[4];
                for (uint8_t c = 0; c < 4; ++c) {
                    shade_word[c] = shade(p->bgp, c);
                    color[c] = bg_color_in(p, R, 0, c, p->bgp);
                }
                colors[0] = spread_colors(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(color)));
                shades = spread_colors(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(shade_word)));
            }
        }
        return colors[number];
    }
};
#endif

// A selected sprite covering part of the run, with its row decoded.
struct RunSprite {
    uint64_t colors;  // byte k: colour number at column left + k
    int32_t left;
    uint32_t index;   // OAM number as selected: the priority key
    uint8_t attr;
};

// The sprite pixels of a run: layer[x - x0] = colour | (sprite << 2) of the
// winning opaque sprite at column x, 0 where none shows.
struct SpriteLayer {
    RunSprite list[GB_PPU_MAX_LINE_SPRITES];
    uint8_t layer[GB_LCD_WIDTH];
};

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
        out[n++] = {colors, left, index, attr};
    }
    return n;
}

// Before: the sprite that wins a pixel both cover (smaller key; on equal keys
// the earlier selection, which a stable sort keeps first).
inline bool sprite_before(const RunSprite& a, const RunSprite& b, bool x_priority) {
    if (x_priority && a.left != b.left) return a.left < b.left;
    return a.index < b.index;
}

// Fills the layer for [x0, x1) from `n` collected sprites; false when no
// sprite pixel shows.
bool paint_sprites(SpriteLayer& s, uint32_t n, bool x_priority, int32_t x0, int32_t x1) {
    RunSprite* list = s.list;
    for (uint32_t i = 1; i < n; ++i) {
        const RunSprite one = list[i];
        uint32_t j = i;
        for (; j > 0 && sprite_before(one, list[j - 1], x_priority); --j) list[j] = list[j - 1];
        list[j] = one;
    }
    memset(s.layer, 0, static_cast<size_t>(x1 - x0));
    bool painted = false;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t from = list[i].left > x0 ? list[i].left : x0;
        const int32_t to = list[i].left + 8 < x1 ? list[i].left + 8 : x1;
        uint64_t colors = list[i].colors >> (8 * (from - list[i].left));
        for (int32_t x = from; x < to; ++x, colors >>= 8) {
            const uint32_t c = static_cast<uint32_t>(colors) & 3;
            if (c && !s.layer[x - x0]) {
                s.layer[x - x0] = static_cast<uint8_t>(c | (i << 2));
                painted = true;
            }
        }
    }
    return painted;
}

// Sprite pixels over `n` background pixels just drawn from one tile.
template <GBPpuRegime R>
void put_sprite_pixels(GBPPU* p, uint32_t at, const SpriteLayer& s, uint32_t from, uint64_t bg, uint8_t bg_attr,
                       uint32_t n) {
    // A non-zero background colour covers sprites behind it, and in CGB
    // colour mode (with LCDC bit 0) every sprite where the tile has priority.
    const bool master_off = R == GB_PPU_CGB && !(p->lcdc & 0x01);
    const bool tile_priority = R == GB_PPU_CGB && !master_off && (bg_attr & 0x80);
    for (uint32_t k = 0; k < n; ++k, bg >>= 8) {
        const uint8_t obj = s.layer[from + k];
        if (!obj) continue;
        const RunSprite& sprite = s.list[obj >> 2];
        if ((bg & 3) && !master_off && (tile_priority || (sprite.attr & 0x80))) continue;
        const uint8_t color = obj & 3;
        const uint8_t reg = (sprite.attr & 0x10) ? p->obp1 : p->obp0;
        const uint8_t palette = R == GB_PPU_CGB ? (sprite.attr & 7) : ((sprite.attr >> 4) & 1);
        p->framebuffer[at + k] = R == GB_PPU_CGB ? color : shade(reg, color);
        p->color_framebuffer[at + k] = obj_color_in(p, R, palette, color, reg);
    }
}

// `pixels` plain pixels from pixel_x on, tile by tile; sprites over them when
// `sprites` is given.
template <GBPpuRegime R>
void render_run(GBPPU* p, const GBContext* ctx, uint32_t pixels, const SpriteLayer* sprites) {
    const uint32_t x0 = p->pixel_x;
    const uint32_t at = p->ly * GB_LCD_WIDTH + x0;
    uint8_t* fb = p->framebuffer + at;
    uint16_t* cfb = p->color_framebuffer + at;
    const bool window = p->window_active != 0;

    if (!bg_enabled(p, R)) [[unlikely]] {
        // Colour 0 of palette 0 everywhere, under any sprite.
        put_bg_pixels<R>(p, fb, cfb, 0, pixels, 0);
        if (sprites) put_sprite_pixels<R>(p, at, *sprites, 0, 0, 0, pixels);
    } else {
        const uint8_t* vram = ctx->vram;
        const uint32_t row = window ? p->window_line : static_cast<uint8_t>(p->scy + p->ly);
        const bool high_map = window ? (p->lcdc & 0x40) : (p->lcdc & 0x08);
        const uint8_t* map = vram + 0x1800u + (high_map ? 0x400u : 0u) + (row >> 3) * 32u;
        // Signed tile numbers: tile ^ 0x80 counts from 0x8800.
        const uint32_t tile_xor = (p->lcdc & 0x10) ? 0u : 0x80u;
        const uint32_t tile_base = (p->lcdc & 0x10) ? 0u : 0x800u;
        uint32_t column = window ? p->window_x : static_cast<uint8_t>(p->scx + x0);
#if defined(__SSE2__)
        WidePalettes<R> wide;
#endif
        uint32_t done = 0;
        while (done < pixels) {
            const uint32_t first = column & 7u;
            uint32_t n = 8 - first;
            if (n > pixels - done) n = pixels - done;

            const uint32_t entry = (column >> 3) & 31u;
            const uint8_t tile = map[entry];
            const uint8_t attr = R == GB_PPU_CGB ? map[kBank1 + entry] : 0;
            const uint32_t r = (attr & 0x40) ? 7 - (row & 7u) : (row & 7u);
            const uint8_t* data =
                vram + ((attr & 0x08) ? kBank1 : 0) + ((((tile ^ tile_xor) << 4) + tile_base + 2 * r) & 0x1FFF);
            const uint64_t colors = decode_row(data[0], data[1], (attr & 0x20) != 0) >> (8 * first);

#if defined(__SSE2__)
            if (n == 8) {
                const WideColors& v = wide.get(p, attr & 7u);
                put_tile(fb + done, cfb + done, colors, v, R == GB_PPU_CGB ? nullptr : &wide.shades);
            } else
#endif
                put_bg_pixels<R>(p, fb + done, cfb + done, colors, n, attr);
            if (sprites) [[unlikely]]
                put_sprite_pixels<R>(p, at + done, *sprites, done, colors, attr, n);
            done += n;
            column = (column + n) & 0xFF;
        }
    }
    p->pixel_x = static_cast<uint16_t>(x0 + pixels);
    if (window) p->window_x = static_cast<uint8_t>(p->window_x + pixels);
    p->mode_cycles += pixels;
}

// A few pixels without sprites, as catch-up calls bring them: the tile
// loop of render_run without its set-up.
template <GBPpuRegime R>
void render_short(GBPPU* p, const GBContext* ctx, uint32_t pixels) {
    const uint32_t x0 = p->pixel_x;
    const uint32_t at = p->ly * GB_LCD_WIDTH + x0;
    const bool window = p->window_active != 0;
    const uint32_t lcdc = p->lcdc;
    const uint8_t* vram = ctx->vram;
    const uint32_t row = window ? p->window_line : static_cast<uint8_t>(p->scy + p->ly);
    const uint8_t* map = vram + 0x1800u + ((lcdc & (window ? 0x40u : 0x08u)) ? 0x400u : 0u) + (row >> 3) * 32u;
    uint32_t column = window ? p->window_x : static_cast<uint8_t>(p->scx + x0);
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
    p->pixel_x = static_cast<uint16_t>(x0 + pixels);
    if (window) p->window_x = static_cast<uint8_t>(p->window_x + pixels);
    p->mode_cycles += pixels;
}

template <GBPpuRegime R>
inline void render_pixels(GBPPU* p, const GBContext* ctx, uint32_t pixels) {
    if (p->sprites && (p->lcdc & 0x02)) [[unlikely]] {
        SpriteLayer s;
        const int32_t x0 = p->pixel_x, x1 = x0 + static_cast<int32_t>(pixels);
        const uint32_t n = collect_sprites<R>(p, ctx, x0, x1, s.list);
        if (n && paint_sprites(s, n, R != GB_PPU_CGB || p->opri != 0, x0, x1)) {
            render_run<R>(p, ctx, pixels, &s);
            return;
        }
    }
    if (pixels < 16 && bg_enabled(p, R))
        render_short<R>(p, ctx, pixels);
    else
        render_run<R>(p, ctx, pixels, nullptr);
}

}  // namespace

void ppu_render_background_span(GBPPU* p, GBContext* ctx, uint32_t pixels) {
    switch (ppu_regime(ctx)) {
        case GB_PPU_CGB: render_pixels<GB_PPU_CGB>(p, ctx, pixels); break;
        case GB_PPU_COMPAT: render_pixels<GB_PPU_COMPAT>(p, ctx, pixels); break;
        default: render_pixels<GB_PPU_DMG>(p, ctx, pixels); break;
    }
}
