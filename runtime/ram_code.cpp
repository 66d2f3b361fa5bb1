// Native handlers for guest code in RAM. Games copy a short OAM-DMA wait into
// HRAM and run it every frame; its outcome is computed in one step instead of
// 40 loop iterations. A subset of single instructions in WRAM, echo RAM and
// HRAM and the control flow at FF00-FF7F run natively as well, with the same
// timing as generated code.
#include "ram_code.h"

#include "cpu_ops.h"
#include "tick_inline.h"

namespace {

// The three patterns are one routine entered at different points, so each later array is the tail
// of the one before. With the stub at FF80, pc FF80 matches the full form, FF82 the delay form and
// FF84 the bare loop.
const uint8_t dma_wait_full[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
const uint8_t dma_wait_delay[] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
const uint8_t dma_wait_loop[] = {0x3D, 0x20, 0xFD, 0xC9};

// Condition field (opcode bits 4-3) to condition code.
const uint8_t conditions[4] = {0, 1, 2, 3};

// Masking with 3 drops bit 5, so JR, JP, CALL and RET forms share one decoder: 0x38 >> 3 is 7 and
// gives 3 (carry set), 0xCA >> 3 is 0x19 and gives 1 (zero set).
inline uint8_t condition_of(uint8_t op) { return conditions[(op >> 3) & 3]; }

// The sum wraps at 16 bits as the program counter does: FFFE plus 3 gives 0001.
inline uint16_t add16(uint16_t a, int b) { return static_cast<uint16_t>(a + b); }

// The operand register of an opcode whose bits 5-3 select it; index 6 ((HL))
// is never passed here.
inline uint8_t* reg_of(GBContext* ctx, uint8_t index) {
    // Callers pass op >> 3 with the higher opcode bits still in place, hence the mask. 0x24 gives
    // 4 and selects H, 0x3C gives 7 and falls to A.
    switch (index & 7) {
        case 0: return &ctx->b;
        case 1: return &ctx->c;
        case 2: return &ctx->d;
        case 3: return &ctx->e;
        case 4: return &ctx->h;
        case 5: return &ctx->l;
        default: return &ctx->a;
    }
}

}  // namespace

// Codes run NZ, Z, NC, C in opcode order. A code above 3 counts as not met.
bool rizu_condition_true(const GBContext* ctx, uint8_t condition) {
    switch (condition) {
        case 0: return ctx->f_z == 0;
        case 1: return ctx->f_z != 0;
        case 2: return ctx->f_c == 0;
        case 3: return ctx->f_c != 0;
        default: return false;
    }
}

namespace {

// CALL nn and CALL cc,nn once the operand is known: both RAM handlers time
// them alike.
void call_to(GBContext* ctx, uint16_t pc, uint8_t op, uint16_t nn) {
    // The unconditional opcode has to be tested first: bits 4-3 of 0xCD are 01, so condition_of
    // would treat it as a call on zero.
    if (op == 0xCD || rizu_condition_true(ctx, condition_of(op))) {
        // The return address is pc + 3, just past the opcode and its two operand bytes; nn is the
        // target.
        rizu_timed_stack_write16(ctx, add16(pc, 3), 16, true, nn);
    } else {
        // An untaken call costs 12 cycles. The tick is split 11 + 1 so that pc changes ahead of
        // the final cycle, the same pattern as in the other untimed-helper jumps here.
        gb_tick_fast(ctx, 11);
        ctx->pc = add16(pc, 3);
        gb_tick_fast(ctx, 1);
    }
}

// RET, RETI and RET cc.
void return_from(GBContext* ctx, uint16_t pc, uint8_t op) {
    // RET and RETI are sorted out before the condition test, because their bits 4-3 (01 and 11)
    // would otherwise read as Z and C.
    if (op == 0xC9) {
        rizu_timed_ret(ctx);
    } else if (op == 0xD9) {
        rizu_timed_reti(ctx);
    } else if (rizu_condition_true(ctx, condition_of(op))) {
        rizu_timed_ret_cc(ctx);
    } else {
        // A return not taken costs 8 cycles and steps over its single byte.
        gb_tick_fast(ctx, 7);
        ctx->pc = add16(pc, 1);
        gb_tick_fast(ctx, 1);
    }
}

// JP (HL).
void jump_to_hl(GBContext* ctx) {
    gb_tick_fast(ctx, 3);
    ctx->pc = ctx->hl;
    gb_tick_fast(ctx, 1);
}

}  // namespace

uint8_t rizu_stub_final_read8(GBContext* ctx, uint16_t address, uint8_t cycles) {
    // The quick path needs both a directly readable byte and a span that accepts the whole cycle
    // count. If the span declines, the code below ticks the full count itself, so a refusal must
    // leave no time spent.
    if (const uint8_t* b = rizu_run_readable_byte(ctx, address); b && gb_tick_quick_span(ctx, cycles)) return *b;
    // The access lands just before the last cycle, so a register read sees the state after cycles
    // - 1. The count must be at least 1, since 0 would wrap to a huge tick; callers here pass 8,
    // 12 or 16.
    gb_tick_fast(ctx, static_cast<uint32_t>(cycles) - 1);
    uint8_t value = rizu_run_read8(ctx, address);
    gb_tick_fast(ctx, 1);
    return value;
}

void rizu_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t cycles) {
    // Same two-way scheme as the read: plain memory is stored to directly once the span is
    // accepted, and other addresses go through the full write one cycle before the end.
    if (uint8_t* b = rizu_run_plain_byte(ctx, address); b && gb_tick_quick_span(ctx, cycles)) {
        *b = value;
        return;
    }
    gb_tick_fast(ctx, static_cast<uint32_t>(cycles) - 1);
    rizu_run_write8(ctx, address, value);
    gb_tick_fast(ctx, 1);
}

