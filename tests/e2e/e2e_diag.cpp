// The diagnostics through the real program: the "[INTERP]" report, the
// "[PERF-COUNTERS]" line, "[LCD]" lines and both trace files on a real ROM,
// once per run whichever way the run ends; the unused-opcode lines of a ROM
// that is no game.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "program.h"
#include "rom_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = QUORVATH_EXE;
const std::string kRom = std::string(GB_ROMS_DIR) + "/blargg/cpu_instrs/individual/01-special.gb";

// The common ROM and the DMG model come first and the caller's options follow, so a test lists
// just what it adds. Map insert fills in a key only where none exists yet, so a value already set
// by quiet_run would stay. A test that wants a PPU trace assigns through run.env[...] afterwards,
// which does overwrite.
ProgramRun diag_run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--rom", kRom, "--model", "dmg"};
    all.insert(all.end(), args.begin(), args.end());
    ProgramRun run = quiet_run(std::move(all), 60.0);
    run.env.insert({{"RIZU_PPU_TRACE", ""}, {"RIZU_PPU_TRACE_FRAMES", ""}});
    return run;
}

// A backward search that starts at position 0 can match at the very start of the line only, which
// makes rfind a starts-with test. The comparison's bool adds 0 or 1 to the count.
size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

// An absent prefix gives lines.size(), which is above any real index. The order checks lean on
// that: in a chain a < b < c that ends with c < size, one absent line makes some comparison fail.
size_t index_of(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
}

class DiagProgram : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so an absent ROM shows up as one
    // clear failure and is not passed over as a skip.
    void SetUp() override {
        if (!fs::exists(kRom)) GTEST_FAIL() << "missing test ROM " << kRom;
    }
};

