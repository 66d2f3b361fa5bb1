// A small generated set in the fixed form, written by hand for the dispatch
// tests. The cartridge image the tests build (dispatch_rom.h) holds the same
// bytes, so the interpreter and this code agree on what is where.
//
// Bank 0:
//   0008 rst_08:   INC E; RET
//   0100 gb_main:  NOP; LD B,B; INC A; JP 0150        (direct: bank 0 target)
//   0150 func_0150: INC B; JP 4000                    (indirect: into the switchable area)
//   0160 func_0160: INC C; JR 0160                    (loop inside the region)
//   0170 func_0170: DEC B; JR NZ,0170                 (not taken at region end: indirect)
//   0173 func_0173: INC D; RET
//   0180 func_0180: RST 38 (no entry: indirect); RST 08 (direct)
//   0190 func_0190: HALT
//   0191 func_0191: INC A; JR 0194                    (0194 has no entry: indirect)
//   0200 func_0200: DEC D; JP NZ,0300; DEC E; JP NZ,0300   (0300: JP 0200)
// Banks 1 and 2: 4000: INC C / DEC C; RET. Bank 0 and banks 3+ at 4000 fall
// back with reason 2; every other address with reason 1.
#include "generated_api.h"

// Runs a handful of short Game Boy routines as native code on the shared GBContext. A page
// dispatcher, named for the high byte of the address, maps pc and bank to an entry stub; the stub
// tail-calls its body, and most bodies switch on ctx->pc to resume at the right instruction.
// ctx->pc must be set before the call, since the dispatchers do not store their pc argument. A
// body either tail-calls the next stub or returns with ctx->pc at the next instruction, for the
// dispatch loop to go on from.
void body_0008(GBContext* ctx);
void body_0100(GBContext* ctx);
void body_0150(GBContext* ctx);
void body_0160(GBContext* ctx);
void body_0170(GBContext* ctx);
void body_0173(GBContext* ctx);
void body_0180(GBContext* ctx);
void body_0190(GBContext* ctx);
void body_0191(GBContext* ctx);
void body_0200(GBContext* ctx);
void body_0300(GBContext* ctx);
void body_01_4000(GBContext* ctx);
void body_02_4000(GBContext* ctx);
void rst_08(GBContext* ctx);
void gb_main(GBContext* ctx);
void func_0150(GBContext* ctx);
void func_0160(GBContext* ctx);
void func_0170(GBContext* ctx);
void func_0173(GBContext* ctx);
void func_0180(GBContext* ctx);
void func_0190(GBContext* ctx);
void func_0191(GBContext* ctx);
void func_0200(GBContext* ctx);
void func_0300(GBContext* ctx);
void func_01_4000(GBContext* ctx);
void func_02_4000(GBContext* ctx);

// Must come after pc has been moved on and the cycles counted. On a stop or a single step the body
// then returns with ctx->pc at the next instruction, so a later entry neither repeats nor skips
// one.
#define SAFEPOINT()                                 \
    if (ctx->stopped || ctx->single_step) return

// Entry stubs.
void rst_08(GBContext* ctx) { GB_MUSTTAIL return body_0008(ctx); }
// The stub leaves ctx->pc alone, so entering with 0x0102 resumes at INC A. The tail call reuses
// the stack frame, which keeps long chains of regions flat.
void gb_main(GBContext* ctx) { GB_MUSTTAIL return body_0100(ctx); }
void func_0150(GBContext* ctx) { GB_MUSTTAIL return body_0150(ctx); }
void func_0160(GBContext* ctx) { GB_MUSTTAIL return body_0160(ctx); }
void func_0170(GBContext* ctx) { GB_MUSTTAIL return body_0170(ctx); }
void func_0173(GBContext* ctx) { GB_MUSTTAIL return body_0173(ctx); }
void func_0180(GBContext* ctx) { GB_MUSTTAIL return body_0180(ctx); }
void func_0190(GBContext* ctx) { GB_MUSTTAIL return body_0190(ctx); }
void func_0191(GBContext* ctx) { GB_MUSTTAIL return body_0191(ctx); }
void func_0200(GBContext* ctx) { GB_MUSTTAIL return body_0200(ctx); }
void func_0300(GBContext* ctx) { GB_MUSTTAIL return body_0300(ctx); }
void func_01_4000(GBContext* ctx) { GB_MUSTTAIL return body_01_4000(ctx); }
void func_02_4000(GBContext* ctx) { GB_MUSTTAIL return body_02_4000(ctx); }

