// Data mods: verified replacements of ROM bytes seen by data reads (the bus
// and OAM DMA / HDMA sources). The ROM image itself is never changed, and
// instruction bytes compiled into generated code are not affected.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

// One patched range: `length` bytes from ROM offset `offset` (an offset in
// the image, not a bus address).
struct GBDataModEntry {
    uint64_t offset;
    uint64_t length;
    uint8_t* replacement;  // owned, `length` bytes
};

// The mod hung on a context. Entries are sorted by offset and never overlap.
struct GBDataModState {
    uint8_t identifier[32];  // kept from the file, not interpreted
    uint64_t entry_count;
    GBDataModEntry* entries;
};

enum GBDataModStatus : int {
    GB_DATA_MOD_OK = 0,
    GB_DATA_MOD_INVALID_ARGUMENT = 1,
    GB_DATA_MOD_IO_ERROR = 2,
    GB_DATA_MOD_INVALID_ARTIFACT = 3,
    GB_DATA_MOD_ABI_MISMATCH = 4,
    GB_DATA_MOD_ROM_MISMATCH = 5,
    GB_DATA_MOD_SOURCE_MISMATCH = 6,
    GB_DATA_MOD_OUT_OF_MEMORY = 7,
};

// The "GBDMOD1" file: a 92-byte header, then the entries.
constexpr size_t GB_DATA_MOD_HEADER_SIZE = 92;
constexpr uint32_t GB_DATA_MOD_VERSION = 1;
constexpr uint32_t GB_DATA_MOD_MAX_ENTRIES = 4096;
constexpr uint64_t GB_DATA_MOD_MAX_TOTAL_LENGTH = 1048576;

// Loads and verifies `path` against the context's ROM. Any current mod is
// unloaded first, so a failed load leaves none.
GBDataModStatus rizu_data_mod_load_file(GBContext* ctx, const char* path);

// The ROM byte at `offset` as the game sees it: 0xFF without a context or
// ROM and at or beyond the ROM size; with `raw` false, a patched offset
// gives its replacement byte.
uint8_t rizu_data_mod_read_rom(const GBContext* ctx, uint64_t offset, bool raw);

size_t rizu_data_mod_entry_count(const GBContext* ctx);
void rizu_data_mod_unload(GBContext* ctx);
void destroy_state(GBDataModState* state);
const char* rizu_data_mod_status_string(int code);
