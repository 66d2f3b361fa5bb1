// The real program, started as a child process: start-up failures, notices,
// the log file, run modes with their limit lines, serial verdicts, frame
// dumps, and a windowed run in an X server of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data_mod_builder.h"
#include "gb.h"
#include "program.h"
#include "rom_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = QUORVATH_EXE;
const std::string kRoms = GB_ROMS_DIR;

// A cartridge whose code sends `text` out of the serial port, byte by byte,
// then loops forever.
std::vector<uint8_t> serial_rom(const std::string& text, uint8_t cgb_flag = 0x00) {
    testrom::Header h;
    h.cgb_flag = cgb_flag;
    std::vector<uint8_t> rom = testrom::make(2, h);
    // The jump carries execution over the header, which lies between the entry point and 0150.
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    memcpy(&rom[0x100], entry, sizeof entry);
    // Each byte goes out by writing it to SB and 81 to SC, and the loop then waits until bit 7 of
    // SC clears, so a byte is not overwritten while it is being sent. Jumps count from the next
    // instruction: 28 0E at 0155 goes to 0157 + 0E = 0165. The code is 23 bytes long, which puts
    // the message at 0167. A change in its length means changing the address in the first
    // instruction and the copy below as well.
    const uint8_t code[] = {
        0x21, 0x67, 0x01,  // 0150 ld hl, message
        0x2A,              // 0153 ld a, (hl+)
        0xB7,              // 0154 or a
        0x28, 0x0E,        // 0155 jr z, 0165
        0xE0, 0x01,        // 0157 ldh (SB), a
        0x3E, 0x81,        // 0159 ld a, 81
        0xE0, 0x02,        // 015B ldh (SC), a
        0xF0, 0x02,        // 015D ldh a, (SC)
        0xCB, 0x7F,        // 015F bit 7, a
        0x20, 0xFA,        // 0161 jr nz, 015D
        0x18, 0xEE,        // 0163 jr 0153
        0x18, 0xFE,        // 0165 jr 0165
    };
    memcpy(&rom[0x150], code, sizeof code);
    // The extra byte is the terminating zero, at which the loop at 0153 stops sending. Text with a
    // zero inside would be cut there.
    memcpy(&rom[0x167], text.c_str(), text.size() + 1);
    return rom;
}

std::string blargg(const std::string& rel) { return kRoms + "/blargg/" + rel; }


// ---------------------------------------------------------------------------
// Start-up failures: one line, the right stream, status 1.
// ---------------------------------------------------------------------------

struct StartupFailure {
    const char* name;
    std::vector<std::string> args;  // "{dir}" stands for the test's folder
    std::string err;                // exact standard error
    // Most failures print nothing here, so the default lets those cases leave the field out and
    // still have it checked.
    std::string out = "";           // exact standard output
};

// Unlike a path joined with "/", the placeholder is replaced by the bare folder, so the cases
// write "{dir}/name". Arguments and both expected streams go through here, which keeps the tables
// free of the folder's changing name.
std::string expand(const std::string& s, const TempDir& dir) {
    std::string r = s;
    for (size_t at; (at = r.find("{dir}")) != std::string::npos;) r.replace(at, 5, dir.str());
    return r;
}

class StartupFailures : public ::testing::TestWithParam<StartupFailure> {};

void PrintTo(const StartupFailure& c, std::ostream* os) { *os << c.name; }

// Every case gets the same set of files in a fresh folder and picks what it needs by name. Both
// streams are compared whole, so an extra line fails the test as surely as an absent one.
TEST_P(StartupFailures, PrintOneLineAndExitOne) {
    TempDir dir;
    write_file(dir / "empty.gb", {});
    // The flag 0xC0 marks a cartridge for CGB only, and 0x00 in the next file marks a plain DMG
    // one.
    write_file(dir / "cgb_only.gb", serial_rom("x", 0xC0));
    write_file(dir / "dmg.gb", serial_rom("x", 0x00));
    // At 200 bytes the file ends before 0100, so there is no header to read a CGB flag from.
    write_file(dir / "short.gb", std::vector<uint8_t>(200, 0));
    fs::create_directories(dir / "folder.gb");
    mkfifo((dir / "fifo.gb").c_str(), 0600);  // reading it would wait for a writer
    const std::string d200(200, 'd');
    // The folder itself exists, so its case cannot fail merely because the folder is absent.
    fs::create_directories(dir / (d200 + "/" + d200 + "/" + d200));  // no room left for file names
    {
        std::ofstream huge(dir / "huge.gb", std::ios::binary);
        // Seeking to 16777216 and writing one byte makes the file 16777217 bytes long, one above
        // the limit named in the message, without storing 16 MiB of data.
        huge.seekp(16 * 1024 * 1024);
        huge.put('\0');  // one byte past 16 MiB, sparse
    }
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(expand(a, dir));
    const ProgramResult r = run_program(kExe, quiet_run(args));
    // This matters most for the FIFO: a program that opened it and waited would hang until the
    // time limit.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expand(GetParam().err, dir));
    EXPECT_EQ(r.out, expand(GetParam().out, dir));
}

