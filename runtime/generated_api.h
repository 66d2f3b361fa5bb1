// The one header that units of generated code include: the signatures of the
// generated function families, the inline memory routines every unit carries
// its own copy of, and the runtime routines generated code may call.
//
// Contract, in short (the runtime relies on every point):
// - The runtime enters generated code only through the 128 page dispatchers
//   Quorvath_dispatch_00 .. Quorvath_dispatch_7f, called by gb_dispatch with
//   the pc and its resolved ROM bank. A dispatcher tail-calls an entry of the
//   region holding the instruction at pc, or calls
//   rizu_execute_dispatch_fallback with reason 1 (no instruction starts at pc
//   in any bank, bank count 0) or 2 (only other banks, bank count N) and
//   returns.
// - A body selects the instruction by ctx->pc; an unlisted pc runs the lowest
//   instruction of the region. After every instruction pc holds the next one
//   and the safepoint returns when stopped or single_step is nonzero.
// - Direct transitions (target in bank 0, in the caller's own switchable bank,
//   or a bank fixed by the translator) run the timing routine, the full
//   safepoint, then tail-call the target's entry (GB_MUSTTAIL where the
//   compiler offers it). Every other transfer is an indirect dispatch: the
//   routine that sets pc is tail-called and the body returns to gb_dispatch.
// - A conditional transfer that is not taken falls through only when the next
//   instruction belongs to the region. At the end of a region it is an
//   indirect dispatch instead: rizu_timed_jump(next, 12 or 8), then return.
// - RST n is a direct transition only when the vector has an entry function
//   (rst_00 .. rst_38); otherwise rizu_timed_rst(n, next) is tail-called and
//   the body returns, so gb_dispatch dispatches the vector.
// - Generated code never calls the interpreter, data mods, the port or the
//   host; it reads nothing but the context, its own tables and the switches
//   rizu_benchmark_fast_tick_enabled and rizu_test_breakpoint_enabled.
#pragma once

#include <cstdint>

#include "cpu_ops.h"  // shared instruction and control-transfer routines, gb_pack_flags
#include "gb.h"

// Direct transitions must not grow the native stack. clang (and gcc from 15)
// can be told so; older gcc turns them into sibling calls at -O2, which is why
// generated units are always built optimised. Only usable between functions of
// the same type (entry, body: void(GBContext*)).
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::musttail)
#define GB_MUSTTAIL [[clang::musttail]]
#elif __has_cpp_attribute(gnu::musttail)
#define GB_MUSTTAIL [[gnu::musttail]]
#endif
#endif
#ifndef GB_MUSTTAIL
#define GB_MUSTTAIL
#endif

// Page dispatcher: (context, pc, resolved bank). Entry and body functions
// (func_AAAA, func_BB_AAAA, rst_NN, int_*, gb_main, body_*): (context).
using GBPageDispatcher = void (*)(GBContext* ctx, uint16_t pc, uint16_t bank);
using GBGeneratedFunction = void (*)(GBContext* ctx);

// Runtime routines generated code may call, besides those of cpu_ops.h:
//   gb_tick, rizu_execute_halt, gb_stop                   (time, HALT, STOP)
//   gb_read8, gb_write8, gb_write16                        (untimed bus)
//   rizu_execute_dispatch_fallback                         (page dispatchers only)
// and from cpu_ops.h: gb_add8 .. gb_cp8, gb_inc8, gb_dec8, gb_add16, the
// accumulator rotates, gb_daa, the CB routines, gb_bit, rizu_timed_inc16,
// rizu_timed_dec16, rizu_timed_push16, rizu_timed_pop16,
// rizu_timed_hl_read_auto, rizu_timed_hl_write_auto, rizu_timed_add_sp,
// rizu_timed_ld_hl_sp_n, rizu_timed_jump, rizu_timed_call, rizu_timed_ret,
// rizu_timed_ret_cc, rizu_timed_reti, rizu_timed_rst.
void gb_tick(GBContext* ctx, uint32_t n);
void rizu_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles);
void gb_stop(GBContext* ctx);
uint8_t gb_read8(GBContext* ctx, uint16_t address);
void gb_write8(GBContext* ctx, uint16_t address, uint8_t value);
void gb_write16(GBContext* ctx, uint16_t address, uint16_t value);
void rizu_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address,
                                    GBDispatchFallbackReason reason, uint16_t bank_count);

