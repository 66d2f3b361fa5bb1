// A small generated set in the fixed form, written by hand for the
// differential tests. The cartridge the tests build (differential_rom() in
// test_differential.cpp) holds the same bytes. Four regions deliberately
// disagree with the interpreter at one instruction each; everything outside
// the regions falls back to the interpreter with reason 1.
//
// Bank 0:
//   0040 int_vblank: PUSH AF; INC C; POP AF; RETI      (faithful)
//   0100 gb_main:   NOP; JP 0150                       (faithful)
//   0150 func_0150: LD A,12; INC A; LD B,A; LD HL,C000; LD (HL),A; DEC C; JR 0150
//                                                      (faithful)
//   0200 func_0200: INC D; DEC E; JR 0200              (DEC E writes E-2)
//   0300 func_0300: LD HL,C123; LD (HL),A; JR 0300     (stores A XOR FF)
//   0400 func_0400: LD A,05; LDH (43),A; JR 0400       (stores A+1 to SCX)
//   0480 func_0480: LD A,01; CP 10; JR 0480            (CP sets H, which it clears)
//   0600 func_0600: the contract tour, a CGB program that loops for ever:
//        LD SP,FFFE; LD A,01; LDH (FF),A; EI
//   0608 func_0608: LD A,0F; ADD A,01; PUSH AF; LD A,F0; ADD A,10; PUSH AF;
//        XOR A; POP AF; POP DE; then WRAM bank 2 at D123 = D, bank 3 = E,
//        bank 2 again: LD A,(D123); ADD A,(HL); INC (HL); LD (C000),A;
//        OAM DMA from C100, and while it runs LDH A,(44), LD (HL),A and
//        LD D,(HL); a wait loop (LD B,28; DEC B; JR NZ); LDH A,(44) after it
//        (into E); CP 90; JP Z,0608, not taken at the end of the region
//   0645 func_0645: LD A,01; LDH (4D),A; STOP           (speed switch)
//   064B func_064B: NOP; JP 0608                        (direct transition)
// All of it is faithful and written to the contract: fast and constant
// accesses, gb_pack_flags before PUSH AF, STOP's tail tick, RETI's tail call.
#include "generated_api.h"

// Runs short Game Boy instruction sequences as native code on a GBContext, one switch case per
// instruction. A page dispatcher checks that pc is the start of a known instruction, enter admits
// bank 0 only, and a func_ or int_ wrapper tail calls the body, which picks its case from ctx->pc.
// Each instruction changes registers or memory, moves pc on and lets its clocks pass. Most then
// test for a stop, so a body can return between instructions and be entered again at the same
// place. Addresses outside the sequences go to the interpreter fallback.
void body_0100(GBContext* ctx);
void body_0150(GBContext* ctx);
void body_0200(GBContext* ctx);
void body_0300(GBContext* ctx);
void body_0400(GBContext* ctx);
void body_0040(GBContext* ctx);
void body_0480(GBContext* ctx);
void body_0600(GBContext* ctx);
void body_0645(GBContext* ctx);
void body_064B(GBContext* ctx);
void int_vblank(GBContext* ctx);
void gb_main(GBContext* ctx);
void func_0150(GBContext* ctx);
void func_0200(GBContext* ctx);
void func_0300(GBContext* ctx);
void func_0400(GBContext* ctx);
void func_0480(GBContext* ctx);
void func_0600(GBContext* ctx);
void func_0608(GBContext* ctx);
void func_0645(GBContext* ctx);
void func_064B(GBContext* ctx);

// Returns from the enclosing void body, so pc must already name the next instruction: it is the
// only record of where to resume. A tick may have set stopped just before.
#define SAFEPOINT()                                 \
    if (ctx->stopped || ctx->single_step) return

