// Page dispatchers of the translation-free set: no region is compiled, so
// every address of every page falls back to the interpreter with reason 1.
#include "generated_api.h"

// Tells the rest of the program that this set of dispatchers holds no translated code. The flag
// and the function bodies below have to agree: while it is true, each dispatcher must do nothing
// but hand its address over, and a page that gains a compiled region makes the value wrong. A
// const at namespace scope has internal linkage in C++ unless an earlier declaration makes it
// extern, so other source files can link to this flag only if the included header declares it that
// way.
const bool Quorvath_generated_translation_free = true;

// Takes page 00, which on this machine holds the restart vectors at 0000 to 0038 and the interrupt
// vectors at 0040 to 0060. None of them is singled out: an interrupt entry at pc 0040 takes the
// same single call as any other address. The dispatcher keeps no state and tests nothing, so two
// calls with the same arguments make the same request and the order in which pages are entered
// does not matter here.
void Quorvath_dispatch_00(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // The callee takes the bank before the address, the reverse of this function's own parameters.
    // Both are uint16_t, so exchanging them compiles without a diagnostic: pc 0150 in bank 1 has
    // to go out as (ctx, 1, 0x0150), and the wrong order would ask for address 0001 in bank 0150.
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// Page 01 mixes code and data: the cartridge entry point is at 0100, the header runs from 0104 to
// 014F and program code can follow from 0150. The dispatcher does not tell them apart, so a pc
// that lands inside the header is passed on like one that points at an instruction.
void Quorvath_dispatch_01(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // The reason is fixed because the call is unconditional: with no compiled region to look up
    // first, not being compiled is the one cause that can apply. A dispatcher that did have
    // compiled entries would need to test pc before this line, and would get here just for the
    // addresses it had no match for.
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// All the page functions share one signature, so they can stand side by side in a table of
// function pointers indexed by page. Changing the parameters of one means changing all 128
// definitions, together with their declarations and whatever calls them.
void Quorvath_dispatch_02(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // The page number does not occur in the body. The fallback learns the page from pc alone:
    // 0x0234 >> 8 gives 02. A pc from some other page would therefore be forwarded as it is, with
    // no check that it belongs to this function.
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// pc is a copy passed by value. If the context's own program counter moves during the fallback,
// this parameter keeps the address at which the page was entered.
void Quorvath_dispatch_03(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // This is the last thing the function does, and it returns void, so no result is checked or
    // reported from here. Whatever the fallback leaves behind is found by the caller in ctx.
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_04(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_05(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_06(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_07(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_08(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_09(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// The suffixes are lowercase hexadecimal, so 09 is followed by 0a and not by 10. Page 0a is the
// eleventh page counting from 00 and covers 0A00 to 0AFF.
void Quorvath_dispatch_0a(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_0b(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_0c(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_0d(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_0e(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_0f(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// Page 10 is hexadecimal as well: it is number 16 and starts at 16 * 256 = 4096, which is address
// 1000.
void Quorvath_dispatch_10(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_11(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_12(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_13(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_14(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_15(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_16(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_17(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_18(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_19(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_1a(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_1b(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_1c(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_1d(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_1e(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_1f(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// Page 20 starts at 2000. Writes to this range select the ROM bank on many cartridge controllers,
// but a dispatcher deals with execution: a pc of 2000 names the ROM byte there, and nothing is
// written to the controller by coming through here.
void Quorvath_dispatch_20(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_21(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_22(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_23(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_24(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_25(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_26(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_27(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_28(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_29(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_2a(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_2b(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_2c(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_2d(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_2e(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_2f(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// The bodies are identical from page to page, so a mistake in a function's name or in its place in
// a table would not show while all pages fall back. It would start to matter once a page had code
// of its own, since addresses of 3000 to 30FF would then reach the wrong set of entries.
void Quorvath_dispatch_30(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_31(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_32(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_33(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_34(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_35(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_36(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_37(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_38(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_39(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_3a(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_3b(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_3c(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_3d(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_3e(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// Last page of the lower 16 KiB ROM area. An instruction may begin at 3FFF and have its operand
// bytes at 4000 and beyond, in the next page and possibly in another bank. Just the starting
// address selects the dispatcher, so such an instruction belongs to page 3f, and there is no
// handling of the boundary here.
void Quorvath_dispatch_3f(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// From page 40 on, addresses lie in the switchable ROM area, 4000 to 7FFF, where pc alone no
// longer identifies the code: 4000 in bank 1 and 4000 in bank 3 are different bytes. The bank
// therefore has to travel with the address. Its 16 bits also leave room for the nine-bit bank
// numbers of large cartridges; bank 1FF would shrink to FF in a uint8_t.
void Quorvath_dispatch_40(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // The bank is forwarded exactly as received. It is not compared with the bank mapped in ctx,
    // and a 0 is not turned into 1, so the caller has to supply the bank it means.
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_41(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_42(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_43(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_44(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_45(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_46(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_47(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_48(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_49(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_4a(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_4b(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_4c(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_4d(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_4e(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_4f(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_50(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_51(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_52(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_53(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_54(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_55(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_56(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_57(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_58(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_59(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_5a(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_5b(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_5c(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_5d(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_5e(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_5f(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// Bank and pc together are enough to find the ROM byte, with 16 KiB to a bank: 6000 in bank 3 is
// file offset 3 * 4000 + (6000 - 4000) = E000 in hexadecimal. That sum is not made here; both
// parts go on separately.
void Quorvath_dispatch_60(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_61(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_62(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_63(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_64(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_65(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_66(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_67(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_68(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_69(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_6a(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_6b(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_6c(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_6d(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_6e(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_6f(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_70(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_71(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_72(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_73(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_74(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_75(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_76(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_77(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_78(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_79(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_7a(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_7b(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_7c(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_7d(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

void Quorvath_dispatch_7e(GBContext* ctx, uint16_t pc, uint16_t bank) {
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

// Last page of the set. The suffixes 00 to 7f make 128 pages, and 128 * 256 = 32768 bytes reaches
// exactly from 0000 to 7FFF, the cartridge ROM area. Video RAM starts at 8000, and code running
// from there or from any higher address has no dispatcher in this set, so a table lookup by page
// must stop at 7f.
void Quorvath_dispatch_7f(GBContext* ctx, uint16_t pc, uint16_t bank) {
    // The final argument is the literal 0 in all 128 calls, as the reason is the same constant
    // throughout. What differs between two fallbacks is thus limited to ctx, bank and pc.
    rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}
