// Exit-time reports and LCD switch notes: the "[INTERP]" report (exact text,
// ranking and ties, limits, full site table, per-context statistics, once
// only, the instruction limit), the "[PERF-COUNTERS]" line, and LCD switch
// counting and logging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diag/reports.h"
#include "diag/trace.h"
#include "gb.h"
#include "interpreter.h"
#include "rom_builder.h"

namespace {

// Lets unique_ptr free a context through gb_context_destroy, so a test that leaves early on a
// failed ASSERT still releases its machine. unique_ptr does not call the deleter for a null
// pointer.
struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// A cartridge that runs "nop; jp 0150" then "jr 0150" for ever.
ContextPtr make(uint8_t audio = 0) {
    // The default configuration is copied, so the changes to model and audio stay with this one
    // machine.
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = GB_MODEL_DMG;
    cfg.audio_enabled = audio;
    ContextPtr c(gb_context_create(&cfg));
    std::vector<uint8_t> rom = testrom::make(2);
    // The jump target is stored low byte first: C3 50 01 is jp 0x0150. The four bytes fill 0x100
    // to 0x103 and stop just before the cartridge header data at 0x104.
    const uint8_t code[] = {0x00, 0xC3, 0x50, 0x01};
    memcpy(&rom[0x100], code, sizeof code);
    // The offset 0xFE is -2, counted from the end of the two-byte jr: 0x0152 - 2 = 0x0150, so the
    // instruction jumps to itself.
    rom[0x150] = 0x18;
    rom[0x151] = 0xFE;
    gb_context_load_rom(c.get(), rom.data(), rom.size());
    gb_context_reset(c.get(), true);
    return c;
}

// A file that cannot be opened gives an empty list rather than an error, so callers must check for
// that themselves.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The newline that ends the text does not add an empty last element, so the size is the number of
// printed lines and tests can compare it exactly.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// These switches are globals shared by the whole process. Resetting them before and after each
// test keeps a limit, callback or armed report from leaking into the next one.
void reset_switches() {
    rizu_disarm_interpreter_summary();
    rizu_interpreter_summary_limit = 8;
    // Cleared separately because disarming leaves a callback alone when it is not the report's
    // own.
    rizu_instruction_limit_callback = nullptr;
    rizu_instruction_limit = 0;
    rizu_instruction_count = 0;
    rizu_dispatch_fallback_tracking_enabled = 0;
    rizu_log_lcd_transitions = false;
}

class Reports : public ::testing::Test {
protected:
    void SetUp() override { reset_switches(); }
    // The test body's local contexts are already destroyed here, so disarming also makes sure that
    // no report stays armed for one of them.
    void TearDown() override { reset_switches(); }

