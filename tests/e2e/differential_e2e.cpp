// The program in differential mode, as a child process, on a real test ROM:
// its options reach the tester, and the verdict becomes the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "program.h"

namespace fs = std::filesystem;

namespace {

// The path comes from a macro set at build time, so the tests run the program that was built with
// them, not one found on the search path.
const std::string kExe = QUORVATH_EXE;
// Each test in this file runs this one ROM, so the fixed addresses and the step and frame counts
// expected below hold for it alone. Another ROM would need them checked again.
const std::string kRom = std::string(GB_ROMS_DIR) + "/blargg/cpu_instrs/individual/01-special.gb";

// Puts the ROM option first and the caller's options after it in the order given, which matters to
// the cases that test an option without a value. The 60 seconds suit the short runs; the 200-frame
// test passes 240.
ProgramRun differential_run(const std::vector<std::string>& args, double timeout_s = 60) {
    std::vector<std::string> all = {"--rom", kRom};
    all.insert(all.end(), args.begin(), args.end());
    ProgramRun run = quiet_run(std::move(all), timeout_s);
    return run;
}

// Builds the whole verdict line, newline included, because many cases compare stderr for equality.
// matched_line("500", "0") ends in "500 steps / 0 frames\n".
std::string matched_line(const std::string& steps, const std::string& frames) {
    return "[DIFF] Matched generated and interpreter execution for " + steps + " steps / " + frames + " frames\n";
}

// With the translation-free set both sides interpret every instruction, so
// the whole test must match, and the generated side prints its verdict.
TEST(DifferentialMode, CpuInstructionTestPassesOnBothMachines) {
    // A log interval of 0 keeps progress lines off stderr, which the full match of stderr below
    // depends on.
    const ProgramResult r = run_program(
        kExe, differential_run({"--differential-frames", "200", "--differential", "--differential-log", "0",
                                "--serial-stdout"},
                               240));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Passed"), std::string::npos) << r.out;
    // The first and last positions agree only when the word occurs once. Two absent results would
    // agree as well, so this check needs the one above it.
    EXPECT_EQ(r.out.find("Passed"), r.out.rfind("Passed")) << "only the generated side has the serial sink";
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
    // regex_match must cover all of stderr, so one extra line fails the test. The step count is
    // left open, while the frame count must be exactly 200.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("\\[DIFF\\] Matched generated and interpreter execution for "
                                                   "[0-9]+ steps / 200 frames\n")))
        << r.err;
}

// One run of the program and what it must give. Both args and err may hold the folder token, and
// both are expanded with the same path.
struct ModeCase {
    const char* name;
    std::vector<std::string> args;  // "{dir}" stands for the test's folder
    int status;
    std::string err;  // exact, unless `contains`
    bool contains = false;
};

class DifferentialRuns : public ::testing::TestWithParam<ModeCase> {};
// GoogleTest finds this by overload and prints the case name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// Replaces every token, since an expected text can name the folder twice; 5 is the length of
// "{dir}". With dir "/tmp/x", "{dir}/none.state" becomes "/tmp/x/none.state". The search restarts
// at the front after each replacement, so dir must not contain the token itself, or the loop would
// not end.
std::string expand(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
    return s;
}

