// Native handlers for guest code running from RAM: the OAM-DMA wait routine
// copied into HRAM, control flow at FF00-FF7F, and a subset of single
// instructions in WRAM, echo RAM and HRAM. Each answers true when it executed
// (state, pc and time advanced) and false when it declined, having read no
// more than the bytes it compared.
#pragma once

#include <cstdint>

#include "gb.h"

bool rizu_try_execute_hram_stub(GBContext* ctx, uint16_t pc);
bool rizu_try_execute_highmem_stub(GBContext* ctx, uint16_t pc);
bool rizu_try_execute_ram_stub(GBContext* ctx, uint16_t pc);
// The RAM subset for an opcode the caller has already read at pc (which must
// be one rizu_try_execute_ram_stub would look at).
bool rizu_execute_ram_subset(GBContext* ctx, uint16_t pc, uint8_t op);

bool rizu_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern, uint16_t length);
void rizu_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t pc, bool dma_write, bool delay);
// Condition codes 0 NZ, 1 Z, 2 NC, 3 C; any other code is false.
bool rizu_condition_true(const GBContext* ctx, uint8_t condition);
uint8_t rizu_stub_final_read8(GBContext* ctx, uint16_t address, uint8_t cycles);
void rizu_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t cycles);

// Reads of the instruction stream. WRAM and HRAM are plain storage while no
// OAM DMA is starting or running, so those skip the bus; everything else is
// read through it.
static inline uint8_t rizu_code_read8(GBContext* ctx, uint16_t address) {
    if (!(ctx->dma.active | ctx->dma.starting)) {
        if (address >= 0xC000 && address <= 0xCFFF) return ctx->wram[address - 0xC000u];
        if (address >= 0xD000 && address <= 0xDFFF) {
            uint32_t bank = ctx->wram_bank & 7u;
            bank += bank == 0;
            return ctx->wram[(bank << 12) | (address - 0xD000u)];
        }
        if (address >= 0xFF80 && address <= 0xFFFE) return ctx->hram[address - 0xFF80u];
    }
    return gb_read8(ctx, address);
}

static inline uint16_t rizu_code_read16(GBContext* ctx, uint16_t address) {
    uint8_t lo = rizu_code_read8(ctx, address);
    return static_cast<uint16_t>(lo | (rizu_code_read8(ctx, static_cast<uint16_t>(address + 1)) << 8));
}
