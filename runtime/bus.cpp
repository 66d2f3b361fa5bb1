// Memory bus (stub until the bus lands). Plain storage for WRAM, HRAM, the IO
// bytes and IE so that instruction routines can be exercised end to end;
// everything else reads 0xFF and drops writes.
#include "core_internal.h"

uint8_t rizu_read8_impl(GBContext* ctx, uint16_t address, bool) {
    if (address >= 0xC000 && address < 0xD000) return ctx->wram[address - 0xC000];
    if (address >= 0xD000 && address < 0xE000) return ctx->wram[(ctx->wram_bank << 12) + (address - 0xD000)];
    if (address >= 0xFF00 && address < 0xFF80) return ctx->io[address - 0xFF00];
    if (address >= 0xFF80 && address < 0xFFFF) return ctx->hram[address - 0xFF80];
    if (address == 0xFFFF) return ctx->io[GB_IO_IE];
    return 0xFF;
}
void rizu_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool) {
    if (address >= 0xC000 && address < 0xD000) ctx->wram[address - 0xC000] = value;
    else if (address >= 0xD000 && address < 0xE000) ctx->wram[(ctx->wram_bank << 12) + (address - 0xD000)] = value;
    else if (address >= 0xFF00 && address < 0xFF80) ctx->io[address - 0xFF00] = value;
    else if (address >= 0xFF80 && address < 0xFFFF) ctx->hram[address - 0xFF80] = value;
    else if (address == 0xFFFF) ctx->io[GB_IO_IE] = value;
}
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
