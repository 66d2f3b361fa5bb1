// The machine's clock: gb_tick advances every unit in a fixed order, and the
// run loop around guest code services interrupts, HALT and STOP.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "apu/apu.h"
#include "core_internal.h"
#include "diag/trace.h"
#include "ppu/ppu.h"
#include "tick_inline.h"

namespace {

enum : uint8_t {
    kIoP1 = 0x00,
    kIoDiv = 0x04,
    kIoTac = 0x07,
    kIoIf = 0x0F,
    kIoLcdc = 0x40,
    kIoKey1 = 0x4D,
};

constexpr uint32_t kNoBudget = 0xFFFFFFFFu;
constexpr uint32_t kNoSample = 0xFFFFFFFFu;  // sound unit powered off
constexpr uint32_t kDotsPerLine = 456;
constexpr uint32_t kVblankStart = 144 * kDotsPerLine;
constexpr uint32_t kDotsPerFrame = 154 * kDotsPerLine;

// cycles value of the last "[TICK]" line.
uint32_t g_last_log = 0;

using tick_quick::pending_interrupts;

inline bool has_budget(uint32_t budget) { return budget != 0 && budget != kNoBudget; }

// Double speed: two CPU clocks make one cycle, and an odd clock carries to
// the next tick.
inline uint32_t doubled_units(uint32_t n, uint8_t remainder) { return (n >> 1) + (remainder & n & 1); }
inline uint8_t doubled_remainder(uint32_t n, uint8_t remainder) { return static_cast<uint8_t>((n & 1) ^ remainder); }

inline void add_cycles(GBContext* ctx, uint32_t units) {
    ctx->cycles += units;
    ctx->total_cycles += units;
    ctx->frame_cycles += units;
    // A difference, so the test holds across the wrap of cycles.
    if (ctx->run_budget != 0 && ctx->cycles - ctx->run_budget_start >= ctx->run_budget) ctx->stopped = 1;
    if (ctx->lcd_off) [[unlikely]] {
        ctx->lcd_off_cycles += units;
        ctx->total_lcd_off_cycles += units;
    }
}

[[noreturn, gnu::noinline, gnu::cold]] void instruction_limit_reached() {
    printf("Instruction limit reached (%llu)\n", static_cast<unsigned long long>(rizu_instruction_limit));
    fflush(stdout);
    if (rizu_instruction_limit_callback) rizu_instruction_limit_callback();
    exit(0);
}

inline void count_instruction() {
    if (rizu_instruction_limit != 0) [[unlikely]] {
        if (++rizu_instruction_count >= rizu_instruction_limit) instruction_limit_reached();
    }
}

[[gnu::noinline, gnu::cold]] void trace_tick(const GBContext* ctx) {
    if (ctx->cycles - g_last_log < 10000) return;
    g_last_log = ctx->cycles;
    fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n", ctx->cycles, ctx->pc,
            ctx->ime, ctx->io[kIoIf], ctx->io[GB_IO_IE]);
}

// Run modes: bit 0 lets the PPU wait for its next event (full-accuracy
// path), bit 1 adds the quick tick to that; the benchmark run has its own.
using tick_quick::kRunLazyPpu;
using tick_quick::kRunQuick;
using tick_quick::kRunBenchmark;

inline bool lazy_ppu(const GBContext* ctx) { return ctx->run_mode & kRunLazyPpu; }

// A benchmark run in double speed takes the full tick, whose catch-up the PPU
// may wait out as on the full-accuracy path; in single speed it keeps the
// benchmark tick's own schedule.
constexpr uint8_t kRunBenchmarkLazy = kRunBenchmark | kRunLazyPpu;

inline uint8_t benchmark_run_mode(const GBContext* ctx) {
    return ctx->cgb_double_speed ? kRunBenchmarkLazy : static_cast<uint8_t>(kRunBenchmark);
}

inline bool switches_off() {
    return !(rizu_instruction_limit | static_cast<uint64_t>(rizu_trace_enabled | rizu_force_scalar_timer |
                                                            rizu_force_eager_audio));
}

inline bool is_timer_cartridge(uint8_t mbc_type) { return mbc_type == 0x0F || mbc_type == 0x10; }

