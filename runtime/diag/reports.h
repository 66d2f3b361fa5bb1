// Exit-time reports and the LCD switch notes: the "[INTERP]" report of
// interpreter runs and dispatch fallbacks, the "[PERF-COUNTERS]" line, and
// the switches the launcher sets for them.
#pragma once

#include <cstdint>

struct GBContext;

// The interpreter report, armed for one context. The context must outlive
// the armed state: whoever destroys it disarms first.
extern GBContext* rizu_interpreter_summary_ctx;
extern bool rizu_interpreter_summary_enabled;
extern uint32_t rizu_interpreter_summary_limit;  // most hotspot lines printed
extern bool rizu_interpreter_summary_atexit_registered;

// Prints the report once for the armed context, then disarms.
void rizu_flush_interpreter_summary(void);
// Arms the report: context, limit, the instruction-limit callback, and the
// atexit registration (once per process).
void rizu_arm_interpreter_summary(GBContext* ctx, uint32_t hotspot_limit);
// Disarms without printing; the atexit call then prints nothing.
void rizu_disarm_interpreter_summary(void);

// Unused opcodes the interpreter executed in this process, all contexts
// together; the first kUnusedOpcodeLinesShown are printed one by one.
inline constexpr uint64_t kUnusedOpcodeLinesShown = 16;
extern uint64_t rizu_unused_opcode_count;
// The total at exit; nothing when there was none.
void rizu_report_unused_opcodes(void);

// Brings the sound unit up to date, then prints the counter line.
void rizu_report_performance_counters(GBContext* ctx);

// Every LCD switch prints an "[LCD]" line while set.
extern bool rizu_log_lcd_transitions;