TEST_F(DiagProgram, HeadlessRunWithEveryReportAndTrace) {
    TempDir dir;
    ProgramRun run = diag_run({"--headless", "--limit-frames", "30", "--report-interpreter-hotspots",
                               "--interpreter-hotspot-limit", "3", "--report-performance-counters",
                               "--log-lcd-transitions", "--trace-entries", dir / "entries.txt"});
    run.env["RIZU_PPU_TRACE"] = dir / "ppu.txt";
    // Two frames out of thirty are asked for, so the trace file also shows whether the range is
    // kept at both ends.
    run.env["RIZU_PPU_TRACE_FRAMES"] = "2-3";
    const ProgramResult r = run_program(kExe, run);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> err = lines_of(r.err);

    // The two trace notices must be the first lines on standard error, entry trace before PPU
    // trace. Using at() turns a short list into an exception, which gtest reports as a failure,
    // where operator[] would read past the end.
    EXPECT_EQ(err.at(0), "[RIZU] Tracing entry points to " + (dir / "entries.txt"));
    EXPECT_EQ(err.at(1), "[RIZU] Tracing PPU state to " + (dir / "ppu.txt") + " (frames 2-3)");

    // The test code switches the LCD off once and back on.
    const std::regex off(R"(\[LCD\] OFF cyc=\d+ frame_cycles=\d+ ly=\d+ mode=[A-Z]+ old=[0-9A-F]{2} new=[0-9A-F]{2} transition=1)");
    const std::regex on(R"(\[LCD\] ON cyc=\d+ frame_cycles=\d+ ly=0 mode=HBLANK old=[0-9A-F]{2} new=[0-9A-F]{2} span_cycles=[1-9]\d* span_frame_cycles=\d+ frame_lcd_off_cycles=\d+ span_index=1)");
    const size_t off_at = index_of(err, "[LCD] OFF"), on_at = index_of(err, "[LCD] ON");
    ASSERT_LT(off_at, on_at) << r.err;
    // An absent ON line gives on_at == err.size(), which still lies above off_at and passes the
    // check before this one. Both checks are needed before the two values serve as indexes.
    ASSERT_LT(on_at, err.size());
    EXPECT_TRUE(std::regex_match(err[off_at], off)) << err[off_at];
    EXPECT_TRUE(std::regex_match(err[on_at], on)) << err[on_at];

    // After the frame limit: the report once, then the counter line.
    const size_t limit_at = index_of(err, "[LIMIT] Reached frame limit 30");
    const size_t report_at = index_of(err, "[INTERP] Fallback inventory: sites=");
    const size_t summary_at = index_of(err, "[INTERP] Summary: fallbacks=");
    const size_t perf_at = index_of(err, "[PERF-COUNTERS] available=0 tick_commits=0 ");
    EXPECT_LT(limit_at, report_at);
    EXPECT_LT(report_at, summary_at);
    EXPECT_LT(summary_at, perf_at);
    // This closes the chain: perf_at below size proves that the counter line exists, and the three
    // comparisons before it then prove the same for the limit, report and summary lines.
    ASSERT_LT(perf_at, err.size()) << r.err;
    EXPECT_EQ(count_prefix(err, "[INTERP] Fallback inventory:"), 1u);
    EXPECT_EQ(count_prefix(err, "[PERF-COUNTERS]"), 1u);
    EXPECT_TRUE(std::regex_match(err.at(report_at), std::regex(R"(\[INTERP\] Fallback inventory: sites=[1-9]\d* dropped=0 complete=yes)")))
        << err.at(report_at);
    // The hotspot lines must follow the summary directly, in rank order. The space after the
    // number keeps "#1 " from also matching "#10 ".
    for (size_t rank = 1; rank <= 3; ++rank)
        EXPECT_EQ(err.at(summary_at + rank).rfind("[INTERP] Hotspot #" + std::to_string(rank) + " ", 0), 0u)
            << err.at(summary_at + rank);
    EXPECT_EQ(count_prefix(err, "[INTERP] Hotspot #"), 3u);
    // With the count of one checked above, equal text means that the counter line is the last
    // thing written to standard error.
    EXPECT_EQ(err.back(), err[perf_at]);

    const std::vector<std::string> entries = lines_of(read_file(dir / "entries.txt"));
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "0:0100");
    EXPECT_EQ(entries[1], "0:0100");

    const std::vector<std::string> ppu = lines_of(read_file(dir / "ppu.txt"));
    size_t frame2 = 0, frame3 = 0, other = 0;
    for (const std::string& l : ppu) {
        // The spaces around the pattern make the number match whole, so a line of frame 20 would
        // count as other and not as frame 2. Any line in other means that tracing ran outside the
        // range.
        if (l.find(" frame=2 ") != std::string::npos) ++frame2;
        else if (l.find(" frame=3 ") != std::string::npos) ++frame3;
        else ++other;
    }
    EXPECT_GT(frame2, 0u);
    EXPECT_GT(frame3, 0u);
    EXPECT_EQ(other, 0u);
}

// The limit reached during guest code: the report still comes exactly once,
// and nothing else of the unfinished run is reported.
TEST_F(DiagProgram, InstructionLimitPrintsTheReportOnce) {
    for (const char* mode : {"--benchmark", "--headless"}) {
        SCOPED_TRACE(mode);
        const ProgramResult r = run_program(
            kExe, diag_run({mode, "--limit", "300000", "--report-interpreter-hotspots", "--report-performance-counters"}));
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> err = lines_of(r.err);
        EXPECT_EQ(count_prefix(err, "[INTERP] Fallback inventory:"), 1u) << r.err;
        EXPECT_EQ(count_prefix(err, "[INTERP] Summary:"), 1u) << r.err;
        // No hotspot limit is given here, so eight is the program's own default; the run must have
        // at least that many sites to fill it.
        EXPECT_EQ(count_prefix(err, "[INTERP] Hotspot #"), 8u) << r.err;
        // The counters were asked for, yet a run cut off by the instruction limit must not print
        // them, unlike the runs that end at a frame limit.
        EXPECT_EQ(count_prefix(err, "[PERF-COUNTERS]"), 0u) << r.err;
    }
}

