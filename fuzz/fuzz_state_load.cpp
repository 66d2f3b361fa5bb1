// Save-state loader: any file either is refused or gives a machine that runs
// on in bounded time, ends its frames, dumps a valid JSON snapshot and saves
// a state that loads again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_machine.h"
#include "json_check.h"
#include "ppu/ppu.h"

namespace {

std::string g_input, g_json, g_saved;

struct Machine {
    GBContext* ctx = fuzzmachine::create();
    ~Machine() { gb_context_destroy(ctx); }
};

std::string read_all(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_input = fuzzmachine::scratch_path(".state");
    g_json = fuzzmachine::scratch_path(".json");
    g_saved = fuzzmachine::scratch_path("-saved.state");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzmachine::write_file(g_input, data, size)) return 0;
    Machine m;
    if (!gb_context_load_state_file(m.ctx, g_input.c_str())) return 0;
    // A running LCD ends a frame within three frames' time from any state
    // the loader takes (the longest way is a whole VBlank period first), and
    // the PPU never leaves its modes and lines.
    const bool lcd_on = (m.ctx->ppu->lcdc & 0x80) != 0;
    const uint64_t switches = m.ctx->total_lcd_transitions;
    bool ended = false;
    for (int frame = 0; frame < 3; ++frame) {
        run_machine_frames(m.ctx, 1);
        ended |= m.ctx->frame_done != 0;
    }
    if (lcd_on && m.ctx->total_lcd_transitions == switches && !ended) abort();
    const GBPPU* ppu = m.ctx->ppu;
    if (ppu->mode > 3 || ppu->ly > 153 || ppu->line > 153) abort();

    if (!gb_context_write_state_json(m.ctx, g_json.c_str())) abort();
    if (jsoncheck::first_fault(read_all(g_json)) != std::string::npos) abort();

    // What the program saves it must be able to load.
    if (!gb_context_save_state_file(m.ctx, g_saved.c_str())) abort();
    Machine again;
    if (!gb_context_load_state_file(again.ctx, g_saved.c_str())) abort();
    return 0;
}