    // Returns what one flush writes to standard error. The flush disarms the report, so it is
    // armed afresh on each call; arming happens before the capture and adds nothing to the
    // returned text.
    static std::string report(GBContext* ctx, uint32_t limit) {
        rizu_arm_interpreter_summary(ctx, limit);
        testing::internal::CaptureStderr();
        rizu_flush_interpreter_summary();
        return testing::internal::GetCapturedStderr();
    }
};

// ---------------------------------------------------------------------------
// The interpreter report.
// ---------------------------------------------------------------------------

TEST_F(Reports, InterpreterReportOfASmallRun) {
    ContextPtr c = make();
    GBContext* ctx = c.get();
    // Reports number frames from one: with four frames completed, the runs noted below belong to
    // frame 5.
    ctx->completed_frames = 4;
    // Three runs at one address merge into one hotspot: 3 x 4 = 12 instructions and 3 x 32 = 96
    // cycles. With the two runs below, the summary reaches 14 instructions and 112 cycles.
    for (int i = 0; i < 3; ++i) rizu_note_interpreter_session(ctx, 1, 0x4A3F, 4, 32);
    for (int i = 0; i < 2; ++i) rizu_note_interpreter_session(ctx, 0, 0xFF80, 1, 8);
    // Sites as the dispatch loop leaves them; the second was never used and
    // keeps its number from being taken by the third.
    GBFallbackSite& a = ctx->fallback_sites[0];
    a.used = 1, a.reason = GB_FALLBACK_ADDRESS_NOT_COMPILED, a.bank = 1, a.pc = 0x4A3F;
    a.compiled_bank_variants = 2, a.entries = 3, a.instructions = 12, a.cycles = 96, a.first_frame = 2;
    a.last_frame = 5;
    // Index 2 is printed as site #3, since a site's number is its slot plus one. Slot 1 stays
    // unused and gets no line.
    GBFallbackSite& b = ctx->fallback_sites[2];
    b.used = 1, b.reason = GB_FALLBACK_WRITABLE_HRAM, b.bank = 0, b.pc = 0xFF80, b.entries = 2;
    b.instructions = 2, b.cycles = 16, b.first_frame = 5, b.last_frame = 5;
    // The count covers slots up to the last one in use, so the inventory says sites=3 although
    // only two sites are listed.
    ctx->fallback_site_count = 3;
    // Set by hand because noting a session raises the interpreter's entry count but not the
    // fallback count.
    ctx->total_fallbacks = 5;
    ctx->coverage_gap_present = 1, ctx->coverage_gap_opcode = 0xD3, ctx->coverage_gap_bank = 2;
    ctx->coverage_gap_pc = 0x5000;

    // The whole text is compared, which also fixes the order: inventory, sites in slot order,
    // summary, hotspots by rank, coverage gap. Banks, addresses and the opcode are in hexadecimal,
    // the counts in decimal.
    EXPECT_EQ(report(ctx, 8),
              "[INTERP] Fallback inventory: sites=3 dropped=0 complete=yes\n"
              "[INTERP] Fallback site #1 001:4A3F reason=address_not_compiled entries=3 instructions=12 cycles=96 "
              "first_frame=2 last_frame=5 compiled_bank_variants=2\n"
              "[INTERP] Fallback site #3 000:FF80 reason=writable_hram entries=2 instructions=2 cycles=16 "
              "first_frame=5 last_frame=5 compiled_bank_variants=0\n"
              "[INTERP] Summary: fallbacks=5 interpreter_entries=5 interpreter_instructions=14 "
              "interpreter_cycles=112\n"
              "[INTERP] Hotspot #1 001:4A3F entries=3 instructions=12 cycles=96 last_frame=5\n"
              "[INTERP] Hotspot #2 000:FF80 entries=2 instructions=2 cycles=16 last_frame=5\n"
              "[INTERP] Coverage gap: opcode=D3 at 002:5000\n");
}

// The inventory line is printed even for an empty run; the closing message then takes the place of
// the summary.
TEST_F(Reports, NothingRecorded) {
    ContextPtr c = make();
    EXPECT_EQ(report(c.get(), 8),
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] No interpreter fallback recorded.\n");
}

// A recorded gap is enough to bring the summary, with all its counts at zero, instead of the
// message that nothing was recorded. The bank is padded to three hex digits, so 0x1A appears as
// 01A.
TEST_F(Reports, CoverageGapAloneGivesTheSummary) {
    ContextPtr c = make();
    c->coverage_gap_present = 1, c->coverage_gap_opcode = 0xFD, c->coverage_gap_bank = 0x1A;
    c->coverage_gap_pc = 0x7FFF;
    EXPECT_EQ(report(c.get(), 8),
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] Summary: fallbacks=0 interpreter_entries=0 interpreter_instructions=0 interpreter_cycles=0\n"
              "[INTERP] Coverage gap: opcode=FD at 01A:7FFF\n");
}