// Each case gives its name, arguments, standard error and, where it is not empty, standard output.
// 18446744073709551616 is 2 to the 64th, one more than 64 bits can hold. A mistyped option does
// not claim its value, so "--limit-frame 3" yields two notices. The file without a header is
// refused on DMG with the same line as a CGB-only one. The last case ends on an unknown model so
// that the notices before it can be read without a run.
const StartupFailure kStartupFailures[] = {
    {"NoArguments", {}, "No ROM file selected. Exiting.\n"},
    {"TrailingRomWithoutValue", {"--rom"}, "No ROM file selected. Exiting.\n"},
    {"LoneOptionIsRead", {"--trace"}, "No ROM file selected. Exiting.\n", "Trace enabled\n"},
    {"MissingRom", {"--rom", "{dir}/none.gb"}, "Failed to open ROM file: {dir}/none.gb\n"},
    {"EmptyRom", {"--rom", "{dir}/empty.gb"}, "ROM file is empty: {dir}/empty.gb\n"},
    {"RomIsAFolder", {"--rom", "{dir}/folder.gb"}, "Failed to read ROM file\n"},
    {"RomIsAFifo", {"--rom", "{dir}/fifo.gb"}, "Failed to read ROM file\n"},
    {"RomTooLarge", {"--rom", "{dir}/huge.gb"}, "ROM file is too large (over 16777216 bytes): {dir}/huge.gb\n"},
    {"BadRtcTime", {"--rtc-unix-time", "12x", "--rom", "{dir}/dmg.gb"}, "Invalid RTC Unix time: 12x\n"},
    {"EmptyRtcTime", {"--rtc-unix-time", "", "--rom", "{dir}/dmg.gb"}, "Invalid RTC Unix time: \n"},
    {"NegativeRtcTime", {"--rtc-unix-time", "-1", "--rom", "{dir}/dmg.gb"}, "Invalid RTC Unix time: -1\n"},
    {"RtcTimeOutOfRange", {"--rtc-unix-time", "18446744073709551616"},
     "Invalid RTC Unix time: 18446744073709551616\n"},
    {"BadNativePresentation", {"--native-presentation", "modern"},
     "Unknown native presentation 'modern' (expected native or original)\n"},
    {"MissingSaveDir", {"--save-dir", "{dir}/nowhere", "--rom", "{dir}/dmg.gb"},
     "Invalid save directory: {dir}/nowhere\n"},
    {"SaveDirIsAFile", {"--save-dir", "{dir}/dmg.gb", "--rom", "{dir}/dmg.gb"},
     "Invalid save directory: {dir}/dmg.gb\n"},
    {"SaveDirTooLongForItsFiles", {"--save-dir", "{dir}/" + std::string(200, 'd') + "/" + std::string(200, 'd') + "/" +
                                   std::string(200, 'd'), "--rom", "{dir}/dmg.gb"},
     "Invalid save directory: {dir}/" + std::string(200, 'd') + "/" + std::string(200, 'd') + "/" +
         std::string(200, 'd') + "\n"},
    {"TypoAndWordForANumber", {"--limit-frame", "3", "--limit-frames", "abc", "--rom", "{dir}/none.gb"},
     "Ignoring unknown argument: --limit-frame\nIgnoring unknown argument: 3\n"
     "Value for --limit-frames is not a number: abc (taken as 0)\nFailed to open ROM file: {dir}/none.gb\n",
     "Frame limit: 0\n"},
    {"UnknownModel", {"--model", "gba", "--rom", "{dir}/dmg.gb"}, "Unknown model 'gba' (expected auto, dmg, or cgb)\n"},
    {"DmgWithCgbOnlyRom", {"--model", "dmg", "--rom", "{dir}/cgb_only.gb"},
     "CGB-only ROMs cannot run with --model dmg\n"},
    {"DmgWithHeaderlessRom", {"--model", "dmg", "--rom", "{dir}/short.gb"},
     "CGB-only ROMs cannot run with --model dmg\n"},
    {"DifferentialWithLoadState", {"--differential", "--load-state-file", "x.state", "--rom", "{dir}/dmg.gb"},
     "--load-state-file is for normal execution; use --differential-state in differential mode\n"},
    {"LogFileInMissingFolder", {"--log-file", "{dir}/no/log.txt", "--rom", "{dir}/dmg.gb"},
     "Failed to open log file '{dir}/no/log.txt' for stdout redirection\n"},
    {"NoticesOnStdout", {"--limit", "5", "--limit-frames", "3", "--trace", "--rtc-unix-time", "100", "--model", "x",
                         "--rom", "{dir}/dmg.gb"},
     "Unknown model 'x' (expected auto, dmg, or cgb)\n",
     "Instruction limit: 5\nFrame limit: 3\nTrace enabled\n[RIZU] RTC Unix time override: 100\n"},
};