bool rizu_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern, uint16_t length) {
    // FFFF is left out because it is the interrupt enable register, not HRAM.
    if (!pattern || address < 0xFF80 || address > 0xFFFE) return false;
    // The last byte must also lie in HRAM. An 8-byte pattern fits at FFF7 (FFF7 + 7 = FFFE) but
    // not at FFF8. The sum is made in 32 bits so it cannot wrap back into range.
    if (length == 0 || static_cast<uint32_t>(address) + length - 1 > 0xFFFE) return false;
    for (uint16_t i = 0; i < length; ++i)
        if (gb_read8(ctx, static_cast<uint16_t>(address + i)) != pattern[i]) return false;
    return true;
}

// The caller must already have matched the bytes at pc, as nothing is checked again here. The two
// flags say which leading instructions are present, and start moves past them to the DEC A.
void rizu_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t pc, bool dma_write, bool delay) {
    ctx->pc = pc;
    uint32_t counted = 0;
    uint16_t start = pc;
    if (dma_write) {
        // The write must come before A is overwritten below, since A holds the source page. Its 12
        // cycles are added to the single tick later.
        gb_write8(ctx, 0xFF46, ctx->a);
        counted += 12;
        start = add16(start, 2);
    }
    uint32_t loop_time;
    if (delay) {
        counted += 8;
        start = add16(start, 2);
        loop_time = 624;  // 40 iterations of 16 cycles, less the last one
    } else {
        // Without the LD A the count is whatever A holds. The cast makes 0 become 255, giving 4080
        // cycles before the last iteration, because DEC A from 0 loops 256 times.
        loop_time = static_cast<uint32_t>(static_cast<uint8_t>(ctx->a - 1)) * 16;
    }
    // These are the results of the final DEC A from 1 to 0. Carry is left alone because DEC does
    // not affect it.
    ctx->a = 0;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    // DEC A is one byte and JR two, so the RET is at start + 3: for the full form at FF80 that is
    // FF80 + 2 + 2 + 3 = FF87. It is set before the tick so that a stop during the wait leaves pc
    // on the RET.
    ctx->pc = add16(start, 3);  // the RET
    // The whole wait in one tick (the last iteration: DEC A 4, JR not taken
    // 8); the DMA runs its course inside it.
    gb_tick_fast(ctx, counted + loop_time + 12);
    if (ctx->stopped) return;  // the RET runs in a later step
    rizu_timed_stack_read16(ctx, 4, true);
    gb_tick_fast(ctx, 4);
}

