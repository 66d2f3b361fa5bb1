// Native handlers for guest code running from RAM: the OAM-DMA wait routine
// copied into HRAM, control flow at FF00-FF7F, and a subset of single
// instructions in WRAM, echo RAM and HRAM. Each answers true when it executed
// (state, pc and time advanced) and false when it declined, having read no
// more than the bytes it compared.
#pragma once

#include <cstdint>

#include "gb.h"
#include "plain_memory.h"
#include "tick_inline.h"

bool rizu_try_execute_hram_stub(GBContext* ctx, uint16_t pc);
bool rizu_try_execute_highmem_stub(GBContext* ctx, uint16_t pc);
bool rizu_try_execute_ram_stub(GBContext* ctx, uint16_t pc);
// The RAM subset for an opcode the caller has already read at pc (which must
// be one rizu_try_execute_ram_stub would look at).
bool rizu_execute_ram_subset(GBContext* ctx, uint16_t pc, uint8_t op);

// Opcodes rizu_execute_ram_subset may take. It declines every other opcode
// without touching anything, so hot callers skip the call for those.
struct GBRamSubsetOps {
    bool takes[256];
};
inline constexpr GBRamSubsetOps kRamSubsetOps = [] {
    GBRamSubsetOps t{};
    const uint8_t ops[] = {
        0x00, 0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x3C, 0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x3D,
        0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x3E, 0x18, 0x20, 0x28, 0x30, 0x38, 0x22, 0x32, 0x2A,
        0x3A, 0x40, 0x77, 0x7E, 0xAF, 0xE6, 0xEE, 0xF6, 0xFE, 0xE0, 0xF0, 0xE2, 0xF2, 0xEA, 0xFA,
        0xE8, 0xF8, 0xC3, 0xC2, 0xCA, 0xD2, 0xDA, 0xCD, 0xC4, 0xCC, 0xD4, 0xDC, 0xC9, 0xD9, 0xC0,
        0xC8, 0xD0, 0xD8, 0xE9,
    };
    for (uint8_t op : ops) t.takes[op] = true;
    return t;
}();
inline bool rizu_ram_subset_takes(uint8_t op) { return kRamSubsetOps.takes[op]; }

// JR e (18) and JR cc,e (20 28 30 38).
constexpr bool rizu_is_jump_relative(uint8_t op) { return op == 0x18 || (op & 0xE7) == 0x20; }

// JR e and JR cc,e from RAM once the offset is known: the RAM handlers and
// the interpreter's WRAM path time them alike, one tick either way.
inline void rizu_ram_jump_relative(GBContext* ctx, uint16_t pc, uint8_t op, int8_t e) {
    // Bit 4 picks the flag (Z or C), bit 3 whether it must be set.
    const uint8_t flag = (op & 0x10) ? ctx->f_c : ctx->f_z;
    if (op == 0x18 || (flag != 0) == ((op & 0x08) != 0)) {
        ctx->pc = static_cast<uint16_t>(pc + 2 + e);
        gb_tick_fast(ctx, 12);
    } else {
        ctx->pc = static_cast<uint16_t>(pc + 2);
        gb_tick_fast(ctx, 8);
    }
}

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
    if (const uint8_t* b = rizu_plain_byte(ctx, address)) return *b;
    return gb_read8(ctx, address);
}

static inline uint16_t rizu_code_read16(GBContext* ctx, uint16_t address) {
    uint8_t lo = rizu_code_read8(ctx, address);
    return static_cast<uint16_t>(lo | (rizu_code_read8(ctx, static_cast<uint16_t>(address + 1)) << 8));
}
