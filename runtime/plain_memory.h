// WRAM and HRAM are plain storage while no OAM DMA is starting or running:
// there a bus access, with or without the OAM-corruption trigger, is a load
// or a store. Hot paths inside a run take them without calling the bus;
// outside a run every access still goes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gb.h"

// OAM DMA starting or running. The two flags sit side by side, so one load
// tests both.
inline bool rizu_dma_busy(const GBContext* ctx) {
    static_assert(offsetof(GBDmaState, starting) == offsetof(GBDmaState, active) + 1);
    uint16_t both;
    std::memcpy(&both, &ctx->dma.active, sizeof both);
    return both != 0;
}

// The byte a WRAM or HRAM address names, or null when the bus must decide.
inline uint8_t* rizu_plain_byte(GBContext* ctx, uint16_t address) {
    if (rizu_dma_busy(ctx)) return nullptr;
    const uint32_t wram = address - 0xC000u;
    if (wram < 0x1000) return ctx->wram + wram;
    if (wram < 0x2000) {
        // The bank register indexes WRAM directly: kept inside the buffer as
        // the bus keeps it.
        uint32_t bank = ctx->wram_bank & 7u;
        bank += bank == 0;
        return ctx->wram + ((bank << 12) | (wram - 0x1000u));
    }
    if (address >= 0xFF80 && address != 0xFFFF) return ctx->hram + (address - 0xFF80u);
    return nullptr;
}

// The same inside a run only.
inline uint8_t* rizu_run_plain_byte(GBContext* ctx, uint16_t address) {
    return ctx->run_mode ? rizu_plain_byte(ctx, address) : nullptr;
}

// The byte a bus read of a ROM address gives, straight from the image while
// the interpreter's window onto it holds (no data mod, no OAM DMA), or null.
const uint8_t* rizu_rom_data_byte(GBContext* ctx, uint16_t address);

// Inside a run, the byte a read of plain storage or of the ROM gives; null
// when the bus must decide.
inline const uint8_t* rizu_run_readable_byte(GBContext* ctx, uint16_t address) {
    if (!ctx->run_mode) return nullptr;
    return address < 0x8000 ? rizu_rom_data_byte(ctx, address) : rizu_plain_byte(ctx, address);
}

// gb_read8 and gb_write8 with the shortcuts of a run.
inline uint8_t rizu_run_read8(GBContext* ctx, uint16_t address) {
    if (const uint8_t* b = rizu_run_readable_byte(ctx, address)) return *b;
    return gb_read8(ctx, address);
}

inline void rizu_run_write8(GBContext* ctx, uint16_t address, uint8_t value) {
    if (uint8_t* b = rizu_run_plain_byte(ctx, address)) {
        *b = value;
        return;
    }
    gb_write8(ctx, address, value);
}