// Ties in cycles fall to entries, then instructions, then the lower bank,
// then the lower address, whatever order the runs came in.
TEST_F(Reports, HotspotRankingAndLimits) {
    struct Run {
        uint16_t bank, pc;
        uint32_t instructions, cycles;
    };
    // The entry that must rank last comes first and the one that must rank first comes last, so
    // plain insertion order cannot pass. The two B runs add up to 40 cycles, which ties them with
    // A, C, D and E.
    const Run runs[] = {
        {2, 0x4000, 1, 40},                      // A
        {1, 0x4100, 1, 20}, {1, 0x4100, 1, 20},  // B: two entries
        {1, 0x4200, 3, 40},                      // C: more instructions
        {1, 0x4300, 1, 40},                      // D: lower bank than A
        {1, 0x4050, 1, 40},                      // E: as D, lower address
        {0, 0x0200, 1, 50},                      // F: most cycles
    };
    // F leads with 50 cycles. Among the ties at 40, B has two entries, C has three instructions, E
    // and D share bank 1 with 0x4050 below 0x4300, and A in bank 2 comes last.
    const std::vector<std::string> ranked = {
        "[INTERP] Hotspot #1 000:0200 entries=1 instructions=1 cycles=50 last_frame=1",
        "[INTERP] Hotspot #2 001:4100 entries=2 instructions=2 cycles=40 last_frame=1",
        "[INTERP] Hotspot #3 001:4200 entries=1 instructions=3 cycles=40 last_frame=1",
        "[INTERP] Hotspot #4 001:4050 entries=1 instructions=1 cycles=40 last_frame=1",
        "[INTERP] Hotspot #5 001:4300 entries=1 instructions=1 cycles=40 last_frame=1",
        "[INTERP] Hotspot #6 002:4000 entries=1 instructions=1 cycles=40 last_frame=1",
    };
    // The limits cover no hotspots, a part, exactly all six, more than exist, and the largest
    // 32-bit value, which must not overflow or lead to reads beyond the recorded runs.
    for (uint32_t limit : {0u, 3u, 6u, 16u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(limit);
        ContextPtr c = make();
        for (const Run& r : runs) rizu_note_interpreter_session(c.get(), r.bank, r.pc, r.instructions, r.cycles);
        std::vector<std::string> got = lines_of(report(c.get(), limit));
        // Stops here if lines are missing, because got[1] and begin() + 2 below need at least two.
        ASSERT_GE(got.size(), 2u);
        // rfind with position 0 can match only at the start, so this is a prefix test. Seven runs
        // were noted directly, none through a fallback, hence fallbacks=0.
        EXPECT_EQ(got[1].rfind("[INTERP] Summary: fallbacks=0 interpreter_entries=7 ", 0), 0u) << got[1];
        const size_t shown = std::min<size_t>(limit, ranked.size());
        std::vector<std::string> hotspots(got.begin() + 2, got.end());
        EXPECT_EQ(hotspots, std::vector<std::string>(ranked.begin(), ranked.begin() + shown));
    }
}

// A restored table may hold entries in use that never ran: they take no rank.
TEST_F(Reports, UsedEntryWithoutRunsIsSkipped) {
    ContextPtr c = make();
    rizu_note_interpreter_session(c.get(), 0, 0x0200, 1, 8);
    rizu_note_interpreter_session(c.get(), 0, 0x0300, 1, 4);
    // Takes the runs away from the entry that would rank first with 8 cycles, while leaving it in
    // use.
    c->hotspots[0].entries = 0;
    // With a limit of one, the skipped entry must not use up the only place: the run at 0x0300 has
    // to appear as #1.
    std::vector<std::string> got = lines_of(report(c.get(), 1));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], "[INTERP] Hotspot #1 000:0300 entries=1 instructions=1 cycles=4 last_frame=1");
}

