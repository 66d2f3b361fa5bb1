// Instruction routines shared by generated code, the interpreter and the RAM
// handlers, so every execution path computes the same flags and places every
// memory access on the same cycle.
//
// The untimed routines are inline: they are leaves on the hottest path and the
// caller counts the instruction's cycles. Flags are kept as separate 0/1 bytes;
// only gb_pack_flags writes the F byte.
#pragma once

#include <cstdint>

#include "gb.h"

// Rebuilds F from the flag bytes as the CPU shows it (Z N H C in bits 7-4,
// low nibble 0) and gives it: PUSH AF is gb_pack_flags, then a push of AF.
static inline uint8_t gb_pack_flags(GBContext* ctx) {
    ctx->f = static_cast<uint8_t>(((ctx->f_z != 0) << 7) | ((ctx->f_n != 0) << 6) | ((ctx->f_h != 0) << 5) |
                                  ((ctx->f_c != 0) << 4));
    return ctx->f;
}

// ---------------------------------------------------------------------------
// 8-bit arithmetic and logic on A. Half carry and carry come from the bits of
// a ^ v ^ result, which holds the carry (or borrow) into every bit position.
// ---------------------------------------------------------------------------
inline void gb_add8(GBContext* ctx, uint8_t v) {
    uint32_t a = ctx->a;
    uint32_t r = a + v;
    ctx->a = static_cast<uint8_t>(r);
    ctx->f_z = static_cast<uint8_t>((r & 0xFF) == 0);
    ctx->f_n = 0;
    ctx->f_h = static_cast<uint8_t>(((a ^ v ^ r) >> 4) & 1);
    ctx->f_c = static_cast<uint8_t>(r >> 8);
}

inline void gb_adc8(GBContext* ctx, uint8_t v) {
    uint32_t a = ctx->a;
    uint32_t r = a + v + (ctx->f_c & 1u);
    ctx->a = static_cast<uint8_t>(r);
    ctx->f_z = static_cast<uint8_t>((r & 0xFF) == 0);
    ctx->f_n = 0;
    ctx->f_h = static_cast<uint8_t>(((a ^ v ^ r) >> 4) & 1);
    ctx->f_c = static_cast<uint8_t>(r >> 8);
}