// How far the full tick's common case reaches from here: no switch on (the
// run checked), nothing but the divider running besides the CPU, no stall
// owed, the PPU before its next event, the run's budget not yet reached and
// an open sound span of this speed before its sample point. A tick within
// reach only adds cycles, advances the divider, tests for a stop, grows the
// sound span and promotes EI: every other step would do nothing. `quick`
// becomes 1 + the cycles of that reach, or stays 0 without one.
inline void measure_quick(const GBContext* ctx, bool doubled, uint32_t& quick) {
    if (ctx->dma.starting | ctx->dma.active | ctx->serial_active | ctx->timer_reload_state | (ctx->io[kIoTac] & 4) |
        ctx->lcd_off | ctx->stall_in_progress)
        return;
    if (ctx->pending_stall_cycles != 0 || (ctx->rtc.active && is_timer_cartridge(ctx->mbc_type))) return;
    const uint32_t lag = ctx->cycles - ctx->last_sync_cycles;
    if (lag > ctx->ppu_quiet_dots) return;
    uint64_t reach = ctx->ppu_quiet_dots - lag;
    if (ctx->run_budget != 0) {
        const uint32_t used = ctx->cycles - ctx->run_budget_start;
        if (used >= ctx->run_budget) return;
        reach = std::min<uint64_t>(reach, ctx->run_budget - used - 1);
    }
    if (ctx->apu) {
        if (ctx->audio_pending_cycles == 0 || (ctx->audio_span_double_speed != 0) != doubled ||
            ctx->audio_cycles_to_sample == 0)
            return;
        reach = std::min<uint64_t>(reach, ctx->audio_cycles_to_sample - 1);
    }
    quick = static_cast<uint32_t>(std::min<uint64_t>(reach, 0xFFFFFFFEu) + 1);
}

// In single speed the full-accuracy quick mode takes the reach, once a
// remainder left from double speed is cleared; in double speed also a
// benchmark run, whose every tick there is a full one.
void refresh_quick(GBContext* ctx) {
    ctx->quick_cycles = 0;
    if (ctx->cgb_double_speed) [[unlikely]] {
        ctx->quick_units = 0;
        if (ctx->run_mode == kRunQuick || (ctx->run_mode == kRunBenchmarkLazy && switches_off()))
            measure_quick(ctx, true, ctx->quick_units);
        return;
    }
    if (ctx->run_mode != kRunQuick || ctx->cgb_system_cycle_remainder) return;
    measure_quick(ctx, false, ctx->quick_cycles);
}

// A double-speed tick within the quick reach: what the full tick does there.
inline bool tick_doubled_quick(GBContext* ctx, uint32_t n) {
    const uint8_t old_remainder = ctx->cgb_system_cycle_remainder;
    const uint32_t units = doubled_units(n, old_remainder);
    if (units >= ctx->quick_units) return false;
    ctx->quick_units -= units;
    ctx->cgb_system_cycle_remainder = doubled_remainder(n, old_remainder);
    ctx->cycles += units;
    ctx->total_cycles += units;
    ctx->frame_cycles += units;
    ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
    ctx->io[kIoDiv] = static_cast<uint8_t>(ctx->div_counter >> 8);
    tick_quick::stop_test(ctx);
    if (ctx->apu) {
        ctx->audio_pending_cycles += n;
        ctx->audio_cycles_to_sample -= units;
    }
    tick_quick::promote_ei(ctx);
    return true;
}

// The benchmark tick's plain case from here: single speed, only the divider
// running besides the CPU, the LCD on, the next 1,024-cycle boundary and the
// run's budget not yet reached. Within reach a tick adds cycles, advances
// the divider, catches the PPU up only for an interrupt and promotes EI.
void refresh_benchmark_reach(GBContext* ctx) {
    ctx->quick_cycles = 0;
    if (ctx->run_mode != kRunBenchmark || !rizu_benchmark_fast_tick_enabled) return;
    if (ctx->cgb_double_speed | ctx->cgb_system_cycle_remainder | ctx->dma.starting | ctx->dma.active |
        ctx->serial_active | ctx->timer_reload_state | (ctx->io[kIoTac] & 4) | ctx->lcd_off)
        return;
    uint32_t reach = 0x3FF - (ctx->cycles & 0x3FF);
    if (ctx->run_budget != 0) {
        const uint32_t used = ctx->cycles - ctx->run_budget_start;
        if (used >= ctx->run_budget) return;
        reach = std::min(reach, ctx->run_budget - used - 1);
    }
    ctx->quick_cycles = reach + 1;
}