// 257 distinct fallback sites through the real fallback path: the table keeps
// 256 and the report says it is incomplete.
TEST_F(Reports, FullSiteTableIsReportedIncomplete) {
    ContextPtr c = make();
    GBContext* ctx = c.get();
    // The fixture turns site tracking off, so it is turned on here to have the fallback path fill
    // the table.
    rizu_dispatch_fallback_tracking_enabled = 1;
    // Single stepping ends each fallback after one instruction, which makes the totals below
    // predictable.
    ctx->single_step = 1;
    for (uint16_t i = 0; i < 257; ++i)
        rizu_execute_dispatch_fallback(ctx, 0, static_cast<uint16_t>(0x0200 + i), GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    std::vector<std::string> got = lines_of(report(ctx, 0));
    // One inventory line, 256 sites and the summary. The limit of 0 removes the hotspots but does
    // not shorten the site list.
    ASSERT_EQ(got.size(), 1u + 256u + 1u);
    EXPECT_EQ(got[0], "[INTERP] Fallback inventory: sites=256 dropped=1 complete=no");
    // The last site kept is the 256th address, 0x0200 + 255 = 0x02FF. The next one, 0x0300, is the
    // dropped one.
    EXPECT_EQ(got[256],
              "[INTERP] Fallback site #256 000:02FF reason=address_not_compiled entries=1 instructions=1 cycles=4 "
              "first_frame=1 last_frame=1 compiled_bank_variants=0");
    // The totals still include the run whose site found no room: 257 runs at 4 cycles each give
    // 1028.
    EXPECT_EQ(got[257],
              "[INTERP] Summary: fallbacks=257 interpreter_entries=257 interpreter_instructions=257 "
              "interpreter_cycles=1028");
}

// A restored count beyond the table's size reads no further than the table.
TEST_F(Reports, SiteCountBeyondTheTableIsBounded) {
    ContextPtr c = make();
    c->fallback_site_count = 0xFFFF;
    std::vector<std::string> got = lines_of(report(c.get(), 8));
    // The inventory repeats the stored count as it is, but no entry is in use, so only the closing
    // message follows it.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "[INTERP] Fallback inventory: sites=65535 dropped=0 complete=yes");
}

// Each context keeps its own statistics; the per-frame pair restarts with
// every frame while the totals and the table go on.
TEST_F(Reports, StatisticsArePerContextAndPerFrame) {
    ContextPtr one = make(), two = make();
    two->completed_frames = 9;
    rizu_note_interpreter_session(one.get(), 0, 0x0150, 3, 24);
    rizu_note_interpreter_session(two.get(), 1, 0x4000, 5, 40);
    rizu_note_interpreter_session(two.get(), 1, 0x4000, 5, 40);
    // Clears the per-frame counters without advancing completed_frames, so the run noted after it
    // still belongs to frame 10.
    gb_reset_frame(two.get());
    rizu_note_interpreter_session(two.get(), 1, 0x4000, 1, 8);

    EXPECT_EQ(one->interpreter_entries, 1u);
    EXPECT_EQ(one->frame_interpreter_instructions, 3u);
    EXPECT_EQ(two->interpreter_entries, 3u);
    // The total runs across the frame reset, 5 + 5 + 1 = 11, while the per-frame count below holds
    // only the last run.
    EXPECT_EQ(two->interpreter_instructions, 11u);
    EXPECT_EQ(two->frame_interpreter_instructions, 1u);
    EXPECT_EQ(two->frame_interpreter_cycles, 8u);

    std::vector<std::string> got = lines_of(report(two.get(), 8));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], "[INTERP] Hotspot #1 001:4000 entries=3 instructions=11 cycles=88 last_frame=10");
    got = lines_of(report(one.get(), 8));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], "[INTERP] Hotspot #1 000:0150 entries=1 instructions=3 cycles=24 last_frame=1");

    // A full reset, unlike a frame reset, also clears the totals and the hotspot table.
    gb_context_reset(two.get(), true);
    EXPECT_EQ(lines_of(report(two.get(), 8)).back(), "[INTERP] No interpreter fallback recorded.");
}

TEST_F(Reports, PrintedOnceThenDisarmed) {
    ContextPtr c = make();
    rizu_arm_interpreter_summary(c.get(), 8);
    // Arming installs the flush itself as the limit callback, so reaching the limit inside the
    // interpreter prints the report.
    EXPECT_EQ(rizu_instruction_limit_callback, &rizu_flush_interpreter_summary);
    EXPECT_TRUE(rizu_interpreter_summary_atexit_registered);
    testing::internal::CaptureStderr();
    rizu_flush_interpreter_summary();
    rizu_flush_interpreter_summary();
    // The two lines are the inventory and the closing message from the first flush; the second
    // flush adds nothing.
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()).size(), 2u);
    // The context is destroyed when this test ends, so the exit handler must not find a pointer to
    // it.
    EXPECT_EQ(rizu_interpreter_summary_ctx, nullptr);
    EXPECT_FALSE(rizu_interpreter_summary_enabled);
    EXPECT_EQ(rizu_instruction_limit_callback, nullptr);
}