// At most one pattern can match, since their first bytes differ (E0, 3E, 3D). True also covers a
// wait that stopped before its RET; false leaves pc and time as they were.
bool rizu_try_execute_hram_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx) return false;
    if (rizu_match_hram_bytes(ctx, pc, dma_wait_full, sizeof dma_wait_full)) {
        rizu_execute_oam_dma_wait_loop(ctx, pc, true, true);
        return true;
    }
    if (rizu_match_hram_bytes(ctx, pc, dma_wait_delay, sizeof dma_wait_delay)) {
        rizu_execute_oam_dma_wait_loop(ctx, pc, false, true);
        return true;
    }
    if (rizu_match_hram_bytes(ctx, pc, dma_wait_loop, sizeof dma_wait_loop)) {
        rizu_execute_oam_dma_wait_loop(ctx, pc, false, false);
        return true;
    }
    return false;
}

bool rizu_try_execute_highmem_stub(GBContext* ctx, uint16_t pc) {
    // Declining is decided before pc or time changes, so the caller can still run the instruction
    // another way. An active DMA is one of the reasons to decline.
    if (!ctx || pc < 0xFF00 || pc > 0xFF7F || ctx->dma.active) return false;
    const uint8_t op = gb_read8(ctx, pc);
    switch (op) {
        case 0x00:
            ctx->pc = add16(pc, 1);
            gb_tick_fast(ctx, 4);
            return true;
        case 0x18:
        case 0x20:
        case 0x28:
        case 0x30:
        case 0x38: {
            rizu_ram_jump_relative(ctx, pc, op, static_cast<int8_t>(gb_read8(ctx, add16(pc, 1))));
            return true;
        }
        case 0xC3:
        case 0xC2:
        case 0xCA:
        case 0xD2:
        case 0xDA: {
            // Operands are low byte first: 50 01 gives 0150. Both are read before the tick.
            uint16_t nn = static_cast<uint16_t>(gb_read8(ctx, add16(pc, 1)) | (gb_read8(ctx, add16(pc, 2)) << 8));
            // JP nn is tested by opcode because bits 4-3 of 0xC3 are 00 and would be taken for NZ.
            // Taken jumps cost 15 + 1 cycles, untaken ones 11 + 1.
            if (op == 0xC3 || rizu_condition_true(ctx, condition_of(op))) {
                gb_tick_fast(ctx, 15);
                ctx->pc = nn;
            } else {
                gb_tick_fast(ctx, 11);
                ctx->pc = add16(pc, 3);
            }
            gb_tick_fast(ctx, 1);
            return true;
        }
        case 0xCD:
        case 0xC4:
        case 0xCC:
        case 0xD4:
        case 0xDC:
            call_to(ctx, pc, op,
                    static_cast<uint16_t>(gb_read8(ctx, add16(pc, 1)) | (gb_read8(ctx, add16(pc, 2)) << 8)));
            return true;
        case 0xC9:
        case 0xD9:
        case 0xC0:
        case 0xC8:
        case 0xD0:
        case 0xD8:
            return_from(ctx, pc, op);
            return true;
        case 0xC7:
        case 0xCF:
        case 0xD7:
        case 0xDF:
        case 0xE7:
        case 0xEF:
        case 0xF7:
        // RST carries its target in bits 5-3: 0xEF & 0x38 is 0028. It is one byte long, so the
        // return address is pc + 1.
        case 0xFF: rizu_timed_stack_write16(ctx, add16(pc, 1), 8, true, op & 0x38); return true;
        case 0xE9:
            jump_to_hl(ctx);
            return true;
        case 0xF3:
            // Cleared ahead of the tick, so the instruction's own four cycles already pass with
            // ime off.
            ctx->ime = 0;
            ctx->pc = add16(pc, 1);
            gb_tick_fast(ctx, 4);
            return true;
        case 0xFB:
            // Not delayed here: the tick already sees ime set.
            ctx->ime = 1;
            ctx->pc = add16(pc, 1);
            gb_tick_fast(ctx, 4);
            return true;
        default: return false;
    }
}

