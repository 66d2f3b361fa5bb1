// Divider and programmable timer. The divider counts CPU clocks; TIMA counts
// falling edges of one divider bit gated by TAC bit 2.
#include "apu/apu.h"
#include "core_internal.h"

namespace {

enum : uint8_t { kIoDiv = 0x04, kIoTima = 0x05, kIoTma = 0x06, kIoTac = 0x07, kIoIf = 0x0F };

// Divider bit watched for each TAC clock select: 1024, 16, 64, 256 clocks.
constexpr uint16_t kMasks[4] = {512, 8, 32, 128};

// Countdown after an overflow (TIMA reads 0), then the window after the
// reload in which TIMA writes are ignored.
constexpr uint8_t kOverflowCountdown = 4;
constexpr uint8_t kReloadWindow = 0x84;

inline bool signal(const GBContext* ctx, uint16_t counter) {
    const uint8_t tac = ctx->io[kIoTac];
    return (tac & 4) && (counter & kMasks[tac & 3]);
}

inline void tima_step(GBContext* ctx) {
    uint8_t* io = ctx->io;
    if (io[kIoTima] == 0xFF) {
        io[kIoTima] = 0;
        ctx->timer_reload_state = kOverflowCountdown;
    } else {
        ++io[kIoTima];
    }
}

inline void clock_once(GBContext* ctx) {
    const uint8_t state = ctx->timer_reload_state;
    // Exactly one of the two phases steps per clock: a reload that just
    // happened must not also eat the first clock of its window.
    if (state & 0x80) {
        ctx->timer_reload_state = (state & 0x7E) ? static_cast<uint8_t>((state - 1) | 0x80) : 0;
    } else if (state != 0) {
        if (state == 1) {
            ctx->io[kIoTima] = ctx->io[kIoTma];
            ctx->io[kIoIf] |= 0x04;
            ctx->timer_reload_state = kReloadWindow;
        } else {
            ctx->timer_reload_state = state - 1;
        }
    }
    const bool before = signal(ctx, ctx->div_counter);
    ++ctx->div_counter;
    if (before && !signal(ctx, ctx->div_counter)) tima_step(ctx);
}

}  // namespace

void gb_timer_tick_scalar(GBContext* ctx, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) clock_once(ctx);
    ctx->io[kIoDiv] = static_cast<uint8_t>(ctx->div_counter >> 8);
}

void gb_timer_tick(GBContext* ctx, uint32_t n) {
    if (rizu_force_scalar_timer) [[unlikely]] {
        gb_timer_tick_scalar(ctx, n);
        return;
    }
    uint8_t* io = ctx->io;
    for (;;) {
        // The overflow countdown and reload window go clock by clock.
        while (n != 0 && ctx->timer_reload_state != 0) {
            clock_once(ctx);
            --n;
        }
        const uint8_t tac = io[kIoTac];
        if (!(tac & 4)) {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            break;
        }
        const uint32_t period = 2u * kMasks[tac & 3];
        const uint32_t to_edge = period - (ctx->div_counter & (period - 1));
        if (n < to_edge) {
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            break;
        }
        const uint64_t edges = (n - to_edge) / period + 1;
        const uint32_t tima = io[kIoTima];
        if (edges < 256u - tima) {
            io[kIoTima] = static_cast<uint8_t>(tima + edges);
            ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + n);
            break;
        }
        // Stop on the overflowing edge and let the countdown run clock by clock.
        const uint32_t d = to_edge + (255u - tima) * period;
        ctx->div_counter = static_cast<uint16_t>(ctx->div_counter + d);
        n -= d;
        io[kIoTima] = 0;
        ctx->timer_reload_state = kOverflowCountdown;
    }
    io[kIoDiv] = static_cast<uint8_t>(ctx->div_counter >> 8);
}

void gb_timer_write_div(GBContext* ctx) {
    // The sound unit's frame sequencer runs off the old divider up to here.
    rizu_audio_sync(ctx);
    const bool was_high = signal(ctx, ctx->div_counter);
    const uint16_t old_counter = ctx->div_counter;
    ctx->div_counter = 0;
    ctx->io[kIoDiv] = 0;
    if (ctx->apu) gb_audio_div_reset(ctx->apu, old_counter, ctx->cgb_double_speed);
    if (was_high) tima_step(ctx);
}

void gb_timer_write_tac(GBContext* ctx, uint8_t value) {
    const uint8_t old = ctx->io[kIoTac];
    const uint16_t counter = ctx->div_counter;
    const bool old_low = !(old & 4) || !(counter & kMasks[old & 3]);
    bool new_high = false;
    bool just_fell = false;
    if (value & 4) {
        const uint16_t mask = kMasks[value & 3];
        new_high = (counter & mask) != 0;
        if (!(old & 4)) just_fell = (static_cast<uint16_t>(counter - 1) & mask) && !(counter & mask);
    }
    // CGB hardware does not see the falling edge when the timer is switched off.
    const bool cgb_off = ctx->config.model == GB_MODEL_CGB && (old & 4) && !(value & 4);
    if ((!old_low && !new_high && !cgb_off) || just_fell) tima_step(ctx);
    ctx->io[kIoTac] = value;
}

void gb_timer_write_tima(GBContext* ctx, uint8_t value) {
    if (ctx->timer_reload_state & 0x80) return;  // the reload wins this cycle
    ctx->io[kIoTima] = value;
    ctx->timer_reload_state = 0;
}

void gb_timer_write_tma(GBContext* ctx, uint8_t value) {
    ctx->io[kIoTma] = value;
    if (ctx->timer_reload_state & 0x80) ctx->io[kIoTima] = value;
}