void body_0008(GBContext* ctx) {
    switch (ctx->pc) {
        // Sharing a label with the lowest case means that a pc not listed here starts at the
        // region's first instruction.
        default:
        case 0x0008:
            ctx->e = gb_inc8(ctx, ctx->e);
            ctx->pc = 0x0009;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        // The return address is known only from the stack at run time, so this goes back to the
        // caller and not to a fixed stub.
        case 0x0009: return rizu_timed_ret(ctx);
    }
}

void body_0100(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0100:
            ctx->pc = 0x0101;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0101:
            // Stored before the breakpoint test, so a stop leaves pc past the LD B,B and the next
            // entry goes on at 0x0102.
            ctx->pc = 0x0102;
            // A hit returns ahead of gb_tick and counts no cycles. Otherwise LD B,B changes no
            // register and costs 4 cycles, like a NOP.
            if (rizu_test_breakpoint_enabled == 1) {
                ctx->stopped = 1;
                return;
            }
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0102:
            ctx->a = gb_inc8(ctx, ctx->a);
            ctx->pc = 0x0103;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0103:
            // The jump sets pc to 0x0150 before the safepoint, so a stop here returns at the
            // target and the tail call finds the pc it needs.
            rizu_timed_jump(ctx, 0x0150, 16);
            SAFEPOINT();
            GB_MUSTTAIL return func_0150(ctx);
    }
}

// Two instructions: a chain of comparisons, the lowest taking the default.
void body_0150(GBContext* ctx) {
    // Any pc but 0x0151 starts at INC B, which matches the default label of the switch form;
    // 0x0154 does so too.
    if (ctx->pc != 0x0151) {
        ctx->b = gb_inc8(ctx, ctx->b);
        ctx->pc = 0x0151;
        gb_tick(ctx, 4);
        SAFEPOINT();
    }
    // What lies at 0x4000 depends on the mapped bank, so the dispatcher has to choose the target.
    return rizu_timed_jump(ctx, 0x4000, 16);
}

// The loop has no exit of its own, as the JR is unconditional. Only a safepoint leaves it.
void body_0160(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0160:
        loop_0160:
            ctx->c = gb_inc8(ctx, ctx->c);
            ctx->pc = 0x0161;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0161:
            rizu_timed_jump(ctx, 0x0160, 12);
            SAFEPOINT();
            goto loop_0160;
    }
}

// With B = 3 this runs DEC B three times, the taken JR twice and the untaken one once: 3*4 + 2*12
// + 8 = 44 cycles. B = 0 wraps to 0xFF first and so takes 256 passes.
void body_0170(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0170:
        loop_0170:
            ctx->b = gb_dec8(ctx, ctx->b);
            ctx->pc = 0x0171;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0171:
            // Tests the Z flag left by DEC B. An entry straight at 0x0171 uses whatever flag the
            // context holds.
            if (ctx->f_z == 0) {
                rizu_timed_jump(ctx, 0x0170, 12);
                SAFEPOINT();
                goto loop_0170;
            }
            // Not taken, and 0173 belongs to another region.
            return rizu_timed_jump(ctx, 0x0173, 8);
    }
}

void body_0173(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0173:
            ctx->d = gb_inc8(ctx, ctx->d);
            ctx->pc = 0x0174;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0174: return rizu_timed_ret(ctx);
    }
}