constexpr uint32_t kPpuNever = 0xFFFFFFFFu;

inline void ppu_to_now(GBContext* ctx) {
    if (ctx->cycles == ctx->last_sync_cycles) return;
    const uint32_t dots = ctx->cycles - ctx->last_sync_cycles;
    ctx->last_sync_cycles = ctx->cycles;
    if (ctx->ppu) ppu_tick(ctx->ppu, ctx, dots);
}

// Brings the picture unit up to cycles, then runs the CPU stall that HBlank
// HDMA asked for as a nested tick (which catches the PPU up again). A PPU
// allowed to wait then learns how long it may.
void catch_up(GBContext* ctx) {
    // Ticks nested in the loop (a stall) must not trust the old event.
    ctx->ppu_quiet_dots = 0;
    gb_close_quick_reach(ctx);
    for (;;) {
        ppu_to_now(ctx);
        if (ctx->pending_stall_cycles == 0 || ctx->stall_in_progress) break;
        const uint32_t owed = ctx->pending_stall_cycles;
        ctx->pending_stall_cycles = 0;
        ctx->stall_in_progress = 1;
        gb_tick(ctx, owed);
        ctx->stall_in_progress = 0;
    }
    if (lazy_ppu(ctx)) {
        ctx->ppu_quiet_dots = ctx->ppu ? ppu_quiet_dots(ctx->ppu, ctx) : kPpuNever;
        refresh_quick(ctx);
    }
}

// The catch-up of a full tick. A PPU whose next event is still ahead waits,
// unless a stall is owed; writes to what it reads bring it up on their own.
inline void tick_ppu(GBContext* ctx) {
    if (lazy_ppu(ctx) && ctx->cycles - ctx->last_sync_cycles <= ctx->ppu_quiet_dots &&
        ctx->pending_stall_cycles == 0) [[likely]]
        return;
    catch_up(ctx);
}

using tick_quick::promote_ei;
using tick_quick::stop_test;

inline void timer_tick(GBContext* ctx, uint32_t n) {
    // The divider alone, without a call.
    if (ctx->timer_reload_state == 0 && !(ctx->io[kIoTac] & 4) && !rizu_force_scalar_timer) [[likely]] {
        ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
        ctx->io[kIoDiv] = static_cast<uint8_t>(ctx->div_counter >> 8);
    } else {
        gb_timer_tick(ctx, n);
    }
}

bool open_audio_span(GBContext* ctx, uint16_t div_before, uint8_t old_remainder) {
    const uint32_t until = gb_audio_cycles_until_sample(ctx->apu);
    if (until == kNoSample) return false;
    ctx->audio_span_div = div_before;
    ctx->audio_span_odd = old_remainder;
    ctx->audio_span_double_speed = ctx->cgb_double_speed;
    ctx->audio_cycles_to_sample = until;
    return true;
}

// The sound unit runs at sample points and register accesses only; between
// them its clocks pile up in the open span.
inline void audio_tick(GBContext* ctx, uint32_t n, uint32_t units, uint16_t div_before, uint8_t old_remainder) {
    if (rizu_force_eager_audio) [[unlikely]] {
        rizu_audio_sync(ctx);
        gb_audio_step_timed(ctx, div_before, n, ctx->cgb_double_speed, old_remainder);
        return;
    }
    if (ctx->audio_pending_cycles == 0 || ctx->audio_span_double_speed != ctx->cgb_double_speed) [[unlikely]] {
        // A span is opened at one speed only; a switch flushes it first.
        if (ctx->audio_pending_cycles != 0) rizu_audio_sync(ctx);
        if (!open_audio_span(ctx, div_before, old_remainder)) return;
    }
    ctx->audio_pending_cycles += n;
    if (ctx->audio_cycles_to_sample > units) {
        ctx->audio_cycles_to_sample -= units;
    } else {
        rizu_audio_sync(ctx);
    }
}

