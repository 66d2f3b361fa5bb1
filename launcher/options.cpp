// The option table and its one pass over the arguments.
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/trace.h"
#include "gb.h"
#include "platform.h"

namespace {

using Apply = bool (*)(LauncherOptions* o, const char* value);

// How a numeric value is read, so the pass can say when it is not one.
enum NumberKind { kNotNumeric, kUnsigned, kUnsigned32, kMilliseconds };

// One row of the command line. The pass matches name in full, uses takes_value to decide whether
// the next argument belongs to the option, and hands apply a null value when it does not. An apply
// that returns false ends start-up, so it prints its own error line first.
struct OptionSpec {
    const char* name;
    bool takes_value;
    Apply apply;
    // Rows that leave this out, such as paths, get no number check. The kind only drives the
    // warning; apply still does its own conversion.
    NumberKind number = kNotNumeric;
};

// The lambda captures nothing, so it converts to the plain Apply pointer. A flag can only be
// switched on here, which makes repeating it harmless.
#define FLAG(opt_name, field) {opt_name, false, [](LauncherOptions* o, const char*) { o->field = true; return true; }}

// Row order has no effect: actions run in the order of the arguments. When an option that stores a
// value is repeated, the later value replaces the earlier one.
const OptionSpec kOptions[] = {
    // Play.
    {"--rom", true, [](LauncherOptions* o, const char* v) { o->has_rom = true; o->rom_path = v; return true; }},
    {"--model", true, [](LauncherOptions* o, const char* v) { o->model = v; return true; }},
    {"--save-dir", true, [](LauncherOptions* o, const char* v) { o->has_save_dir = true; o->save_dir = v; return true; }},
    FLAG("--no-audio", no_audio),
    {"--smooth-lcd-transitions", false, [](LauncherOptions* o, const char*) { o->smooth_lcd = GB_SMOOTH_ON; return true; }},
    {"--no-smooth-lcd-transitions", false,
     [](LauncherOptions* o, const char*) { o->smooth_lcd = GB_SMOOTH_OFF; return true; }},
    {"--rtc-unix-time", true,
     [](LauncherOptions* o, const char* v) {
         // A bad time stops start-up, unlike the other numeric options, which warn and carry on
         // with what could be read.
         if (!parse_rtc_unix_time(v, &o->rtc_unix_time)) {
             fprintf(stderr, "Invalid RTC Unix time: %s\n", v);
             return false;
         }
         // Kept apart from the time itself because 0 is a valid Unix time and could not also mean
         // "not given".
         o->rtc_override = true;
         return true;
     }},
    FLAG("--ignore-rtc-persistence", ignore_rtc_persistence),
    {"--data-mod", true, [](LauncherOptions* o, const char* v) { o->has_data_mod = true; o->data_mod = v; return true; }},
    {"--load-state-file", true, [](LauncherOptions* o, const char* v) { o->load_state_file = v; return true; }},
    {"--save-state-file", true, [](LauncherOptions* o, const char* v) { o->save_state_file = v; return true; }},
    {"--dump-state", true, [](LauncherOptions* o, const char* v) { o->dump_state = v; return true; }},

    // Automation and diagnostics.
    {"--input", true,
     [](LauncherOptions* o, const char* v) {
         o->has_input_script = true;
         o->input_script = v;
         // The platform takes the script during the pass, so its refusal can still stop start-up.
         if (gb_platform_set_input_script(v)) return true;
         fprintf(stderr, "Invalid input script\n");
         return false;
     }},
    {"--record-input", true,
     [](LauncherOptions* o, const char* v) {
         o->record_input = v;
         gb_platform_set_input_record_file(v);
         return true;
     }},
    {"--dump-frames", true, [](LauncherOptions*, const char* v) { gb_platform_set_dump_frames(v); return true; }},
    {"--dump-present-frames", true,
     [](LauncherOptions*, const char* v) { gb_platform_set_dump_present_frames(v); return true; }},
    {"--screenshot-prefix", true,
     [](LauncherOptions*, const char* v) { gb_platform_set_screenshot_prefix(v); return true; }},
    {"--limit", true,
     [](LauncherOptions*, const char* v) {
         // Goes to a global instead of the options struct, so the limit is in force as soon as
         // this argument is read.
         rizu_instruction_limit = parse_option_u64(v);
         printf("Instruction limit: %llu\n", static_cast<unsigned long long>(rizu_instruction_limit));
         return true;
     }, kUnsigned},
    {"--limit-frames", true,
     [](LauncherOptions* o, const char* v) {
         o->limit_frames = parse_option_u64(v);
         printf("Frame limit: %llu\n", static_cast<unsigned long long>(o->limit_frames));
         return true;
     }, kUnsigned},
    FLAG("--benchmark", benchmark),
    FLAG("--headless", headless),
    FLAG("--serial-stdout", serial_stdout),
    FLAG("--stop-on-serial-verdict", stop_on_serial_verdict),
    {"--stop-on-test-breakpoint", false,
     [](LauncherOptions*, const char*) { rizu_test_breakpoint_enabled = 1; return true; }},
    {"--trace", false,
     [](LauncherOptions*, const char*) {
         rizu_trace_enabled = 1;
         printf("Trace enabled\n");
         return true;
     }},
    {"--trace-entries", true, [](LauncherOptions*, const char* v) { rizu_set_trace_file(v); return true; }},
    {"--log-file", true, [](LauncherOptions*, const char*) { return true; }},
    FLAG("--debug-performance", debug_performance),
    FLAG("--debug-audio", debug_audio),
    {"--debug-audio-seconds", true,
     [](LauncherOptions* o, const char* v) {
         o->debug_audio_seconds = parse_option_u32(v);
         return true;
     },
     kUnsigned32},
    FLAG("--debug-audio-trace", debug_audio_trace),
    FLAG("--audio-stats", audio_stats),
    FLAG("--eager-audio", eager_audio),
    FLAG("--scalar-timer", scalar_timer),
    {"--log-slow-frames", true,
     [](LauncherOptions* o, const char* v) {
         o->log_slow_frames_ms = parse_option_ms(v);
         return true;
     },
     kMilliseconds},
    {"--log-slow-vsync", true,
     [](LauncherOptions* o, const char* v) {
         o->log_slow_vsync_ms = parse_option_ms(v);
         return true;
     },
     kMilliseconds},
    FLAG("--log-frame-fallbacks", log_frame_fallbacks),
    FLAG("--log-lcd-transitions", log_lcd_transitions),
    FLAG("--report-interpreter-hotspots", report_interpreter_hotspots),
    {"--interpreter-hotspot-limit", true,
     [](LauncherOptions* o, const char* v) {
         o->interpreter_hotspot_limit = parse_option_u32(v);
         return true;
     },
     kUnsigned32},
    FLAG("--report-performance-counters", report_performance_counters),

    // Accepted and stored.
    {"--native-presentation", true,
     [](LauncherOptions* o, const char* v) {
         // The match is exact and case-sensitive: "Native" is refused and ends start-up.
         if (strcmp(v, "native") == 0) {
             o->native_presentation = 1;
         } else if (strcmp(v, "original") == 0) {
             o->native_presentation = 0;
         } else {
             fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", v);
             return false;
         }
         return true;
     }},
    FLAG("--estimate-visibility-regions", estimate_visibility_regions),

    // Differential mode ("--differential" itself is handled in the pass).
    {"--differential-frames", true,
     [](LauncherOptions* o, const char* v) { o->differential_frames = parse_option_u64(v); return true; }, kUnsigned},
    {"--differential-state", true, [](LauncherOptions* o, const char* v) { o->differential_state = v; return true; }},
    {"--differential-log", true,
     [](LauncherOptions* o, const char* v) { o->differential_log = parse_option_u64(v); return true; }, kUnsigned},
    {"--differential-no-memory", false,
     [](LauncherOptions* o, const char*) { o->differential_compare_memory = false; return true; }},
    FLAG("--differential-log-fallbacks", differential_log_fallbacks),
    FLAG("--differential-fail-on-fallback", differential_fail_on_fallback),
    {"--differential-inject-mismatch", true,
     [](LauncherOptions* o, const char* v) {
         o->differential_inject_mismatch = parse_option_u64(v);
         return true;
     },
     kUnsigned},
};

#undef FLAG

// Numbers are read as far as they are numeric (no number gives 0); a value
// that is not wholly one is taken that way but not silently.
void warn_unless_number(const char* option, const char* text, NumberKind kind) {
    const size_t length = strlen(text);
    if (kind == kUnsigned || kind == kUnsigned32) {
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // cause a false warning.
        errno = 0;
        // Uses the same readers as the apply functions, so the number in the message is the one
        // stored: "12abc" is reported as taken as 12.
        const unsigned long long v = kind == kUnsigned ? parse_option_u64(text) : parse_option_u32(text);
        // Catches what strtoull would accept or cut short, such as a leading space, a sign, or
        // "0x10", which reads as 0 in base 10.
        const bool digits = length > 0 && strspn(text, "0123456789") == length;
        // ERANGE covers text that is all digits but beyond 64 bits: 99999999999999999999 is taken
        // as 18446744073709551615.
        if (!digits || errno == ERANGE)
            fprintf(stderr, "Value for %s is not a number: %s (taken as %llu)\n", option, text, v);
    } else if (kind == kMilliseconds) {
        char* end = nullptr;
        const double v = strtod(text, &end);
        // Empty text needs its own test, since end then already points at the terminator. strtod
        // skips leading space and accepts "inf" and "nan", so those are tested too. "1e3" and "-5"
        // pass without a warning. The cast keeps isspace defined for negative char values.
        if (length == 0 || isspace(static_cast<unsigned char>(text[0])) || *end != '\0' || !std::isfinite(v))
            fprintf(stderr, "Value for %s is not a number: %s (taken as %g)\n", option, text, v);
    }
}

// Compares whole names, so abbreviations and the "--name=value" form are not found. The result
// points into the static table and is null for an unknown name.
const OptionSpec* find_option(const char* arg) {
    for (const OptionSpec& spec : kOptions)
        if (strcmp(spec.name, arg) == 0) return &spec;
    return nullptr;
}

}  // namespace