inline void gb_sub8(GBContext* ctx, uint8_t v) {
    uint32_t a = ctx->a;
    uint32_t r = a - v;
    ctx->a = static_cast<uint8_t>(r);
    ctx->f_z = static_cast<uint8_t>((r & 0xFF) == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<uint8_t>(((a ^ v ^ r) >> 4) & 1);
    ctx->f_c = static_cast<uint8_t>((r >> 8) & 1);
}

inline void gb_sbc8(GBContext* ctx, uint8_t v) {
    uint32_t a = ctx->a;
    uint32_t r = a - v - (ctx->f_c & 1u);
    ctx->a = static_cast<uint8_t>(r);
    ctx->f_z = static_cast<uint8_t>((r & 0xFF) == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<uint8_t>(((a ^ v ^ r) >> 4) & 1);
    ctx->f_c = static_cast<uint8_t>((r >> 8) & 1);
}

inline void gb_and8(GBContext* ctx, uint8_t v) {
    ctx->a = static_cast<uint8_t>(ctx->a & v);
    ctx->f_z = static_cast<uint8_t>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
    ctx->f_c = 0;
}

inline void gb_or8(GBContext* ctx, uint8_t v) {
    ctx->a = static_cast<uint8_t>(ctx->a | v);
    ctx->f_z = static_cast<uint8_t>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

inline void gb_xor8(GBContext* ctx, uint8_t v) {
    ctx->a = static_cast<uint8_t>(ctx->a ^ v);
    ctx->f_z = static_cast<uint8_t>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

inline void gb_cp8(GBContext* ctx, uint8_t v) {
    uint32_t a = ctx->a;
    uint32_t r = a - v;
    ctx->f_z = static_cast<uint8_t>((r & 0xFF) == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<uint8_t>(((a ^ v ^ r) >> 4) & 1);
    ctx->f_c = static_cast<uint8_t>((r >> 8) & 1);
}

// INC and DEC leave the carry alone; the caller stores the result.
inline uint8_t gb_inc8(GBContext* ctx, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(v + 1);
    ctx->f_z = static_cast<uint8_t>(r == 0);
    ctx->f_n = 0;
    ctx->f_h = static_cast<uint8_t>((v & 0x0F) == 0x0F);
    return r;
}

inline uint8_t gb_dec8(GBContext* ctx, uint8_t v) {
    uint8_t r = static_cast<uint8_t>(v - 1);
    ctx->f_z = static_cast<uint8_t>(r == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<uint8_t>((v & 0x0F) == 0);
    return r;
}

// ADD HL,rr: half carry out of bit 11, carry out of bit 15, Z kept.
inline void gb_add16(GBContext* ctx, uint16_t v) {
    uint32_t hl = ctx->hl;
    uint32_t r = hl + v;
    ctx->hl = static_cast<uint16_t>(r);
    ctx->f_n = 0;
    ctx->f_h = static_cast<uint8_t>(((hl ^ v ^ r) >> 12) & 1);
    ctx->f_c = static_cast<uint8_t>(r >> 16);
}

// ---------------------------------------------------------------------------
// CB-prefixed rotates and shifts; each yields the new operand value.
// ---------------------------------------------------------------------------
inline uint8_t gb_shift_result(GBContext* ctx, uint8_t r, uint8_t carry) {
    ctx->f_z = static_cast<uint8_t>(r == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = carry;
    return r;
}

inline uint8_t gb_rlc(GBContext* ctx, uint8_t v) {
    return gb_shift_result(ctx, static_cast<uint8_t>((v << 1) | (v >> 7)), static_cast<uint8_t>(v >> 7));
}

inline uint8_t gb_rrc(GBContext* ctx, uint8_t v) {
    return gb_shift_result(ctx, static_cast<uint8_t>((v >> 1) | (v << 7)), static_cast<uint8_t>(v & 1));
}

inline uint8_t gb_rl(GBContext* ctx, uint8_t v) {
    return gb_shift_result(ctx, static_cast<uint8_t>((v << 1) | (ctx->f_c & 1)), static_cast<uint8_t>(v >> 7));
}

inline uint8_t gb_rr(GBContext* ctx, uint8_t v) {
    return gb_shift_result(ctx, static_cast<uint8_t>((v >> 1) | ((ctx->f_c & 1) << 7)), static_cast<uint8_t>(v & 1));
}

inline uint8_t gb_sla(GBContext* ctx, uint8_t v) {
    return gb_shift_result(ctx, static_cast<uint8_t>(v << 1), static_cast<uint8_t>(v >> 7));
}

inline uint8_t gb_sra(GBContext* ctx, uint8_t v) {
    return gb_shift_result(ctx, static_cast<uint8_t>((v >> 1) | (v & 0x80)), static_cast<uint8_t>(v & 1));
}

inline uint8_t gb_swap(GBContext* ctx, uint8_t v) {
    return gb_shift_result(ctx, static_cast<uint8_t>((v << 4) | (v >> 4)), 0);
}

inline uint8_t gb_srl(GBContext* ctx, uint8_t v) {
    return gb_shift_result(ctx, static_cast<uint8_t>(v >> 1), static_cast<uint8_t>(v & 1));
}

// BIT n,v: flags only; RES and SET are done inline by the callers.
inline void gb_bit(GBContext* ctx, uint8_t bit, uint8_t v) {
    ctx->f_z = static_cast<uint8_t>(((v >> (bit & 7)) & 1) ^ 1);
    ctx->f_n = 0;
    ctx->f_h = 1;
}

// ---------------------------------------------------------------------------
// Accumulator rotates: like their CB forms but Z is always cleared.
// ---------------------------------------------------------------------------
inline void gb_rlca(GBContext* ctx) {
    ctx->a = gb_rlc(ctx, ctx->a);
    ctx->f_z = 0;
}

inline void gb_rrca(GBContext* ctx) {
    ctx->a = gb_rrc(ctx, ctx->a);
    ctx->f_z = 0;
}

inline void gb_rla(GBContext* ctx) {
    ctx->a = gb_rl(ctx, ctx->a);
    ctx->f_z = 0;
}

inline void gb_rra(GBContext* ctx) {
    ctx->a = gb_rr(ctx, ctx->a);
    ctx->f_z = 0;
}

// DAA: decimal correction of A after a BCD addition or subtraction, steered
// by N, H and C of that operation. N stays as it was.
inline void gb_daa(GBContext* ctx) {
    int r = ctx->a;
    if (ctx->f_n) {
        if (ctx->f_h) r = (r - 0x06) & 0xFF;
        if (ctx->f_c) r -= 0x60;
    } else {
        if (ctx->f_h || (r & 0x0F) > 0x09) r += 0x06;
        if (ctx->f_c || r >= 0xA0) r += 0x60;
    }
    ctx->f_h = 0;
    if (r & 0x100) ctx->f_c = 1;
    ctx->a = static_cast<uint8_t>(r);
    ctx->f_z = static_cast<uint8_t>(ctx->a == 0);
}

// ---------------------------------------------------------------------------
// Timed stack and memory routines (cpu_ops.cpp). Each passes time itself with
// gb_tick and reaches memory with the bus's own OAM-corruption trigger off,
// raising the corruption events at its own access cycles instead.
// ---------------------------------------------------------------------------

// Two-byte push: lead_in cycles (at least 4) before the first stack cycle,
// then 8; with set_pc, pc becomes new_pc just before the final cycle.
void rizu_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead_in, bool set_pc, uint16_t new_pc);
void rizu_timed_push16(GBContext* ctx, uint16_t value);  // PUSH rr, 16 cycles
// Two-byte pop: lead_in cycles, then 8; with set_pc, pc becomes the value
// before the final cycle.
uint16_t rizu_timed_stack_read16(GBContext* ctx, uint8_t lead_in, bool set_pc);
uint16_t rizu_timed_pop16(GBContext* ctx);  // POP rr, 12 cycles
void rizu_timed_inc16(GBContext* ctx, uint16_t* pair);  // INC rr, 8 cycles
void rizu_timed_dec16(GBContext* ctx, uint16_t* pair);  // DEC rr, 8 cycles
// LD A,(HL+) / LD A,(HL-): delta 0x01 or 0xFF (sign-extended), 8 cycles.
uint8_t rizu_timed_hl_read_auto(GBContext* ctx, uint8_t delta);
// LD (HL+),A / LD (HL-),A, 8 cycles.
void rizu_timed_hl_write_auto(GBContext* ctx, uint8_t value, uint8_t delta);
// ADD SP,e (16 cycles) and LD HL,SP+e (12 cycles); e is read from operand_address.
void rizu_timed_add_sp(GBContext* ctx, uint16_t operand_address);
void rizu_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address);

// ---------------------------------------------------------------------------
// Timed control transfers (transfer_ops.cpp). They set pc with the transfer's
// timing; the caller has already decided any condition and where to go on.
// ---------------------------------------------------------------------------

// Jumps and not-taken branches: cycles 16, 12, 8 or 4; 0 sets pc without time.
void rizu_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles);
void rizu_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address);  // 24 cycles
// CALL whose opcode and operand fetch the caller has already timed: 12 cycles.
void rizu_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address);
void rizu_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address);  // 16 cycles
void rizu_timed_ret(GBContext* ctx);     // 16 cycles
void rizu_timed_ret_cc(GBContext* ctx);  // taken RET cc, 20 cycles
void rizu_timed_reti(GBContext* ctx);    // 16 cycles, then IME on at once