void body_0180(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0180:
            // 0038 has no entry function.
            return rizu_timed_rst(ctx, 0x38, 0x0181);
        // Not reached by falling through, because the RST above returns. It is entered when the
        // code at 0x0038 returns to the pushed address 0x0181.
        case 0x0181:
            rizu_timed_rst(ctx, 0x08, 0x0182);
            SAFEPOINT();
            GB_MUSTTAIL return rst_08(ctx);
    }
}

// A region of one instruction needs no switch on pc. It returns and does not run on into 0x0191,
// because the CPU may now be halted.
void body_0190(GBContext* ctx) { return rizu_execute_halt(ctx, 0x0191, 4); }

void body_0191(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0191:
            ctx->a = gb_inc8(ctx, ctx->a);
            ctx->pc = 0x0192;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0192: return rizu_timed_jump(ctx, 0x0194, 12);
    }
}

// D counts the inner loop and E the outer one. A pass through 0x0300 costs 4 + 16 + 16 = 36
// cycles. Starting from D = 0, 255 passes jump and the 256th DEC D reaches zero and falls through
// to DEC E.
void body_0200(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0200:
            ctx->d = gb_dec8(ctx, ctx->d);
            ctx->pc = 0x0201;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0201:
            if (ctx->f_z == 0) {
                rizu_timed_jump(ctx, 0x0300, 16);
                SAFEPOINT();
                GB_MUSTTAIL return func_0300(ctx);
            }
            // The untaken branch also moves pc, past the three-byte JP at 0x0201 to 0x0204, so
            // that a stop here resumes at DEC E.
            rizu_timed_jump(ctx, 0x0204, 12);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0204:
            ctx->e = gb_dec8(ctx, ctx->e);
            ctx->pc = 0x0205;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0205:
            if (ctx->f_z == 0) {
                rizu_timed_jump(ctx, 0x0300, 16);
                SAFEPOINT();
                GB_MUSTTAIL return func_0300(ctx);
            }
            return rizu_timed_jump(ctx, 0x0208, 12);
    }
}

void body_0300(GBContext* ctx) {
    rizu_timed_jump(ctx, 0x0200, 16);
    SAFEPOINT();
    GB_MUSTTAIL return func_0200(ctx);
}

// Covers the same addresses as body_02_4000, so pc cannot tell the two apart; the dispatcher's
// bank test alone picks the right one.
void body_01_4000(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x4000:
            ctx->c = gb_inc8(ctx, ctx->c);
            ctx->pc = 0x4001;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x4001: return rizu_timed_ret(ctx);
    }
}

void body_02_4000(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x4000:
            ctx->c = gb_dec8(ctx, ctx->c);
            ctx->pc = 0x4001;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x4001: return rizu_timed_ret(ctx);
    }
}

// ---------------------------------------------------------------------------
// Page dispatchers.
// ---------------------------------------------------------------------------
static void not_compiled(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // The last argument is the number of banks that have generated code at this address: 0 here, 1
    // for the bank 0 regions and 2 at 0x4000.
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_00(GBContext* ctx, uint16_t pc, uint16_t bank) {
    switch (pc) {
        case 0x0008:
        case 0x0009:
            if (bank == 0) return rst_08(ctx);
            return rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_BANK_NOT_COMPILED, 1);
        default: return not_compiled(ctx, pc, bank);
    }
}

void Quorvath_dispatch_01(GBContext* ctx, uint16_t pc, uint16_t bank) {
    GBGeneratedFunction entry;
    switch (pc) {
        case 0x0100:
        case 0x0101:
        case 0x0102:
        case 0x0103: entry = gb_main; break;
        case 0x0150:
        case 0x0151: entry = func_0150; break;
        case 0x0160:
        case 0x0161: entry = func_0160; break;
        case 0x0170:
        case 0x0171: entry = func_0170; break;
        case 0x0173:
        case 0x0174: entry = func_0173; break;
        case 0x0180:
        case 0x0181: entry = func_0180; break;
        case 0x0190: entry = func_0190; break;
        case 0x0191:
        case 0x0192: entry = func_0191; break;
        // Leaves at once, so entry is set whenever the bank test below is reached.
        default: return not_compiled(ctx, pc, bank);
    }
    if (bank == 0) return entry(ctx);
    return rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_BANK_NOT_COMPILED, 1);
}

