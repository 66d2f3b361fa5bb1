// Picture processing unit: record and interface.
#pragma once

#include <cstdint>

struct GBContext;

// Provisional record: the fields the core reads. The video unit fixes the
// whole layout.
struct GBPPU {
    uint8_t mode;
    uint8_t visible_mode;
    uint8_t opri;
    uint8_t dma;
    uint8_t lcdc;
    uint8_t ly;
    uint8_t line;
    uint8_t startup;
    uint32_t mode_cycles;
    uint32_t mode3_dots;
    uint32_t hblank_dots;
    uint8_t frame_ready;
    uint32_t rgb_framebuffer[160 * 144];
};

void ppu_init(GBPPU* ppu);
void ppu_reset(GBPPU* ppu, GBContext* ctx);
uint8_t ppu_read_register(GBPPU* ppu, uint16_t address);
void ppu_write_register(GBPPU* ppu, GBContext* ctx, uint16_t address, uint8_t value);
void ppu_clear_frame_ready(GBPPU* ppu);
const uint32_t* ppu_get_framebuffer(const GBPPU* ppu);
void ppu_tick(GBPPU* ppu, GBContext* ctx, uint32_t dots);