// Only its address matters: it stands for a callback installed by someone else after the report
// was armed.
void other_callback() {}

TEST_F(Reports, DisarmingLeavesAnotherLimitCallbackAlone) {
    ContextPtr c = make();
    rizu_arm_interpreter_summary(c.get(), 8);
    rizu_instruction_limit_callback = other_callback;
    testing::internal::CaptureStderr();
    // Disarming clears the callback only while it is still the report's own; the flush that
    // follows then has nothing armed to print.
    rizu_disarm_interpreter_summary();
    rizu_flush_interpreter_summary();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rizu_instruction_limit_callback, &other_callback);
}

// Counts the report's first line in the dying process's standard error: it
// must come exactly once, after `first` and holding `line`, and `absent`
// must not be there.
class PrintsReportOnce : public testing::MatcherInterface<const std::string&> {
public:
    // The default for `absent` is a control character that the report does not print. An empty
    // text would not do, since find locates it in any string and the match would always fail.
    PrintsReportOnce(std::string first, std::string line, std::string absent = "\x01")
        : first_(std::move(first)), line_(std::move(line)), absent_(std::move(absent)) {}
    bool MatchAndExplain(const std::string& err, testing::MatchResultListener* listener) const override {
        size_t count = 0;
        // Stepping one past each hit lets the search go on to the next one; without ++at it would
        // find the same place for ever.
        for (size_t at = 0; (at = err.find("[INTERP] Fallback inventory:", at)) != std::string::npos; ++at) ++count;
        *listener << "printed " << count << " times";
        const size_t first = err.find(first_), report = err.find("[INTERP] Fallback inventory:");
        // An empty `first_` means that no earlier text is required. Otherwise its first occurrence
        // must lie before the report.
        const bool in_order = first_.empty() || (first != std::string::npos && first < report);
        // The count is tested first, so `report` is a valid position by the time it is used as the
        // start of the search for `line_`.
        return count == 1 && in_order && err.find(line_, report) != std::string::npos &&
               err.find(absent_) == std::string::npos;
    }
    void DescribeTo(std::ostream* os) const override {
        *os << "holds the report exactly once, after \"" << first_ << "\" and with \"" << line_
            << "\", and not \"" << absent_ << "\"";
    }

private:
    std::string first_, line_, absent_;
};

TEST_F(Reports, InstructionLimitInsideTheInterpreterPrintsTheReportOnce) {
    // The statement runs in a child process, so the limit and the armed report do not touch this
    // one. Its loop has no end of its own: only the limit can finish it, and that must give exit
    // code 0. MakeMatcher takes ownership of the matcher.
    EXPECT_EXIT(
        {
            ContextPtr c = make();
            rizu_arm_interpreter_summary(c.get(), 8);
            rizu_instruction_limit = 50;
            // Each run ends at its jump; the one the limit cuts short is never noted.
            for (c->pc = 0x0100;;) gb_interpret(c.get(), c->pc);
        },
        testing::ExitedWithCode(0), testing::MakeMatcher(new PrintsReportOnce("", "[INTERP] Hotspot #1 000:0150 ")));
}