// The order is the reverse of the headless run's: here the counter line comes before the report. A
// hotspot limit of 0 drops the hotspot lines but keeps the inventory and the summary.
TEST_F(DiagProgram, BenchmarkFrameLimitPrintsTheReportAfterTheCounters) {
    const ProgramResult r = run_program(kExe, diag_run({"--benchmark", "--limit-frames", "20",
                                                        "--report-interpreter-hotspots", "--interpreter-hotspot-limit",
                                                        "0", "--report-performance-counters"}));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    const size_t perf_at = index_of(err, "[PERF-COUNTERS]");
    const size_t report_at = index_of(err, "[INTERP] Fallback inventory:");
    EXPECT_LT(perf_at, report_at) << r.err;
    EXPECT_LT(report_at, err.size()) << r.err;
    EXPECT_EQ(count_prefix(err, "[INTERP] Summary:"), 1u);
    EXPECT_EQ(count_prefix(err, "[INTERP] Hotspot #"), 0u);
}

// "--debug-performance" turns on the report and the LCD lines as well.
TEST_F(DiagProgram, DebugPerformanceArmsTheReportAndTheLcdLines) {
    const ProgramResult r = run_program(kExe, diag_run({"--headless", "--limit-frames", "10", "--debug-performance"}));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    EXPECT_EQ(count_prefix(err, "[INTERP] Fallback inventory:"), 1u);
    EXPECT_EQ(count_prefix(err, "[LCD] OFF "), 1u);
    // The switch does not stand in for "--report-performance-counters": the counter line stays
    // absent.
    EXPECT_EQ(count_prefix(err, "[PERF-COUNTERS]"), 0u);
}

TEST_F(DiagProgram, UnopenableEntryTraceIsNamedAndTheRunGoesOn) {
    TempDir dir;
    ProgramRun run = diag_run({"--headless", "--limit-frames", "10", "--trace-entries", dir / "no/entries.txt"});
    const ProgramResult r = run_program(kExe, run);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole of standard error is compared, so the run may add nothing but the notice and the
    // limit line. The path operator "/" binds tighter than "+", so the path is joined before the
    // text around it.
    EXPECT_EQ(r.err, "[RIZU] Could not open entry trace " + dir / "no/entries.txt" +
                         ": No such file or directory\n[LIMIT] Reached frame limit 10\n");
    EXPECT_TRUE(fs::is_empty(dir.str()));
}

// A file that is no game runs unused opcodes without end: sixteen lines,
// one saying the rest are suppressed, and the total at exit.
TEST(UnusedOpcodes, NoGameFloodsNoLog) {
    TempDir dir;
    std::vector<uint8_t> rom = testrom::make(2);
    // Everything behind the header, which ends at 014F, becomes the unused opcode 0xED, so the
    // jump to 0150 lands on the first of them.
    for (size_t i = 0x150; i < rom.size(); ++i) rom[i] = 0xED;
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0150
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    write_file(dir / "junk.gb", rom);
    for (const char* mode : {"--headless", "--benchmark"}) {
        SCOPED_TRACE(mode);
        const ProgramResult r =
            run_program(kExe, quiet_run({"--rom", dir / "junk.gb", "--model", "dmg", mode, "--limit-frames", "5"}));
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> err = lines_of(r.err);
        ASSERT_EQ(count_prefix(err, "[GB] Interpreter (0x"), 16u);
        EXPECT_EQ(index_of(err, "[GB] Interpreter (0x0150): Executed unused opcode 0xED"), 0u) << r.err;
        // Sixteen single lines, the suppression notice, the limit line and the total make 19. The
        // check is fatal because the indexes 16 to 18 are read next.
        ASSERT_EQ(err.size(), 19u) << r.err;
        EXPECT_EQ(err[16], "[GB] Interpreter: further unused-opcode lines suppressed");
        EXPECT_EQ(err[17], "[LIMIT] Reached frame limit 5");
        // The pattern asks for five digits or more, so at least 10000: the total must go on
        // counting long after the single lines have stopped.
        EXPECT_TRUE(std::regex_match(err[18], std::regex(R"(\[GB\] Interpreter: executed unused opcodes [1-9]\d{4,} times)")))
            << err[18];
    }
}

}  // namespace
