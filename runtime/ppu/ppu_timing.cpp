// PPU timing: LCD modes by the dot, LY and STAT, STAT and VBlank interrupts,
// sprite selection and the mode-3 pixel pipeline's stalls.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core_internal.h"
#include "diag/trace.h"
#include "ppu/ppu_internal.h"

namespace {

constexpr uint32_t kLineDots = 456;
constexpr uint32_t kOamDots = 80;
constexpr uint8_t kVBlankLine = 144;
constexpr uint8_t kLastLine = 153;

inline void copy_stat(const GBPPU* p, GBContext* ctx) {
    ctx->io[0x41] = static_cast<uint8_t>(p->stat | 0x80);  // as a bus read of FF41 sees it
    ctx->io[0x44] = p->ly;
}

inline void rebuild_stat(GBPPU* p, GBContext* ctx) {
    p->stat = static_cast<uint8_t>((p->stat & 0xF8) | (p->visible_mode & 3) | (p->ly == p->lyc ? 4 : 0));
    copy_stat(p, ctx);
}

// A match lost clears the coincidence bit at once; a new one waits for the
// next plain rebuild.
inline void rebuild_stat_deferring(GBPPU* p, GBContext* ctx) {
    const uint8_t coincidence = p->ly == p->lyc ? (p->stat & 4) : 0;
    p->stat = static_cast<uint8_t>((p->stat & 0xF8) | (p->visible_mode & 3) | coincidence);
    copy_stat(p, ctx);
}

inline void set_visible_mode(GBPPU* p, GBContext* ctx, uint8_t mode) {
    p->visible_mode = mode;
    rebuild_stat(p, ctx);
}

inline bool cgb_hardware(const GBContext* ctx) { return ctx->config.model == GB_MODEL_CGB; }

template <bool Fast>
void begin_transfer(GBPPU* p, GBContext* ctx);
inline void stat_check(GBPPU* p, GBContext* ctx, const char* reason);

inline uint32_t quiet_until(uint32_t mode_cycles, int64_t target) {
    const int64_t q = target - static_cast<int64_t>(mode_cycles) - 1;
    return q > 0 ? static_cast<uint32_t>(q) : 0;
}

// ---------------------------------------------------------------------------
// Mode 3 end and HBlank (mode 0)
// ---------------------------------------------------------------------------

void end_mode3(GBPPU* p, GBContext* ctx) {
    const int64_t drawn = p->mode_cycles;
    p->mode3_dots = static_cast<uint16_t>(p->mode_cycles);
    int64_t hblank;
    if (p->startup == 2) {
        hblank = 373 - drawn;
        p->startup = 3;
    } else {
        hblank = 376 - drawn;
    }
    p->hblank_dots = static_cast<uint16_t>(hblank > 0 ? hblank : 0);
    if (p->window_drawn) ++p->window_line;
    if (ctx->ppu_trace_file) {
        if (p->ly == 0) rizu_log_oam_snapshot(ctx, "scanline-0");
        rizu_log_ppu_scanline(ctx, p->ly, static_cast<uint8_t>(p->mode), p->lcdc, p->stat, p->scx, p->scy, p->wx,
                              p->wy, p->bgp, p->obp0, p->obp1, p->window_line, p->window_triggered);
    }
    p->mode = 0;
    p->irq_mode = 0;
    p->mode_cycles = 0;
    // Without sprite fetches STAT keeps showing mode 3 for one more dot.
    if (p->sprites > 0) p->visible_mode = 0;
    rebuild_stat(p, ctx);
    stat_check(p, ctx, "draw->hblank");
    rizu_hdma_hblank(ctx);
}

// `Fast` selects the vector forms of the frame conversion and the sprite
// scan for ppu_tick; the one-dot reference path keeps the plain loops.
template <bool Fast>
void enter_vblank(GBPPU* p, GBContext* ctx) {
    p->mode = 1;
    p->visible_mode = p->irq_mode = 1;
    if (!cgb_hardware(ctx)) p->dmg_vblank_oam = 1;
    if (!p->frame_ready) {
        if (rizu_rgb_framebuffer_enabled == 1) Fast ? ppu_convert_frame_fast(p) : ppu_convert_frame(p);
        p->frame_ready = 1;
        ctx->frame_done = 1;
    }
    ctx->io[0x0F] |= 0x01;
    rebuild_stat(p, ctx);
    stat_check(p, ctx, "hblank->next");
    if (p->dmg_vblank_oam == 1) {
        p->dmg_vblank_oam = 0;
        stat_check(p, ctx, "vblank-oam-dmg-end");
    }
}

template <bool Fast>
void hblank_dot(GBPPU* p, GBContext* ctx) {
    const uint32_t prev = p->mode_cycles;
    const uint32_t mc = prev + 1;
    p->mode_cycles = mc;
    if (p->visible_mode == 3 && prev == 0) set_visible_mode(p, ctx, 0);

    if (p->startup == 1) {
        if (mc >= 79) {
            p->mode = 3;
            p->visible_mode = p->irq_mode = 3;
            p->mode_cycles = 0;
            p->startup = 2;
            begin_transfer<Fast>(p, ctx);
            rebuild_stat(p, ctx);
            stat_check(p, ctx, "lcd-startup-draw");
        }
        return;
    }

    const int64_t h = p->hblank_dots;
    const int64_t now = mc;
    if (p->startup == 0 && p->line <= 142 && now == h - 1) {
        // LY and the OAM source move one dot before the next line begins.
        p->ly = static_cast<uint8_t>(p->line + 1);
        rebuild_stat_deferring(p, ctx);
        p->irq_mode = 2;
        stat_check(p, ctx, "oam-irq-early");
    }
    if (p->line == 143 && cgb_hardware(ctx) && h >= 4 && now == h - 4) {
        p->irq_mode = 2;
        stat_check(p, ctx, "vblank-oam-cgb-early");
    }
    if (now < h) return;

    p->mode_cycles = 0;
    p->line = static_cast<uint8_t>(p->line + 1);
    p->ly = p->line;
    if (p->startup == 3) {
        p->mode = 2;
        p->visible_mode = p->irq_mode = 0;
        p->startup = 0;
        rebuild_stat_deferring(p, ctx);
        stat_check(p, ctx, "lcd-startup-line1");
    } else if (p->line < kVBlankLine) {
        p->mode = 2;
        p->visible_mode = 0;
        if (p->irq_mode != 2) p->irq_mode = 0;
        rebuild_stat_deferring(p, ctx);
        stat_check(p, ctx, "hblank->next");
    } else {
        enter_vblank<Fast>(p, ctx);
    }
}

inline uint32_t hblank_quiet(const GBPPU* p, const GBContext* ctx) {
    const uint32_t mc = p->mode_cycles;
    if (p->visible_mode == 3 && mc == 0) return 0;
    if (p->startup == 1) return quiet_until(mc, 79);
    const int64_t h = p->hblank_dots;
    int64_t target = h;
    if (p->startup == 0 && p->line <= 142 && h - 1 > mc && h - 1 < target) target = h - 1;
    if (p->line == 143 && cgb_hardware(ctx) && h >= 4 && h - 4 > mc && h - 4 < target) target = h - 4;
    return quiet_until(mc, target);
}

// ---------------------------------------------------------------------------
// VBlank (mode 1) and OAM scan (mode 2)
// ---------------------------------------------------------------------------

void vblank_dot(GBPPU* p, GBContext* ctx) {
    const uint32_t mc = ++p->mode_cycles;
    if (p->line == kLastLine && mc == 4) {
        p->ly = 0;
        rebuild_stat(p, ctx);
        stat_check(p, ctx, "ly153-dot4");
    }
    if (mc < kLineDots) return;
    p->mode_cycles = 0;
    if (p->line >= kLastLine) {
        p->ly = p->line = 0;
        p->window_line = p->window_triggered = p->window_y_hit = 0;
        p->window_active = p->window_drawn = 0;
        p->mode = 2;
        p->visible_mode = p->irq_mode = 2;
    } else {
        p->line = static_cast<uint8_t>(p->line + 1);
        p->ly = p->line;
        p->visible_mode = p->irq_mode = 1;
    }
    rebuild_stat(p, ctx);
    stat_check(p, ctx, "vblank->next");
}

inline uint32_t vblank_quiet(const GBPPU* p) {
    const uint32_t mc = p->mode_cycles;
    if (p->line == kLastLine && mc < 4) return quiet_until(mc, 4);
    return quiet_until(mc, kLineDots);
}

template <bool Fast>
void oam_dot(GBPPU* p, GBContext* ctx) {
    const uint32_t mc = ++p->mode_cycles;
    if (p->visible_mode == 0) {
        if (mc == 3 && p->irq_mode != 2) {
            p->irq_mode = 2;
            stat_check(p, ctx, "oam-irq-early");
        }
        if (mc >= 4) set_visible_mode(p, ctx, 2);
    }
    if (mc < kOamDots) return;
    p->mode = 3;
    p->irq_mode = 3;
    begin_transfer<Fast>(p, ctx);
    rebuild_stat(p, ctx);
    stat_check(p, ctx, "oam->draw");
}

inline uint32_t oam_quiet(const GBPPU* p) {
    const uint32_t mc = p->mode_cycles;
    if (p->visible_mode == 0) {
        if (mc < 3 && p->irq_mode != 2) return quiet_until(mc, 3);
        return mc < 4 ? quiet_until(mc, 4) : 0;
    }
    return quiet_until(mc, kOamDots);
}

// The dots from inside the HBlank of lines 0-142 to the start of the next
// line's mode 3, when the call reaches that far: the events of hblank_dot and
// oam_dot on those dots, in their order, without stepping to each. 0 when
// the case does not apply, else the dots taken.
uint32_t hblank_to_draw(GBPPU* p, GBContext* ctx, uint32_t left) {
    const uint32_t mc = p->mode_cycles, h = p->hblank_dots;
    if (p->startup != 0 || p->line > 142 || mc + 1 >= h) return 0;
    const uint32_t dots = h - mc + kOamDots;
    if (dots > left) return 0;
    const bool checked = (p->stat & 0x78) || ctx->ppu_trace_file;
    if (checked) {
        if (p->visible_mode == 3 && mc == 0) set_visible_mode(p, ctx, 0);
        // Dot h - 1: LY and the OAM source move early.
        p->ly = static_cast<uint8_t>(p->line + 1);
        rebuild_stat_deferring(p, ctx);
        p->irq_mode = 2;
        stat_check(p, ctx, "oam-irq-early");
        // Dot h: the next line, a visible one, in mode 2.
        p->line = p->ly;
        p->mode = 2;
        p->visible_mode = 0;
        rebuild_stat_deferring(p, ctx);
        stat_check(p, ctx, "hblank->next");
        // Its dot 4 shows mode 2 (the OAM source is already up).
        set_visible_mode(p, ctx, 2);
    } else {
        // With every STAT source disabled the checks only keep the line low,
        // and the plain rebuild at dot 80 replaces what the others built.
        p->ly = p->line = static_cast<uint8_t>(p->line + 1);
        p->visible_mode = 2;
    }
    // Dot 80 starts mode 3.
    p->mode = 3;
    p->irq_mode = 3;
    begin_transfer<true>(p, ctx);
    rebuild_stat(p, ctx);
    stat_check(p, ctx, "oam->draw");
    return dots;
}

// ---------------------------------------------------------------------------
// Mode 3
// ---------------------------------------------------------------------------

inline bool bg_enabled(const GBPPU* p, const GBContext* ctx) {
    return ppu_regime(ctx) == GB_PPU_CGB || (p->lcdc & 0x01);
}

// The window may still start on this line (every condition but the column).
inline bool window_pending(const GBPPU* p, const GBContext* ctx) {
    return !p->window_active && p->window_y_hit && (p->lcdc & 0x20) && p->wx <= 166 && bg_enabled(p, ctx);
}

inline uint32_t window_start_column(const GBPPU* p) { return (p->wx < 7 ? 7u : p->wx) - 7u; }

void pixel_step(GBPPU* p, GBContext* ctx) {
    if (window_pending(p, ctx) && p->pixel_x == window_start_column(p)) {
        p->window_active = p->window_drawn = p->window_triggered = 1;
        p->window_x = static_cast<uint8_t>(p->wx < 7 ? 7 - p->wx : 0);
        p->stall_dots = (p->wx == 0 && (p->scx & 7)) ? 4 : 5;
        return;
    }

    if (p->sprites) {
        const bool charged = ppu_regime(ctx) == GB_PPU_CGB || (p->lcdc & 0x02);
        const uint32_t count = p->sprites < GB_PPU_MAX_LINE_SPRITES ? p->sprites : GB_PPU_MAX_LINE_SPRITES;
        uint32_t total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t bit = 1u << i;
            const int32_t x = p->sprite_x[i];
            if ((p->sprite_fetched & bit) || x > 167) continue;
            if ((x >= 8 ? x - 8 : 0) != p->pixel_x) continue;
            p->sprite_fetched = static_cast<uint16_t>(p->sprite_fetched | bit);
            if (!charged) continue;
            total += 6;
            // Column of the fetch within the background or window map; the
            // mask keeps sprites left of the screen edge in columns 248-255.
            const uint32_t c = p->window_active ? p->window_x : static_cast<uint32_t>(x - 8 + p->scx) & 0xFF;
            const uint64_t column = 1ull << ((c >> 3) + (p->window_active ? 32 : 0));
            if (!(p->penalty_columns & column)) {
                p->penalty_columns |= column;
                if ((c & 7) <= 4) total += 5 - (c & 7);
            }
        }
        if (total) {
            p->stall_dots = static_cast<uint8_t>(total - 1);  // this dot is the first of the stall
            return;
        }
    }