// The dispatch loop ends the process at the limit without the limit
// callback; the exit handlers still print the report after the limit line,
// and the entry trace written so far reaches its file.
TEST_F(Reports, InstructionLimitInsideTheDispatchLoopLeavesTheReportToTheExit) {
    // The process id in the name keeps test processes running at the same time from sharing a
    // trace file.
    const std::string trace = testing::TempDir() + "limit_entries_" + std::to_string(getpid()) + ".txt";
    rizu_set_trace_file(trace.c_str());
    // Two turns, one instruction each.
    const auto two_turns = [](bool quiet) {
        // Only the creation of the context is captured. In the child this is left off, because the
        // death test reads standard error itself.
        if (quiet) testing::internal::CaptureStderr();  // the tracing notice
        ContextPtr c = make();
        if (quiet) testing::internal::GetCapturedStderr();
        c->single_step = 1;
        gb_dispatch(c.get(), 0x0100);
        gb_dispatch(c.get(), 0x0150);
        return c;
    };
    // Destroying the context closes its trace, which leaves the reference text for the comparison
    // at the end.
    two_turns(true).reset();
    const std::vector<std::string> closed = read_lines(trace);
    // Without this check, a trace that was never written would compare equal to another empty one.
    ASSERT_FALSE(closed.empty());
    // The count is set equal to the limit, so the next dispatch must end the process. If it
    // returned, _exit(3) would give the wrong code and skip the exit handlers. The callback prints
    // a marker that the matcher requires to be absent.
    EXPECT_EXIT(
        {
            ContextPtr c = two_turns(false);
            rizu_arm_interpreter_summary(c.get(), 8);
            rizu_instruction_limit_callback = [] { fprintf(stderr, "limit callback\n"); };
            rizu_instruction_limit = rizu_instruction_count = 1000000;
            gb_dispatch(c.get(), 0x0150);
            _exit(3);
        },
        testing::ExitedWithCode(0),
        testing::MakeMatcher(new PrintsReportOnce("[LIMIT] Reached instruction limit 1000000\n",
                                                  "complete=yes", "limit callback")));
    EXPECT_EQ(read_lines(trace), closed) << "the exit writes out the trace as a close does";
    // Tracing is turned off before the file is removed, so contexts made by later tests do not
    // write to it.
    rizu_set_trace_file(nullptr);
    std::remove(trace.c_str());
}

// ---------------------------------------------------------------------------
// The performance-counter line.
// ---------------------------------------------------------------------------

TEST_F(Reports, PerformanceCounterLine) {
    ContextPtr c = make(1);
    // A sound span is open: the report brings the unit up to date first.
    for (int i = 0; i < 10; ++i) gb_tick(c.get(), 4);
    // Makes sure that there is pending sound time to settle; otherwise the final check for zero
    // would prove nothing.
    ASSERT_NE(c->audio_pending_cycles, 0u);
    testing::internal::CaptureStderr();
    rizu_report_performance_counters(c.get());
    // A null context prints nothing, so the captured text stays a single line.
    rizu_report_performance_counters(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=0 tick_cycles=0 generated_safepoints=0 direct_transitions=0 "
              "indirect_dispatches=0 generic_reads=0 specialized_reads=0 generic_writes=0 specialized_writes=0 "
              "interpreter_fallbacks=0 ppu_tick_calls=0 ppu_dots=0 ppu_draw_dots=0 ppu_rendered_pixels=0 "
              "ppu_stable_spans=0 ppu_stable_span_dots=0 audio_samples=0\n");
    EXPECT_EQ(c->audio_pending_cycles, 0u);
}

// ---------------------------------------------------------------------------
// LCD switch notes.
// ---------------------------------------------------------------------------

class LcdNotes : public Reports {
protected:
    // Members are initialized in the order of their declaration, so `machine` must stay above
    // `ctx`, which takes its pointer.
    ContextPtr machine = make();
    GBContext* ctx = machine.get();

