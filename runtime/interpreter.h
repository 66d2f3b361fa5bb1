// The interpreter: guest code that no generated code covers (dispatch
// fallbacks, the HALT bug, code in RAM, the differential tester's
// interpreter side), and the statistics of its runs.
#pragma once

#include <cstdint>

#include "gb.h"

// T-cycles per opcode, conditional branches counted as not taken.
extern const uint8_t OPCODE_CYCLES[256];
// T-cycles of the opcode that follows 0xCB.
extern const uint8_t CB_OPCODE_CYCLES[256];

// Access to an instruction's own memory operand in its last machine cycle:
// tick remaining - 1, access, tick 1; remaining becomes 0.
uint8_t interpreter_final_read8(GBContext* ctx, uint16_t address, uint8_t* remaining);
void interpreter_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t* remaining);
// Branch target of JP and CALL, each byte read at the end of its machine
// cycle: 12 cycles, pc advanced by 2.
uint16_t interpreter_read_imm16_timed(GBContext* ctx);
// Register by SM83 operand index B, C, D, E, H, L, (HL), A; (HL) is an
// untimed bus write.
void set_reg8(GBContext* ctx, uint8_t index, uint8_t value);

// gb_resolve_rom_bank(ctx, pc), answered from the interpreter's window onto
// the ROM while that still matches the cartridge controller.
uint16_t rizu_code_bank(GBContext* ctx, uint16_t pc);

// True when the page dispatcher has been seen sending this bank and pc to
// the interpreter (dispatch.cpp). Dispatchers decide by pc and bank alone,
// so such a pair always goes there.
bool rizu_dispatch_falls_back(uint16_t bank, uint16_t pc);

// Accounts one interpreter run in the totals and the hotspot table.
void rizu_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t start_pc, uint32_t instructions,
                                   uint32_t cycles);
// Hotspot table order: -1 when a sorts before b, 1 after, 0 equal.
int rizu_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b);