// Benchmark ticks in single speed: a plain 4-cycle tick is a few additions,
// and the PPU is caught up only every 1,024 cycles or for an interrupt. For
// 4 cycles the fast case's test ((cycles + 4) & 0x3FC, before the addition)
// is the boundary test of the other ticks, so with nothing but the divider
// running every benchmark tick is the same few additions and that test.
inline bool plain_benchmark_units(const GBContext* ctx) {
    return !(ctx->dma.starting | ctx->dma.active | ctx->serial_active | ctx->timer_reload_state |
             (ctx->io[kIoTac] & 4));
}

[[gnu::noinline]] void benchmark_units(GBContext* ctx, uint32_t n) {
    if (ctx->dma.starting || ctx->dma.active) gb_dma_tick(ctx, n);
    if (ctx->serial_active) gb_serial_tick(ctx, n);
    timer_tick(ctx, n);
}

[[gnu::noinline]] void benchmark_catch_up(GBContext* ctx) {
    catch_up(ctx);
    stop_test(ctx);
    refresh_benchmark_reach(ctx);
}

inline uint32_t round_down4(uint32_t v) { return v & ~3u; }

[[gnu::noinline]] void full_tick(GBContext* ctx, uint32_t n) {
    const uint8_t old_remainder = ctx->cgb_system_cycle_remainder;
    uint32_t units = n;
    if (ctx->cgb_double_speed) [[unlikely]] {
        units = doubled_units(n, old_remainder);
        ctx->cgb_system_cycle_remainder = doubled_remainder(n, old_remainder);
    } else {
        // Single-speed benchmark ticks never get here.
        ctx->cgb_system_cycle_remainder = 0;
    }

    count_instruction();
    if (rizu_trace_enabled == 1) [[unlikely]] trace_tick(ctx);
    // OAM DMA, serial and timer run on CPU clocks, twice as fast in double
    // speed. OAM DMA goes before the counters, which it does not read: the
    // PPU draws this tick's dots after the bytes it copies, and the store of
    // each byte brings a waiting PPU up to `cycles`, the tick's start here.
    if (ctx->dma.starting || ctx->dma.active) [[unlikely]] gb_dma_tick(ctx, n);
    add_cycles(ctx, units);
    if (is_timer_cartridge(ctx->mbc_type) && ctx->rtc.active) gb_rtc_tick(ctx, units);
    if (ctx->serial_active) [[unlikely]] gb_serial_tick(ctx, n);
    const uint16_t div_before = ctx->div_counter;
    timer_tick(ctx, n);
    if (units != 0) [[likely]] tick_ppu(ctx);
    stop_test(ctx);
    if (n != 0 && ctx->apu) audio_tick(ctx, n, units, div_before, old_remainder);
    promote_ei(ctx);
    if (lazy_ppu(ctx)) refresh_quick(ctx);
}

}  // namespace

void gb_tick_benchmark_catch_up(GBContext* ctx) { benchmark_catch_up(ctx); }

void gb_tick(GBContext* ctx, uint32_t n) {
    if (gb_tick_quick(ctx, n)) [[likely]] return;
    if (ctx->quick_units != 0 && tick_doubled_quick(ctx, n)) return;
    if (ctx->run_mode == kRunQuick) {
        // Out of reach: the full tick, which measures the reach again.
    } else if (rizu_benchmark_fast_tick_enabled && !ctx->cgb_double_speed) {
        ctx->cgb_system_cycle_remainder = 0;
        add_cycles(ctx, n);
        if (plain_benchmark_units(ctx)) [[likely]] {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            ctx->io[kIoDiv] = static_cast<uint8_t>(ctx->div_counter >> 8);
        } else {
            benchmark_units(ctx, n);
        }
        if ((ctx->cycles & 0x3FF) < n || (ctx->ime && pending_interrupts(ctx))) [[unlikely]]
            benchmark_catch_up(ctx);
        else if (ctx->run_mode == kRunBenchmark)
            refresh_benchmark_reach(ctx);
        promote_ei(ctx);
        return;
    }
    full_tick(ctx, n);
}

void gb_add_cycles(GBContext* ctx, uint32_t units) { add_cycles(ctx, units); }

void gb_sync(GBContext* ctx) { catch_up(ctx); }

void gb_ppu_settle(GBContext* ctx) {
    if (!lazy_ppu(ctx)) return;
    ppu_to_now(ctx);
    // The caller may change what the PPU does next: ask again at the next tick.
    ctx->ppu_quiet_dots = 0;
    gb_close_quick_reach(ctx);
}

