// Test fixtures for the video unit: a machine whose PPU is driven directly,
// and byte builders for tiles, maps, sprites and palettes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "gb.h"
#include "ppu/ppu_internal.h"
#include "rom_builder.h"

namespace ppu_test {

enum class Regime { Dmg, Cgb, Compat };

inline const char* regime_name(Regime r) {
    return r == Regime::Dmg ? "dmg" : r == Regime::Cgb ? "cgb" : "compat";
}

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};

// Frame hash of a 160x144 ARGB picture: h = h * 33 ^ pixel over all pixels.
inline uint32_t frame_hash(const uint32_t* pixels) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < GB_LCD_PIXELS; ++i) h = (h * 33u) ^ pixels[i];
    return h;
}

// Keeps the ARGB conversion on for the test and restores the switch after.
struct RgbSwitch {
    int saved = rizu_rgb_framebuffer_enabled;
    explicit RgbSwitch(int on = 1) { rizu_rgb_framebuffer_enabled = on; }
    ~RgbSwitch() { rizu_rgb_framebuffer_enabled = saved; }
};

class Machine {
public:
    explicit Machine(Regime regime, const std::vector<uint8_t>* rom = nullptr) {
        GBConfig cfg = *Quorvath_default_config();
        cfg.audio_enabled = 0;
        cfg.model = regime == Regime::Dmg ? GB_MODEL_DMG : GB_MODEL_CGB;
        cfg.cgb_compatibility_mode = regime == Regime::Compat ? 1 : 0;
        ctx_.reset(gb_context_create(&cfg));
        if (rom) {
            gb_context_load_rom(ctx_.get(), rom->data(), rom->size());
            gb_context_reset(ctx_.get(), true);
        }
    }

    GBContext* ctx() const { return ctx_.get(); }
    GBPPU* ppu() const { return ctx_->ppu; }
    uint8_t* vram() const { return ctx_->vram; }
    uint8_t* oam() const { return ctx_->oam; }

    void write(uint16_t address, uint8_t value) const { ppu_write_register(ppu(), ctx(), address, value); }
    uint8_t read(uint16_t address) const { return ppu_read_register(ppu(), address); }
    void tick(uint32_t dots) const { ppu_tick(ppu(), ctx(), dots); }
    void tick_exact(uint32_t dots) const { ppu_tick_exact(ppu(), ctx(), dots); }

    // Tile `index` of `bank` from eight rows of colour numbers, 2 bits per
    // pixel, leftmost pixel in the top bits: row = 0bAABBCCDD EEFFGGHH.
    void tile(uint32_t bank, uint32_t index, const uint16_t rows[8]) const {
        uint8_t* t = vram() + bank * 0x2000 + index * 16;
        for (int r = 0; r < 8; ++r) {
            uint8_t lo = 0, hi = 0;
            for (int px = 0; px < 8; ++px) {
                const int c = (rows[r] >> (14 - 2 * px)) & 3;
                lo = static_cast<uint8_t>(lo | ((c & 1) << (7 - px)));
                hi = static_cast<uint8_t>(hi | (((c >> 1) & 1) << (7 - px)));
            }
            t[2 * r] = lo;
            t[2 * r + 1] = hi;
        }
    }
    void solid_tile(uint32_t bank, uint32_t index, int color) const {
        uint16_t rows[8];
        uint16_t row = 0;
        for (int px = 0; px < 8; ++px) row = static_cast<uint16_t>((row << 2) | color);
        for (auto& r : rows) r = row;
        tile(bank, index, rows);
    }
    // Map entry (x, y) of the low (0x9800) or high (0x9C00) map.
    void map(bool high, uint32_t x, uint32_t y, uint8_t tile_number, uint8_t attr = 0) const {
        const uint32_t at = 0x1800 + (high ? 0x400 : 0) + y * 32 + x;
        vram()[at] = tile_number;
        vram()[0x2000 + at] = attr;
    }
    void fill_map(bool high, uint8_t tile_number, uint8_t attr = 0) const {
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) map(high, x, y, tile_number, attr);
    }
    void sprite(uint32_t index, uint8_t y, uint8_t x, uint8_t tile_number, uint8_t attr = 0) const {
        uint8_t* e = oam() + index * 4;
        e[0] = y;
        e[1] = x;
        e[2] = tile_number;
        e[3] = attr;
    }
    void hide_all_sprites() const { memset(oam(), 0, GB_OAM_SIZE); }
    // Four RGB555 colours into CGB palette RAM through the index registers.
    void palette(bool obj, uint32_t number, const uint16_t colors[4]) const {
        write(obj ? 0xFF6A : 0xFF68, static_cast<uint8_t>(0x80 | (number * 8)));
        for (int c = 0; c < 4; ++c) {
            write(obj ? 0xFF6B : 0xFF69, static_cast<uint8_t>(colors[c]));
            write(obj ? 0xFF6B : 0xFF69, static_cast<uint8_t>(colors[c] >> 8));
        }
    }

    // Runs (dot by dot, exact path) to the first dot of line 0 of a frame.
    void run_to_frame_start() const {
        for (uint32_t i = 0; i < 3 * 70224; ++i) {
            if (ppu()->line == 0 && ppu()->mode == 2 && ppu()->mode_cycles == 0 && ppu()->startup == 0) return;
            tick_exact(1);
        }
        ADD_FAILURE() << "frame start never reached";
    }
    // Draws one whole frame with the current VRAM, OAM and registers.
    void render_frame() const {
        run_to_frame_start();
        ppu_clear_frame_ready(ppu());
        ctx()->frame_done = 0;
        tick(144 * 456);
        EXPECT_EQ(ctx()->frame_done, 1);
    }
    // LCD off then on: the next dot is the first of the start-up line.
    void restart_lcd(uint8_t lcdc) const {
        write(0xFF40, static_cast<uint8_t>(lcdc & 0x7F));
        write(0xFF40, static_cast<uint8_t>(lcdc | 0x80));
    }

    uint8_t shade_at(uint32_t x, uint32_t y) const { return ppu()->framebuffer[y * GB_LCD_WIDTH + x]; }
    uint16_t color_at(uint32_t x, uint32_t y) const { return ppu()->color_framebuffer[y * GB_LCD_WIDTH + x]; }
    uint32_t argb_at(uint32_t x, uint32_t y) const { return ppu()->rgb_framebuffer[y * GB_LCD_WIDTH + x]; }

private:
    std::unique_ptr<GBContext, ContextDeleter> ctx_;
};

}  // namespace ppu_test
