// A small generated set in the fixed form, written by hand for the
// differential tests. The cartridge the tests build (differential_rom() in
// test_differential.cpp) holds the same bytes. Three regions deliberately
// disagree with the interpreter at one instruction each; everything outside
// the five regions falls back to the interpreter with reason 1.
//
// Bank 0:
//   0100 gb_main:   NOP; JP 0150                       (faithful)
//   0150 func_0150: LD A,12; INC A; LD B,A; LD HL,C000; LD (HL),A; DEC C; JR 0150
//                                                      (faithful)
//   0200 func_0200: INC D; DEC E; JR 0200              (DEC E writes E-2)
//   0300 func_0300: LD HL,C123; LD (HL),A; JR 0300     (stores A XOR FF)
//   0400 func_0400: LD A,05; LDH (43),A; JR 0400       (stores A+1 to SCX)
#include "generated_api.h"

void body_0100(GBContext* ctx);
void body_0150(GBContext* ctx);
void body_0200(GBContext* ctx);
void body_0300(GBContext* ctx);
void body_0400(GBContext* ctx);
void gb_main(GBContext* ctx);
void func_0150(GBContext* ctx);
void func_0200(GBContext* ctx);
void func_0300(GBContext* ctx);
void func_0400(GBContext* ctx);

#define SAFEPOINT()                                 \
    if (ctx->stopped || ctx->single_step) return

void gb_main(GBContext* ctx) { GB_MUSTTAIL return body_0100(ctx); }
void func_0150(GBContext* ctx) { GB_MUSTTAIL return body_0150(ctx); }
void func_0200(GBContext* ctx) { GB_MUSTTAIL return body_0200(ctx); }
void func_0300(GBContext* ctx) { GB_MUSTTAIL return body_0300(ctx); }
void func_0400(GBContext* ctx) { GB_MUSTTAIL return body_0400(ctx); }

// A store with its total length: the write lands before the last cycle.
static inline void timed_store(GBContext* ctx, uint16_t address, uint8_t value, uint32_t cycles) {
    gb_tick(ctx, cycles - 1);
    gb_write8(ctx, address, value);
    gb_tick(ctx, 1);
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
            rizu_timed_jump(ctx, 0x0150, 16);
            SAFEPOINT();
            GB_MUSTTAIL return func_0150(ctx);
    }
}

void body_0150(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0150:
        loop_0150:
            ctx->a = 0x12;
            ctx->pc = 0x0152;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0152:
            ctx->a = gb_inc8(ctx, ctx->a);
            ctx->pc = 0x0153;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0153:
            ctx->b = ctx->a;
            ctx->pc = 0x0154;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0154:
            ctx->hl = 0xC000;
            ctx->pc = 0x0157;
            gb_tick(ctx, 12);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0157:
            ctx->pc = 0x0158;
            timed_store(ctx, ctx->hl, ctx->a, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0158:
            ctx->c = gb_dec8(ctx, ctx->c);
            ctx->pc = 0x0159;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0159:
            rizu_timed_jump(ctx, 0x0150, 12);
            SAFEPOINT();
            goto loop_0150;
    }
}

void body_0200(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0200:
        loop_0200:
            ctx->d = gb_inc8(ctx, ctx->d);
            ctx->pc = 0x0201;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0201:
            // The fault: one decrement too many.
            ctx->e = static_cast<uint8_t>(gb_dec8(ctx, ctx->e) - 1);
            ctx->pc = 0x0202;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0202:
            rizu_timed_jump(ctx, 0x0200, 12);
            SAFEPOINT();
            goto loop_0200;
    }
}

void body_0300(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0300:
        loop_0300:
            ctx->hl = 0xC123;
            ctx->pc = 0x0303;
            gb_tick(ctx, 12);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0303:
            // The fault: the stored byte is inverted; registers stay right.
            ctx->pc = 0x0304;
            timed_store(ctx, ctx->hl, static_cast<uint8_t>(ctx->a ^ 0xFF), 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0304:
            rizu_timed_jump(ctx, 0x0300, 12);
            SAFEPOINT();
            goto loop_0300;
    }
}