    ppu_render_pixel(p, ctx);
    ++p->pixel_x;
    if (p->window_active) ++p->window_x;
    if (p->pixel_x >= GB_LCD_WIDTH) end_mode3(p, ctx);
}

void mode3_dot(GBPPU* p, GBContext* ctx) {
    const uint32_t mc = ++p->mode_cycles;
    if (p->visible_mode != 3 && mc >= 3) set_visible_mode(p, ctx, 3);
    if (p->start_delay) {
        --p->start_delay;
        return;
    }
    if (p->stall_dots) {
        --p->stall_dots;
        return;
    }
    pixel_step(p, ctx);
}

}  // namespace

// Pixels the next background span may cover, or 0 for the one-dot path.
uint32_t ppu_background_span_length(const GBPPU* p, const GBContext* ctx, uint32_t left) {
    uint32_t n = GB_LCD_WIDTH - 1 - p->pixel_x;  // column 159 ends mode 3 on the one-dot path
    if (left < n) n = left;
    const uint32_t c = p->window_active ? p->window_x : (p->pixel_x + p->scx) & 0xFF;
    const uint32_t to_tile_end = 8 - (c & 7);
    if (to_tile_end < n) n = to_tile_end;
    if (window_pending(p, ctx)) {
        const uint32_t start = window_start_column(p);
        if (start == p->pixel_x) return 0;
        // A start column already passed cannot be reached on this line.
        if (start > p->pixel_x && start - p->pixel_x < n) n = start - p->pixel_x;
    }
    return n >= 2 ? n : 0;
}

