// Native handlers for guest code running from RAM: the OAM-DMA wait routine
// copied into HRAM, control flow at FF00-FF7F, and a subset of single
// instructions in WRAM, echo RAM and HRAM. Each answers true when it executed
// (state, pc and time advanced) and false when it declined, having read no
// more than the bytes it compared.
#pragma once

#include <cstdint>

#include "gb.h"

bool rizu_try_execute_hram_stub(GBContext* ctx, uint16_t pc);
bool rizu_try_execute_highmem_stub(GBContext* ctx, uint16_t pc);
bool rizu_try_execute_ram_stub(GBContext* ctx, uint16_t pc);

bool rizu_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern, uint16_t length);
void rizu_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t pc, bool dma_write, bool delay);
// Condition codes 0 NZ, 1 Z, 2 NC, 3 C; any other code is false.
bool rizu_condition_true(const GBContext* ctx, uint8_t condition);
uint8_t rizu_stub_final_read8(GBContext* ctx, uint16_t address, uint8_t cycles);
void rizu_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t cycles);
