// Data mods. Loading lands with the data-mod files; until then no mod is ever
// attached and reads see the ROM as it is.
#include "mods/data_mod.h"

#include "gb.h"

uint8_t rizu_data_mod_read_rom(const GBContext* ctx, uint64_t offset, bool /*raw*/) {
    if (!ctx || !ctx->rom || offset >= ctx->rom_size) return 0xFF;
    return ctx->rom[offset];
}

size_t rizu_data_mod_entry_count(const GBContext* ctx) { return (ctx && ctx->data_mod) ? 0 : 0; }

void rizu_data_mod_unload(GBContext* ctx) {
    if (ctx) ctx->data_mod = nullptr;
}
