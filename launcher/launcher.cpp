// Start-up: log redirection, the option pass, the ROM, the configuration
// record, the machine and the host, then the run mode.
#include "launcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "diag/reports.h"
#include "data_mod_start.h"
#include "apu/apu.h"
#include "differential_mode.h"
#include "gb.h"
#include "modes.h"
#include "options.h"
#include "os.h"
#include "platform.h"
#include "rom_file.h"
#include "serial.h"
#include "state_files.h"
#include "stop_signals.h"

// Takes the process from its arguments to a finished run. Quorvath_main redirects the log, parses
// the options and reads the ROM, then settles the machine record in two steps: build_config fills
// it from defaults, options and the ROM header, and choose_model picks the model from the header
// flags found there. Differential runs branch off before the platform is started. The other modes
// create one machine, load ROM, data mod and start state in that order, and hand machine and ROM
// to the benchmark or normal loop. A start-up failure in Quorvath_main returns 1.
bool rizu_visibility_estimator_enabled = false;

namespace {

// Pairs the ROM buffer with free(), the same call the run modes use once they have taken the
// buffer over.
struct FreeDeleter {
    void operator()(uint8_t* p) const { free(p); }
};
using RomBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextHandle = std::unique_ptr<GBContext, ContextDeleter>;

bool redirect_log(int argc, char** argv) {
    std::string path;
    // The option is looked up on its own, ahead of the full parse, so that messages from that
    // parse already land in the log. A missing option or an empty path counts as success.
    if (!find_log_file_option(argc, argv, &path) || path.empty()) return true;
    switch (os_redirect_output(path.c_str())) {
        case GB_LOG_REDIRECT_STDOUT_FAILED:
            fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path.c_str());
            return false;
        case GB_LOG_REDIRECT_STDERR_FAILED:
            // Standard error is not ours yet; standard output already is the log.
            printf("Failed to open log file '%s' for stderr redirection\n", path.c_str());
            fflush(stdout);
            return false;
        case GB_LOG_REDIRECT_OK:
            break;
    }
    fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path.c_str());
    return true;
}

void apply_debug_performance(LauncherOptions* o) {
    // A positive threshold from the options is kept: 5.0 stays 5.0, while 0 or a negative value
    // becomes 1.0. The negated test also replaces a NaN.
    if (!(o->log_slow_frames_ms > 0.0)) o->log_slow_frames_ms = 1.0;
    if (!(o->log_slow_vsync_ms > 0.0)) o->log_slow_vsync_ms = 0.1;
    fprintf(stderr,
            "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, fallbacks, LCD transitions, "
            "audio stats)\n",
            o->log_slow_frames_ms, o->log_slow_vsync_ms);
    o->log_frame_fallbacks = true;
    o->log_lcd_transitions = true;
    o->report_interpreter_hotspots = true;
    o->audio_stats = true;
}

GBConfig build_config(const LauncherOptions& o, const uint8_t* rom, uint64_t size) {
    GBConfig config;
    // Works on a copy, so the overrides below leave the default record itself unchanged.
    memcpy(&config, Quorvath_default_config(), sizeof config);
    config.rtc_unix_time_override = o.rtc_override ? 1 : 0;
    config.rtc_unix_time = o.rtc_override ? o.rtc_unix_time : 0;
    config.ignore_rtc_persistence = o.ignore_rtc_persistence ? 1 : 0;
    config.native_presentation = o.native_presentation;
    // 324 is 0x144, the smallest size at which offset 0x143 can be read. A shorter ROM keeps both
    // flags from the default record.
    if (size >= 324) {
        const uint8_t cgb = rom[0x143];
        // A header byte of 0x80 gives supports 1 and only 0, 0xC0 gives 1 and 1, and another value
        // such as 0x00 gives 0 and 0.
        config.rom_supports_cgb = (cgb == 0x80 || cgb == 0xC0) ? 1 : 0;
        config.rom_cgb_only = cgb == 0xC0 ? 1 : 0;
    }
    if (o.rtc_override)
        printf("[RIZU] RTC Unix time override: %llu\n", static_cast<unsigned long long>(o.rtc_unix_time));
    // Audio is only switched off here; without either option the default record's setting stands.
    if (o.no_audio || o.benchmark) config.audio_enabled = 0;
    return config;
}

// Relies on the two header flags, so it must follow build_config. On false the message is already
// printed and the caller just returns.
bool choose_model(const std::string& model, GBConfig* config) {
    if (model == "auto") {
        config->model = config->rom_supports_cgb ? GB_MODEL_CGB : GB_MODEL_DMG;
        config->cgb_compatibility_mode = 0;
    } else if (model == "dmg") {
        if (config->rom_cgb_only == 1) {
            fprintf(stderr, "CGB-only ROMs cannot run with --model dmg\n");
            return false;
        }
        config->model = GB_MODEL_DMG;
        config->cgb_compatibility_mode = 0;
    } else if (model == "cgb") {
        config->model = GB_MODEL_CGB;
        // Compatibility mode is for a ROM without CGB support put on a CGB by request: header byte
        // 0x00 gives 1, 0x80 gives 0.
        config->cgb_compatibility_mode = config->rom_supports_cgb == 0 ? 1 : 0;
    } else {
        fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", model.c_str());
        return false;
    }
    return true;
}

}  // namespace