bool rizu_try_execute_ram_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx) return false;
    const bool wram = pc >= 0xC000 && pc <= 0xFDFF;
    const bool hram = pc >= 0xFF80 && pc <= 0xFFFE;
    // An active DMA rules out code in WRAM and echo RAM, while code in HRAM keeps running, as a
    // DMA wait there must.
    if (!(wram && !ctx->dma.active) && !hram) return false;
    return rizu_execute_ram_subset(ctx, pc, gb_read8(ctx, pc));
}

namespace {

// What the subset does with each opcode: one dense switch over these
// instead of a search through 64 scattered opcodes.
enum Kind : uint8_t {
    // This must stay the first enumerator, with value 0: the table starts zero-filled, so opcodes
    // listed in no group come out as declined.
    kDeclined,
    kNop,
    kInc,
    kDec,
    kLoadImmediate,
    kJumpRelative,
    kStoreHlStep,
    kLoadHlStep,
    kBreakpoint,
    kStoreHl,
    kLoadHl,
    kXorA,
    kLogicImmediate,
    kCompareImmediate,
    kHighImmediate,
    kStoreHighC,
    kLoadHighC,
    kAbsolute,
    kStackOffset,
    kJump,
    kJumpConditional,
    kCall,
    kReturn,
    kJumpHl,
};

// A function cannot return a plain array, so the struct lets the lambda below hand back the
// finished table as a constant.
struct Kinds {
    Kind of[256];
};
constexpr Kinds kinds = [] {
    Kinds t{};
    struct Group {
        Kind kind;
        uint8_t ops[7];
        // The count is needed because unused slots in ops hold 0x00, which is also the opcode of
        // NOP. Walking all seven slots would let a later group overwrite the NOP entry.
        int count;
    };
    const Group groups[] = {
        {kNop, {0x00}, 1},
        {kInc, {0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x3C}, 7},
        {kDec, {0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x3D}, 7},
        {kLoadImmediate, {0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x3E}, 7},
        {kJumpRelative, {0x18, 0x20, 0x28, 0x30, 0x38}, 5},
        {kStoreHlStep, {0x22, 0x32}, 2},
        {kLoadHlStep, {0x2A, 0x3A}, 2},
        {kBreakpoint, {0x40}, 1},
        {kStoreHl, {0x77}, 1},
        {kLoadHl, {0x7E}, 1},
        {kXorA, {0xAF}, 1},
        {kLogicImmediate, {0xE6, 0xEE, 0xF6}, 3},
        {kCompareImmediate, {0xFE}, 1},
        {kHighImmediate, {0xE0, 0xF0}, 2},
        {kStoreHighC, {0xE2}, 1},
        {kLoadHighC, {0xF2}, 1},
        {kAbsolute, {0xEA, 0xFA}, 2},
        {kStackOffset, {0xE8, 0xF8}, 2},
        {kJump, {0xC3}, 1},
        {kJumpConditional, {0xC2, 0xCA, 0xD2, 0xDA}, 4},
        {kCall, {0xCD, 0xC4, 0xCC, 0xD4, 0xDC}, 5},
        {kReturn, {0xC9, 0xD9, 0xC0, 0xC8, 0xD0, 0xD8}, 6},
        {kJumpHl, {0xE9}, 1},
    };
    for (const Group& g : groups)
        for (int i = 0; i < g.count; ++i) t.of[g.ops[i]] = g.kind;
    return t;
}();

// The comparison works both ways: an opcode handled here but missing from the header's table, or
// listed there but not grouped here, stops the build. Change the two together.
constexpr bool kinds_match_header() {
    for (int op = 0; op < 256; ++op)
        if ((kinds.of[op] != kDeclined) != kRamSubsetOps.takes[op]) return false;
    return true;
}
static_assert(kinds_match_header(), "the opcode table in ram_code.h and the subset disagree");

}  // namespace