// The page dispatchers every generated set provides, one per 256-byte page of
// 0x0000-0x7FFF.
#define GB_DECLARE_PAGE(nn) void Quorvath_dispatch_##nn(GBContext* ctx, uint16_t pc, uint16_t bank);
#define GB_DECLARE_PAGE_ROW(r)                                                                            \
    GB_DECLARE_PAGE(r##0) GB_DECLARE_PAGE(r##1) GB_DECLARE_PAGE(r##2) GB_DECLARE_PAGE(r##3)               \
    GB_DECLARE_PAGE(r##4) GB_DECLARE_PAGE(r##5) GB_DECLARE_PAGE(r##6) GB_DECLARE_PAGE(r##7)               \
    GB_DECLARE_PAGE(r##8) GB_DECLARE_PAGE(r##9) GB_DECLARE_PAGE(r##a) GB_DECLARE_PAGE(r##b)               \
    GB_DECLARE_PAGE(r##c) GB_DECLARE_PAGE(r##d) GB_DECLARE_PAGE(r##e) GB_DECLARE_PAGE(r##f)
GB_DECLARE_PAGE_ROW(0)
GB_DECLARE_PAGE_ROW(1)
GB_DECLARE_PAGE_ROW(2)
GB_DECLARE_PAGE_ROW(3)
GB_DECLARE_PAGE_ROW(4)
GB_DECLARE_PAGE_ROW(5)
GB_DECLARE_PAGE_ROW(6)
GB_DECLARE_PAGE_ROW(7)
#undef GB_DECLARE_PAGE_ROW
#undef GB_DECLARE_PAGE

// ---------------------------------------------------------------------------
// Inline memory routines. The direct paths skip the bus, so they may only
// cover plain storage: WRAM, HRAM, and (benchmark only) the stored LCD
// registers and DIV. OAM DMA sends everything to the bus, which applies its
// blocking rules.
// ---------------------------------------------------------------------------
// The bank register indexes WRAM directly: kept inside the buffer the way the
// bus keeps it (a restored state may hold anything).
static inline uint32_t Quorvath_wram_bank_base(const GBContext* ctx) {
    uint32_t bank = ctx->wram_bank & 7u;
    bank += bank == 0;
    return bank << 12;
}

static inline uint8_t Quorvath_fast_read8(GBContext* ctx, uint16_t address) {
    if (ctx->dma.active || address < 0x8000) return gb_read8(ctx, address);
    if (address >= 0xD000 && address <= 0xDFFF) return ctx->wram[Quorvath_wram_bank_base(ctx) | (address - 0xD000u)];
    if (address >= 0xC000 && address <= 0xCFFF) return ctx->wram[address - 0xC000u];
    if (address >= 0xFF80 && address <= 0xFFFE) return ctx->hram[address - 0xFF80u];
    if (rizu_benchmark_fast_tick_enabled) {
        if (address >= 0xFF40 && address <= 0xFF4B) return ctx->io[address & 0x4Fu];
        if (address == 0xFF04) return static_cast<uint8_t>(ctx->div_counter >> 8);
    }
    return gb_read8(ctx, address);
}

static inline void Quorvath_fast_write8(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx->dma.active && address >= 0x8000) {
        if (address >= 0xD000 && address <= 0xDFFF) {
            ctx->wram[Quorvath_wram_bank_base(ctx) | (address - 0xD000u)] = value;
            return;
        }
        if (address >= 0xC000 && address <= 0xCFFF) {
            ctx->wram[address - 0xC000u] = value;
            return;
        }
        if (address >= 0xFF80 && address <= 0xFFFE) {
            ctx->hram[address - 0xFF80u] = value;
            return;
        }
    }
    gb_write8(ctx, address, value);
}

// A read at the end of an instruction's lead-in: tick, bus read, tick 1.
static inline uint8_t rizu_timed_bus_read8(GBContext* ctx, uint16_t address, uint8_t lead_in) {
    gb_tick(ctx, lead_in);
    uint8_t value = gb_read8(ctx, address);
    gb_tick(ctx, 1);
    return value;
}
