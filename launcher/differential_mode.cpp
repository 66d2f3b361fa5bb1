// Differential mode: start-up of the two machines, the comparison, and the
// exit status.
#include "differential_mode.h"

#include <cstdio>
#include <cstring>

#include "data_mod_start.h"
#include "diag/differential.h"
#include "diag/reports.h"
#include "diag/trace_config.h"
#include "gb.h"
#include "launcher.h"
#include "serial.h"
#include "stop_signals.h"

// Builds two machines from one configuration, gives both the same save id, ROM, optional data mod
// and optional saved state, and hands them to the differential tester. The mod and the state go in
// after Quorvath_init, because that call loads the ROM and resets the machine. Both contexts
// belong to this function, so each return after their creation destroys them first. In the exit
// status a failed state dump outranks a stop signal, and a signal outranks the verdict.
int run_differential_mode(const LauncherOptions& o, const GBConfig& config, const uint8_t* rom, size_t rom_size,
                          uint64_t step_limit) {
    GBContext* generated = gb_context_create(&config);
    // Each machine writes its own trace files.
    rizu_trace_name_tag = "interpreter";
    GBContext* interpreted = gb_context_create(&config);
    // The tag is a global, so it is cleared as soon as the second context exists and does not
    // outlast that creation.
    rizu_trace_name_tag = nullptr;
    if (!generated || !interpreted) {
        fprintf(stderr, "Failed to create differential contexts\n");
        gb_context_destroy(generated);
        gb_context_destroy(interpreted);
        return 1;
    }
    gb_context_set_save_id(generated, "Quorvath");
    gb_context_set_save_id(interpreted, "Quorvath");
    // No host: only the generated side prints serial bytes, and no battery
    // RAM or clock file is read or written.
    if (o.serial_stdout) generated->callbacks.serial_byte = rizu_serial_stdout;
    Quorvath_init(generated, rom, rom_size);
    Quorvath_init(interpreted, rom, rom_size);
    if (o.has_data_mod && !apply_data_mod_to_pair(generated, interpreted, o.data_mod.c_str())) {
        gb_context_destroy(generated);
        gb_context_destroy(interpreted);
        return 1;
    }

    if (!o.differential_state.empty()) {
        const char* path = o.differential_state.c_str();
        // The test stops at the first failed load, leaving the second machine without the state;
        // both are discarded on this path, so that does no harm.
        if (!gb_context_load_state_file(generated, path) || !gb_context_load_state_file(interpreted, path)) {
            fprintf(stderr, "Failed to load differential state: %s\n", path);
            gb_context_destroy(generated);
            gb_context_destroy(interpreted);
            return 1;
        }
        fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", path);
    }

    GBDiffOptions options;
    // Zeroed first so that a member not assigned below is 0 and not indeterminate.
    memset(&options, 0, sizeof options);
    options.max_steps = step_limit;
    options.max_frames = o.differential_frames;
    options.log_interval = o.differential_log;
    options.compare_memory = o.differential_compare_memory ? 1 : 0;
    options.log_fallbacks = o.differential_log_fallbacks ? 1 : 0;
    options.fail_on_fallback = o.differential_fail_on_fallback ? 1 : 0;
    options.inject_mismatch_step = o.differential_inject_mismatch;
    // The pointer borrows the string inside the caller's options, which outlive the comparison;
    // null means no script.
    options.input_script = o.has_input_script ? o.input_script.c_str() : nullptr;
    if (o.differential_log_fallbacks || o.differential_fail_on_fallback) rizu_dispatch_fallback_tracking_enabled = 1;

    GBDiffResult result;
    const bool verdict = gb_run_differential(generated, interpreted, &options, &result);
    // The counters and the state dump read the generated machine, so they come before the contexts
    // are destroyed, and they are made whatever the verdict was.
    if (o.report_performance_counters) rizu_report_performance_counters(generated);
    rizu_report_unused_opcodes();

    bool wrote = true;
    if (!o.dump_state.empty() && !gb_context_write_state_json(generated, o.dump_state.c_str())) {
        fprintf(stderr, "Failed to write state snapshot: %s\n", o.dump_state.c_str());
        wrote = false;
    }
    gb_context_destroy(generated);
    gb_context_destroy(interpreted);
    if (!wrote) return 1;
    if (const int stopped = stop_signal_status()) return stopped;
    return verdict ? 0 : 1;
}