void gb_ppu_bring_up_slow(GBContext* ctx) {
    const uint32_t dots = ctx->cycles - ctx->last_sync_cycles;
    if (dots <= ctx->ppu_quiet_dots) {
        ctx->ppu_quiet_dots -= dots;  // the next event stays where it was
    } else {
        // Past its next event (not between ticks): measure everything anew.
        ctx->ppu_quiet_dots = 0;
        gb_close_quick_reach(ctx);
    }
    ppu_to_now(ctx);
}

void rizu_audio_sync(GBContext* ctx) {
    if (!ctx->apu || ctx->audio_pending_cycles == 0) return;
    gb_close_quick_reach(ctx);  // the span closes
    gb_audio_step_timed(ctx, ctx->audio_span_div, ctx->audio_pending_cycles, ctx->audio_span_double_speed,
                        ctx->audio_span_odd);
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_to_sample = 0;
}

namespace {

// The HALT rule.
uint32_t halt_cycles(const GBContext* ctx, uint32_t elapsed, uint32_t budget) {
    const GBPPU* ppu = ctx->ppu;
    const uint8_t* io = ctx->io;
    // Only a PPU event can end this HALT early: everything else that raises an
    // interrupt on its own must be off.
    if (!ppu || !(io[kIoLcdc] & 0x80) || ctx->config.model != GB_MODEL_DMG || (io[kIoTac] & 4) ||
        ctx->timer_reload_state != 0 || ctx->dma.starting || ctx->dma.active || ctx->serial_active)
        return 4;

    const uint32_t mode = ppu->mode;
    const uint32_t mode_cycles = ppu->mode_cycles;
    uint32_t d = 0;
    if (rizu_benchmark_fast_tick_enabled == 1 && (io[GB_IO_IE] & 0x1F) == 0x01 && !(io[kIoIf] & 0x01)) {
        // Only VBlank can wake: go straight to the start of line 144.
        uint32_t dot = 0;
        if (mode == 0) dot = mode_cycles + ppu->mode3_dots + 80;
        else if (mode == 1 || mode == 2) dot = mode_cycles;
        else if (mode == 3) dot = mode_cycles + 80;
        if (dot <= 455 && ppu->line <= 153) {
            const uint32_t position = ppu->line * kDotsPerLine + dot;
            const uint32_t target = position < kVblankStart ? kVblankStart : kVblankStart + kDotsPerFrame;
            d = round_down4(target - position);
            if (d == 0) d = 4;
        }
    }
    if (d == 0) {
        // To the next PPU event that can raise an interrupt.
        uint32_t target = 0;
        switch (mode) {
        case 0: target = ppu->hblank_dots; break;
        case 1: target = (ppu->line == 153 && mode_cycles < 4) ? 4 : kDotsPerLine; break;
        // The first dots of mode 2 after an HBlank can still raise the OAM
        // interrupt (dot 3), so they are not skipped.
        case 2: target = (ppu->visible_mode == 0 && mode_cycles < 4) ? 4 : 80; break;
        case 3: target = mode_cycles + 4; break;
        default: break;
        }
        d = target > mode_cycles ? round_down4(target - mode_cycles) : 4;
        if (d == 0) d = 4;
    }
    if (has_budget(budget)) {
        // A HALT still lasts whole machine cycles, so the run may overshoot
        // its budget by up to 3 cycles as it would ticking 4 at a time.
        const uint64_t remaining = budget > elapsed ? static_cast<uint64_t>(budget) - elapsed : 0;
        if (remaining == 0) d = 4;
        else if (d > remaining) d = remaining >= 4 ? round_down4(static_cast<uint32_t>(remaining)) : 4;
    }
    return d;
}

// The cycles of HALT's next passes, from where the PPU is. Passes that all fit in the
// quick tick's reach change nothing but the counters (no interrupt becomes
// pending, no budget or PPU event is reached) and each finds the same step
// as the first, so they are taken as one: a step that fits the reach more
// than once is not one to a PPU event (those reach past the PPU's quiet
// stretch, where the reach ends) nor one cut short by the budget (which
// the reach stops short of), so it does not depend on how far time moved.
uint32_t next_halt_cycles(GBContext* ctx, uint32_t elapsed, uint32_t budget) {
    gb_ppu_bring_up(ctx);
    const uint32_t d = halt_cycles(ctx, elapsed, budget);
    if (d >= ctx->quick_cycles) return d;
    return d * ((ctx->quick_cycles - 1) / d);
}

}  // namespace

