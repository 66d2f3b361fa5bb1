// Reading the ROM file whole.
#pragma once

#include <cstdint>

enum : uint64_t { GB_MAX_ROM_FILE_SIZE = 16ull * 1024 * 1024 };

enum GBRomReadResult {
    GB_ROM_READ_OK = 0,
    GB_ROM_OPEN_FAILED,
    GB_ROM_EMPTY,
    GB_ROM_TOO_LARGE,
    GB_ROM_ALLOC_FAILED,
    GB_ROM_READ_FAILED,
};

// On success *data is a malloc'd buffer of *size bytes owned by the caller.
GBRomReadResult read_rom_file(const char* path, uint8_t** data, uint64_t* size);
// Prints the start-up error line of a failed read.
void report_rom_read_failure(GBRomReadResult result, const char* path);
