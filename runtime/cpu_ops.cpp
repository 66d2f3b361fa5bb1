// Timed stack and memory routines. Every access lands after the third cycle of
// its machine cycle, and time passes in exactly the steps below: the picture
// unit, OAM DMA and the OAM corruption rules can see where each access falls.
#include "cpu_ops.h"

#include "core_internal.h"
#include "plain_memory.h"
#include "tick_inline.h"

// Time passes through the quick tick inline; the timing tests route it to
// their recorder instead.
#ifndef OPS_TICK
#define OPS_TICK gb_tick_fast
#endif

namespace {

// The bus with the OAM-corruption trigger off, plain storage taken directly
// inside a run.
inline uint8_t ops_read8(GBContext* ctx, uint16_t address) {
    if (const uint8_t* b = rizu_run_readable_byte(ctx, address)) return *b;
    return rizu_read8_impl(ctx, address, false);
}

inline void ops_write8(GBContext* ctx, uint16_t address, uint8_t value) {
    if (uint8_t* b = rizu_run_plain_byte(ctx, address)) {
        *b = value;
        return;
    }
    rizu_write8_impl(ctx, address, value, false);
}

// Only an address in FE00-FEFF can garble OAM: inside a run the call is
// skipped for the rest.
inline bool may_garble_oam(const GBContext* ctx, uint16_t address) {
    return (address >> 8) == 0xFE || !ctx->run_mode;
}

inline void oam_bug_write(GBContext* ctx, uint16_t address) {
    if (may_garble_oam(ctx, address)) rizu_trigger_oam_bug_write(ctx, address);
}

inline void oam_bug_read(GBContext* ctx, uint16_t address) {
    if (may_garble_oam(ctx, address)) rizu_trigger_oam_bug_read(ctx, address);
}

// Inside a run a routine whose accesses all touch plain storage (never the
// OAM page, whose neighbours FDFF and FF00 are not plain either) may spend
// its cycles in one quick tick; INC rr and DEC rr only put an address on the
// bus, which must not be in the OAM page.
inline bool off_oam_page(uint16_t address) { return (address >> 8) != 0xFE; }

}  // namespace

void rizu_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead_in, bool set_pc, uint16_t new_pc) {
    const uint16_t sp = ctx->sp;
    uint8_t* high = rizu_run_plain_byte(ctx, static_cast<uint16_t>(sp - 1));
    uint8_t* low = high ? rizu_run_plain_byte(ctx, static_cast<uint16_t>(sp - 2)) : nullptr;
    if (low && gb_tick_quick_span(ctx, static_cast<uint32_t>(lead_in) + 8)) {
        *high = static_cast<uint8_t>(value >> 8);
        *low = static_cast<uint8_t>(value);
        ctx->sp = static_cast<uint16_t>(sp - 2);
        if (set_pc) ctx->pc = new_pc;
        return;
    }
    // Also called with 0: the tick call itself has effects (EI, stop requests).
    OPS_TICK(ctx, static_cast<uint32_t>(lead_in) - 4);
    // The internal cycle already puts SP on the address bus, which OAM notices.
    oam_bug_write(ctx, ctx->sp);
    OPS_TICK(ctx, 4);

    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    oam_bug_write(ctx, ctx->sp);
    OPS_TICK(ctx, 3);
    ops_write8(ctx, ctx->sp, static_cast<uint8_t>(value >> 8));
    OPS_TICK(ctx, 1);

    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    oam_bug_write(ctx, ctx->sp);
    OPS_TICK(ctx, 3);
    ops_write8(ctx, ctx->sp, static_cast<uint8_t>(value));
    // Anything looking at pc during the last cycle already sees the target.
    if (set_pc) ctx->pc = new_pc;
    OPS_TICK(ctx, 1);
}

void rizu_timed_push16(GBContext* ctx, uint16_t value) { rizu_timed_stack_write16(ctx, value, 8, false, 0); }

uint16_t rizu_timed_stack_read16(GBContext* ctx, uint8_t lead_in, bool set_pc) {
    const uint16_t sp = ctx->sp;
    const uint8_t* low_byte = rizu_run_plain_byte(ctx, sp);
    const uint8_t* high_byte = low_byte ? rizu_run_plain_byte(ctx, static_cast<uint16_t>(sp + 1)) : nullptr;
    if (high_byte && gb_tick_quick_span(ctx, static_cast<uint32_t>(lead_in) + 8)) {
        const uint16_t value = static_cast<uint16_t>((*high_byte << 8) | *low_byte);
        ctx->sp = static_cast<uint16_t>(sp + 2);
        if (set_pc) ctx->pc = value;
        return value;
    }
    OPS_TICK(ctx, lead_in);

    oam_bug_read(ctx, ctx->sp);
    OPS_TICK(ctx, 3);
    uint8_t low = ops_read8(ctx, ctx->sp);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 1);
    OPS_TICK(ctx, 1);

    oam_bug_read(ctx, ctx->sp);
    OPS_TICK(ctx, 3);
    uint8_t high = ops_read8(ctx, ctx->sp);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 1);

    uint16_t value = static_cast<uint16_t>((high << 8) | low);
    if (set_pc) ctx->pc = value;
    OPS_TICK(ctx, 1);
    return value;
}

