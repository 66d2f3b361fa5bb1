// The "[INTERP]" report: the dispatch-fallback site table, the interpreter
// totals and the hottest start locations, printed once at the end of a run.
#include <cstdio>
#include <cstdlib>

#include "diag/reports.h"
#include "gb.h"

// Holds one armed context and prints its interpreter counters to standard error. Arming installs
// the flush function as the instruction-limit callback and, once per process, as an exit handler.
// Whichever calls it first prints the report and disarms it, so a later call finds no context and
// returns. Only the pointer is kept, so the context must outlive the report or be disarmed before
// it is freed.
GBContext* rizu_interpreter_summary_ctx = nullptr;
bool rizu_interpreter_summary_enabled = false;
uint32_t rizu_interpreter_summary_limit = 8;
bool rizu_interpreter_summary_atexit_registered = false;
uint64_t rizu_unused_opcode_count = 0;

namespace {

using ull = unsigned long long;

void print_sites(const GBContext* ctx) {
    fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n", ctx->fallback_site_count,
            static_cast<ull>(ctx->dropped_fallback_sites), ctx->dropped_fallback_sites == 0 ? "yes" : "no");
    // A restored count may claim more sites than the table holds.
    const unsigned capacity = GB_FALLBACK_SITE_CAPACITY;
    // The heading above prints the raw count; only the loop is held to the table's size, so it
    // cannot read past the end.
    const unsigned count = ctx->fallback_site_count < capacity ? ctx->fallback_site_count : capacity;
    for (unsigned i = 0; i < count; ++i) {
        const GBFallbackSite& s = ctx->fallback_sites[i];
        // Site numbers are table positions, so skipped slots leave gaps in the numbering.
        if (!s.used) continue;
        fprintf(stderr,
                "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu instructions=%llu cycles=%llu "
                "first_frame=%llu last_frame=%llu compiled_bank_variants=%u\n",
                i + 1, s.bank, s.pc, rizu_dispatch_fallback_reason_name(s.reason), static_cast<ull>(s.entries),
                static_cast<ull>(s.instructions), static_cast<ull>(s.cycles), static_cast<ull>(s.first_frame),
                static_cast<ull>(s.last_frame), s.compiled_bank_variants);
    }
}

// Prints in table order without sorting. Empty slots do not use up the limit, and the numbers
// count printed lines, so they have no gaps.
void print_hotspots(const GBContext* ctx, uint32_t limit) {
    uint32_t printed = 0;
    for (int i = 0; i < GB_HOTSPOT_COUNT && printed < limit; ++i) {
        const GBInterpreterHotspot& h = ctx->hotspots[i];
        if (!h.used || h.entries == 0) continue;
        ++printed;
        fprintf(stderr, "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu last_frame=%llu\n",
                printed, h.bank, h.pc, static_cast<ull>(h.entries), static_cast<ull>(h.instructions),
                static_cast<ull>(h.cycles), static_cast<ull>(h.last_frame));
    }
}

}  // namespace

void rizu_disarm_interpreter_summary(void) {
    rizu_interpreter_summary_ctx = nullptr;
    rizu_interpreter_summary_enabled = false;
    // Cleared only if it is still this report's own, so a callback installed by other code stays
    // in place.
    if (rizu_instruction_limit_callback == rizu_flush_interpreter_summary) rizu_instruction_limit_callback = nullptr;
}

void rizu_flush_interpreter_summary(void) {
    const GBContext* ctx = rizu_interpreter_summary_ctx;
    if (!ctx || !rizu_interpreter_summary_enabled) return;
    print_sites(ctx);
    // A coverage gap alone is enough for the summary, even when both counters are 0.
    if (ctx->total_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap_present) {
        fprintf(stderr,
                "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu interpreter_instructions=%llu "
                "interpreter_cycles=%llu\n",
                static_cast<ull>(ctx->total_fallbacks), static_cast<ull>(ctx->interpreter_entries),
                static_cast<ull>(ctx->interpreter_instructions), static_cast<ull>(ctx->interpreter_cycles));
        if (rizu_interpreter_summary_limit != 0) print_hotspots(ctx, rizu_interpreter_summary_limit);
        if (ctx->coverage_gap_present)
            fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n", ctx->coverage_gap_opcode,
                    ctx->coverage_gap_bank, ctx->coverage_gap_pc);
    } else {
        fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
    }
    // Comes last, and is what keeps the exit handler from printing the report again.
    rizu_disarm_interpreter_summary();
}

// Arming again replaces the earlier context and limit. A limit of 0 leaves out the hotspots but
// keeps the rest of the report.
void rizu_arm_interpreter_summary(GBContext* ctx, uint32_t hotspot_limit) {
    rizu_interpreter_summary_ctx = ctx;
    rizu_interpreter_summary_limit = hotspot_limit;
    rizu_interpreter_summary_enabled = true;
    rizu_instruction_limit_callback = rizu_flush_interpreter_summary;
    // Each atexit call would add another handler, and handlers cannot be removed. Disarming
    // therefore leaves this one registered, and it does nothing while no context is set.
    if (!rizu_interpreter_summary_atexit_registered) {
        // The limit reached inside the dispatch loop ends the process
        // without the callback; the exit handler still prints the report.
        atexit(rizu_flush_interpreter_summary);
        rizu_interpreter_summary_atexit_registered = true;
    }
}

// Prints nothing when the count is 0, and leaves the count as it is, so a second call would repeat
// the line.
void rizu_report_unused_opcodes(void) {
    if (rizu_unused_opcode_count == 0) return;
    fprintf(stderr, "[GB] Interpreter: executed unused opcodes %llu times\n",
            static_cast<ull>(rizu_unused_opcode_count));
}
