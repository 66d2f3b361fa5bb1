// Data mods: verified replacements of ROM bytes seen by data reads.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;
struct GBDataModState;

uint8_t rizu_data_mod_read_rom(const GBContext* ctx, uint64_t offset, bool raw);
size_t rizu_data_mod_entry_count(const GBContext* ctx);
void rizu_data_mod_unload(GBContext* ctx);