    // Makes one switch note and returns only what that call logs, which is empty while logging is
    // off. The register values are passed in, so no bus write is involved.
    std::string note(uint8_t on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly = 0, uint8_t mode = 0) {
        testing::internal::CaptureStderr();
        rizu_note_lcd_transition(ctx, on, old_lcdc, new_lcdc, ly, mode);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(LcdNotes, OffSpanWithinOneFrame) {
    rizu_log_lcd_transitions = true;
    gb_reset_frame(ctx);
    gb_add_cycles(ctx, 1000);
    // The clock need not start at zero after a reset, so expected cyc values are built from its
    // reading at the start of the frame.
    const uint32_t base = ctx->cycles - 1000;
    // The line number is given in decimal, 0x90 as 144, while the register values are in
    // hexadecimal.
    EXPECT_EQ(note(0, 0x91, 0x11, 0x90, 1),
              "[LCD] OFF cyc=" + std::to_string(base + 1000) +
                  " frame_cycles=1000 ly=144 mode=VBLANK old=91 new=11 transition=1\n");
    gb_add_cycles(ctx, 4560);
    // The span runs from frame cycle 1000 to 5560, which is 4560 cycles. It lies within one frame,
    // so the three lengths agree.
    EXPECT_EQ(note(1, 0x11, 0x91),
              "[LCD] ON cyc=" + std::to_string(base + 5560) +
                  " frame_cycles=5560 ly=0 mode=HBLANK old=11 new=91 span_cycles=4560 span_frame_cycles=4560 "
                  "frame_lcd_off_cycles=4560 span_index=1\n");
    EXPECT_EQ(ctx->lcd_off, 0);
    EXPECT_EQ(ctx->last_lcd_off_span, 4560u);
    EXPECT_EQ(ctx->lcd_spans, 1u);
    // Both switches count as transitions, but a span counts only once the screen is on again.
    EXPECT_EQ(ctx->lcd_transitions, 2u);
    EXPECT_EQ(ctx->total_lcd_off_cycles, 4560u);
    EXPECT_EQ(ctx->total_lcd_transitions, 2u);
    EXPECT_EQ(ctx->total_lcd_spans, 1u);
    gb_add_cycles(ctx, 100);  // on again: no more off time
    EXPECT_EQ(ctx->lcd_off_cycles, 4560u);
}

// The frame reset clears the frame's share but not the span, whose frame
// length then wraps across the cleared frame_cycles; the span itself is
// measured on the running clock.
TEST_F(LcdNotes, OffSpanAcrossAFrameReset) {
    rizu_log_lcd_transitions = true;
    gb_add_cycles(ctx, 5000);  // the clock ahead of the frame count
    gb_reset_frame(ctx);
    gb_add_cycles(ctx, 70000);
    note(0, 0x91, 0x11);
    gb_add_cycles(ctx, 300);
    gb_reset_frame(ctx);
    // The frame reset keeps the screen's off state, so the time that follows still counts as off
    // time.
    EXPECT_EQ(ctx->lcd_off, 1);
    EXPECT_EQ(ctx->lcd_transitions, 0u);
    gb_add_cycles(ctx, 100);
    const std::string line = note(1, 0x11, 0x91);
    // The frame count was 70000 at OFF and is 100 at ON: 100 - 70000 wraps in 32 bits to
    // 4294897396. The clock gives the true 300 + 100 = 400, of which 100 fall in the new frame.
    EXPECT_NE(line.find(" span_cycles=400 span_frame_cycles=4294897396 frame_lcd_off_cycles=100 span_index=1\n"),
              std::string::npos)
        << line;
    EXPECT_EQ(ctx->lcd_off_cycles, 100u);
    EXPECT_EQ(ctx->total_lcd_off_cycles, 400u);
    EXPECT_EQ(ctx->lcd_transitions, 1u);
    // The span belongs to the frame in which it ends, although it began in the one before.
    EXPECT_EQ(ctx->lcd_spans, 1u);
    EXPECT_EQ(ctx->total_lcd_transitions, 2u);
}

// With no recorded start there is nothing to measure: the switch counts as a transition, but the
// lengths and the span number stay at zero.
TEST_F(LcdNotes, OnWithoutARecordedOff) {
    rizu_log_lcd_transitions = true;
    gb_reset_frame(ctx);
    gb_add_cycles(ctx, 8);
    const std::string line = note(1, 0x11, 0x91, 0, 2);
    EXPECT_EQ(line, "[LCD] ON cyc=" + std::to_string(ctx->cycles) +
                        " frame_cycles=8 ly=0 mode=OAM old=11 new=91 span_cycles=0 span_frame_cycles=0 "
                        "frame_lcd_off_cycles=0 span_index=0\n");
    EXPECT_EQ(ctx->lcd_transitions, 1u);
    EXPECT_EQ(ctx->total_lcd_spans, 0u);
    EXPECT_EQ(ctx->last_lcd_off_span, 0u);
}

// The modes 0 to 3 have names; 4 and 255 check that a value beyond them gives UNKNOWN instead of a
// read past the names.
TEST_F(LcdNotes, ModeNames) {
    rizu_log_lcd_transitions = true;
    const struct {
        uint8_t mode;
        const char* name;
    } cases[] = {{0, "HBLANK"}, {1, "VBLANK"}, {2, "OAM"}, {3, "DRAW"}, {4, "UNKNOWN"}, {255, "UNKNOWN"}};
    for (const auto& k : cases) {
        const std::string line = note(0, 0x91, 0x11, 0, k.mode);
        // The text on both sides of the name makes the match cover the whole name, not just a part
        // of it.
        EXPECT_NE(line.find(std::string(" mode=") + k.name + " old="), std::string::npos) << line;
    }
}

// The log switch governs only the printing; transitions and spans are counted either way.
TEST_F(LcdNotes, CountedSilentlyWithoutTheLog) {
    EXPECT_EQ(note(0, 0x91, 0x11), "");
    EXPECT_EQ(note(1, 0x11, 0x91), "");
    EXPECT_EQ(ctx->total_lcd_transitions, 2u);
    EXPECT_EQ(ctx->total_lcd_spans, 1u);
    rizu_note_lcd_transition(nullptr, 0, 0x91, 0x11, 0, 0);  // no context: nothing
}

// Through the bus and the PPU: only a change of bit 7 is a switch, and the
// clock adds the off time.
TEST_F(LcdNotes, LcdcWritesThroughTheBus) {
    rizu_log_lcd_transitions = true;
    // The writes below are judged against this starting value, in which bit 7 is set and the
    // screen is on.
    ASSERT_EQ(ctx->io[0x40], 0x91);
    testing::internal::CaptureStderr();
    gb_write8(ctx, 0xFF40, 0x93);
    // 0x93 to 0x13 clears bit 7 and is the first switch. The write of 0x11 after it changes only
    // lower bits while the screen is off and must not be noted.
    gb_write8(ctx, 0xFF40, 0x13);
    gb_write8(ctx, 0xFF40, 0x11);
    // 100 ticks of 4 cycles make up the 400 off cycles expected in the second line.
    for (int i = 0; i < 100; ++i) gb_tick(ctx, 4);
    gb_write8(ctx, 0xFF40, 0x91);
    gb_write8(ctx, 0xFF40, 0x93);
    const std::vector<std::string> got = lines_of(testing::internal::GetCapturedStderr());
    // Five writes give two lines: the change to 0x13 and the change back to 0x91.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find(" ly=0 mode=HBLANK old=93 new=13 transition=1"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find(" old=11 new=91 span_cycles=400 span_frame_cycles=400 frame_lcd_off_cycles=400 "
                          "span_index=1"),
              std::string::npos)
        << got[1];
    EXPECT_EQ(ctx->total_lcd_transitions, 2u);
    EXPECT_EQ(ctx->lcd_off, 0);

    // Logging is off for the rest, as standard error is no longer captured.
    rizu_log_lcd_transitions = false;
    gb_write8(ctx, 0xFF40, 0x13);
    ASSERT_EQ(ctx->lcd_off, 1);
    // Resetting while the screen is off must drop the open span too; a start time left behind
    // would be measured as part of a later one.
    gb_context_reset(ctx, true);
    EXPECT_EQ(ctx->lcd_off, 0);
    EXPECT_EQ(ctx->total_lcd_transitions, 0u);
    EXPECT_EQ(ctx->lcd_off_start_cycles, 0u);
}

}  // namespace
