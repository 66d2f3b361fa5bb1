// Memory bus (minimal until the bus lands): WRAM, the IO registers the
// timing units own, HRAM and IE. Everything else reads 0xFF and drops writes.
#include "apu/apu.h"
#include "core_internal.h"
#include "ppu/ppu.h"

namespace {

bool cgb_native(const GBContext* ctx) {
    return ctx->config.model == GB_MODEL_CGB && ctx->config.cgb_compatibility_mode == 0;
}

uint8_t read_joypad(const GBContext* ctx) {
    const uint8_t p = ctx->io[0x00];
    const uint8_t dpad = ctx->joypad_override ? ctx->joypad_override[0] : g_joypad_dpad;
    const uint8_t buttons = ctx->joypad_override ? ctx->joypad_override[1] : g_joypad_buttons;
    uint8_t v = p | 0xCF;
    if (!(p & 0x10)) v &= dpad;
    if (!(p & 0x20)) v &= buttons;
    return v;
}

uint8_t read_io(GBContext* ctx, uint8_t reg) {
    switch (reg) {
    case 0x00: return read_joypad(ctx);
    case 0x04: return static_cast<uint8_t>(ctx->div_counter >> 8);
    case 0x0F: return ctx->io[0x0F] | 0xE0;
    case 0x4D:
        if (!cgb_native(ctx)) return 0xFF;
        return static_cast<uint8_t>((ctx->cgb_double_speed ? 0xFE : 0x7E) | (ctx->io[0x4D] & 1));
    default: break;
    }
    if (reg >= 0x10 && reg <= 0x3F) {
        rizu_audio_sync(ctx);
        return gb_audio_read(ctx, static_cast<uint16_t>(0xFF00 + reg));
    }
    return ctx->io[reg];
}

void write_io(GBContext* ctx, uint8_t reg, uint8_t value) {
    switch (reg) {
    case 0x02: gb_serial_write_sc(ctx, value); return;
    case 0x04: gb_timer_write_div(ctx); return;
    case 0x05: gb_timer_write_tima(ctx, value); return;
    case 0x06: gb_timer_write_tma(ctx, value); return;
    case 0x07: gb_timer_write_tac(ctx, value); return;
    case 0x0F: ctx->io[0x0F] = value & 0x1F; return;
    case 0x4D:
        if (cgb_native(ctx)) ctx->io[0x4D] = value & 1;
        return;
    default: break;
    }
    if (reg >= 0x10 && reg <= 0x3F) {
        rizu_audio_sync(ctx);
        gb_audio_write(ctx, static_cast<uint16_t>(0xFF00 + reg), value);
        return;
    }
    if ((reg >= 0x40 && reg <= 0x45) || (reg >= 0x47 && reg <= 0x4B)) {
        if (ctx->ppu) ppu_write_register(ctx->ppu, ctx, static_cast<uint16_t>(0xFF00 + reg), value);
        else ctx->io[reg] = value;
        return;
    }
    ctx->io[reg] = value;
}

uint8_t* wram_byte(GBContext* ctx, uint16_t address) {
    if (address < 0xD000) return &ctx->wram[address - 0xC000];
    return &ctx->wram[ctx->wram_bank * 0x1000u + (address - 0xD000u)];
}

}  // namespace

uint8_t rizu_read8_impl(GBContext* ctx, uint16_t address, bool) {
    if (gb_oam_dma_blocks_cpu_addr(ctx, address)) return 0xFF;
    if (address >= 0xC000 && address < 0xE000) return *wram_byte(ctx, address);
    if (address >= 0xFF00 && address < 0xFF80) return read_io(ctx, static_cast<uint8_t>(address - 0xFF00));
    if (address >= 0xFF80 && address < 0xFFFF) return ctx->hram[address - 0xFF80];
    if (address == 0xFFFF) return ctx->io[GB_IO_IE];
    return 0xFF;
}

void rizu_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool) {
    if (gb_oam_dma_blocks_cpu_addr(ctx, address)) return;
    if (address >= 0xC000 && address < 0xE000) *wram_byte(ctx, address) = value;
    else if (address >= 0xFF00 && address < 0xFF80) write_io(ctx, static_cast<uint8_t>(address - 0xFF00), value);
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