namespace {

template <bool Fast>
void step_dot(GBPPU* p, GBContext* ctx) {
    switch (p->mode) {
        case 0: hblank_dot<Fast>(p, ctx); break;
        case 1: vblank_dot(p, ctx); break;
        case 2: oam_dot<Fast>(p, ctx); break;
        case 3: mode3_dot(p, ctx); break;
        default: break;  // no state machine for other values: the dots pass
    }
}

}  // namespace

void ppu_rebuild_stat(GBPPU* p, GBContext* ctx) { rebuild_stat(p, ctx); }

void update_stat_deferring_lyc_rise(GBPPU* p, GBContext* ctx) { rebuild_stat_deferring(p, ctx); }

namespace {

// The traced check, and the one that may raise the interrupt.
[[gnu::noinline]] void stat_check_full(GBPPU* p, GBContext* ctx, const char* reason) {
    uint8_t sources = 0;
    if (p->irq_mode == 0) sources |= 0x01;
    if (p->irq_mode == 1) sources |= 0x02;
    if (p->irq_mode == 2 || p->dmg_vblank_oam == 1) sources |= 0x04;
    if (p->stat & 0x04) sources |= 0x08;
    const uint8_t enables = (p->stat >> 3) & 0x0F;
    const uint8_t active = sources & enables;
    const uint8_t prev = p->stat_irq_state;
    const bool traced = ctx && ctx->ppu_trace_file;
    if (traced)
        rizu_log_stat_irq_check(ctx, reason, p->ly, static_cast<uint8_t>(p->mode), p->stat, sources, enables, active,
                                prev, active != 0);
    if (active && !prev && ctx) {
        const uint8_t before = ctx->io[0x0F];
        ctx->io[0x0F] = static_cast<uint8_t>(before | 0x02);
        if (traced)
            rizu_log_stat_irq_request(ctx, reason, p->ly, static_cast<uint8_t>(p->mode), p->stat, active, before,
                                      ctx->io[0x0F]);
    }
    p->stat_irq_state = active != 0;
}

// Untraced, with no source enabled the line just stays low; most games
// leave STAT interrupts off for long stretches.
inline void stat_check(GBPPU* p, GBContext* ctx, const char* reason) {
    if (!(p->stat & 0x78) && !ctx->ppu_trace_file) [[likely]] {
        p->stat_irq_state = 0;
        return;
    }
    stat_check_full(p, ctx, reason);
}

}  // namespace