uint32_t gb_halt_cycles(const GBContext* ctx, uint32_t elapsed, uint32_t budget) {
    return halt_cycles(ctx, elapsed, budget);
}

uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget) {
    const uint32_t start = ctx->cycles;
    const uint32_t saved_budget = ctx->run_budget;
    const uint32_t saved_budget_start = ctx->run_budget_start;
    const bool limited = has_budget(budget);
    if (limited) {
        ctx->run_budget = budget;
        ctx->run_budget_start = start;
    }
    // Only inside the run may the PPU wait for its next event: everything
    // that touches it from outside (state loads, resets, tests) sees it
    // caught up.
    const uint8_t outer_mode = ctx->run_mode;
    if (!rizu_benchmark_fast_tick_enabled) {
        ctx->run_mode = switches_off() ? kRunQuick : kRunLazyPpu;
        ctx->ppu_quiet_dots = 0;
    } else {
        ctx->run_mode = benchmark_run_mode(ctx);
        ctx->ppu_quiet_dots = 0;
    }
    gb_close_quick_reach(ctx);
    while (!ctx->frame_done) {
        if (limited && ctx->cycles - start >= budget) break;
        if (ctx->ime && pending_interrupts(ctx)) gb_handle_interrupts(ctx);
        if (ctx->halted && pending_interrupts(ctx)) ctx->halted = 0;
        ctx->stopped = 0;
        if (ctx->stop_mode_active) {
            if (!gb_stop_should_resume(ctx)) {
                gb_tick(ctx, 4);
                gb_sync(ctx);
                continue;
            }
            ctx->stop_mode_active = 0;
        }
        if (!ctx->halted) {
            gb_step(ctx);
        } else {
            gb_tick(ctx, next_halt_cycles(ctx, ctx->cycles - start, limited ? budget : 0));
        }
    }
    gb_ppu_settle(ctx);
    // The benchmark tick catches the PPU up only every 1,024 cycles: a VBlank
    // it has not seen yet belongs to this frame, not to an empty next one.
    if ((ctx->run_mode & kRunBenchmark) && !ctx->frame_done) catch_up(ctx);
    ctx->run_mode = outer_mode;
    gb_close_quick_reach(ctx);
    if (limited) {
        ctx->run_budget = saved_budget;
        ctx->run_budget_start = saved_budget_start;
    }
    return ctx->cycles - start;
}

uint32_t gb_step(GBContext* ctx) {
    count_instruction();
    if (ctx->halt_bug) {
        gb_interpret(ctx, ctx->pc);
        return 0;
    }
    const uint32_t start = ctx->cycles;
    gb_dispatch(ctx, ctx->pc);
    return ctx->cycles - start;
}

uint32_t gb_debug_step(GBContext* ctx, bool use_interpreter) {
    const uint32_t start = ctx->cycles;
    gb_handle_interrupts(ctx);
    if (pending_interrupts(ctx)) ctx->halted = 0;
    ctx->stopped = 0;
    if (ctx->stop_mode_active) {
        if (!gb_stop_should_resume(ctx)) {
            gb_tick(ctx, 4);
            return ctx->cycles - start;
        }
        ctx->stop_mode_active = 0;
    }
    if (ctx->halted) {
        gb_tick(ctx, 4);
    } else {
        const uint8_t saved_single_step = ctx->single_step;
        ctx->single_step = 1;
        ctx->fallback_marker = 0;
        if (use_interpreter || ctx->halt_bug) gb_interpret(ctx, ctx->pc);
        else gb_dispatch(ctx, ctx->pc);
        ctx->single_step = saved_single_step;
    }
    return ctx->cycles - start;
}

