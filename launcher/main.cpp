// Program entry. Reads the ROM named by --rom and starts the machine.
#include <cstdio>
#include <cstring>
#include <vector>

#include "gb.h"

int main(int argc, char** argv) {
    const char* rom_path = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--rom") == 0) rom_path = argv[i + 1];
    if (!rom_path) {
        fprintf(stderr, "No ROM file specified\n");
        return 1;
    }
    FILE* f = fopen(rom_path, "rb");
    if (!f) {
        fprintf(stderr, "Failed to open ROM: %s\n", rom_path);
        return 1;
    }
    std::vector<uint8_t> rom;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
    fclose(f);
    GBContext* ctx = gb_context_create(Quorvath_default_config());
    if (!ctx) {
        fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    gb_context_load_rom(ctx, rom.data(), rom.size());
    gb_context_reset(ctx, true);
    gb_context_destroy(ctx);
    return 0;
}