void check_stat_interrupt(GBPPU* p, GBContext* ctx, const char* reason) { stat_check_full(p, ctx, reason); }

namespace {

// OAM entries 0-39 whose rows hold LY, in OAM order, at most ten.
void select_sprites(GBPPU* p, const GBContext* ctx) {
    p->sprites = 0;
    const int32_t ly = p->ly;
    const uint8_t* oam = ctx->oam;
    for (uint32_t i = 0; i < 40; ++i) {
        const int32_t top = static_cast<int32_t>(oam[i * 4]) - 16;
        if (ly < top || ly >= top + p->sprite_height) continue;
        const uint32_t slot = p->sprites;
        p->sprite_oam_index[slot] = static_cast<uint8_t>(i);
        p->sprite_y[slot] = oam[i * 4];
        p->sprite_x[slot] = oam[i * 4 + 1];
        if (++p->sprites == GB_PPU_MAX_LINE_SPRITES) break;
    }
}

// The same selection testing the Y bytes of sixteen entries at once.
void select_sprites_fast(GBPPU* p, const GBContext* ctx) {
    const uint8_t* oam = ctx->oam;
    uint64_t hits = 0;  // bit i: entry i is on the line
    bool packed = false;
#if defined(__SSE2__)
    if (p->ly + 16u <= 0xFF) [[likely]] {
        // The forty Y bytes packed sixteen to a vector; ly + 16 - Y in
        // [0, height) as unsigned bytes (a Y above ly + 16 wraps to 241 or
        // more, beyond any height).
        const __m128i low_byte = _mm_set1_epi32(0xFF);
        auto y = [&](uint32_t k) {
            return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + 16 * k)), low_byte);
        };
        auto sixteen = [&](uint32_t k) {
            return _mm_packus_epi16(_mm_packs_epi32(y(k), y(k + 1)), _mm_packs_epi32(y(k + 2), y(k + 3)));
        };
        const __m128i base = _mm_set1_epi8(static_cast<char>(p->ly + 16));
        const __m128i last_row = _mm_set1_epi8(static_cast<char>(p->sprite_height - 1));
        auto on_line = [&](__m128i ys) {
            const __m128i row = _mm_sub_epi8(base, ys);
            return static_cast<uint64_t>(
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(row, last_row), row))));
        };
        hits = on_line(sixteen(0)) | on_line(sixteen(4)) << 16 |
               on_line(_mm_packus_epi16(_mm_packs_epi32(y(8), y(9)), _mm_setzero_si128())) << 32;
        hits &= (1ull << 40) - 1;  // the zero lanes after entry 39
        packed = true;
    }
