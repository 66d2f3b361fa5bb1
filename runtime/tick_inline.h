// The quick branch of gb_tick, inlined into the interpreter's own ticks.
// gb_tick runs this same body, so both paths advance time identically.
#pragma once

#include "gb.h"

namespace tick_quick {

enum : uint8_t { kRunLazyPpu = 1, kRunQuick = 3, kRunBenchmark = 4 };

// IF and IE as stored: the bus may hide them (a DMG OAM DMA blocks FE00 and up).
inline uint8_t pending_interrupts(const GBContext* ctx) {
    return ctx->io[0x0F] & ctx->io[GB_IO_IE] & 0x1F;
}

inline void stop_test(GBContext* ctx) {
    if (ctx->frame_done || (ctx->ime && pending_interrupts(ctx))) ctx->stopped = 1;
}

// EI takes effect after the instruction that follows it: the stop test of
// this tick has already run with the old ime.
inline void promote_ei(GBContext* ctx) {
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

}  // namespace tick_quick

// The next tick takes the full path and measures the quick reach anew.
inline void gb_close_quick_reach(GBContext* ctx) {
    ctx->quick_cycles = 0;
    ctx->quick_units = 0;
}

// Out of line in tick.cpp: a benchmark tick that owes the PPU its catch-up.
void gb_tick_benchmark_catch_up(GBContext* ctx);

// True when the tick fit inside the reach measured by the last full tick.
[[gnu::always_inline]] inline bool gb_tick_quick(GBContext* ctx, uint32_t n) {
    using namespace tick_quick;
    if (n >= ctx->quick_cycles) [[unlikely]] return false;
    ctx->quick_cycles -= n;
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
    ctx->io[0x04] = static_cast<uint8_t>(ctx->div_counter >> 8);
    if (ctx->run_mode == kRunQuick) {
        stop_test(ctx);
        if (n != 0 && ctx->apu) {
            ctx->audio_pending_cycles += n;
            ctx->audio_cycles_to_sample -= n;
        }
    } else if (ctx->ime && pending_interrupts(ctx)) {
        gb_tick_benchmark_catch_up(ctx);
    }
    promote_ei(ctx);
    return true;
}

// One quick tick of n in place of the ticks an instruction spends around
// accesses to plain storage, which nothing sees between them: with the whole
// span within reach those ticks differ from this one only in what nobody
// reads in between (a benchmark tick's catch-up for an interrupt gives the
// same PPU whichever tick makes it). Not with EI pending, which each tick
// would promote for the next one's stop test to see. False: nothing
// happened, and the ticks are to be taken one by one.
[[gnu::always_inline]] inline bool gb_tick_quick_span(GBContext* ctx, uint32_t n) {
    return !ctx->ime_pending && gb_tick_quick(ctx, n);
}

static inline void gb_tick_fast(GBContext* ctx, uint32_t n) {
    if (gb_tick_quick(ctx, n)) [[likely]] return;
    gb_tick(ctx, n);
}
