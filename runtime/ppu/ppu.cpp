// Picture processing unit. Minimal until the video unit lands: registers are
// plain bytes, the LCD never advances.
#include "ppu/ppu.h"

#include <cstring>

#include "gb.h"

void ppu_init(GBPPU* ppu) {
    memset(ppu, 0, sizeof(*ppu));
    ppu_reset(ppu, nullptr);
}

void ppu_reset(GBPPU* ppu, GBContext*) {
    if (!ppu) return;
    ppu->mode = 0;
    ppu->visible_mode = 0;
}

uint8_t ppu_read_register(GBPPU*, uint16_t) { return 0xFF; }
void ppu_write_register(GBPPU*, GBContext* ctx, uint16_t address, uint8_t value) {
    if (ctx && address >= 0xFF40 && address <= 0xFF7F) ctx->io[address - 0xFF00] = value;
}
void ppu_clear_frame_ready(GBPPU* ppu) {
    if (ppu) ppu->frame_ready = 0;
}
const uint32_t* ppu_get_framebuffer(const GBPPU* ppu) { return ppu ? ppu->rgb_framebuffer : nullptr; }
void ppu_tick(GBPPU*, GBContext*, uint32_t) {}
