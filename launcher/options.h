// The launcher's command line: every option, read in one pass.
#pragma once

#include <cstdint>
#include <string>

enum GBSmoothSetting { GB_SMOOTH_UNSET = 0, GB_SMOOTH_ON, GB_SMOOTH_OFF };

struct LauncherOptions {
    // Play.
    bool has_rom = false;
    std::string rom_path;
    std::string model = "auto";
    bool has_save_dir = false;
    std::string save_dir;
    bool no_audio = false;
    GBSmoothSetting smooth_lcd = GB_SMOOTH_UNSET;
    bool rtc_override = false;
    uint64_t rtc_unix_time = 0;
    bool ignore_rtc_persistence = false;
    bool has_data_mod = false;  // an empty path is refused when the mod is applied
    std::string data_mod;
    std::string load_state_file;
    std::string save_state_file;
    std::string dump_state;

    // Automation and diagnostics.
    bool has_input_script = false;
    std::string input_script;
    std::string record_input;
    uint64_t limit_frames = 0;
    bool benchmark = false;
    bool headless = false;
    bool serial_stdout = false;
    bool stop_on_serial_verdict = false;
    bool debug_performance = false;
    bool debug_audio = false;
    uint32_t debug_audio_seconds = 10;
    bool debug_audio_trace = false;
    bool audio_stats = false;
    bool eager_audio = false;
    bool scalar_timer = false;
    double log_slow_frames_ms = 0.0;
    double log_slow_vsync_ms = 0.0;
    bool log_frame_fallbacks = false;
    bool log_lcd_transitions = false;
    bool report_interpreter_hotspots = false;
    uint32_t interpreter_hotspot_limit = 8;
    bool report_performance_counters = false;

    // Accepted and stored.
    uint8_t native_presentation = 0;
    bool estimate_visibility_regions = false;

    // Differential mode.
    bool differential = false;
    uint64_t differential_steps = 10000;
    bool differential_steps_explicit = false;
    uint64_t differential_frames = 0;
    std::string differential_state;
    uint64_t differential_log = 1000;
    bool differential_compare_memory = true;
    bool differential_log_fallbacks = false;
    bool differential_fail_on_fallback = false;
    uint64_t differential_inject_mismatch = 0;
};

// The log path of the last "--log-file" that has a value (values are
// skipped); false when there is none.
bool find_log_file_option(int argc, char** argv, std::string* path);

// The option pass. Options that act at once do so here, in argument order.
// False after a start-up error, whose line has been printed.
bool parse_launcher_options(int argc, char** argv, LauncherOptions* out);

// Number readers of the command line.
uint64_t parse_option_u64(const char* text);
uint32_t parse_option_u32(const char* text);  // saturates at 0xFFFFFFFF
double parse_option_ms(const char* text);
// Digits only, no sign or space, and within 64 bits.
bool parse_rtc_unix_time(const char* text, uint64_t* out);