void gb_reset_frame(GBContext* ctx) {
    if (ctx->frame_done || ctx->frame_cycles != 0) ++ctx->completed_frames;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_fallbacks = 0;
    ctx->frame_first_fallback = {};
    ctx->frame_last_fallback = {};
    ctx->frame_interpreter_instructions = 0;
    ctx->frame_interpreter_cycles = 0;
    ctx->lcd_off_cycles = 0;
    ctx->lcd_transitions = 0;
    ctx->lcd_spans = 0;
    if (ctx->ppu) ppu_clear_frame_ready(ctx->ppu);
}

bool gb_lcd_is_off(const GBContext* ctx) { return ctx->lcd_off || !(ctx->io[kIoLcdc] & 0x80); }

void gb_handle_interrupts(GBContext* ctx) {
    uint8_t* io = ctx->io;
    if (!ctx->ime || !pending_interrupts(ctx)) return;
    const uint8_t if_first = io[kIoIf];
    const uint8_t ie_first = io[GB_IO_IE];
    const uint16_t old_pc = ctx->pc;
    ctx->ime = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;

    gb_tick(ctx, 11);
    --ctx->sp;
    rizu_write8_impl(ctx, ctx->sp, static_cast<uint8_t>(old_pc >> 8), true);
    gb_tick(ctx, 1);
    // Read after the high push: a push into FFFF changes what is enabled.
    const uint8_t ie = io[GB_IO_IE];
    gb_tick(ctx, 3);
    --ctx->sp;
    uint8_t iflag = io[kIoIf];
    rizu_write8_impl(ctx, ctx->sp, static_cast<uint8_t>(old_pc), true);
    // A low byte pushed into IF itself is not seen by this service.
    if (ctx->sp != 0xFF0F) iflag = io[kIoIf];
    const uint8_t pending = ie & iflag & 0x1F;
    gb_tick(ctx, 1);

    static const char* const kNames[5] = {"VBLANK", "STAT", "TIMER", "SERIAL", "JOYPAD"};
    const char* name = "CANCELLED";
    uint16_t vector = 0x0000;
    uint8_t bit = 0;
    for (int i = 0; i < 5; ++i) {
        if (pending & (1u << i)) {
            name = kNames[i];
            vector = static_cast<uint16_t>(0x40 + 8 * i);
            bit = static_cast<uint8_t>(1u << i);
            break;
        }
    }
    rizu_log_interrupt_service(ctx, name, vector, if_first, ie_first, bit, old_pc,
                               static_cast<uint16_t>(ctx->sp + 2));
    io[kIoIf] &= static_cast<uint8_t>(~bit);
    gb_tick(ctx, 3);
    ctx->pc = vector;
    gb_tick(ctx, 1);
    ctx->stopped = 1;
}

void rizu_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles) {
    ctx->pc = next_pc;
    if (!ctx->ime && pending_interrupts(ctx)) {
        // HALT bug: the CPU does not halt and fails to advance pc once.
        ctx->halted = 0;
        ctx->halt_bug = 1;
    } else {
        ctx->halt_bug = 0;
        ctx->halted = 1;
    }
    gb_tick(ctx, cycles);
}

void gb_stop(GBContext* ctx) {
    const bool cgb_native = ctx->config.model == GB_MODEL_CGB && ctx->config.cgb_compatibility_mode == 0;
    if (cgb_native && (ctx->io[kIoKey1] & 0x01)) {
        // Speed switch: the sound unit has to see the old speed up to here.
        rizu_audio_sync(ctx);
        ctx->io[kIoKey1] &= 0xFE;
        if (ctx->run_mode & kRunBenchmark) {
            // In double speed the PPU is to be current after every tick: one
            // that waited is brought up before the switch to single speed,
            // and the first double-speed tick catches up what the benchmark
            // tick has left (its catch-ups leave no quiet stretch behind).
            gb_ppu_settle(ctx);
            ctx->cgb_double_speed ^= 1;
            ctx->run_mode = benchmark_run_mode(ctx);
        } else {
            ctx->cgb_double_speed ^= 1;
        }
    } else {
        ctx->stop_mode_active = 1;
    }
    ctx->stopped = 1;
    gb_close_quick_reach(ctx);
}

bool gb_stop_should_resume(GBContext* ctx) {
    if (!ctx || !ctx->stop_mode_active) return false;
    if (pending_interrupts(ctx)) return true;
    return (rizu_read8_impl(ctx, 0xFF00 + kIoP1, true) & 0x0F) != 0x0F;
}