// The wrappers are the addresses' entry points and pass nothing but ctx. The tail calls matter
// because regions also enter each other this way, and a chain of such transitions should not
// deepen the native stack.
void gb_main(GBContext* ctx) { GB_MUSTTAIL return body_0100(ctx); }
void func_0150(GBContext* ctx) { GB_MUSTTAIL return body_0150(ctx); }
void func_0200(GBContext* ctx) { GB_MUSTTAIL return body_0200(ctx); }
void func_0300(GBContext* ctx) { GB_MUSTTAIL return body_0300(ctx); }
void func_0400(GBContext* ctx) { GB_MUSTTAIL return body_0400(ctx); }
void func_0480(GBContext* ctx) { GB_MUSTTAIL return body_0480(ctx); }
void int_vblank(GBContext* ctx) { GB_MUSTTAIL return body_0040(ctx); }
void func_0600(GBContext* ctx) { GB_MUSTTAIL return body_0600(ctx); }
// Shares a body with func_0600: ctx->pc alone decides whether the setup at 0600 runs or execution
// starts at 0608.
void func_0608(GBContext* ctx) { GB_MUSTTAIL return body_0600(ctx); }
void func_0645(GBContext* ctx) { GB_MUSTTAIL return body_0645(ctx); }
void func_064B(GBContext* ctx) { GB_MUSTTAIL return body_064B(ctx); }

// A store with its total length: the write lands before the last cycle.
static inline void timed_store(GBContext* ctx, uint16_t address, uint8_t value, uint32_t cycles) {
    // cycles must be at least 1, since 0 would wrap to a huge unsigned count. A store of 8 ticks
    // 7, writes, then ticks 1, so the devices have caught up with the clock at which the write is
    // seen.
    gb_tick(ctx, cycles - 1);
    gb_write8(ctx, address, value);
    gb_tick(ctx, 1);
}

void body_0100(GBContext* ctx) {
    // An unexpected pc shares the first case and starts the region from its top. The dispatchers
    // therefore have to filter out addresses inside an instruction.
    switch (ctx->pc) {
        default:
        case 0x0100:
            // pc moves on before the tick: if that tick sets stopped, the safepoint returns with
            // 0101 in pc and the NOP is not run twice.
            ctx->pc = 0x0101;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0101:
            // Spends 15 clocks, sets pc to 0150, then spends the last one. The tail call below
            // relies on that pc, because body_0150 chooses its case from it.
            rizu_timed_jump(ctx, 0x0150, 16);
            SAFEPOINT();
            GB_MUSTTAIL return func_0150(ctx);
    }
}

// One pass costs 52 clocks (8+4+4+12+8+4+12). The region has no exit of its own, so the safepoints
// are the only way out of the loop.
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
            // A is reloaded with 12 on each pass, so this gives 13, which goes to B and then to
            // C000. Only C carries over from pass to pass, counting down.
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
            // Here pc moves on before the store, while the tour below does it after. Either order
            // works for resuming, as long as it precedes the safepoint.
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
            // The timed jump sets pc to 0150 even though the goto does not need it: a return at
            // the safepoint must leave the loop's start as the resume address.
            rizu_timed_jump(ctx, 0x0150, 12);
            SAFEPOINT();
            goto loop_0150;
    }
}

// A pass takes 20 clocks. With E at 05, gb_dec8 returns 04 and the extra subtraction leaves 03; it
// happens after the flags have been dealt with and changes E alone.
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

// A is never loaded here, so the stored byte depends on what A held on entry: 3C is written as C3.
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

// The bus receives 06 after 11 of the 12 clocks, while A itself stays 05, so the difference shows
// in the I/O register and not in the CPU registers.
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

// Comparing 01 with 10 borrows nothing in the low nibble (1 - 0), so H should come out 0 and the
// flip makes it 1. The flags live in separate fields, so the other three are untouched.
void body_0480(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0480:
        loop_0480:
            ctx->a = 0x01;
            ctx->pc = 0x0482;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0482:
            gb_cp8(ctx, 0x10);
            ctx->f_h ^= 1;  // the fault: a wrong half carry
            ctx->pc = 0x0484;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0484:
            rizu_timed_jump(ctx, 0x0480, 12);
            SAFEPOINT();
            goto loop_0480;
    }
}

// ---------------------------------------------------------------------------
// The contract tour, emitted as the translator emits it.
// ---------------------------------------------------------------------------

