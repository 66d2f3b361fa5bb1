// Cartridge bank controllers (stub until the bus lands).
#include "core_internal.h"

uint16_t gb_resolve_rom_bank(const GBContext*, uint16_t) { return 0; }
bool gb_resolve_rom_offset(const GBContext*, uint16_t, uint64_t*) { return false; }
void gb_mbc_write(GBContext*, uint16_t, uint8_t) {}
