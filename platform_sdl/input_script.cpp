// The host's input script and its recording of live input.
//
// A recording is one line of cycle entries: a joypad state becomes one entry
// from the poll at which it was first seen to the poll at which a different
// state was first seen, so replaying the line presses the same lines at the
// same total cycles. It is written entry by entry and flushed each time, so
// a run that ends abruptly keeps what it recorded.
#include "input_script.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "gb.h"
#include "host.h"
#include "input.h"
#include "persistence.h"
#include "platform.h"

GBInputScriptEntry g_input_script[GB_INPUT_SCRIPT_MAX_ENTRIES];
int g_script_count = 0;

FILE* g_input_record_file = nullptr;
bool g_input_record_has_segment = false;
uint64_t g_input_record_start_cycle = 0;
uint64_t g_input_record_end_cycle = 0;
uint8_t g_input_record_dpad = 0xFF;
uint8_t g_input_record_buttons = 0xFF;
bool g_input_record_wrote_entry = false;
bool g_input_record_exit_handler_registered = false;

namespace {

std::string g_input_record_path;  // normalised, for the messages

void reset_record_segment() {
    g_input_record_has_segment = false;
    g_input_record_start_cycle = g_input_record_end_cycle = 0;
    g_input_record_dpad = g_input_record_buttons = 0xFF;
}

// A recording with a hole would replay the wrong presses: the first failed
// write ends it, and says so.
void abandon_record_file() {
    fclose(g_input_record_file);
    g_input_record_file = nullptr;
    g_input_record_wrote_entry = false;
    reset_record_segment();
    fprintf(stderr, "[AUTO] Failed to write input record file '%s'\n", g_input_record_path.c_str());
}

}  // namespace

bool gb_platform_set_input_script(const char* text) {
    g_script_count = 0;
    g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
    if (!text) return true;
    const std::string_view script(text);
    const GBInputScriptParse parsed = gb_input_script_parse(script, g_input_script);
    if (parsed.status != GB_INPUT_SCRIPT_OK) {
        const std::string line = gb_input_script_error_line(script, parsed);
        fwrite(line.data(), 1, line.size(), stderr);
        return false;
    }
    g_script_count = static_cast<int>(parsed.count);
    printf("[AUTO] Installed %d input entries\n", g_script_count);
    return true;
}

void run_input_script_step(GBContext* ctx) {
    const std::span<const GBInputScriptEntry> script(g_input_script, static_cast<size_t>(g_script_count));
    gb_input_script_play(ctx, script, static_cast<uint64_t>(g_frame_count), &g_script_joypad_dpad,
                         &g_script_joypad_buttons);
    update_effective_joypad_state();
}

void run_input_record_step(GBContext* ctx) {
    if (!g_input_record_file) return;
    const uint64_t t = ctx ? ctx->total_cycles : 0;
    if (g_input_record_has_segment) {
        g_input_record_end_cycle = t;
        if (g_input_record_dpad == g_manual_joypad_dpad && g_input_record_buttons == g_manual_joypad_buttons)
            return;
        flush_input_record_segment();
        if (!g_input_record_file) return;
    }
    g_input_record_has_segment = true;
    g_input_record_start_cycle = g_input_record_end_cycle = t;
    g_input_record_dpad = g_manual_joypad_dpad;
    g_input_record_buttons = g_manual_joypad_buttons;
}

void flush_input_record_segment(void) {
    if (!g_input_record_file || !g_input_record_has_segment) return;
    const bool pressed = (g_input_record_dpad & g_input_record_buttons) != 0xFF;
    if (g_input_record_end_cycle > g_input_record_start_cycle && pressed) {
        char letters[9];
        gb_input_script_button_letters(g_input_record_dpad, g_input_record_buttons, letters);
        const int written = fprintf(g_input_record_file, "%sc%llu:%s:%llu", g_input_record_wrote_entry ? "," : "",
                                    static_cast<unsigned long long>(g_input_record_start_cycle), letters,
                                    static_cast<unsigned long long>(g_input_record_end_cycle -
                                                                    g_input_record_start_cycle));
        if (written < 0 || fflush(g_input_record_file) != 0) {
            abandon_record_file();
            return;
        }
        g_input_record_wrote_entry = true;
    }
    reset_record_segment();
}

void close_input_record_file(void) {
    if (!g_input_record_file) return;
    // The state seen at the last poll drove the guest code that ran after
    // it, so the last entry covers that poll too.
    if (g_input_record_has_segment && g_input_record_end_cycle < UINT64_MAX) ++g_input_record_end_cycle;
    flush_input_record_segment();
    if (!g_input_record_file) return;  // the write failed and was reported
    FILE* file = g_input_record_file;
    g_input_record_file = nullptr;
    g_input_record_wrote_entry = false;
    const bool line_end = fputc('\n', file) != EOF;
    if (fclose(file) != 0 || !line_end)
        fprintf(stderr, "[AUTO] Failed to write input record file '%s'\n", g_input_record_path.c_str());
}

void gb_platform_set_input_record_file(const char* path) {
    if (!g_input_record_exit_handler_registered) {
        atexit(close_input_record_file);
        g_input_record_exit_handler_registered = true;
    }
    close_input_record_file();
    reset_record_segment();
    if (!path || !*path) return;
    g_input_record_path = resolve_writable_path(path);
    g_input_record_file = fopen(g_input_record_path.c_str(), "w");
    if (!g_input_record_file)
        fprintf(stderr, "[AUTO] Failed to open input record file '%s'\n", g_input_record_path.c_str());
    else
        fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", g_input_record_path.c_str());
}