// The caller supplies op, which must be the byte at pc, as it is not fetched again. True means the
// instruction ran and its pc and timing are settled; false means nothing was changed.
bool rizu_execute_ram_subset(GBContext* ctx, uint16_t pc, uint8_t op) {
    switch (kinds.of[op]) {
        case kNop:
            ctx->pc = add16(pc, 1);
            gb_tick_fast(ctx, 4);
            return true;
        case kInc: {
            uint8_t* r = reg_of(ctx, op >> 3);
            *r = gb_inc8(ctx, *r);
            ctx->pc = add16(pc, 1);
            gb_tick_fast(ctx, 4);
            return true;
        }
        case kDec: {
            // Bits 5-3 name the register: 0x05 >> 3 is 0 for B, 0x3D >> 3 is 7 for A.
            uint8_t* r = reg_of(ctx, op >> 3);
            *r = gb_dec8(ctx, *r);
            ctx->pc = add16(pc, 1);
            gb_tick_fast(ctx, 4);
            return true;
        }
        case kLoadImmediate:
            *reg_of(ctx, op >> 3) = rizu_code_read8(ctx, add16(pc, 1));
            ctx->pc = add16(pc, 2);
            gb_tick_fast(ctx, 8);
            return true;
        case kJumpRelative: {
            // The helper takes the address of the JR itself along with the opcode, and settles
            // condition, pc and cycles, so there is no tick here.
            rizu_ram_jump_relative(ctx, pc, op, static_cast<int8_t>(rizu_code_read8(ctx, add16(pc, 1))));
            return true;
        }
        case kStoreHlStep:
            // 0x22 steps HL up and 0x32 steps it down, passed as 0xFF, which is -1 in eight bits.
            rizu_timed_hl_write_auto(ctx, ctx->a, op == 0x22 ? 0x01 : 0xFF);
            ctx->pc = add16(pc, 1);
            return true;
        case kLoadHlStep:
            ctx->a = rizu_timed_hl_read_auto(ctx, op == 0x2A ? 0x01 : 0xFF);
            ctx->pc = add16(pc, 1);
            return true;
        case kBreakpoint:
            ctx->pc = add16(pc, 1);
            gb_tick_fast(ctx, 4);
            // The opcode is LD B,B, which changes no register, so it can double as a breakpoint.
            // The stop is raised after pc and time have advanced, so resuming does not hit the
            // same instruction again.
            if (rizu_test_breakpoint_enabled == 1) ctx->stopped = 1;
            return true;
        case kStoreHl:
            // pc moves on after the access, so it still points at this instruction while the write
            // and its ticks happen.
            rizu_stub_final_write8(ctx, ctx->hl, ctx->a, 8);
            ctx->pc = add16(pc, 1);
            return true;
        case kLoadHl:
            ctx->a = rizu_stub_final_read8(ctx, ctx->hl, 8);
            ctx->pc = add16(pc, 1);
            return true;
        case kXorA:
            // A XOR A is 0 whatever A held, so result and flags are constants.
            ctx->a = 0;
            ctx->f_z = 1;
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = 0;
            ctx->pc = add16(pc, 1);
            gb_tick_fast(ctx, 4);
            return true;
        case kLogicImmediate: {
            uint8_t n = rizu_code_read8(ctx, add16(pc, 1));
            ctx->a = op == 0xE6 ? (ctx->a & n) : op == 0xEE ? (ctx->a ^ n) : (ctx->a | n);
            ctx->f_z = ctx->a == 0;
            ctx->f_n = 0;
            // Half-carry is what separates the three: AND sets it, XOR and OR clear it.
            ctx->f_h = op == 0xE6;
            ctx->f_c = 0;
            ctx->pc = add16(pc, 2);
            gb_tick_fast(ctx, 8);
            return true;
        }
        case kCompareImmediate: {
            uint8_t n = rizu_code_read8(ctx, add16(pc, 1));
            // A subtraction whose result is dropped, so A stays as it is. With A = 3C and n = 2F,
            // zero is clear, half-carry is set (C < F) and carry is clear (3C >= 2F).
            ctx->f_z = ctx->a == n;
            ctx->f_n = 1;
            ctx->f_h = (ctx->a & 0x0F) < (n & 0x0F);
            ctx->f_c = ctx->a < n;
            ctx->pc = add16(pc, 2);
            gb_tick_fast(ctx, 8);
            return true;
        }
        case kHighImmediate: {
            // The operand is an offset into the top page: 0x80 addresses FF80.
            uint16_t address = static_cast<uint16_t>(0xFF00 | rizu_code_read8(ctx, add16(pc, 1)));
            if (op == 0xE0)
                rizu_stub_final_write8(ctx, address, ctx->a, 12);
            else
                ctx->a = rizu_stub_final_read8(ctx, address, 12);
            ctx->pc = add16(pc, 2);
            return true;
        }
        case kStoreHighC:
            rizu_stub_final_write8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), ctx->a, 8);
            ctx->pc = add16(pc, 1);
            return true;
        case kLoadHighC:
            ctx->a = rizu_stub_final_read8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), 8);
            ctx->pc = add16(pc, 1);
            return true;
        case kAbsolute: {
            // At FFFE the second operand byte would wrap round to 0000, so the instruction is
            // declined before anything changes.
            if (pc > 0xFFFD) return false;
            uint16_t nn = rizu_code_read16(ctx, add16(pc, 1));
            if (op == 0xEA)
                rizu_stub_final_write8(ctx, nn, ctx->a, 16);
            else
                ctx->a = rizu_stub_final_read8(ctx, nn, 16);
            ctx->pc = add16(pc, 3);
            return true;
        }
        case kStackOffset: {
            // The operand's address is kept first because pc is advanced before the helper runs,
            // and the helper fetches the byte from that address itself.
            uint16_t operand = add16(pc, 1);
            ctx->pc = add16(pc, 2);
            if (op == 0xE8)
                rizu_timed_add_sp(ctx, operand);
            else
                rizu_timed_ld_hl_sp_n(ctx, operand);
            return true;
        }
        case kJump: {
            uint16_t nn = rizu_code_read16(ctx, add16(pc, 1));
            gb_tick_fast(ctx, 15);
            ctx->pc = nn;
            gb_tick_fast(ctx, 1);
            return true;
        }
        case kJumpConditional: {
            if (pc > 0xFFFD) return false;
            uint16_t nn = rizu_code_read16(ctx, add16(pc, 1));
            // Taken costs 16 cycles and untaken 12; in the untaken case the target is simply the
            // next instruction.
            if (rizu_condition_true(ctx, condition_of(op)))
                rizu_timed_jump(ctx, nn, 16);
            else
                rizu_timed_jump(ctx, add16(pc, 3), 12);
            return true;
        }
        case kCall:
            // One byte stricter than the jumps: at FFFC the return address is FFFF, while at FFFD
            // it would wrap to 0000.
            if (pc > 0xFFFC) return false;
            call_to(ctx, pc, op, rizu_code_read16(ctx, add16(pc, 1)));
            return true;
        case kReturn:
            return_from(ctx, pc, op);
            return true;
        case kJumpHl:
            jump_to_hl(ctx);
            return true;
        case kDeclined: break;
    }
    return false;
}
