// Interfaces between the units of the machine core. Not for generated code
// (that includes generated_api.h) and not for the host.
#pragma once

#include "gb.h"
#include "tick_inline.h"

// Timer and divider (timer.cpp).
void gb_timer_tick(GBContext* ctx, uint32_t n);
void gb_timer_tick_scalar(GBContext* ctx, uint32_t n);
void gb_timer_write_div(GBContext* ctx);
void gb_timer_write_tac(GBContext* ctx, uint8_t value);
void gb_timer_write_tima(GBContext* ctx, uint8_t value);
void gb_timer_write_tma(GBContext* ctx, uint8_t value);

// Inside gb_run_cycles the PPU may wait behind `cycles` while nothing it
// does can be seen (tick.cpp). Anything about to read its record or change
// what it will do settles it first; outside a run this does nothing.
void gb_ppu_settle(GBContext* ctx);

// Brings a PPU that waits behind `cycles` (inside a run) up to it, keeping
// the event it waits for: for what reads the PPU's state without changing
// what it does next, and before writes to the memories it draws from.
void gb_ppu_bring_up_slow(GBContext* ctx);  // tick.cpp
inline void gb_ppu_bring_up(GBContext* ctx) {
    if ((ctx->run_mode & tick_quick::kRunLazyPpu) && ctx->cycles != ctx->last_sync_cycles) [[unlikely]]
        gb_ppu_bring_up_slow(ctx);
}

// Writes to VRAM and OAM, the memories the PPU draws from. The dots before
// a write must still be drawn from the old bytes, so every writer but the
// bus (which catches the PPU up before any CPU access to them) stores
// through these: OAM DMA, both HDMA modes. A store moves no PPU event.
// Writes from inside the PPU's own catch-up (HBlank HDMA) find it there.
// index: into both VRAM banks (bank * 0x2000 + offset); into the 160 bytes of OAM.
inline void gb_vram_store(GBContext* ctx, uint32_t index, uint8_t value) {
    gb_ppu_bring_up(ctx);
    ctx->vram[index] = value;
}
inline void gb_oam_store(GBContext* ctx, uint32_t index, uint8_t value) {
    gb_ppu_bring_up(ctx);
    ctx->oam[index] = value;
}

// HALT skip (tick.cpp): cycles one halted pass of the run loop advances, with
// elapsed cycles of the run and its budget (0 = none).
uint32_t gb_halt_cycles(const GBContext* ctx, uint32_t elapsed, uint32_t budget);

// Serial port (serial.cpp).
void gb_serial_tick(GBContext* ctx, uint32_t n);
void gb_serial_write_sc(GBContext* ctx, uint8_t value);

// The interpreter reads ROM code straight from the image while the mapping
// it was opened for holds and no OAM DMA blocks the bus (interpreter.cpp).
// Every controller write and every OAM DMA start calls this: ROM bytes then
// come through the bus until the next read finds them plain again.
void rizu_code_window_drop();

// OAM DMA and CGB HDMA (dma.cpp).
void gb_dma_request(GBContext* ctx, uint8_t value);  // FF46 write, after the bus's own part
void gb_dma_tick(GBContext* ctx, uint32_t n);
void gb_dma_advance_active(GBContext* ctx, uint32_t n);
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address);
bool gb_oam_dma_blocks_cpu_addr(const GBContext* ctx, uint16_t address);
void gb_hdma_write_register(GBContext* ctx, uint16_t address, uint8_t value);  // FF51-FF54
void gb_hdma_start(GBContext* ctx, uint8_t value);
uint8_t gb_hdma_status_read(GBContext* ctx);
void gb_hdma_refresh_registers(GBContext* ctx);
void gb_hdma_copy_block(GBContext* ctx);
void rizu_hdma_hblank(GBContext* ctx);

// DMG OAM corruption (oam_bug.cpp).
void rizu_trigger_oam_bug_write(GBContext* ctx, uint16_t address);
void rizu_trigger_oam_bug_read(GBContext* ctx, uint16_t address);
bool rizu_dmg_accessed_oam_row(GBContext* ctx, int* row);

// MBC3 clock and battery persistence (rtc.cpp).
void gb_rtc_tick(GBContext* ctx, uint32_t units);
uint8_t gb_rtc_read_register(GBContext* ctx);
void gb_rtc_write_register(GBContext* ctx, uint8_t value);
void gb_rtc_latch_write(GBContext* ctx, uint8_t value);
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds);
void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);

// Cartridge controller writes below 0x8000 (mbc.cpp).
void gb_mbc_write(GBContext* ctx, uint16_t address, uint8_t value);