void Quorvath_init(GBContext* ctx, const uint8_t* rom, size_t size) {
    gb_context_load_rom(ctx, rom, size);
    gb_context_reset(ctx, true);
}

int Quorvath_main(int argc, char** argv) {
    // First, so that a signal during start-up is answered once the run begins.
    install_stop_signal_handlers();
    LauncherOptions o;
    if (argc > 1) {
        if (!redirect_log(argc, argv)) return 1;
        if (!parse_launcher_options(argc, argv, &o)) return 1;
    }
    rizu_visibility_estimator_enabled = o.estimate_visibility_regions;

    if (o.has_save_dir && !gb_platform_set_persistence_dir(o.save_dir.c_str())) {
        fprintf(stderr, "Invalid save directory: %s\n", o.save_dir.c_str());
        return 1;
    }

    std::string rom_path = o.rom_path;
    if (!o.has_rom && !os_open_rom_dialog(&rom_path)) {
        fprintf(stderr, "No ROM file selected. Exiting.\n");
        return 1;
    }
    uint8_t* rom_data = nullptr;
    uint64_t rom_size = 0;
    const GBRomReadResult read = read_rom_file(rom_path.c_str(), &rom_data, &rom_size);
    if (read != GB_ROM_READ_OK) {
        report_rom_read_failure(read, rom_path.c_str());
        return 1;
    }
    // From here on an early return frees the ROM through this handle. It is declared before the
    // context's handle, so the context is destroyed first and the ROM bytes outlast it.
    RomBuffer rom(rom_data);

    rizu_force_scalar_timer = o.scalar_timer ? 1 : 0;
    rizu_force_eager_audio = o.eager_audio ? 1 : 0;
    // Has to run before the log options are read below: it switches on the fallback, LCD, hotspot
    // and audio statistics flags that later steps copy into the runtime.
    if (o.debug_performance) apply_debug_performance(&o);

    GBConfig config = build_config(o, rom.get(), rom_size);
    rizu_rgb_framebuffer_enabled = o.benchmark ? 0 : 1;
    rizu_benchmark_fast_tick_enabled = o.benchmark ? 1 : 0;
    if (!choose_model(o.model, &config)) return 1;

    // The step limit falls to 0 when only a frame count was asked for.
    const uint64_t differential_step_limit =
        (o.differential && !o.differential_steps_explicit && o.differential_frames != 0) ? 0 : o.differential_steps;
    if (o.differential && !o.load_state_file.empty()) {
        fprintf(stderr, "--load-state-file is for normal execution; use --differential-state in differential mode\n");
        return 1;
    }
    if (o.differential)
        return run_differential_mode(o, config, rom.get(), static_cast<size_t>(rom_size), differential_step_limit);

    ContextHandle ctx(gb_context_create(&config));
    if (!ctx) {
        fprintf(stderr, "Failed to create context\n");
        return 1;
    }

    gb_context_set_save_id(ctx.get(), launcher_save_id(rom_path, Quorvath_generated_translation_free).c_str());
    rizu_dispatch_fallback_tracking_enabled = (o.log_frame_fallbacks || o.report_interpreter_hotspots) ? 1 : 0;
    rizu_log_lcd_transitions = o.log_lcd_transitions;
    if (o.debug_audio) gb_audio_set_debug(true);
    gb_audio_set_debug_capture_seconds(o.debug_audio_seconds);
    if (o.debug_audio_trace) gb_audio_set_debug_trace(true);
    audio_stats_set_log_to_console(o.audio_stats);
    if (o.headless || o.benchmark) gb_platform_set_benchmark_mode(true);
    if (!gb_platform_init(5)) {
        fprintf(stderr, "Failed to initialize platform\n");
        return 1;
    }
    gb_platform_register_context(ctx.get());
    if (o.smooth_lcd != GB_SMOOTH_UNSET) gb_platform_set_smooth_lcd_transitions(o.smooth_lcd == GB_SMOOTH_ON);
    if (o.serial_stdout) ctx->callbacks.serial_byte = rizu_serial_stdout;
    Quorvath_init(ctx.get(), rom.get(), static_cast<size_t>(rom_size));
    // Past gb_platform_init a failure must shut the platform down by hand; only the context and
    // the ROM are released by their handles.
    if (o.has_data_mod && !apply_data_mod(ctx.get(), o.data_mod.c_str())) {
        gb_platform_shutdown();
        return 1;
    }
    if (!launcher_load_start_state(ctx.get(), o)) {
        fprintf(stderr, "Failed to load execution state\n");
        gb_platform_shutdown();
        return 1;
    }
    if (o.report_interpreter_hotspots) rizu_arm_interpreter_summary(ctx.get(), o.interpreter_hotspot_limit);

    // release() empties both handles, so ownership passes to the run, and the mode's exit sequence
    // destroys the context and frees the ROM. The options are only borrowed: they live in this
    // function's frame, which stays in place while the mode runs, even if the process exits from
    // inside the loop and the exit handler still needs them.
    LauncherRun run = {ctx.release(), &o, rom.release(), false, 0};
    return o.benchmark ? run_benchmark_mode(&run) : run_normal_mode(&run);
}
