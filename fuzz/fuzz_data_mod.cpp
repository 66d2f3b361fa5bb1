// Data-mod loader: any file is refused with a status or gives a mod whose
// replacement bytes every ROM read can see.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_machine.h"
#include "mods/data_mod.h"

namespace {

std::string g_input;
GBContext* g_ctx = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_input = fuzzmachine::scratch_path(".gbdmod");
    g_ctx = fuzzmachine::create();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzmachine::write_file(g_input, data, size)) return 0;
    const GBDataModStatus status = rizu_data_mod_load_file(g_ctx, g_input.c_str());
    if (!rizu_data_mod_status_string(status)) abort();
    if (status != GB_DATA_MOD_OK) {
        if (rizu_data_mod_entry_count(g_ctx) != 0) abort();  // a failed load leaves no mod
        return 0;
    }
    const GBDataModState* mod = g_ctx->data_mod;
    for (uint64_t i = 0; i < mod->entry_count; ++i) {
        const GBDataModEntry& e = mod->entries[i];
        if (i > 0 && mod->entries[i - 1].offset + mod->entries[i - 1].length > e.offset) abort();  // sorted, apart
        for (uint64_t k : {uint64_t{0}, e.length / 2, e.length - 1})
            if (e.length && rizu_data_mod_read_rom(g_ctx, e.offset + k, false) != e.replacement[k]) abort();
    }
    for (uint64_t offset : {uint64_t{0}, uint64_t{0x147}, uint64_t{0xFFFF}, g_ctx->rom_size, ~uint64_t{0}})
        rizu_data_mod_read_rom(g_ctx, offset, false);
    rizu_data_mod_unload(g_ctx);
    return 0;
}
