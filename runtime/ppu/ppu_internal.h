// Between the files of the video unit (and its tests); not for other units.
#pragma once

#include <cstdint>

#include "gb.h"
#include "ppu/ppu.h"

// Colour regime of a context.
enum GBPpuRegime : uint8_t {
    GB_PPU_DMG = 0,     // shades through dmg_palette_rgb555
    GB_PPU_COMPAT = 1,  // CGB hardware, DMG cartridge: shades index palette RAM
    GB_PPU_CGB = 2,     // CGB colour mode
};

inline GBPpuRegime ppu_regime(const GBContext* ctx) {
    if (!ctx || ctx->config.model != GB_MODEL_CGB) return GB_PPU_DMG;
    return ctx->config.cgb_compatibility_mode == 0 ? GB_PPU_CGB : GB_PPU_COMPAT;
}

extern const uint16_t dmg_palette_rgb555[4];
extern const uint8_t compat_title_checksums[94];
extern const char compat_dup_fourth_letters[30];  // 29 letters for entries 65-93
extern const uint8_t compat_palette_per_checksum[94];
extern const uint8_t compat_palette_combo_offsets[51][3];  // OBJ0, OBJ1, BG0
extern const uint16_t compat_palette_words[128];

// Compatibility combination for the loaded cartridge (0 when none applies).
uint8_t ppu_compat_palette_combination(const GBContext* ctx);
uint32_t ppu_rgb555_to_argb8888(uint16_t color);
void ppu_convert_frame(GBPPU* ppu);
// The same conversion eight pixels at a time.
void ppu_convert_frame_fast(GBPPU* ppu);

// STAT upkeep (ppu_timing.cpp). The reason text goes only to the PPU trace.
void check_stat_interrupt(GBPPU* ppu, GBContext* ctx, const char* reason);
void ppu_rebuild_stat(GBPPU* ppu, GBContext* ctx);
void update_stat_deferring_lyc_rise(GBPPU* ppu, GBContext* ctx);
void ppu_begin_dot_transfer(GBPPU* ppu, GBContext* ctx);
// The plain one-dot path, no event skipping and no spans: the reference the
// fast paths must match.
void ppu_tick_exact(GBPPU* ppu, GBContext* ctx, uint32_t dots);
// Pixels one tile fetch may draw from the current dot on a line without
// sprites (to the tile's end, the window start, before column 159 or the end
// of the call, `left` dots away), or 0 below two. ppu_tick itself draws
// longer runs, up to the next window start, across tiles and sprite fetches.
uint32_t ppu_background_span_length(const GBPPU* ppu, const GBContext* ctx, uint32_t left);

// Drawing (ppu_render.cpp).
void ppu_render_pixel(GBPPU* ppu, GBContext* ctx);  // at (pixel_x, ly)
// Draws pixels [x0, x0 + pixels) of line LY as plain pixel steps would, the
// window (when active) from its column window_x0; moves no counter. A range
// outside the picture draws nothing.
void ppu_draw_pixels(GBPPU* ppu, const GBContext* ctx, uint32_t x0, uint32_t pixels, uint8_t window_x0);
// Draws `pixels` plain pixels from pixel_x on (background or window, with any
// sprites over them, as the one-dot path draws them) and advances pixel_x,
// window_x and mode_cycles.
inline void ppu_render_background_span(GBPPU* p, GBContext* ctx, uint32_t pixels) {
    ppu_draw_pixels(p, ctx, p->pixel_x, pixels, p->window_x);
    p->pixel_x = static_cast<uint16_t>(p->pixel_x + pixels);
    if (p->window_active) p->window_x = static_cast<uint8_t>(p->window_x + pixels);
    p->mode_cycles += pixels;
}
uint16_t resolve_bg_color(const GBPPU* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t reg);
uint16_t resolve_obj_color(const GBPPU* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t reg);