uint16_t rizu_timed_pop16(GBContext* ctx) { return rizu_timed_stack_read16(ctx, 4, false); }

// INC rr and DEC rr put the old value on the address bus in their second
// machine cycle, which is what reaches OAM.
void rizu_timed_inc16(GBContext* ctx, uint16_t* pair) {
    uint16_t old = *pair;
    if (off_oam_page(old) && gb_tick_quick_span(ctx, 8)) {
        *pair = static_cast<uint16_t>(old + 1);
        return;
    }
    OPS_TICK(ctx, 4);
    oam_bug_write(ctx, old);
    *pair = static_cast<uint16_t>(old + 1);
    OPS_TICK(ctx, 4);
}

void rizu_timed_dec16(GBContext* ctx, uint16_t* pair) {
    uint16_t old = *pair;
    if (off_oam_page(old) && gb_tick_quick_span(ctx, 8)) {
        *pair = static_cast<uint16_t>(old - 1);
        return;
    }
    OPS_TICK(ctx, 4);
    oam_bug_write(ctx, old);
    *pair = static_cast<uint16_t>(old - 1);
    OPS_TICK(ctx, 4);
}

uint8_t rizu_timed_hl_read_auto(GBContext* ctx, uint8_t delta) {
    uint16_t old = ctx->hl;
    if (const uint8_t* b = rizu_run_readable_byte(ctx, old); b && gb_tick_quick_span(ctx, 8)) {
        ctx->hl = static_cast<uint16_t>(old + static_cast<int8_t>(delta));
        return *b;
    }
    OPS_TICK(ctx, 4);
    ctx->hl = static_cast<uint16_t>(old + static_cast<int8_t>(delta));
    oam_bug_read(ctx, old);
    OPS_TICK(ctx, 3);
    uint8_t value = ops_read8(ctx, old);
    OPS_TICK(ctx, 1);
    return value;
}

void rizu_timed_hl_write_auto(GBContext* ctx, uint8_t value, uint8_t delta) {
    uint16_t old = ctx->hl;
    if (uint8_t* b = rizu_run_plain_byte(ctx, old); b && gb_tick_quick_span(ctx, 8)) {
        ctx->hl = static_cast<uint16_t>(old + static_cast<int8_t>(delta));
        *b = value;
        return;
    }
    OPS_TICK(ctx, 4);
    ctx->hl = static_cast<uint16_t>(old + static_cast<int8_t>(delta));
    oam_bug_write(ctx, old);
    OPS_TICK(ctx, 3);
    ops_write8(ctx, old, value);
    OPS_TICK(ctx, 1);
}

namespace {

// Flags of SP + e: carries out of bits 3 and 7 of the low byte, e unsigned.
inline void sp_offset_flags(GBContext* ctx, uint16_t sp, uint8_t e) {
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = static_cast<uint8_t>(((sp & 0x0F) + (e & 0x0F)) > 0x0F);
    ctx->f_c = static_cast<uint8_t>(((sp & 0xFF) + e) > 0xFF);
}

}  // namespace

void rizu_timed_add_sp(GBContext* ctx, uint16_t operand_address) {
    OPS_TICK(ctx, 7);
    // The operand is an ordinary fetch, so the bus's own trigger stays on.
    uint8_t e = rizu_read8_impl(ctx, operand_address, true);
    OPS_TICK(ctx, 9);
    uint16_t sp = ctx->sp;
    sp_offset_flags(ctx, sp, e);
    ctx->sp = static_cast<uint16_t>(sp + static_cast<int8_t>(e));
}

void rizu_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address) {
    OPS_TICK(ctx, 7);
    uint8_t e = rizu_read8_impl(ctx, operand_address, true);
    OPS_TICK(ctx, 5);
    uint16_t sp = ctx->sp;
    sp_offset_flags(ctx, sp, e);
    ctx->hl = static_cast<uint16_t>(sp + static_cast<int8_t>(e));
}
