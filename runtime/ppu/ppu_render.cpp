// PPU drawing: background, window and sprite pixels into the shade/colour
// number, RGB555 framebuffers.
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

void ppu_render_background_span(GBPPU* p, GBContext* ctx, uint32_t pixels) {
    const GBPpuRegime regime = ppu_regime(ctx);
    const bool enabled = bg_enabled(p, regime);
    const BgPoint at = bg_point(p);
    TileRow t{0, 0, 0};
    if (enabled) t = fetch_tile_row(p, ctx, regime, at);
    const uint8_t palette = t.attr & 7;

    uint8_t shade_of[4];
    uint16_t color_of[4];
    for (uint8_t c = 0; c < 4; ++c) {
        shade_of[c] = regime == GB_PPU_CGB ? c : shade(p->bgp, c);
        color_of[c] = bg_color_in(p, regime, palette, c, p->bgp);
    }

    const bool inside = p->ly < GB_LCD_HEIGHT && p->pixel_x + pixels <= GB_LCD_WIDTH;
    if (inside) {
        const uint32_t base = p->ly * GB_LCD_WIDTH + p->pixel_x;
        for (uint32_t k = 0; k < pixels; ++k) {
            const uint8_t c = enabled ? tile_color(t, at.column + k) : 0;
            p->framebuffer[base + k] = shade_of[c];
            p->color_framebuffer[base + k] = color_of[c];
        }
    }
    p->pixel_x = static_cast<uint16_t>(p->pixel_x + pixels);
    if (p->window_active) p->window_x = static_cast<uint8_t>(p->window_x + pixels);
    p->mode_cycles += pixels;
}