// Constant-address accesses, specialised by address as the translator does.
static inline uint8_t const_read_d000(GBContext* ctx, uint16_t address) {
    // The direct index below skips the bus, which may hide memory during OAM DMA, so a running DMA
    // must take gb_read8. The address must lie in D000-DFFF: D123 gives offset 0123 on top of the
    // current bank's base, looked up at each read.
    if (ctx->dma.active) return gb_read8(ctx, address);
    return ctx->wram[Quorvath_wram_bank_base(ctx) + (address - 0xD000u)];
}
// C000 maps to index 0 of wram, with no bank base to add. As with the read, a running DMA sends
// the access over the bus.
static inline void const_write_c000(GBContext* ctx, uint16_t address, uint8_t value) {
    if (ctx->dma.active) return gb_write8(ctx, address, value);
    ctx->wram[address - 0xC000u] = value;
}
// The stored register is read directly only in the benchmark fast tick setting and with no DMA
// active. Callers tick 11 clocks first, so the value belongs to the clock of the access.
static inline uint8_t const_read_ly(GBContext* ctx) {
    if (rizu_benchmark_fast_tick_enabled && !ctx->dma.active) return ctx->io[0x44];
    return gb_read8(ctx, 0xFF44);
}

// Arithmetic leaves the flags in the f_ fields, so they must be packed into AF before it is
// pushed. The mask keeps the low four bits of F zero. The push accounts for its own clocks, and
// callers add no tick.
static inline void push_af(GBContext* ctx) {
    gb_pack_flags(ctx);
    rizu_timed_push16(ctx, static_cast<uint16_t>(ctx->af & 0xFFF0));
}
// Must refill the separate flag fields as well as AF, since conditional jumps test those fields. A
// popped 12FF becomes 12F0; a flag byte of B0 gives Z=1, N=0, H=1, C=1.
static inline void pop_af(GBContext* ctx) {
    const uint16_t v = static_cast<uint16_t>(rizu_timed_pop16(ctx) & 0xFFF0);
    ctx->af = v;
    ctx->f_z = (v >> 7) & 1;
    ctx->f_n = (v >> 6) & 1;
    ctx->f_h = (v >> 5) & 1;
    ctx->f_c = (v >> 4) & 1;
}

// The handler counts its runs in C. INC C changes flags, and the pushed AF puts them back, which
// the interrupted code needs: it may be stopped between DEC B and the JR NZ that tests the result.
void body_0040(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0040:
            push_af(ctx);
            ctx->pc = 0x0041;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0041:
            ctx->c = gb_inc8(ctx, ctx->c);
            ctx->pc = 0x0042;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0042:
            pop_af(ctx);
            ctx->pc = 0x0043;
            SAFEPOINT();
            [[fallthrough]];
        // No safepoint is needed: the body ends here, with pc taken from the stack and interrupts
        // enabled again at once.
        case 0x0043: return rizu_timed_reti(ctx);
    }
}