TEST_P(DifferentialRuns, ReachTheTesterAndGiveItsVerdict) {
    const ModeCase& c = GetParam();
    // The process id keeps test processes running at the same time out of each other's folder.
    // Cases within one process run in turn and can reuse the name.
    const fs::path dir = fs::temp_directory_path() / ("quorvath_diff_e2e_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a, dir.string()));
    const ProgramResult r = run_program(kExe, differential_run(args));
    // Removed before the first assertion, because a failed ASSERT returns at once and would leave
    // the folder behind. Later code uses only the path text.
    fs::remove_all(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string err = expand(c.err, dir.string());
    // Partial matching is for output with parts the case does not fix, such as a step count or an
    // address.
    if (c.contains) {
        EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, err);
    }
}

// The limit reached first ends a run: 20 steps against 10 frames stops at 20 steps and 0 frames.
// With neither given the count is 10000, and with frames alone it is left open, so that expected
// text starts at " steps". Case names become test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    DifferentialMode, DifferentialRuns,
    ::testing::Values(
        ModeCase{"ExplicitSteps", {"--differential", "500", "--differential-log", "0"}, 0, matched_line("500", "0")},
        ModeCase{"NextOptionIsNoStepCount", {"--differential", "--differential-log", "0"}, 0,
                 matched_line("10000", "1")},
        ModeCase{"FramesAloneLiftTheStepLimit", {"--differential", "--differential-frames", "2", "--differential-log",
                                                 "0"},
                 0, " steps / 2 frames\n", true},
        ModeCase{"StepsBeforeFrames", {"--differential", "20", "--differential-frames", "10"}, 0,
                 matched_line("20", "0")},
        ModeCase{"ProgressInterval", {"--differential", "25", "--differential-log", "10"}, 0,
                 "[DIFF] Matched 10/25 steps at 000:", true},
        ModeCase{"WithoutMemoryComparison", {"--differential", "3000", "--differential-no-memory",
                                             "--differential-log", "0"},
                 0, matched_line("3000", "0")},
        ModeCase{"InjectedMismatch", {"--differential", "500", "--differential-inject-mismatch", "7"}, 1,
                 "[DIFF] Injected mismatch at step 7\n[DIFF] Mismatch at step 7 before ", true},
        ModeCase{"InjectedMismatchNamesTheAccumulator", {"--differential", "500", "--differential-inject-mismatch",
                                                         "7"},
                 1, "\n[DIFF] a mismatch: ", true},
        // Every address falls back in the translation-free set.
        ModeCase{"FailOnFallback", {"--differential", "--differential-fail-on-fallback"}, 1,
                 "[DIFF] generated fallback to interpreter at 000:0100\n"},
        ModeCase{"LogFallbacks", {"--differential", "2", "--differential-log-fallbacks", "--differential-log", "0"}, 0,
                 "[DIFF] Generated fallback to interpreter at 000:0100\n"
                 "[DIFF] Generated fallback to interpreter at 000:0101\n" +
                     matched_line("2", "0")},
        ModeCase{"TesterScript", {"--differential", "200", "--differential-log", "0", "--input", "F0:R:2,c100:AB:5"},
                 0, matched_line("200", "0")},
        // A periodic entry is the host's grammar, not the tester's.
        ModeCase{"TesterRejectsPeriodicEntry", {"--differential", "--input", "P0-10/4:A:2"}, 1,
                 "[DIFF] invalid input script token: P0-10/4:A:2\n"},
        ModeCase{"StateThatCannotBeLoaded", {"--differential", "--differential-state", "{dir}/none.state"}, 1,
                 "[RIZU] Failed to open savestate for reading: {dir}/none.state\n"
                 "Failed to load differential state: {dir}/none.state\n"},
        ModeCase{"DataModThatCannotBeRead", {"--differential", "--data-mod", "{dir}/none.gbdmod"}, 1,
                 "Data-mod activation failed: generated=I/O error interpreted=I/O error\n"},
        ModeCase{"SnapshotThatCannotBeWritten", {"--differential", "100", "--differential-log", "0", "--dump-state",
                                                 "{dir}/no/such/folder/s.json"},
                 1, matched_line("100", "0") + "Failed to write state snapshot: {dir}/no/such/folder/s.json\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DifferentialMode, DefaultRunPrintsTenProgressLines) {
    const ProgramResult r = run_program(kExe, differential_run({"--differential"}));
    EXPECT_EQ(r.status, 0) << r.err;
    // Group 1 captures the step count, and the address is a three-digit bank and a four-digit
    // offset in upper-case hex.
    const std::regex progress("\\[DIFF\\] Matched ([0-9]+)/10000 steps at [0-9A-F]{3}:[0-9A-F]{4} \\(frames=[01]\\)\n");
    size_t count = 0;
    // The count rises before it is multiplied, so the first match must read 1000 and the tenth
    // 10000.
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), progress); it != std::sregex_iterator(); ++it)
        EXPECT_EQ((*it)[1].str(), std::to_string(++count * 1000));
    // The loop passes when nothing matches, so the number of lines needs its own check.
    EXPECT_EQ(count, 10u) << r.err;
    EXPECT_NE(r.err.find(matched_line("10000", "1")), std::string::npos) << r.err;
}

// Each machine writes its own trace files, the interpreter side's named with
// ".interpreter" before the extension; both names are announced.
TEST(DifferentialMode, EachMachineTracesToItsOwnFiles) {
    TempDir dir;
    // Four frames let the run go past frame 2, the one traced below.
    ProgramRun run = differential_run({"--differential", "--differential-frames", "4", "--differential-log", "0",
                                       "--trace-entries", dir / "entries.log"});
    run.env["RIZU_PPU_TRACE"] = dir / "ppu.log";
    run.env["RIZU_PPU_TRACE_FRAMES"] = "2";
    const ProgramResult r = run_program(kExe, run);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the very start, so this is a prefix test that fixes
    // the order of the four announcements and leaves the rest of stderr open.
    EXPECT_EQ(r.err.rfind("[RIZU] Tracing entry points to " + (dir / "entries.log") +
                              "\n[RIZU] Tracing PPU state to " + (dir / "ppu.log") +
                              " (frames 2-2)\n[RIZU] Tracing entry points to " + (dir / "entries.interpreter.log") +
                              "\n[RIZU] Tracing PPU state to " + (dir / "ppu.interpreter.log") + " (frames 2-2)\n",
                          0),
              0u)
        << r.err;
    const std::regex entry("[0-9]+:[0-9a-f]{4}");
    for (const char* name : {"entries.log", "entries.interpreter.log"}) {
        const std::vector<std::string> lines = lines_of(read_file(dir / name));
        // Must stop the test on failure, because the next line reads the first element.
        ASSERT_GT(lines.size(), 1000u) << name;
        EXPECT_EQ(lines[0], "0:0100") << name;
        size_t malformed = 0;
        // Adds 1 for each line that does not match, which gives one failure with a total instead
        // of one per line.
        for (const std::string& l : lines) malformed += !std::regex_match(l, entry);
        EXPECT_EQ(malformed, 0u) << name;
    }
    // Both machines drew the same frame: one LCD-on frame's lines each.
    const std::vector<std::string> ppu = lines_of(read_file(dir / "ppu.log"));
    EXPECT_EQ(lines_of(read_file(dir / "ppu.interpreter.log")), ppu);
    size_t scanlines = 0;
    // The space after the 2 keeps frames such as 20 from counting.
    for (const std::string& l : ppu) scanlines += l.rfind("[PPU-LINE] frame=2 ", 0) == 0;
    // The Game Boy screen has 144 visible lines.
    EXPECT_EQ(scanlines, 144u);
}

}  // namespace
