// Memory bus (stub until the bus lands).
#include "core_internal.h"

uint8_t rizu_read8_impl(GBContext*, uint16_t, bool) { return 0xFF; }
void rizu_write8_impl(GBContext*, uint16_t, uint8_t, bool) {}
uint8_t gb_read8(GBContext* ctx, uint16_t address) { return rizu_read8_impl(ctx, address, true); }
void gb_write8(GBContext* ctx, uint16_t address, uint8_t value) { rizu_write8_impl(ctx, address, value, true); }
uint16_t gb_read16(GBContext* ctx, uint16_t address) {
    uint8_t lo = rizu_read8_impl(ctx, address, true);
    uint8_t hi = rizu_read8_impl(ctx, static_cast<uint16_t>(address + 1), true);
    return static_cast<uint16_t>(lo | (hi << 8));
}
void gb_write16(GBContext* ctx, uint16_t address, uint16_t value) {
    rizu_write8_impl(ctx, address, static_cast<uint8_t>(value), true);
    rizu_write8_impl(ctx, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8), true);
}
bool gb_ppu_blocks_cpu_oam_write(const GBContext*) { return false; }