#endif
    if (!packed) {
        const uint32_t base = p->ly + 16u;
        for (uint32_t i = 0; i < 40; ++i)
            if (base - oam[i * 4] < p->sprite_height) hits |= 1ull << i;
    }
    uint32_t n = 0;
    for (; hits && n < GB_PPU_MAX_LINE_SPRITES; ++n, hits &= hits - 1) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctzll(hits));
        p->sprite_oam_index[n] = static_cast<uint8_t>(i);
        p->sprite_y[n] = oam[i * 4];
        p->sprite_x[n] = oam[i * 4 + 1];
    }
    p->sprites = static_cast<uint8_t>(n);
}

template <bool Fast>
void begin_transfer(GBPPU* p, GBContext* ctx) {
    // LCDC, SCY and SCX, then BGP to WX, which lie together in the record.
    static_assert(offsetof(GBPPU, scx) == offsetof(GBPPU, scy) + 1 && offsetof(GBPPU, wx) == offsetof(GBPPU, bgp) + 4);
    uint8_t* latch = p->mode3_latch;
    latch[0] = p->lcdc;
    memcpy(latch + 1, &p->scy, 2);
    memcpy(latch + 3, &p->bgp, 5);

    p->sprite_height = (p->lcdc & 0x04) ? 16 : 8;
    if (Fast)
        select_sprites_fast(p, ctx);
    else
        select_sprites(p, ctx);

    p->mode_cycles = 0;
    p->mode3_dots = 0;
    p->pixel_x = 0;
    p->start_delay = static_cast<uint8_t>((p->scx & 7) + 12);
    p->stall_dots = 0;
    p->sprite_fetched = 0;
    p->penalty_columns = 0;
    p->window_active = p->window_drawn = p->window_x = 0;
    if (p->ly == p->wy) p->window_y_hit = 1;
}

}  // namespace