// The cases before 0608 are setup that the loop does not repeat. Apart from the safepoints, the
// body is left only when the comparison at 0640 fails.
void body_0600(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0600:
            ctx->sp = 0xFFFE;
            ctx->pc = 0x0603;
            gb_tick(ctx, 12);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0603:
            ctx->a = 0x01;
            ctx->pc = 0x0605;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0605:  // LDH (FF),A: IE goes through the bus
            // The total of 12 is split so that the write happens with one clock to go. The 7+1 and
            // 15+1 pairs below follow the same pattern for 8 and 16 clock instructions.
            gb_tick(ctx, 11);
            gb_write8(ctx, 0xFFFF, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x0607;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0607:
            // Set before this instruction's own tick, which runs its stop test with the old ime
            // and only then promotes it. The LD A,0F at 0608 is thus the first instruction whose
            // tick can stop for an interrupt. Setting it after the tick would delay that by one
            // more instruction.
            ctx->ime_pending = 1;
            ctx->pc = 0x0608;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0608:
        loop_0608:
            ctx->a = 0x0F;
            ctx->pc = 0x060A;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x060A:
            // 0F + 01 = 10 carries out of the low nibble only, so F is 20 and the next push stores
            // 1020.
            gb_add8(ctx, 0x01);
            ctx->pc = 0x060C;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x060C:
            push_af(ctx);
            ctx->pc = 0x060D;
            SAFEPOINT();
            [[fallthrough]];
        case 0x060D:
            ctx->a = 0xF0;
            ctx->pc = 0x060F;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x060F:
            // F0 + 10 wraps to 00 with Z and C set and no half carry, so F is 90 and the second
            // push stores 0090.
            gb_add8(ctx, 0x10);
            ctx->pc = 0x0611;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0611:
            push_af(ctx);
            ctx->pc = 0x0612;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0612:
            // Destroys A and the flags on purpose of the sequence: the POP AF that follows must
            // bring back C as well as Z.
            gb_xor8(ctx, ctx->a);
            ctx->pc = 0x0613;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0613:
            pop_af(ctx);
            ctx->pc = 0x0614;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0614:
            // The stack returns values in reverse order. AF has just taken 0090, so DE gets the
            // first push, 1020: D is 10 and E is 20.
            ctx->de = rizu_timed_pop16(ctx);
            ctx->pc = 0x0615;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0615:
            ctx->a = 0x02;
            ctx->pc = 0x0617;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0617:  // LDH (70),A: the WRAM bank register
            gb_tick(ctx, 11);
            // Selects bank 2 over the bus, so that the accesses to D123 that follow resolve to it.
            gb_write8(ctx, 0xFF70, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x0619;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0619:
            ctx->hl = 0xD123;
            ctx->pc = 0x061C;
            gb_tick(ctx, 12);
            SAFEPOINT();
            [[fallthrough]];
        case 0x061C:
            ctx->a = ctx->d;
            ctx->pc = 0x061D;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x061D:
            gb_tick(ctx, 7);
            // Puts 10 into bank 2. The same address receives 20 in bank 3 below, so a mix-up of
            // banks would show in the later read.
            Quorvath_fast_write8(ctx, ctx->hl, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x061E;
            SAFEPOINT();
            [[fallthrough]];
        case 0x061E:
            ctx->a = 0x03;
            ctx->pc = 0x0620;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0620:
            gb_tick(ctx, 11);
            gb_write8(ctx, 0xFF70, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x0622;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0622:
            ctx->a = ctx->e;
            ctx->pc = 0x0623;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0623:
            gb_tick(ctx, 7);
            Quorvath_fast_write8(ctx, ctx->hl, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x0624;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0624:
            ctx->a = 0x02;
            ctx->pc = 0x0626;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0626:
            gb_tick(ctx, 11);
            // Bank 2 has to be selected again before the reads, or they would find the 20 just
            // written to bank 3.
            gb_write8(ctx, 0xFF70, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x0628;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0628:
            gb_tick(ctx, 15);
            // Reads the 10 stored in bank 2 by the constant-address route; the next instruction
            // reads the same byte through HL.
            ctx->a = const_read_d000(ctx, 0xD123);
            gb_tick(ctx, 1);
            ctx->pc = 0x062B;
            SAFEPOINT();
            [[fallthrough]];
        case 0x062B:
            gb_tick(ctx, 7);
            // The operand is read after 7 of 8 clocks. 10 + 10 leaves 20 in A, which INC (HL) does
            // not touch and which is then stored at C000.
            gb_add8(ctx, Quorvath_fast_read8(ctx, ctx->hl));
            gb_tick(ctx, 1);
            ctx->pc = 0x062C;
            SAFEPOINT();
            [[fallthrough]];
        // The braces confine v: a switch may not jump to a later case past an initialised variable
        // in the same scope. The read must come before the write, with the final 4 clocks after
        // both; the byte goes from 10 to 11.
        case 0x062C: {
            const uint8_t v = rizu_timed_bus_read8(ctx, ctx->hl, 7);
            gb_write8(ctx, ctx->hl, gb_inc8(ctx, v));
            gb_tick(ctx, 4);
            ctx->pc = 0x062D;
            SAFEPOINT();
            [[fallthrough]];
        }
        case 0x062D:
            gb_tick(ctx, 15);
            const_write_c000(ctx, 0xC000, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x0630;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0630:
            ctx->a = 0xC1;
            ctx->pc = 0x0632;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0632:  // LDH (46),A: OAM DMA from C100
            gb_tick(ctx, 11);
            gb_write8(ctx, 0xFF46, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x0634;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0634:
            gb_tick(ctx, 11);
            // With the DMA running, the helper has to take its bus path here. The same helper is
            // used again after the wait loop, when the direct path is open to it.
            ctx->a = const_read_ly(ctx);
            gb_tick(ctx, 1);
            ctx->pc = 0x0636;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0636:  // LD (HL),A and LD D,(HL) while OAM DMA blocks WRAM
            gb_tick(ctx, 7);
            Quorvath_fast_write8(ctx, ctx->hl, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x0637;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0637:
            gb_tick(ctx, 7);
            // D is only kept until the next pass, where POP DE loads it again; D123 is likewise
            // rewritten there before it is read.
            ctx->d = Quorvath_fast_read8(ctx, ctx->hl);
            gb_tick(ctx, 1);
            ctx->pc = 0x0638;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0638:
            // 28 hex is 40 passes. With the load this takes 8 + 39 * 16 + 12 = 644 clocks, longer
            // than the 160 machine cycles (640 clocks) of an OAM DMA, so the accesses after it run
            // with the transfer over.
            ctx->b = 0x28;
            ctx->pc = 0x063A;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x063A:
        loop_063A:
            ctx->b = gb_dec8(ctx, ctx->b);
            ctx->pc = 0x063B;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x063B:
            // Tests the Z left by the decrement. A taken branch costs 12 clocks and an untaken one
            // 8; both go through the timed jump, which also moves pc on to 063D when the loop
            // ends.
            if (ctx->f_z == 0) {
                rizu_timed_jump(ctx, 0x063A, 12);
                SAFEPOINT();
                goto loop_063A;
            }
            rizu_timed_jump(ctx, 0x063D, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x063D:
            gb_tick(ctx, 11);
            ctx->a = const_read_ly(ctx);
            gb_tick(ctx, 1);
            ctx->pc = 0x063F;
            SAFEPOINT();
            [[fallthrough]];
        case 0x063F:
            ctx->e = ctx->a;
            ctx->pc = 0x0640;
            gb_tick(ctx, 4);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0640:
            gb_cp8(ctx, 0x90);
            ctx->pc = 0x0642;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0642:
            if (ctx->f_z != 0) {
                rizu_timed_jump(ctx, 0x0608, 16);
                SAFEPOINT();
                goto loop_0608;
            }
            // Not taken, and 0645 lies in another region: gb_dispatch goes on.
            return rizu_timed_jump(ctx, 0x0645, 12);
    }
}

void body_0645(GBContext* ctx) {
    switch (ctx->pc) {
        default:
        case 0x0645:
            ctx->a = 0x01;
            ctx->pc = 0x0647;
            gb_tick(ctx, 8);
            SAFEPOINT();
            [[fallthrough]];
        case 0x0647:  // LDH (4D),A: arm the speed switch
            gb_tick(ctx, 11);
            gb_write8(ctx, 0xFF4D, ctx->a);
            gb_tick(ctx, 1);
            ctx->pc = 0x0649;
            SAFEPOINT();
            [[fallthrough]];
        case 0x0649:
            // STOP occupies two bytes, so pc goes from 0649 to 064B. It is set before gb_stop so
            // that execution continues after the instruction. The last tick needs no safepoint, as
            // the body returns anyway.
            ctx->pc = 0x064B;
            gb_stop(ctx);
            return gb_tick(ctx, 4);
    }
}

// Two instructions: a chain of comparisons, the lowest taking the default.
void body_064B(GBContext* ctx) {
    // Only 064C skips the NOP; another pc starts at 064B, just as the default case does in the
    // larger bodies.
    if (ctx->pc != 0x064C) {
        ctx->pc = 0x064C;
        gb_tick(ctx, 4);
        SAFEPOINT();
    }
    // pc becomes 0608 before the tail call, so body_0600 enters its loop and skips the setup. The
    // safepoint between them keeps a stop raised by the jump's ticks from being passed over.
    rizu_timed_jump(ctx, 0x0608, 16);
    SAFEPOINT();
    GB_MUSTTAIL return func_0608(ctx);
}

// ---------------------------------------------------------------------------
// Page dispatchers.
// ---------------------------------------------------------------------------
static void not_compiled(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // Note the argument order: the fallback takes bank before pc, the dispatchers pc before bank.
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// pc serves only the fallback. The entry function reads ctx->pc instead, so the two must agree
// when a dispatcher is called. A bank other than 0 holds different code at the same address and
// must not run these bodies.
static void enter(GBContext* ctx, uint16_t pc, uint16_t bank, GBGeneratedFunction entry) {
    if (bank == 0) return entry(ctx);
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_BANK_NOT_COMPILED, 1);
}

void Quorvath_dispatch_01(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // Only instruction starts are listed. 0151, the operand of LD A,12, goes to the fallback; let
    // through, it would hit the body's default and run from 0150.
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
    // A range is enough because 0200, 0201 and 0202 are all instruction starts. 0203 is the
    // operand of the JR and stays outside.
    if (pc >= 0x0200 && pc <= 0x0202) return enter(ctx, pc, bank, func_0200);
    not_compiled(ctx, pc, bank);
}

void Quorvath_dispatch_03(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // 0301 and 0302 are operand bytes of the LD HL, so the starts are tested one by one.
    if (pc == 0x0300 || pc == 0x0303 || pc == 0x0304) return enter(ctx, pc, bank, func_0300);
    not_compiled(ctx, pc, bank);
}

void Quorvath_dispatch_00(GBContext* ctx, uint16_t pc, uint16_t bank) {
    if (pc >= 0x0040 && pc <= 0x0043) return enter(ctx, pc, bank, int_vblank);
    not_compiled(ctx, pc, bank);
}

void Quorvath_dispatch_04(GBContext* ctx, uint16_t pc, uint16_t bank) {
    if (pc == 0x0400 || pc == 0x0402 || pc == 0x0404) return enter(ctx, pc, bank, func_0400);
    if (pc == 0x0480 || pc == 0x0482 || pc == 0x0484) return enter(ctx, pc, bank, func_0480);
    not_compiled(ctx, pc, bank);
}

void Quorvath_dispatch_06(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // The split between func_0600 and func_0608 does not change what runs, since both use ctx->pc
    // in the same body. Adding an instruction to a body needs its address here too, or a resume
    // there would go to the interpreter.
    switch (pc) {
        case 0x0600: case 0x0603: case 0x0605: case 0x0607: return enter(ctx, pc, bank, func_0600);
        case 0x0608: case 0x060A: case 0x060C: case 0x060D: case 0x060F: case 0x0611: case 0x0612:
        case 0x0613: case 0x0614: case 0x0615: case 0x0617: case 0x0619: case 0x061C: case 0x061D:
        case 0x061E: case 0x0620: case 0x0622: case 0x0623: case 0x0624: case 0x0626: case 0x0628:
        case 0x062B: case 0x062C: case 0x062D: case 0x0630: case 0x0632: case 0x0634: case 0x0636:
        case 0x0637: case 0x0638: case 0x063A: case 0x063B: case 0x063D: case 0x063F: case 0x0640:
        case 0x0642:
            return enter(ctx, pc, bank, func_0608);
        case 0x0645: case 0x0647: case 0x0649: return enter(ctx, pc, bank, func_0645);
        case 0x064B: case 0x064C: return enter(ctx, pc, bank, func_064B);
        default: return not_compiled(ctx, pc, bank);
    }
}

// The page number is pasted into the name, so its spelling counts: hex letters are lower case, as
// in 0a.
#define EMPTY_PAGE(nn) \
    void Quorvath_dispatch_##nn(GBContext* ctx, uint16_t pc, uint16_t bank) { not_compiled(ctx, pc, bank); }
// Pastes a second digit onto the row, so EMPTY_ROW(1) defines pages 10 to 1f.
#define EMPTY_ROW(r)                                                                                            \
    EMPTY_PAGE(r##0) EMPTY_PAGE(r##1) EMPTY_PAGE(r##2) EMPTY_PAGE(r##3) EMPTY_PAGE(r##4) EMPTY_PAGE(r##5)     \
    EMPTY_PAGE(r##6) EMPTY_PAGE(r##7) EMPTY_PAGE(r##8) EMPTY_PAGE(r##9) EMPTY_PAGE(r##a) EMPTY_PAGE(r##b)     \
    EMPTY_PAGE(r##c) EMPTY_PAGE(r##d) EMPTY_PAGE(r##e) EMPTY_PAGE(r##f)

// These 10 pages, the 112 from the rows and the six written out above cover 00 to 7f, that is pc
// 0000-7FFF. A page given its own dispatcher must leave this list, or it would be defined twice.
EMPTY_PAGE(05) EMPTY_PAGE(07) EMPTY_PAGE(08) EMPTY_PAGE(09)
EMPTY_PAGE(0a) EMPTY_PAGE(0b) EMPTY_PAGE(0c) EMPTY_PAGE(0d) EMPTY_PAGE(0e) EMPTY_PAGE(0f)
EMPTY_ROW(1) EMPTY_ROW(2) EMPTY_ROW(3) EMPTY_ROW(4) EMPTY_ROW(5) EMPTY_ROW(6) EMPTY_ROW(7)