uint64_t parse_option_u64(const char* text) { return strtoull(text, nullptr, 10); }

uint32_t parse_option_u32(const char* text) {
    // strtoul is 32 bits on some platforms and 64 on others: saturate so
    // every platform reads the same value.
    const unsigned long long v = strtoull(text, nullptr, 10);
    // Without the clamp, 4294967296 would be cut down to 0; it becomes 4294967295 instead.
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

double parse_option_ms(const char* text) { return strtod(text, nullptr); }

// Writes *out only on success, so a refused value leaves the caller's time as it was.
bool parse_rtc_unix_time(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    // strtoull alone would skip spaces, stop at trailing text and turn "-1" into a huge value, so
    // every character is checked first.
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    const unsigned long long v = strtoull(text, nullptr, 10);
    // 18446744073709551615 is the largest time accepted; one more sets ERANGE and is refused.
    if (errno == ERANGE) return false;
    *out = v;
    return true;
}

// The table's "--log-file" row only consumes the value, so the path is obtained here. *path is
// left alone when nothing is found.
bool find_log_file_option(int argc, char** argv, std::string* path) {
    bool found = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--log-file") == 0 && i + 1 < argc) {
            *path = argv[i + 1];
            found = true;
            // Steps over the value so it is not read as another option: "--log-file --log-file x"
            // gives the path "--log-file".
            ++i;
        }
    }
    return found;
}