void ppu_begin_dot_transfer(GBPPU* p, GBContext* ctx) { begin_transfer<false>(p, ctx); }

void ppu_tick_exact(GBPPU* p, GBContext* ctx, uint32_t dots) {
    if (!p || !ctx || !(p->lcdc & 0x80)) return;
    while (dots--) step_dot<false>(p, ctx);
}

namespace {

// Dots that may pass in modes 0-2 before the next dot with an event.
inline uint32_t quiet_dots(const GBPPU* p, const GBContext* ctx) {
    switch (p->mode) {
        case 0: {
            // The usual HBlank: the next event is the LY change at dot
            // hblank_dots - 1 of lines 0-142.
            const uint32_t mc = p->mode_cycles, h = p->hblank_dots;
            if (p->visible_mode == 0 && p->startup == 0 && p->line <= 142 && mc + 1 < h) return h - 2 - mc;
            return hblank_quiet(p, ctx);
        }
        case 1: return vblank_quiet(p);
        case 2: return oam_quiet(p);
        default: return 0;
    }
}

// Mode 3 while STAT shows it, untraced, on a visible line: waits, plain pixel
// steps and sprite fetches dot for dot, the pixels they draw drawn together
// at the end (nothing they read can change inside one call, and a fetch only
// delays pixels). Stops before a window start, at the end of mode 3 or when
// the dots are used up; gives the dots left.
uint32_t mode3_fast(GBPPU* p, GBContext* ctx, uint32_t left) {
    const uint32_t x0 = p->pixel_x;
    const uint8_t window_x0 = p->window_x;

    // Fetches still to come on this line, by column and then OAM order (the
    // order a pixel step takes them in).
    uint8_t fetch_column[GB_PPU_MAX_LINE_SPRITES], fetch_slot[GB_PPU_MAX_LINE_SPRITES];
    uint32_t fetches = 0, next = 0;
    if (p->sprites) {
        const uint32_t count = p->sprites < GB_PPU_MAX_LINE_SPRITES ? p->sprites : GB_PPU_MAX_LINE_SPRITES;
        for (uint32_t waiting = ~static_cast<uint32_t>(p->sprite_fetched) & ((1u << count) - 1); waiting;
             waiting &= waiting - 1) {
            const uint32_t i = static_cast<uint32_t>(__builtin_ctz(waiting));
            const uint32_t sx = p->sprite_x[i];
            const uint32_t column = sx >= 8 ? sx - 8 : 0;
            if (sx > 167 || column < x0) continue;  // never fetched on this line
            uint32_t j = fetches++;
            for (; j > 0 && fetch_column[j - 1] > column; --j) {
                fetch_column[j] = fetch_column[j - 1];
                fetch_slot[j] = fetch_slot[j - 1];
            }
            fetch_column[j] = static_cast<uint8_t>(column);
            fetch_slot[j] = static_cast<uint8_t>(i);
        }
    }
    // The window can only start once, which ends this run.
    const uint32_t window_start =
        window_pending(p, ctx) && window_start_column(p) >= x0 ? window_start_column(p) : GB_LCD_WIDTH;
    const bool charged = ppu_regime(ctx) == GB_PPU_CGB || (p->lcdc & 0x02);

    while (left) {
        if (p->start_delay | p->stall_dots) {
            uint8_t* wait = p->start_delay ? &p->start_delay : &p->stall_dots;
            const uint32_t n = left < *wait ? left : *wait;
            *wait = static_cast<uint8_t>(*wait - n);
            p->mode_cycles += n;
            left -= n;
            continue;
        }
        const uint32_t x = p->pixel_x;
        uint32_t until = next < fetches ? fetch_column[next] : GB_LCD_WIDTH;
        if (window_start < until) until = window_start;
        if (until > x) {
            // Plain pixel steps up to the next event.
            const uint32_t n = until - x < left ? until - x : left;
            p->pixel_x = static_cast<uint16_t>(x + n);
            if (p->window_active) p->window_x = static_cast<uint8_t>(p->window_x + n);
            p->mode_cycles += n;
            left -= n;
        } else {
            if (x == window_start) break;  // drawn from another source after it
            // The sprite fetches of this column, then the stall or, with
            // nothing charged, the pixel step goes on.
            ++p->mode_cycles;
            --left;
            uint32_t total = 0;
            for (; next < fetches && fetch_column[next] == x; ++next) {
                p->sprite_fetched = static_cast<uint16_t>(p->sprite_fetched | (1u << fetch_slot[next]));
                if (!charged) continue;
                total += 6;
                const uint32_t c = p->window_active ? p->window_x
                                                    : static_cast<uint32_t>(p->sprite_x[fetch_slot[next]] - 8 + p->scx) & 0xFF;
                const uint64_t column = 1ull << ((c >> 3) + (p->window_active ? 32 : 0));
                if (!(p->penalty_columns & column)) {
                    p->penalty_columns |= column;
                    if ((c & 7) <= 4) total += 5 - (c & 7);
                }
            }
            if (total) {
                p->stall_dots = static_cast<uint8_t>(total - 1);  // this dot is the first of the stall
                continue;
            }
            p->pixel_x = static_cast<uint16_t>(x + 1);
            if (p->window_active) ++p->window_x;
        }
        if (p->pixel_x >= GB_LCD_WIDTH) {
            ppu_draw_pixels(p, ctx, x0, p->pixel_x - x0, window_x0);
            end_mode3(p, ctx);
            return left;
        }
    }
    if (p->pixel_x > x0) ppu_draw_pixels(p, ctx, x0, p->pixel_x - x0, window_x0);
    return left;
}

// Counts the quiet dots of modes 0-2 up to the next event and runs the dot
// that has it; false once the call's dots are used up.
inline bool to_event(GBPPU* p, uint32_t& left, uint32_t quiet) {
    if (quiet >= left) {
        p->mode_cycles += left;
        return false;
    }
    p->mode_cycles += quiet;
    left -= quiet + 1;
    return true;
}

[[gnu::noinline]] void tick_loop(GBPPU* p, GBContext* ctx, uint32_t left) {
    const bool spans = ctx->ppu_trace_file == nullptr;  // traced runs take the exact path
    while (left) {
        switch (p->mode) {
            case 0:
                if (spans && left > kOamDots) {
                    if (const uint32_t n = hblank_to_draw(p, ctx, left)) {
                        left -= n;
                        continue;
                    }
                }
                if (!to_event(p, left, hblank_quiet(p, ctx))) return;
                hblank_dot<true>(p, ctx);
                continue;
            case 1:
                if (!to_event(p, left, vblank_quiet(p))) return;
                vblank_dot(p, ctx);
                continue;
            case 2:
                if (!to_event(p, left, oam_quiet(p))) return;
                oam_dot<true>(p, ctx);
                continue;
            case 3: {
                if (p->visible_mode != 3 && p->start_delay) {
                    // Start-delay dots while STAT still shows the previous
                    // mode; it changes at the third dot, and nothing else
                    // looks at it before the delay ends.
                    const uint32_t n = left < p->start_delay ? left : p->start_delay;
                    p->start_delay = static_cast<uint8_t>(p->start_delay - n);
                    p->mode_cycles += n;
                    left -= n;
                    if (p->mode_cycles >= 3) set_visible_mode(p, ctx, 3);
                    continue;
                }
                if (p->visible_mode == 3) [[likely]] {
                    if (spans && p->ly < GB_LCD_HEIGHT && p->pixel_x < GB_LCD_WIDTH) [[likely]] {
                        const uint32_t before = left;
                        left = mode3_fast(p, ctx, left);
                        if (left != before || p->mode != 3) continue;
                        // else the window starts at this dot
                    } else if (p->start_delay | p->stall_dots) {
                        uint8_t* wait = p->start_delay ? &p->start_delay : &p->stall_dots;
                        const uint32_t n = left < *wait ? left : *wait;
                        *wait = static_cast<uint8_t>(*wait - n);
                        p->mode_cycles += n;
                        left -= n;
                        continue;
                    }
                }
                mode3_dot(p, ctx);
                --left;
                continue;
            }
            default: return;
        }
    }
}

// A short call in mode 3 that is one wait, or plain pixel steps with no
// event among them (no window start, no sprite fetch, not the last column):
// done here; false leaves the call to the general loop.
[[gnu::noinline]] bool mode3_short(GBPPU* p, GBContext* ctx, uint32_t dots) {
    if (p->visible_mode != 3) return false;
    if (p->start_delay | p->stall_dots) {
        uint8_t* wait = p->start_delay ? &p->start_delay : &p->stall_dots;
        if (*wait < dots) return false;
        *wait = static_cast<uint8_t>(*wait - dots);
        p->mode_cycles += dots;
        return true;
    }
    const uint32_t x = p->pixel_x;
    if (p->ly >= GB_LCD_HEIGHT || x + dots >= GB_LCD_WIDTH || ctx->ppu_trace_file) return false;
    if (!p->window_active && p->window_y_hit && (p->lcdc & 0x20) && p->wx <= 166 && bg_enabled(p, ctx) &&
        window_start_column(p) - x < dots)
        return false;  // the window starts at one of these dots (a column passed never comes)
    if (p->sprites) {
        const uint32_t count = p->sprites < GB_PPU_MAX_LINE_SPRITES ? p->sprites : GB_PPU_MAX_LINE_SPRITES;
        for (uint32_t waiting = ~static_cast<uint32_t>(p->sprite_fetched) & ((1u << count) - 1); waiting;
             waiting &= waiting - 1) {
            const uint32_t sx = p->sprite_x[__builtin_ctz(waiting)];
            if (sx <= 167 && (sx >= 8 ? sx - 8 : 0) - x < dots) return false;
        }
    }
    ppu_render_background_span(p, ctx, dots);
    return true;
}

[[gnu::noinline]] void tick_busy(GBPPU* p, GBContext* ctx, uint32_t dots) {
    if (p->mode == 3 && dots <= 8 && mode3_short(p, ctx, dots)) return;
    tick_loop(p, ctx, dots);
}

}  // namespace

void ppu_tick(GBPPU* p, GBContext* ctx, uint32_t dots) {
    if (!p || !ctx || !(p->lcdc & 0x80)) [[unlikely]] return;
    // Most catch-up calls lie wholly between two events.
    if (p->mode != 3 && dots <= quiet_dots(p, ctx)) [[likely]] {
        p->mode_cycles += dots;
        return;
    }
    tick_busy(p, ctx, dots);
}
