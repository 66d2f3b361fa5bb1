// The ROM file is read whole at start; its length is a 64-bit count bounded
// well above any cartridge, so a huge or special file cannot be mistaken for
// a ROM.
#include "rom_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "os/regular_file.h"

// Loads a whole file into one malloc'd buffer, and turns a ROM path into the name its saves are
// kept under. The reader measures the file by seeking to its end, checks the length before
// allocating, and closes the file on every path once it is open. The outputs stay null and 0 until
// the read is complete, so a caller has something to free only after success. The result code is
// then enough for the report function to choose its error line.
GBRomReadResult read_rom_file(const char* path, uint8_t** data, uint64_t* size) {
    *data = nullptr;
    *size = 0;
    FILE* f = nullptr;
    switch (os_open_regular_file(path, &f)) {
        case GB_OPEN_OK: break;
        case GB_OPEN_FAILED: return GB_ROM_OPEN_FAILED;
        case GB_OPEN_NOT_REGULAR: return GB_ROM_READ_FAILED;
    }
    if (fseeko(f, 0, SEEK_END) != 0) {
        fclose(f);
        return GB_ROM_READ_FAILED;
    }
    const off_t length = ftello(f);
    if (length < 0 || fseeko(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return GB_ROM_READ_FAILED;
    }
    if (length == 0) {
        fclose(f);
        return GB_ROM_EMPTY;
    }
    // Compared as 64 bits before the cast to size_t, which could cut a huge length down to a small
    // one. A file of exactly the limit is accepted.
    if (static_cast<uint64_t>(length) > GB_MAX_ROM_FILE_SIZE) {
        fclose(f);
        return GB_ROM_TOO_LARGE;
    }
    const size_t n = static_cast<size_t>(length);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(n));
    if (!buffer) {
        fclose(f);
        return GB_ROM_ALLOC_FAILED;
    }
    const size_t got = fread(buffer, 1, n, f);
    fclose(f);
    // A file that shrank after it was measured, or a read error, gives fewer bytes; a partial ROM
    // is never returned.
    if (got != n) {
        free(buffer);
        return GB_ROM_READ_FAILED;
    }
    *data = buffer;
    *size = n;
    return GB_ROM_READ_OK;
}

void report_rom_read_failure(GBRomReadResult result, const char* path) {
    switch (result) {
        case GB_ROM_OPEN_FAILED: fprintf(stderr, "Failed to open ROM file: %s\n", path); break;
        case GB_ROM_EMPTY: fprintf(stderr, "ROM file is empty: %s\n", path); break;
        case GB_ROM_TOO_LARGE:
            fprintf(stderr, "ROM file is too large (over %llu bytes): %s\n",
                    static_cast<unsigned long long>(GB_MAX_ROM_FILE_SIZE), path);
            break;
        case GB_ROM_ALLOC_FAILED: fprintf(stderr, "Failed to allocate memory for ROM\n"); break;
        case GB_ROM_READ_FAILED: fprintf(stderr, "Failed to read ROM file\n"); break;
        case GB_ROM_READ_OK: break;
    }
}

std::string launcher_save_id(const std::string& rom_path, bool translation_free) {
    if (!translation_free) return "Quorvath";
    // Drops the directories and the last extension only: "a/b (v1.1).gb" gives "b (v1.1)", which
    // becomes "b _v1.1_" below.
    std::string name = std::filesystem::path(rom_path).stem().string();
    // Counts bytes, not characters. The loop below works on bytes too, so a two-byte UTF-8 letter
    // becomes "__".
    if (name.size() > 63) name.resize(63);
    for (char& ch : name) {
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                          ch == ' ' || ch == '.' || ch == '_' || ch == '-';
        if (!keep) ch = '_';
    }
    return name;
}