// Works from left to right and applies each option before looking at the next. After a false
// return, the settings and global effects of earlier arguments remain.
bool parse_launcher_options(int argc, char** argv, LauncherOptions* o) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Handled outside the table because its value is optional, while a table row either takes
        // a value or does not.
        if (strcmp(arg, "--differential") == 0) {
            o->differential = true;
            // A leading '-' marks the next argument as another option: "--differential 500" sets
            // 500 steps, while "--differential --headless" keeps the default and leaves
            // "--headless" for the next turn.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                warn_unless_number(arg, argv[i + 1], kUnsigned);
                o->differential_steps = parse_option_u64(argv[++i]);
                // Lets an explicit 10000 be told apart from the default of the same value.
                o->differential_steps_explicit = true;
            }
            continue;
        }
        const OptionSpec* spec = find_option(arg);
        if (!spec) {
            // Only the name is skipped. A value after an unknown option is looked up as an
            // argument of its own.
            fprintf(stderr, "Ignoring unknown argument: %s\n", arg);
            continue;
        }
        const char* value = nullptr;
        if (spec->takes_value) {
            // A value option at the very end has nothing to read, so its setting keeps the value
            // it had.
            if (i + 1 >= argc) continue;
            // The next argument is consumed whatever it looks like: "--rom --headless" makes
            // "--headless" the ROM path.
            value = argv[++i];
            warn_unless_number(arg, value, spec->number);
        }
        if (!spec->apply(o, value)) return false;
    }
    return true;
}
