// Reading the ROM file whole.
#pragma once

#include <cstdint>
#include <string>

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

// The name the game's battery, clock and slot files are kept under. A
// translation is made for one game and keeps the program's name; the
// translation-free program plays any ROM, so each ROM file has its own: the
// file name without its extension, at most 63 characters, anything but
// letters, digits, space, '.', '_' and '-' turned into '_'.
std::string launcher_save_id(const std::string& rom_path, bool translation_free);
