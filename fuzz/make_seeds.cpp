// Writes the seed corpora of the four harnesses into the folder named on
// the command line, each made the way the program makes such files: states
// saved by the runtime, a preferences file and an input recording written by
// the host, and data mods built for the harnesses' ROM.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio.h"
#include "data_mod_builder.h"
#include "fuzz_machine.h"
#include "input.h"
#include "input_script.h"
#include "persistence.h"
#include "platform.h"
#include "preferences.h"

namespace fs = std::filesystem;

namespace {

void states(const fs::path& dir) {
    GBContext* ctx = fuzzmachine::create();
    // Saved at different points of a frame, so the PPU is in each mode.
    const uint32_t budgets[] = {70224, 20000, 456 * 3 + 100, 70224 * 2 + 300};
    int n = 0;
    for (uint32_t budget : budgets) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        gb_run_cycles(ctx, budget);
        gb_context_save_state_file(ctx, (dir / ("state" + std::to_string(n++))).c_str());
    }
    gb_context_destroy(ctx);
}

void data_mods(const fs::path& dir) {
    const std::vector<uint8_t>& rom = fuzzmachine::rom();
    testmod::File none = testmod::for_rom(rom);
    testmod::write((dir / "empty").string(), testmod::bytes(none));
    testmod::File one = testmod::for_rom(rom);
    one.entries.push_back(testmod::patch(rom, 0x4000, {1, 2, 3, 4}));
    testmod::write((dir / "one").string(), testmod::bytes(one));
    testmod::File several = testmod::for_rom(rom);
    several.entries.push_back(testmod::patch(rom, 0x0150, {0x00}));
    several.entries.push_back(testmod::patch(rom, 0x6000, std::vector<uint8_t>(64, 0xAB)));
    several.entries.push_back(testmod::patch(rom, static_cast<uint32_t>(rom.size() - 2), {7, 7}));
    testmod::write((dir / "several").string(), testmod::bytes(several));
}

void input_scripts(const fs::path& dir) {
    // A recording of live presses, as "--record-input" writes it.
    GBContext* ctx = fuzzmachine::create();
    gb_platform_set_input_record_file((dir / "recorded").c_str());
    const uint8_t dpads[] = {0xFF, 0xFE, 0xFE, 0xF5, 0xFF, 0xFF};
    const uint8_t buttons[] = {0xFF, 0xFF, 0xFC, 0xFF, 0xF7, 0xFF};
    for (size_t i = 0; i < sizeof dpads; ++i) {
        g_manual_joypad_dpad = dpads[i];
        g_manual_joypad_buttons = buttons[i];
        ctx->total_cycles = 70224 * (i + 1);
        run_input_record_step(ctx);
    }
    close_input_record_file();
    gb_context_destroy(ctx);
    g_manual_joypad_dpad = g_manual_joypad_buttons = 0xFF;
    // The entry forms a person writes that the recorder never does.
    const char* const written[] = {"F10:A:5", "60:S:1,f120:UDLRABST:30", "p100-5000/300:B:20, c7 : T : 3"};
    int n = 0;
    for (const char* text : written) {
        FILE* f = fopen((dir / ("written" + std::to_string(n++))).c_str(), "wb");
        if (!f) continue;
        fputs(text, f);
        fclose(f);
    }
}

void preferences(const fs::path& dir) {
    const fs::path home = fs::path(fuzzmachine::scratch_path("-seed-home"));
    fs::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    const std::string path = runtime_preferences_path();
    load_runtime_preferences();
    save_runtime_preferences();
    fs::copy_file(path, dir / "defaults", fs::copy_options::overwrite_existing);
    g_audio_target_device_name = "Speakers (High Definition Audio)";
    g_audio_latency_ms = 120;
    g_savestate_slot = 4;
    g_keyboard_bindings[GB_ACTION_A][1] = {GB_BINDING_NONE, 0};
    g_controller_bindings[GB_ACTION_B][1] = {GB_BINDING_CONTROLLER_AXIS_NEGATIVE, 3};
    save_runtime_preferences();
    fs::copy_file(path, dir / "changed", fs::copy_options::overwrite_existing);
    fs::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* name : {"state_load", "data_mod", "input_script", "preferences"}) fs::create_directories(root / name);
    states(root / "state_load");
    data_mods(root / "data_mod");
    input_scripts(root / "input_script");
    preferences(root / "preferences");
    return 0;
}
