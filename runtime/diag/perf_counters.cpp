// The "[PERF-COUNTERS]" line. This build collects none of the counters, so
// the line says available=0 and prints the context's (zero) values.
#include <cstdio>
#include <string>

#include "diag/reports.h"
#include "gb.h"

namespace {

const char* const kCounterNames[] = {
    "tick_commits",        "tick_cycles",        "generated_safepoints", "direct_transitions",
    "indirect_dispatches", "generic_reads",      "specialized_reads",    "generic_writes",
    "specialized_writes",  "interpreter_fallbacks", "ppu_tick_calls",    "ppu_dots",
    "ppu_draw_dots",       "ppu_rendered_pixels", "ppu_stable_spans",    "ppu_stable_span_dots",
    "audio_samples",
};
static_assert(sizeof kCounterNames / sizeof kCounterNames[0] == GB_PERF_COUNTER_COUNT);

}  // namespace

void rizu_report_performance_counters(GBContext* ctx) {
    if (!ctx) return;
    rizu_audio_sync(ctx);
    std::string line = "[PERF-COUNTERS] available=0";
    char value[32];
    for (int i = 0; i < GB_PERF_COUNTER_COUNT; ++i) {
        snprintf(value, sizeof value, "=%llu", static_cast<unsigned long long>(ctx->perf_counters[i]));
        line += ' ';
        line += kCounterNames[i];
        line += value;
    }
    line += '\n';
    fputs(line.c_str(), stderr);
}