void Quorvath_dispatch_02(GBContext* ctx, uint16_t pc, uint16_t bank) {
    switch (pc) {
        // 0x0202 and 0x0203 are operand bytes of the JP NZ and not instruction starts, so they
        // take the default.
        case 0x0200:
        case 0x0201:
        case 0x0204:
        case 0x0205:
            if (bank == 0) return func_0200(ctx);
            return rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_BANK_NOT_COMPILED, 1);
        default: return not_compiled(ctx, pc, bank);
    }
}

void Quorvath_dispatch_03(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // The address is tested before the bank, so an unlisted address gets the address reason in
    // whatever bank it lies.
    if (pc != 0x0300) return not_compiled(ctx, pc, bank);
    if (bank == 0) return func_0300(ctx);
    return rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_BANK_NOT_COMPILED, 1);
}

void Quorvath_dispatch_40(GBContext* ctx, uint16_t pc, uint16_t bank) {
    switch (pc) {
        case 0x4000:
        case 0x4001:
            if (bank == 1) return func_01_4000(ctx);
            if (bank == 2) return func_02_4000(ctx);
            return rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_BANK_NOT_COMPILED, 2);
        default: return not_compiled(ctx, pc, bank);
    }
}

// Pastes the two hex digits into the name, so EMPTY_PAGE(4f) defines Quorvath_dispatch_4f. Such a
// page sends each pc to the fallback.
#define EMPTY_PAGE(nn) \
    void Quorvath_dispatch_##nn(GBContext* ctx, uint16_t pc, uint16_t bank) { not_compiled(ctx, pc, bank); }
#define EMPTY_ROW(r)                                                                                            \
    EMPTY_PAGE(r##0) EMPTY_PAGE(r##1) EMPTY_PAGE(r##2) EMPTY_PAGE(r##3) EMPTY_PAGE(r##4) EMPTY_PAGE(r##5)     \
    EMPTY_PAGE(r##6) EMPTY_PAGE(r##7) EMPTY_PAGE(r##8) EMPTY_PAGE(r##9) EMPTY_PAGE(r##a) EMPTY_PAGE(r##b)     \
    EMPTY_PAGE(r##c) EMPTY_PAGE(r##d) EMPTY_PAGE(r##e) EMPTY_PAGE(r##f)

// Pages 00 to 03 and 40 are defined above, so rows 0 and 4 are spelled out without them; EMPTY_ROW
// would define them twice. Together the pages cover 00 to 7f, once each.
EMPTY_PAGE(04) EMPTY_PAGE(05) EMPTY_PAGE(06) EMPTY_PAGE(07) EMPTY_PAGE(08) EMPTY_PAGE(09)
EMPTY_PAGE(0a) EMPTY_PAGE(0b) EMPTY_PAGE(0c) EMPTY_PAGE(0d) EMPTY_PAGE(0e) EMPTY_PAGE(0f)
EMPTY_ROW(1) EMPTY_ROW(2) EMPTY_ROW(3)
EMPTY_PAGE(41) EMPTY_PAGE(42) EMPTY_PAGE(43) EMPTY_PAGE(44) EMPTY_PAGE(45) EMPTY_PAGE(46) EMPTY_PAGE(47)
EMPTY_PAGE(48) EMPTY_PAGE(49) EMPTY_PAGE(4a) EMPTY_PAGE(4b) EMPTY_PAGE(4c) EMPTY_PAGE(4d) EMPTY_PAGE(4e)
EMPTY_PAGE(4f)
EMPTY_ROW(5) EMPTY_ROW(6) EMPTY_ROW(7)