// gtest allows only letters, digits and underscores in these names and wants each to be unique, so
// the case names have to be written that way.
INSTANTIATE_TEST_SUITE_P(Launcher, StartupFailures, ::testing::ValuesIn(kStartupFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Launcher, WindowedHostWithoutDisplayFailsToStart) {
    TempDir dir;
    write_file(dir / "dmg.gb", serial_rom("x"));
    ProgramRun run = quiet_run({"--rom", dir / "dmg.gb"});
    // Naming the driver keeps SDL from falling back to another one that needs no display, which
    // would let the start succeed.
    run.env["SDL_VIDEODRIVER"] = "x11";
    const ProgramResult r = run_program(kExe, run);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[SDL] SDL_Init failed: "), std::string::npos) << r.err;
    // The leading line feed makes sure that the text is a whole line of its own, behind the SDL
    // message.
    const std::string last = "\nFailed to initialize platform\n";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

TEST(Launcher, LogFileHoldsBothStreams) {
    TempDir dir;
    const std::string a = dir / "a.log", b = dir / "b.log";
    // The option is given twice, and the last one wins: the first file must not even be created.
    // The frame limit notice stands between the two options on the command line and still has to
    // land in the second file, so the redirection takes place before notices are printed.
    const ProgramResult r =
        run_program(kExe, quiet_run({"--log-file", a, "--limit-frames", "3", "--log-file", b, "--rom", dir / "none.gb"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read_file(b), "[LOG] Redirecting runtime output to " + b + "\nFrame limit: 3\nFailed to open ROM file: " +
                                dir / "none.gb" + "\n");
}

TEST(Launcher, EmptyLogFileValueRedirectsNothing) {
    TempDir dir;
    const ProgramResult r = run_program(kExe, quiet_run({"--log-file", "", "--rom", dir / "none.gb"}));
    EXPECT_EQ(r.status, 1);
    // The failure arrives on the normal stream, and no complaint about opening a log file comes
    // before it.
    EXPECT_EQ(r.err, "Failed to open ROM file: " + dir / "none.gb" + "\n");
}

// ---------------------------------------------------------------------------
// Runs that need the machine.
// ---------------------------------------------------------------------------

struct ModeCase {
    const char* name;
    // These arguments go behind the common ones and select how the program runs.
    std::vector<std::string> mode;
};

class LimitRuns : public ::testing::TestWithParam<ModeCase> {};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// The ROM sends "hello", but without "--serial-stdout" that text must stay out of the output, so
// both streams can be compared whole.
TEST_P(LimitRuns, EndWithTheLimitLineAndStatusZero) {
    TempDir dir;
    write_file(dir / "rom.gb", serial_rom("hello"));
    std::vector<std::string> args = {"--rom", dir / "rom.gb", "--limit-frames", "3"};
    args.insert(args.end(), GetParam().mode.begin(), GetParam().mode.end());
    const ProgramResult r = run_program(kExe, quiet_run(args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Frame limit: 3\n");
    EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 3\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, LimitRuns,
                         ::testing::Values(ModeCase{"Headless", {"--headless"}},
                                           ModeCase{"Benchmark", {"--benchmark"}},
                                           ModeCase{"HeadlessWithoutSmoothFrames",
                                                    {"--headless", "--no-smooth-lcd-transitions"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The model a start-up chose, told by the registers the machine starts
// with (the ROM leaves them alone): A is 0x01 on DMG and 0x11 on CGB, and
// DE is FF56 on CGB but 0008 in CGB compatibility mode.
struct ModelCase {
    const char* name;
    uint8_t cgb_flag;
    size_t size;  // 0: a whole 32 KiB image with its header
    const char* model;
    const char* expected;  // "dmg", "cgb" or "compat"
};

class ModelChoices : public ::testing::TestWithParam<ModelCase> {};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// The first match of the quoted key followed by a number is taken. A key that is not found gives
// 0xFFFFFFFF, which no 8-bit register can hold, so the comparison fails and does not pass on a
// zero. The key goes into the pattern unescaped and must hold no regex characters.
unsigned json_number(const std::string& json, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\": (\\d+)"))) return 0xFFFFFFFF;
    return static_cast<unsigned>(std::stoul(m[1]));
}

// The ROM never touches A, D or E, so the values in the snapshot after one frame are still those
// the machine started with, and they tell the three models apart.
TEST_P(ModelChoices, FollowTheOptionAndTheHeader) {
    const ModelCase& c = GetParam();
    TempDir dir;
    testrom::Header h;
    h.cgb_flag = c.cgb_flag;
    std::vector<uint8_t> rom = testrom::make(2, h);
    // Looping at 0100 itself means that no other code runs and changes a register.
    const uint8_t loop[] = {0x18, 0xFE};  // jr -2 at the entry point
    memcpy(&rom[0x100], loop, sizeof loop);
    // The whole image is replaced, so the flag set in the header above is gone and the size alone
    // decides how much of a header is left.
    if (c.size) rom.assign(c.size, 0x00);  // no header: RST 38 runs, touching no register read here
    write_file(dir / "rom.gb", rom);
    const ProgramResult r = run_program(kExe, quiet_run({"--rom", dir / "rom.gb", "--model", c.model, "--benchmark",
                                                         "--limit-frames", "1", "--dump-state", dir / "s.json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = read_file(dir / "s.json");
    const std::string expected = c.expected;
    EXPECT_EQ(json_number(json, "a"), expected == "dmg" ? 0x01u : 0x11u) << json.substr(0, 200);
    // The shift binds tighter than the "|", so D becomes the high byte: FF and 56 give FF56. The
    // pair is what separates full CGB from compatibility mode, as both start with A at 0x11.
    EXPECT_EQ(json_number(json, "d") << 8 | json_number(json, "e"),
              expected == "dmg" ? 0x00D8u : (expected == "cgb" ? 0xFF56u : 0x0008u));
}

// The CGB flag is the byte at 0143, which is 323. A file of 324 bytes just includes it, and its
// zero selects DMG; one of 200 bytes has no flag, and auto then selects CGB. An explicit model
// wins over a header that supports both.
INSTANTIATE_TEST_SUITE_P(Launcher, ModelChoices,
                         ::testing::Values(ModelCase{"AutoWithCgbSupport", 0x80, 0, "auto", "cgb"},
                                           ModelCase{"AutoWithCgbOnly", 0xC0, 0, "auto", "cgb"},
                                           ModelCase{"AutoWithDmgHeader", 0x00, 0, "auto", "dmg"},
                                           ModelCase{"AutoWithoutHeader", 0x00, 200, "auto", "cgb"},
                                           ModelCase{"AutoWithJustTheCgbFlag", 0x00, 324, "auto", "dmg"},
                                           ModelCase{"CgbWithDmgHeader", 0x00, 0, "cgb", "compat"},
                                           ModelCase{"CgbWithCgbSupport", 0x80, 0, "cgb", "cgb"},
                                           ModelCase{"DmgWithCgbSupport", 0x80, 0, "dmg", "dmg"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without sound the machine has no APU, so its save state holds no APU
// block (header field at 48); the benchmark runs without one too.
TEST(Launcher, NoAudioAndBenchmarkRunWithoutTheSoundUnit) {
    TempDir dir;
    write_file(dir / "rom.gb", serial_rom("x"));
    // The first case is the control: the same ROM with sound must give a state that has the block.
    const struct {
        std::vector<std::string> mode;
        bool apu;
    } cases[] = {{{"--headless"}, true}, {{"--headless", "--no-audio"}, false}, {{"--benchmark"}, false}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--rom", dir / "rom.gb", "--limit-frames", "1", "--save-state-file",
                                         dir / "s.state"};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        const ProgramResult r = run_program(kExe, quiet_run(args));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string state = read_file(dir / "s.state");
        // The header is 56 bytes long, so this makes the reads at 48 to 51 valid.
        ASSERT_GE(state.size(), 56u);
        // The field is little-endian: C0 00 00 00 gives 192. Going through uint8_t prevents sign
        // extension of bytes above 7F, and the top byte is widened to uint32_t because a shift by
        // 24 could otherwise reach the sign bit of an int.
        const uint32_t apu_size = uint8_t(state[48]) | uint8_t(state[49]) << 8 | uint8_t(state[50]) << 16 |
                                  uint32_t(uint8_t(state[51])) << 24;
        // Only the presence of the block is compared, so a change in its size does not break this
        // test.
        EXPECT_EQ(apu_size != 0, c.apu) << c.mode.back();
    }
}

// "--debug-performance" fills in only the thresholds not given above 0.
TEST(Launcher, DebugPerformanceKeepsExplicitThresholds) {
    TempDir dir;
    write_file(dir / "rom.gb", serial_rom("x"));
    // The last case gives both options with values that are not above 0, so both fall back to the
    // defaults of 1 ms and 0.1 ms.
    const struct {
        std::vector<std::string> args;
        const char* thresholds;
    } cases[] = {
        {{}, "frame>=1.000ms, vsync>=0.100ms"},
        {{"--log-slow-frames", "5"}, "frame>=5.000ms, vsync>=0.100ms"},
        {{"--log-slow-vsync", "0.25"}, "frame>=1.000ms, vsync>=0.250ms"},
        {{"--log-slow-frames", "-3", "--log-slow-vsync", "0"}, "frame>=1.000ms, vsync>=0.100ms"},
    };
    for (const auto& c : cases) {
        // The unknown model ends the start-up right after the notice, so the thresholds can be
        // read without running a machine or opening a window.
        std::vector<std::string> args = {"--rom", dir / "rom.gb", "--debug-performance", "--model", "none"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = run_program(kExe, quiet_run(args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("[PERF] Enabled performance debug logging (") + c.thresholds +
                             ", fallbacks, LCD transitions, audio stats)\nUnknown model 'none' (expected auto, dmg, "
                             "or cgb)\n");
    }
}

// Only the seven spellings select the headless host: with any other value
// the windowed host starts, and without a display it cannot.
TEST(Launcher, OtherEnvironmentValuesLeaveTheWindowedHost) {
    TempDir dir;
    write_file(dir / "rom.gb", serial_rom("hello"));
    // "On" and "True" differ from accepted-looking words in case alone, which shows that the
    // comparison is exact: the next test uses "on", and that one works.
    for (const char* value : {"On", "2", "True"}) {
        ProgramRun run = quiet_run({"--rom", dir / "rom.gb", "--limit-frames", "2"});
        run.env["VEDAVIRI_BENCHMARK"] = value;
        // With the X11 driver forced, choosing the windowed host shows as an SDL failure, which is
        // how the test tells the two hosts apart.
        run.env["SDL_VIDEODRIVER"] = "x11";
        const ProgramResult r = run_program(kExe, run);
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_NE(r.err.find("[SDL] SDL_Init failed: "), std::string::npos) << value << "\n" << r.err;
    }
}

// Neither "--headless" nor "--benchmark" is given, so the variable alone has to bring about the
// headless run.
TEST(Launcher, EnvironmentSwitchSelectsTheHeadlessHost) {
    TempDir dir;
    write_file(dir / "rom.gb", serial_rom("hello"));
    ProgramRun run = quiet_run({"--rom", dir / "rom.gb", "--limit-frames", "2"});
    run.env["VEDAVIRI_BENCHMARK"] = "on";
    const ProgramResult r = run_program(kExe, run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 2\n");  // no "[SDL]" lines: no window was made
}

TEST(Launcher, InstructionLimitEndsTheRunWithStatusZero) {
    TempDir dir;
    write_file(dir / "rom.gb", serial_rom("hello"));
    for (const char* mode : {"--headless", "--benchmark"}) {
        // Both exit writes are requested on purpose, to show that a run ended by this limit leaves
        // them out. No frame limit is set, so the instruction limit is the one thing that ends the
        // run.
        const ProgramResult r = run_program(kExe, quiet_run({"--rom", dir / "rom.gb", mode, "--limit", "20000",
                                                             "--dump-state", dir / "s.json", "--save-state-file",
                                                             dir / "s.state"}));
        EXPECT_EQ(r.status, 0) << mode << r.err;
        // Stopped inside an instruction: no state of it is written.
        EXPECT_FALSE(fs::exists(dir / "s.json")) << mode;
        EXPECT_FALSE(fs::exists(dir / "s.state")) << mode;
        // The machine names the limit on one of two streams, depending on
        // where it is reached (tick and step, or the dispatch loop).
        const bool tick_line = r.out == "Instruction limit: 20000\nInstruction limit reached (20000)\n";
        // In this variant standard output holds the start-up notice alone and the limit line is on
        // standard error. In the other variant both lines are on standard output, and that stream
        // is compared whole.
        const bool loop_line = r.out == "Instruction limit: 20000\n" &&
                               r.err.find("[LIMIT] Reached instruction limit 20000\n") != std::string::npos;
        EXPECT_TRUE(tick_line || loop_line) << mode << "\n" << r.out << r.err;
        // The frame limit line would mean that the run ended by another path than the one under
        // test.
        EXPECT_EQ(r.err.find("[LIMIT] Reached frame limit"), std::string::npos);
    }
}

struct VerdictCase {
    const char* name;
    // Sent by the ROM and also expected back, unchanged, on standard output.
    const char* text;
    std::vector<std::string> mode;
    int status;
};

class SerialVerdicts : public ::testing::TestWithParam<VerdictCase> {};
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

// The ROM loops forever after its text, so only the verdict can end the run before frame 600. That
// is why the absence of a "[LIMIT]" line proves that the verdict was seen.
TEST_P(SerialVerdicts, StopTheRunWithTheTestsAnswer) {
    const VerdictCase& c = GetParam();
    TempDir dir;
    write_file(dir / "rom.gb", serial_rom(c.text));
    std::vector<std::string> args = {"--rom", dir / "rom.gb", "--serial-stdout", "--stop-on-serial-verdict",
                                     "--limit-frames", "600"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    const ProgramResult r = run_program(kExe, quiet_run(args));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, std::string("Frame limit: 600\n") + c.text);
    EXPECT_EQ(r.err.find("[LIMIT]"), std::string::npos);
}

// "Passed" gives status 0 and "Failed" gives 1, in both modes. The last case has no text before
// the word, so the verdict must also be found at the very start of the output.
INSTANTIATE_TEST_SUITE_P(
    Launcher, SerialVerdicts,
    ::testing::Values(VerdictCase{"PassedHeadless", "test 1\nPassed", {"--headless"}, 0},
                      VerdictCase{"FailedHeadless", "test 1\nFailed", {"--headless"}, 1},
                      VerdictCase{"PassedBenchmark", "ok\nPassed", {"--benchmark"}, 0},
                      VerdictCase{"FailedBenchmark", "Failed", {"--benchmark"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct BlarggCase {
    const char* rom;
    const char* model;
};

class BlarggSerial : public ::testing::TestWithParam<BlarggCase> {};
void PrintTo(const BlarggCase& c, std::ostream* os) { *os << c.rom << " " << c.model; }

TEST_P(BlarggSerial, PassesThroughTheProgram) {
    const ProgramResult r = run_program(
        kExe, [&] {
            // The lambda exists to build the run in place, since the time limit has to be raised
            // to 240 seconds after quiet_run has filled in the rest.
            ProgramRun run = quiet_run({"--rom", blargg(GetParam().rom), "--model", GetParam().model, "--headless",
                                       "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "4000"});
            run.timeout_s = 240;
            return run;
        }());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The run stops after the stretch of guest code that sent the verdict,
    // which may still have sent a line feed behind it.
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Unsigned subtraction would wrap for shorter text, so the length is checked first.
    ASSERT_GE(text.size(), 6u) << r.out;
    EXPECT_EQ(text.substr(text.size() - 6), "Passed") << r.out;
    // A ROM made of several tests could report a failure in the middle, so the last word alone is
    // not enough.
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Roms, BlarggSerial,
    ::testing::Values(BlarggCase{"cpu_instrs/individual/01-special.gb", "dmg"},
                      BlarggCase{"cpu_instrs/individual/02-interrupts.gb", "dmg"},
                      BlarggCase{"cpu_instrs/individual/06-ld r,r.gb", "cgb"},
                      BlarggCase{"cpu_instrs/individual/07-jr,jp,call,ret,rst.gb", "dmg"},
                      BlarggCase{"cpu_instrs/individual/08-misc instrs.gb", "cgb"},
                      BlarggCase{"cpu_instrs/cpu_instrs.gb", "cgb"},
                      BlarggCase{"instr_timing/instr_timing.gb", "dmg"}),
    [](const auto& info) {
        // The file's stem and the model together keep the names unique. Other characters become
        // underscores: "06-ld r,r" with "cgb" turns into "06_ld_r_r_cgb". The cast to unsigned
        // char in the loop is needed because isalnum is undefined for negative values.
        std::string n = fs::path(info.param.rom).stem().string() + "_" + info.param.model;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---------------------------------------------------------------------------
// Battery RAM across runs, in the "--save-dir" folder.
// ---------------------------------------------------------------------------

// A cartridge with 8 KiB of battery RAM (MBC5 unless told otherwise) whose
// code counts its own starts in A001 and writes 0x42 to A000, then loops.
std::vector<uint8_t> battery_rom(uint8_t cart_type = 0x1B) {
    testrom::Header h;
    h.cart_type = cart_type;
    // RAM code 2 stands for 8 KiB, the 8192 bytes that the tests expect in the save file.
    h.ram_code = 0x02;
    std::vector<uint8_t> rom = testrom::make(2, h);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    memcpy(&rom[0x100], entry, sizeof entry);
    // Writing 0A to 0000 opens the RAM; without it the writes to A000 and A001 would be ignored.
    // The count at A001 is read, raised and written back once per start, so its value in a save
    // file tells how many starts that save has seen. The fixed 42 at A000 shows that the file
    // holds this game's RAM.
    const uint8_t code[] = {
        0x3E, 0x0A, 0xEA, 0x00, 0x00,  // ld a, 0A; ld (0000), a   RAM on
        0x3E, 0x42, 0xEA, 0x00, 0xA0,  // ld a, 42; ld (A000), a
        0xFA, 0x01, 0xA0, 0x3C,        // ld a, (A001); inc a
        0xEA, 0x01, 0xA0,              // ld (A001), a
        0x18, 0xFE,                    // jr -2
    };
    memcpy(&rom[0x150], code, sizeof code);
    return rom;
}

// Four runs share one save folder, and each builds on the file the last one left: a first save, a
// load that counts on from it, a run cut short that must not save, and a file of the wrong size
// that must not be overwritten. The order of the steps therefore matters.
TEST(Persistence, BatteryRamIsKeptBetweenRunsInTheSaveFolder) {
    TempDir dir;
    fs::create_directories(dir / "saves");
    write_file(dir / "rom.gb", battery_rom());
    const std::vector<std::string> args = {"--rom", dir / "rom.gb", "--headless", "--limit-frames", "2",
                                           "--save-dir", dir / "saves"};
    const std::string sav = dir / "saves/rom.sav";

    ProgramResult r = run_program(kExe, quiet_run(args));
    ASSERT_EQ(r.status, 0) << r.err;
    // The folder is empty at this point, so a load notice would mean that a save was picked up
    // from somewhere else.
    EXPECT_EQ(r.out.find("[RIZU] Loaded battery RAM"), std::string::npos);
    EXPECT_NE(r.out.find("[RIZU] Saved battery RAM for 'rom'\n"), std::string::npos) << r.out;
    std::string bytes = read_file(sav);
    ASSERT_EQ(bytes.size(), 8192u);
    EXPECT_EQ(bytes[0], 0x42);
    EXPECT_EQ(bytes[1], 1);

    r = run_program(kExe, quiet_run(args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[RIZU] Loaded battery RAM for 'rom'\n"), std::string::npos) << r.out;
    bytes = read_file(sav);
    ASSERT_EQ(bytes.size(), 8192u);
    EXPECT_EQ(bytes[1], 2);  // the second start saw the first one's count
    // The stage file used for writing must be gone once the save is in place.
    EXPECT_FALSE(fs::exists(sav + ".tmp-v1"));

    // A run ended by the instruction limit saves nothing: the count stays.
    std::vector<std::string> limited = args;
    // The count is raised within the first few instructions, so at 5000 the RAM already holds 3.
    // The 2 still in the file shows that this was not written.
    limited.insert(limited.end(), {"--limit", "5000"});
    r = run_program(kExe, quiet_run(limited));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Instruction limit reached (5000)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[RIZU] Saved battery RAM"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(sav)[1], 2);

    // A file of the wrong size is reported and survives the run untouched.
    const std::string odd(8193, '\x5A');
    // 8193 bytes is one too many, which separates an exact size check from one that merely asks
    // for enough data.
    write_file(sav, std::vector<uint8_t>(odd.begin(), odd.end()));
    r = run_program(kExe, quiet_run(args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[RIZU] Rejected battery RAM '" + sav +
                         "': expected exactly 8192 bytes; automatic persistence overwrite suppressed\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[RIZU] Automatic persistence save suppressed"), std::string::npos) << r.err;
    // The whole content is compared, so a save cut to 8192 bytes or one with a new count would be
    // noticed.
    EXPECT_EQ(read_file(sav), odd);
}

// The program plays any ROM, so two games with the same RAM size must not
// share one save: each ROM file keeps its own, named after it.
TEST(Persistence, EachRomFileKeepsItsOwnBatteryFile) {
    TempDir dir;
    fs::create_directories(dir / "saves");
    write_file(dir / "alpha.gb", battery_rom());
    write_file(dir / "beta game!.gbc", battery_rom());
    auto run = [&](const std::string& rom) {
        return run_program(kExe, quiet_run({"--rom", dir / rom, "--headless", "--limit-frames", "2", "--save-dir",
                                            dir / "saves"}));
    };
    // The count at A001 is the second byte of the file. A file that is too short gives an empty
    // string, which equals none of the expected counts.
    auto starts = [&](const std::string& file) {
        const std::string bytes = read_file(dir / ("saves/" + file));
        return bytes.size() > 1 ? bytes.substr(1, 1) : std::string();
    };

    ProgramResult r = run("alpha.gb");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("beta game!.gbc");
    ASSERT_EQ(r.status, 0) << r.err;
    // alpha.sav already lies in the folder with the same size, and this first start of the other
    // game must not take it.
    EXPECT_EQ(r.out.find("[RIZU] Loaded battery RAM"), std::string::npos) << r.out;
    // The "!" becomes "_" in the name while the space stays.
    EXPECT_NE(r.out.find("[RIZU] Saved battery RAM for 'beta game_'\n"), std::string::npos) << r.out;
    r = run("alpha.gb");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[RIZU] Loaded battery RAM for 'alpha'\n"), std::string::npos) << r.out;
    // This game has started twice and the other one once. A shared file would have counted to
    // three.
    EXPECT_EQ(starts("alpha.sav"), "\x02");
    EXPECT_EQ(starts("beta game_.sav"), "\x01");
    EXPECT_FALSE(fs::exists(dir / "saves/Quorvath.sav"));

    // A save kept under the header title is still found when the file name
    // has none yet.
    fs::copy_file(dir / "saves/alpha.sav", dir / "saves/TEST.sav");
    write_file(dir / "gamma.gb", battery_rom());
    r = run("gamma.gb");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[RIZU] Loaded battery RAM for 'TEST' via legacy title fallback\n"), std::string::npos)
        << r.out;
    // The raised count goes into the file named after the ROM, so the next start no longer needs
    // the fallback.
    EXPECT_EQ(starts("gamma.sav"), "\x03");
}

// A crash, or a killed process, keeps what the game saved while it ran: the
// file is written once the game has left its RAM alone for a moment, not
// only at exit.
TEST(Persistence, AKilledRunKeepsWhatTheGameSaved) {
    TempDir dir;
    fs::create_directories(dir / "saves");
    write_file(dir / "rom.gb", battery_rom());
    const std::string sav = dir / "saves/rom.sav";
    // No limit is given, so the run goes on until it is killed and no exit save can come first by
    // itself.
    const int pid = spawn_background({kExe, "--rom", dir / "rom.gb", "--headless", "--save-dir", dir / "saves"},
                                     quiet_run({}).env, dir / "out.txt", dir / "err.txt");
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The size is polled so that the test goes on as soon as a full save is there. The deadline
    // stops the wait if none appears, and the checks below then fail.
    while (read_file(sav).size() != 8192 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // SIGKILL cannot be caught, so no exit code of the program runs and whatever is in the file
    // was written while the game was running.
    kill(pid, SIGKILL);
    bool timed_out = false;
    EXPECT_EQ(wait_or_kill(pid, 10, &timed_out), -1);  // killed, not ended
    const std::string bytes = read_file(sav);
    ASSERT_EQ(bytes.size(), 8192u);
    EXPECT_EQ(bytes[0], 0x42);
    EXPECT_EQ(bytes[1], 1);
}

// A battery or clock file that cannot be written at exit fails the run. The
// stage name is taken by a folder, which stops root as well as anyone.
struct ExitSaveFailure {
    const char* name;
    uint8_t cart_type;
    const char* blocked;  // the file whose stage cannot be made
    std::vector<std::string> mode;
    const char* line;  // on standard output
};

void PrintTo(const ExitSaveFailure& c, std::ostream* os) { *os << c.name; }

class ExitSaveFailures : public ::testing::TestWithParam<ExitSaveFailure> {};

// The folder put in the stage file's place lets the run itself succeed and makes just the final
// write fail, so status 1 can come only from the save. The test checks the notice on standard
// output, the reason on standard error and that no save file was made.
TEST_P(ExitSaveFailures, EndWithStatusOne) {
    const ExitSaveFailure& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "saves");
    write_file(dir / "rom.gb", battery_rom(c.cart_type));
    const std::string blocked = dir / (std::string("saves/") + c.blocked);
    fs::create_directories(blocked + ".tmp-v1");
    std::vector<std::string> args = {"--rom", dir / "rom.gb", "--limit-frames", "2", "--save-dir", dir / "saves"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());

    const ProgramResult r = run_program(kExe, quiet_run(args));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("could not stage '" + blocked + ".tmp-v1'"), std::string::npos) << r.err;
    // The program must not get around the blocked stage by writing the save file directly, as that
    // could leave a half-written one.
    EXPECT_FALSE(fs::exists(blocked));
}

// The battery write is tried in both modes. The third case uses a cartridge type with a clock and
// blocks the clock file alone, so the battery file could still be written and the status must come
// from the clock.
INSTANTIATE_TEST_SUITE_P(
    Program, ExitSaveFailures,
    ::testing::Values(
        ExitSaveFailure{"Battery", 0x1B, "rom.sav", {"--headless"},
                        "[RIZU] Failed to save battery RAM for 'rom'\n"},
        ExitSaveFailure{"BatteryBenchmark", 0x1B, "rom.sav", {"--benchmark"},
                        "[RIZU] Failed to save battery RAM for 'rom'\n"},
        ExitSaveFailure{"ClockOfAnMbc3Timer", 0x10, "rom.rtc", {"--headless"},
                        "[RIZU] Failed to save RTC data for 'rom'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Data mods through the program.
// ---------------------------------------------------------------------------

std::vector<uint8_t> read_bytes(const std::string& path) {
    // Stream buffer iterators hand over every byte, while ordinary stream iterators would skip
    // whitespace. A file that cannot be opened gives an empty vector, which the caller checks for.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A mod that rewrites the first `from` text of a ROM image as `to`.
testmod::File verdict_mod(const std::vector<uint8_t>& rom, const std::string& from, const std::string& to) {
    const auto at = std::search(rom.begin(), rom.end(), from.begin(), from.end());
    EXPECT_NE(at, rom.end());
    testmod::File f = testmod::for_rom(rom);
    // The patch is tied to the offset of the match and records the ROM's own bytes as its source.
    // Callers pass words of equal length; a replacement one byte shorter is what the Truncated
    // case below uses to get a file refused.
    f.entries = {testmod::patch(rom, static_cast<uint32_t>(at - rom.begin()), std::vector<uint8_t>(to.begin(), to.end()))};
    return f;
}

// The ROM's own test passes, so it prints the text at the place of "Passed", which now reads
// "Failed". The verdict watcher sees that text and ends the run with status 1, which shows that
// the mod reaches what the game reads in both modes.
TEST(DataMods, RewriteWhatABlarggRomPrintsInEveryRunMode) {
    const std::string rom_path = blargg("instr_timing/instr_timing.gb");
    const std::vector<uint8_t> rom = read_bytes(rom_path);
    ASSERT_FALSE(rom.empty());
    TempDir dir;
    testmod::write(dir / "verdict.gbdmod", verdict_mod(rom, "Passed", "Failed"));
    for (const char* mode : {"--headless", "--benchmark"}) {
        SCOPED_TRACE(mode);
        ProgramRun run = quiet_run({"--rom", rom_path, "--model", "dmg", mode, "--data-mod", dir / "verdict.gbdmod",
                                   "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "600"});
        run.timeout_s = 120;
        const ProgramResult r = run_program(kExe, run);
        EXPECT_EQ(r.status, 1) << r.err;  // the test itself passed; the mod makes it say otherwise
        EXPECT_EQ(r.err, "[DATA-MOD] Active entries=1\n");
        std::string text = r.out;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        ASSERT_GE(text.size(), 6u) << r.out;
        EXPECT_EQ(text.substr(text.size() - 6), "Failed") << r.out;
    }
}

struct DataModRefusal {
    const char* name;
    const char* file;  // in the test's folder; "" for an empty value
    // The reason as printed behind the common "Data-mod activation failed: " prefix.
    const char* line;
};

class DataModRefusals : public ::testing::TestWithParam<DataModRefusal> {};
void PrintTo(const DataModRefusal& c, std::ostream* os) { *os << c.name; }

TEST_P(DataModRefusals, EndStartUpBeforeAnyGuestCode) {
    const DataModRefusal& c = GetParam();
    TempDir dir;
    // This ROM would print its text at once, so standard output shows whether any guest code ran.
    const std::vector<uint8_t> rom = serial_rom("Failed");
    write_file(dir / "rom.gb", rom);
    testmod::File source_differs = verdict_mod(rom, "Failed", "Passed");
    // Flipping the lowest bit turns the "F" recorded as source, 46, into 47, so it no longer
    // agrees with the byte in the ROM.
    source_differs.entries[0].source[0] ^= 1;
    testmod::write(dir / "source.gbdmod", source_differs);
    // The message starts at 0167 in both ROMs and the patched bytes are the same, so only the
    // identity of the ROM can tell that this mod does not belong here.
    testmod::write(dir / "other_rom.gbdmod", verdict_mod(serial_rom("Failed!"), "Failed", "Passed"));
    testmod::File truncated = verdict_mod(rom, "Failed", "Passed");
    // Source and replacement now differ in length, and that is refused as a malformed file before
    // any ROM bytes matter.
    truncated.entries[0].replacement.pop_back();
    testmod::write(dir / "truncated.gbdmod", truncated);

    // An empty name must reach the program as an empty value; joining it to the folder would pass
    // the folder's path instead.
    const std::string mod = c.file[0] ? dir / c.file : "";
    const ProgramResult r = run_program(kExe, quiet_run({"--rom", dir / "rom.gb", "--headless", "--data-mod", mod,
                                                        "--serial-stdout", "--limit-frames", "60"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Data-mod activation failed: ") + c.line + "\n");
    EXPECT_EQ(r.out, "Frame limit: 60\n");  // nothing was sent: the game never ran
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, DataModRefusals,
    ::testing::Values(DataModRefusal{"Missing", "none.gbdmod", "I/O error"},
                      DataModRefusal{"EmptyPath", "", "invalid argument"},
                      DataModRefusal{"SourceDiffers", "source.gbdmod", "source byte mismatch"},
                      DataModRefusal{"MadeForAnotherRom", "other_rom.gbdmod", "ROM mismatch"},
                      DataModRefusal{"Truncated", "truncated.gbdmod", "invalid artifact"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataMods, PatchedTextTurnsAFailingRomIntoAPassingOne) {
    TempDir dir;
    const std::vector<uint8_t> rom = serial_rom("test 1\nFailed");
    write_file(dir / "rom.gb", rom);
    testmod::write(dir / "fix.gbdmod", verdict_mod(rom, "Failed", "Passed"));
    const ProgramResult r =
        run_program(kExe, quiet_run({"--rom", dir / "rom.gb", "--headless", "--data-mod", dir / "fix.gbdmod",
                                    "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "600"}));
    EXPECT_EQ(r.status, 0) << r.err;
    // The text before the patched word has to come through unchanged, so the mod touched nothing
    // but its six bytes.
    EXPECT_EQ(r.out, "Frame limit: 600\ntest 1\nPassed");
    EXPECT_EQ(r.err, "[DATA-MOD] Active entries=1\n");
}

// ---------------------------------------------------------------------------
// Frame dumps, headless and in a window.
// ---------------------------------------------------------------------------

std::vector<std::string> hash_lines(const std::string& out) {
    // Matches are collected in the order they were printed, which lets two runs be compared as
    // lists. The pattern is static so that it is compiled once.
    std::vector<std::string> lines;
    static const std::regex re("\\[AUTO\\] Frame [0-9]+ hash: [0-9A-F]{8}");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
        lines.push_back(it->str());
    return lines;
}

const char* const kPictureRom = "cpu_instrs/individual/06-ld r,r.gb";

// Frame 120 is in both dump lists, which yields three files and three hash lines: one for frame 60
// and two for frame 120. The number of frames is left to the caller and has to lie above 120.
std::vector<std::string> dump_args(const TempDir& dir, const char* frames) {
    return {"--rom", blargg(kPictureRom), "--model", "dmg", "--dump-frames", "60,120",
            "--dump-present-frames", "120", "--screenshot-prefix", dir / "shot", "--limit-frames", frames};
}

TEST(FrameDumps, HeadlessNamesSizesAndHashLines) {
    TempDir dir;
    std::vector<std::string> args = dump_args(dir, "125");
    args.push_back("--headless");
    const ProgramResult r = run_program(kExe, quiet_run(args));
    ASSERT_EQ(r.status, 0) << r.err;
    // The present count also counts pictures of frames the game ran with
    // the LCD off, so the present file's number is looked up.
    std::string present;
    for (const auto& entry : fs::directory_iterator(dir.str())) {
        const std::string name = entry.path().filename().string();
        // The fixed part of the name identifies the guest frame, and only the present count behind
        // it is unknown.
        if (name.rfind("shot_guest_00120_present_", 0) == 0) {
            EXPECT_TRUE(present.empty()) << "two present dumps of frame 120";
            present = entry.path().string();
        }
    }
    ASSERT_FALSE(present.empty());
    EXPECT_TRUE(std::regex_match(fs::path(present).filename().string(),
                                 std::regex("shot_guest_00120_present_[0-9]{6,}\\.ppm")));
    for (const std::string& f : {dir / "shot_00060.ppm", dir / "shot_00120.ppm", present}) {
        ASSERT_TRUE(fs::exists(f)) << f;
        // A picture has a 15-byte header and three bytes for each of its 160 x 144 pixels: 15 +
        // 69120 = 69135.
        EXPECT_EQ(fs::file_size(f), 69135u) << f;
        EXPECT_NE(r.out.find("[AUTO] Saved screenshot: " + f + "\n"), std::string::npos) << f;
    }
    const std::vector<std::string> hashes = hash_lines(r.out);
    ASSERT_EQ(hashes.size(), 3u) << r.out;
    EXPECT_EQ(hashes[0].substr(0, 22), "[AUTO] Frame 60 hash: ");
    // Both hashes belong to frame 120, and the lines are equal as a whole, frame number included.
    // The files are compared next, because equal hashes alone do not prove equal pictures.
    EXPECT_EQ(hashes[1], hashes[2]);  // frame 120 dumped by both lists
    EXPECT_EQ(read_file(dir / "shot_00120.ppm"), read_file(present));
    // Each hash line comes before its file's line.
    EXPECT_LT(r.out.find(hashes[0]), r.out.find("[AUTO] Saved screenshot: " + dir / "shot_00060.ppm"));
}

// A width of 0 marks a picture that could not be read, so callers check the size before they index
// px.
struct Image {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB
};

// Reads the ZPixmap of an xwd file of a 24-bit screen, packed in 24 or 32
// bits per pixel.
Image read_xwd(const std::string& path) {
    const std::string d = read_file(path);
    // The header of an xwd file is big-endian on any machine. The casts to uint8_t keep bytes
    // above 7F from being sign-extended and filling the upper bits.
    auto be32 = [&](size_t i) {
        return (uint32_t(uint8_t(d[i])) << 24) | (uint32_t(uint8_t(d[i + 1])) << 16) |
               (uint32_t(uint8_t(d[i + 2])) << 8) | uint32_t(uint8_t(d[i + 3]));
    };
    Image img;
    // The fixed part of the header is 100 bytes long, so every field read below lies inside the
    // data.
    if (d.size() < 100) return img;
    const uint32_t header = be32(0), width = be32(16), height = be32(20), byte_order = be32(28), bpp = be32(44),
                   line = be32(48), ncolors = be32(76);
    // The pixels start behind the header, whose stated size includes the window name, and behind
    // the colour table with 12 bytes for each entry.
    const size_t data = header + static_cast<size_t>(ncolors) * 12;
    const uint32_t bytes = bpp / 8;
    // A row may be padded and so be longer than its pixels, but not shorter. The last test makes
    // sure that all rows are present, so the loop below needs no further bounds checks.
    if ((bpp != 24 && bpp != 32) || line < width * bytes || d.size() < data + static_cast<size_t>(line) * height)
        return img;
    img.w = static_cast<int>(width);
    img.h = static_cast<int>(height);
    img.px.resize(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = data + static_cast<size_t>(y) * line + x * bytes;
            uint32_t v = 0;
            for (uint32_t b = 0; b < bytes; ++b) {
                const uint32_t byte = uint8_t(d[i + b]);
                // Byte order 0 means lowest byte first: 33 22 11 gives 0x112233, and with the
                // other order 11 22 33 gives the same value.
                v |= byte_order == 0 ? byte << (8 * b) : byte << (8 * (bytes - 1 - b));
            }
            // At 32 bits per pixel the fourth byte is padding and may hold anything, so it is
            // masked off before colours are compared.
            img.px[static_cast<size_t>(y) * width + x] = v & 0xFFFFFF;
        }
    return img;
}

Image read_ppm(const std::string& path) {
    const std::string d = read_file(path);
    Image img;
    // Size and header must match exactly. The header is 15 bytes long, which is why the red, green
    // and blue values of the first pixel are read at 15, 16 and 17.
    if (d.size() != 69135 || d.compare(0, 15, "P6\n160 144\n255\n") != 0) return img;
    img.w = 160;
    img.h = 144;
    for (int i = 0; i < 160 * 144; ++i)
        img.px.push_back((uint32_t(uint8_t(d[15 + i * 3])) << 16) | (uint32_t(uint8_t(d[16 + i * 3])) << 8) |
                         uint32_t(uint8_t(d[17 + i * 3])));
    return img;
}

// A run in a window is watched from outside: once its dump of frame 120 appears, the screen is
// grabbed and compared with that dump pixel by pixel. A headless run of the same ROM then has to
// print the same hashes, which ties the window, the dump files and the headless host to one
// picture.
TEST(WindowedRun, ShowsTheDumpedPictureAndHashesLikeHeadless) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempDir dir;
    // At normal speed 300 frames take about five seconds, so some three seconds remain after frame
    // 120 in which the window is still open for the grab.
    std::vector<std::string> args = dump_args(dir, "300");
    // spawn_background gets the whole command line, so the program's path has to come first, while
    // run_program takes it as a separate argument.
    args.insert(args.begin(), kExe);
    std::map<std::string, std::string> env = {{"DISPLAY", x.display()}, {"SDL_AUDIODRIVER", "dummy"},
                                              {"SDL_VIDEODRIVER", "x11"}, {"VEDAVIRI_BENCHMARK", ""}};
    const int pid = spawn_background(args, env, dir / "out.txt", dir / "err.txt");
    ASSERT_GT(pid, 0);
    // The picture is still from frame 40 on; grab the screen once frame 120
    // has been shown.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(dir / "shot_00120.ppm") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The dump file can exist before the window shows the picture, so the display gets a short
    // time to catch up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ProgramRun grab;
    grab.env = {{"DISPLAY", x.display()}};
    // The whole root window is grabbed, so the comparison also covers where on the screen the
    // picture sits.
    const int xwd = spawn_background({"xwd", "-root", "-silent", "-out", dir / "screen.xwd"}, grab.env,
                                     "/dev/null", dir / "xwd.err");
    bool timed_out = false;
    EXPECT_EQ(wait_or_kill(xwd, 30, &timed_out), 0) << read_file(dir / "xwd.err");
    const int status = wait_or_kill(pid, 60, &timed_out);
    const std::string out = read_file(dir / "out.txt"), err = read_file(dir / "err.txt");
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("[SDL] Window created.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[LIMIT] Reached frame limit 300\n"), std::string::npos) << err;

    // The window (800 x 720, centred on 1024 x 768 without a window
    // manager) shows the dumped picture scaled five times, default palette.
    const Image dump = read_ppm(dir / "shot_00120.ppm");
    const Image screen = read_xwd(dir / "screen.xwd");
    // These checks are fatal because an unreadable picture has no pixels, and the loop below would
    // index into nothing.
    ASSERT_EQ(dump.w, 160);
    ASSERT_EQ(screen.w, 1024);
    ASSERT_EQ(screen.h, 768);
    // The margins are 112 and 24 pixels, half of what the window leaves free on each side.
    const int ox = (1024 - 800) / 2, oy = (768 - 720) / 2;
    int mismatches = 0;
    // Integer division maps each block of 5 x 5 screen pixels to one dump pixel. For y = 12 and x2
    // = 7 the screen index is 36 * 1024 + 119 = 36983 and the dump index is 2 * 160 + 1 = 321.
    // Mismatches are counted, as a message for each of the 576000 pixels would bury the result.
    for (int y = 0; y < 720; ++y)
        for (int x2 = 0; x2 < 800; ++x2)
            if (screen.px[static_cast<size_t>(oy + y) * 1024 + ox + x2] != dump.px[(y / 5) * 160 + x2 / 5]) ++mismatches;
    EXPECT_EQ(mismatches, 0);

    // Same machine, same frames: the headless run prints the same hashes.
    std::vector<std::string> headless = dump_args(dir, "125");
    headless.push_back("--headless");
    const ProgramResult h = run_program(kExe, quiet_run(headless));
    ASSERT_EQ(h.status, 0);
    // The headless run stops at frame 125 and the windowed one at 300, but all three hashes are
    // printed by frame 120, so the lists can be compared whole.
    EXPECT_EQ(hash_lines(h.out), hash_lines(out));
    // Two empty lists would be equal too, so the expected number is checked as well.
    EXPECT_EQ(hash_lines(out).size(), 3u);
}

// Sound through SDL's dummy driver: the device opens at start-up, the ring
// is fed at normal speed, and the statistics print once a second.
ProgramRun windowed_sound_run(const XServer& x, const std::string& rom, const char* stats_option = "--audio-stats") {
    ProgramRun run;
    // At normal speed 150 frames last about 2.5 seconds, long enough for statistics that print
    // once a second to appear.
    run.args = {"--rom", rom, "--limit-frames", "150", stats_option};
    // The environment is set in full here because a window needs the display that a quiet run does
    // without.
    run.env = {{"DISPLAY", x.display()}, {"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", "x11"},
               {"VEDAVIRI_BENCHMARK", ""}};
    run.timeout_s = 60;
    return run;
}

// The code is placed at 0150 behind a jump from the entry point, so jump targets in it must be
// worked out from that address. It has to end in a loop of its own, or execution would run on into
// the rest of the image.
std::vector<uint8_t> rom_with_code(std::vector<uint8_t> code) {
    std::vector<uint8_t> rom = testrom::make(2);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    memcpy(&rom[0x100], entry, sizeof entry);
    memcpy(&rom[0x150], code.data(), code.size());
    return rom;
}

TEST(WindowedRun, PlaysSoundAndPrintsAudioStatistics) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempDir dir;
    write_file(dir / "loop.gb", rom_with_code({0x18, 0xFE}));  // jr -2, sound unit on as after boot
    const ProgramResult r = run_program(kExe, windowed_sound_run(x, dir / "loop.gb"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer 2048 "
                         "samples, target latency 80 ms\n"),
              std::string::npos)
        << r.err;
    // The groups used below are 2 for samples generated, 3 for queued and 4 for dropped.
    // regex_search takes the first statistics line, which covers the start of the run.
    static const std::regex line(
        "\\[AUDIO\\] Rate: ([0-9]+) Hz \\(expected: 44100\\) \\| Generated: ([0-9]+) \\| Queued: ([0-9]+) \\| "
        "Dropped: ([0-9]+) \\| Buffer: ([0-9]+)/16384 samples \\(([0-9.]+) ms\\) \\| Underruns: ([0-9]+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
    // At least a second of sound, all of it queued for the device.
    EXPECT_GT(std::stoul(m[2]), 30000u) << m[0];
    // Both numbers are made signed before the subtraction, because an unsigned difference would
    // wrap to a huge value if more was queued than generated.
    const long gap = static_cast<long>(std::stoul(m[2])) - static_cast<long>(std::stoul(m[3]));
    EXPECT_LT(std::labs(gap), 64) << m[0];  // the last batch of up to 31 frames may still be pending
    EXPECT_EQ(m[4], "0") << m[0];
}

// The sound unit switched off after half a second: the ring runs dry, and
// the clock alone must pace the rest of the run. The performance switch
// brings the statistics lines along.
TEST(WindowedRun, SoundUnitSwitchedOffKeepsTheGamePaced) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempDir dir;
    // DEC BC sets no flags, so B and C are combined with OR to test for zero. One pass takes 8 + 4
    // + 4 + 12 = 28 clocks, and 65535 passes take 1834980, about 0.44 seconds at 4194304 Hz. Sound
    // therefore runs normally at first, and writing 0 to NR52 then switches the unit off in the
    // middle of the run.
    write_file(dir / "quiet.gb", rom_with_code({
                                     0x01, 0xFF, 0xFF,  // 0150 ld bc, FFFF
                                     0x0B,              // 0153 dec bc
                                     0x78,              // 0154 ld a, b
                                     0xB1,              // 0155 or c
                                     0x20, 0xFB,        // 0156 jr nz, 0153
                                     0xAF,              // 0158 xor a
                                     0xE0, 0x26,        // 0159 ldh (NR52), a
                                     0x18, 0xFE,        // 015B jr 015B
                                 }));
    // The time covers the whole process, start-up included, which can only make it longer, so it
    // is fit for a lower bound and not for an upper one.
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = run_program(kExe, windowed_sound_run(x, dir / "quiet.gb", "--debug-performance"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("| Underruns: "), std::string::npos) << r.out;
    // 149 gaps of 16.74 ms add up to 2.494 seconds, and the bound sits a little below that. A run
    // that stopped being paced when the sound ended would finish far sooner.
    EXPECT_GE(seconds, 2.45);  // 149 paced frames of 16.74 ms at least
}

}  // namespace
