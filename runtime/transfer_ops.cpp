// Timed control transfers: jumps, calls, RST and returns. They only move pc
// and the stack with the instruction's timing; conditions and where execution
// continues are the caller's business.
#include "cpu_ops.h"

#include "core_internal.h"
#include "tick_inline.h"

// Time passes through the quick tick inline; the timing tests route it to
// their recorder instead.
#ifndef OPS_TICK
#define OPS_TICK gb_tick_fast
#endif

void rizu_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles == 0) {
        ctx->pc = target;
        return;
    }
    OPS_TICK(ctx, static_cast<uint32_t>(cycles) - 1);
    ctx->pc = target;
    OPS_TICK(ctx, 1);
}

void rizu_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    rizu_timed_stack_write16(ctx, return_address, 16, true, target);
}

// The interpreter has already spent 12 cycles fetching the opcode and target,
// so only the internal cycle and the two stack writes remain.
void rizu_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address) {
    rizu_timed_stack_write16(ctx, return_address, 4, true, target);
}

void rizu_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address) {
    rizu_timed_stack_write16(ctx, return_address, 8, true, vector);
}

void rizu_timed_ret(GBContext* ctx) {
    rizu_timed_stack_read16(ctx, 4, true);
    OPS_TICK(ctx, 4);
}

// A taken conditional return spends one more machine cycle on the test.
void rizu_timed_ret_cc(GBContext* ctx) {
    rizu_timed_stack_read16(ctx, 8, true);
    OPS_TICK(ctx, 4);
}

void rizu_timed_reti(GBContext* ctx) {
    rizu_timed_stack_read16(ctx, 4, true);
    OPS_TICK(ctx, 4);
    // Unlike EI there is no one-instruction delay.
    ctx->ime = 1;
    ctx->ime_pending = 0;
    if (ctx->io[0x0F] & ctx->io[GB_IO_IE] & 0x1F) ctx->stopped = 1;
}