void body_0400(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0400:
        loop_0400:
            ctx->a = 0x05;
            ctx->pc = 0x0402;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0402:
            // The fault: SCX receives A+1.
            ctx->pc = 0x0404;
            timed_store(ctx, 0xFF43, static_cast<uint8_t>(ctx->a + 1), 12);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0404:
            rizu_timed_jump(ctx, 0x0400, 12);
            SAFEPOINT();
            goto loop_0400;
    }
}

// ---------------------------------------------------------------------------
// Page dispatchers.
// ---------------------------------------------------------------------------
static void not_compiled(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

static void enter(GBContext* ctx, uint16_t pc, uint16_t bank, GBGeneratedFunction entry) {
    if (bank == 0) return entry(ctx);
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_BANK_NOT_COMPILED, 1);
}

void Quorvath_dispatch_01(GBContext* ctx, uint16_t pc, uint16_t bank) {
    switch (pc) {
        case 0x0100:
        case 0x0101: return enter(ctx, pc, bank, gb_main);
        case 0x0150:
        case 0x0152:
        case 0x0153:
        case 0x0154:
        case 0x0157:
        case 0x0158:
        case 0x0159: return enter(ctx, pc, bank, func_0150);
        default: return not_compiled(ctx, pc, bank);
    }
}

void Quorvath_dispatch_02(GBContext* ctx, uint16_t pc, uint16_t bank) {
    if (pc >= 0x0200 && pc <= 0x0202) return enter(ctx, pc, bank, func_0200);
    not_compiled(ctx, pc, bank);
}

void Quorvath_dispatch_03(GBContext* ctx, uint16_t pc, uint16_t bank) {
    if (pc == 0x0300 || pc == 0x0303 || pc == 0x0304) return enter(ctx, pc, bank, func_0300);
    not_compiled(ctx, pc, bank);
}

void Quorvath_dispatch_04(GBContext* ctx, uint16_t pc, uint16_t bank) {
    if (pc == 0x0400 || pc == 0x0402 || pc == 0x0404) return enter(ctx, pc, bank, func_0400);
    not_compiled(ctx, pc, bank);
}

#define EMPTY_PAGE(nn) \
    void Quorvath_dispatch_##nn(GBContext* ctx, uint16_t pc, uint16_t bank) { not_compiled(ctx, pc, bank); }
#define EMPTY_ROW(r)                                                                                            \
    EMPTY_PAGE(r##0) EMPTY_PAGE(r##1) EMPTY_PAGE(r##2) EMPTY_PAGE(r##3) EMPTY_PAGE(r##4) EMPTY_PAGE(r##5)     \
    EMPTY_PAGE(r##6) EMPTY_PAGE(r##7) EMPTY_PAGE(r##8) EMPTY_PAGE(r##9) EMPTY_PAGE(r##a) EMPTY_PAGE(r##b)     \
    EMPTY_PAGE(r##c) EMPTY_PAGE(r##d) EMPTY_PAGE(r##e) EMPTY_PAGE(r##f)

EMPTY_PAGE(00)
EMPTY_PAGE(05) EMPTY_PAGE(06) EMPTY_PAGE(07) EMPTY_PAGE(08) EMPTY_PAGE(09)
EMPTY_PAGE(0a) EMPTY_PAGE(0b) EMPTY_PAGE(0c) EMPTY_PAGE(0d) EMPTY_PAGE(0e) EMPTY_PAGE(0f)
EMPTY_ROW(1) EMPTY_ROW(2) EMPTY_ROW(3) EMPTY_ROW(4) EMPTY_ROW(5) EMPTY_ROW(6) EMPTY_ROW(7)
