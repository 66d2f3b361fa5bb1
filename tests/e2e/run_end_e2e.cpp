// Every run ends: games that keep the LCD off still count frames, and
// signals end a run through its exit sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include "program.h"
#include "lcd_roms.h"

namespace {

using testrom::lcd_off_rom;
using testrom::lcd_pause_rom;
using testrom::with_code;

const std::string kExe = QUORVATH_EXE;

struct LcdOffCase {
    std::string name;
    std::vector<uint8_t> rom;
    std::vector<std::string> mode;
};

class LcdOffRuns : public ::testing::TestWithParam<LcdOffCase> {};
void PrintTo(const LcdOffCase& c, std::ostream* os) { *os << c.name; }

// A ROM of one byte, or one too short for a header, runs into RST 38, whose
// pushes run down through the IO registers and switch the LCD off.
TEST_P(LcdOffRuns, StillReachTheFrameLimit) {
    TempDir dir;
    write_file(dir / "rom.gb", GetParam().rom);
    std::vector<std::string> args = {"--rom", dir / "rom.gb", "--limit-frames", "10"};
    args.insert(args.end(), GetParam().mode.begin(), GetParam().mode.end());
    const ProgramResult r = run_program(kExe, quiet_run(args, 20));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Frame limit: 10\n");
    EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 10\n");
}

std::vector<LcdOffCase> lcd_off_cases() {
    const std::pair<const char*, std::vector<uint8_t>> roms[] = {
        {"LcdOff", lcd_off_rom()}, {"OneByte", {0x00}}, {"NoHeader", std::vector<uint8_t>(323, 0x00)}};
    const std::pair<const char*, std::vector<std::string>> modes[] = {
        {"Benchmark", {"--benchmark"}},
        {"Headless", {"--headless"}},
        {"HeadlessWithoutSmoothFrames", {"--headless", "--no-smooth-lcd-transitions"}}};
    std::vector<LcdOffCase> cases;
    for (const auto& [rom_name, rom] : roms)
        for (const auto& [mode_name, mode] : modes) cases.push_back({std::string(rom_name) + "_" + mode_name, rom, mode});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, LcdOffRuns, ::testing::ValuesIn(lcd_off_cases()),
                         [](const auto& info) { return info.param.name; });

// One frame as its "[FRAME]" line and its hash line tell it.
struct FrameSeen {
    unsigned cycles;
    unsigned lcd_off_cycles;
    std::string hash;
    bool operator==(const FrameSeen&) const = default;
};

void PrintTo(const FrameSeen& f, std::ostream* os) {
    *os << "{" << f.cycles << ", off " << f.lcd_off_cycles << ", " << f.hash << "}";
}

std::vector<FrameSeen> frames_of(const std::vector<uint8_t>& rom, const std::vector<std::string>& mode) {
    TempDir dir;
    write_file(dir / "rom.gb", rom);
    std::vector<std::string> args = {"--rom", dir / "rom.gb", "--headless", "--limit-frames", "8",
                                     "--log-slow-frames", "0.000001", "--dump-frames", "1,2,3,4,5,6,7,8",
                                     "--screenshot-prefix", dir / "shot"};
    args.insert(args.end(), mode.begin(), mode.end());
    const ProgramResult r = run_program(kExe, quiet_run(args, 20));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<FrameSeen> frames;
    const std::regex frame_line(R"(\[FRAME\] #(\d+) .* cycles=(\d+) .* lcd_off_cycles=(\d+) )");
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), frame_line), end; it != end; ++it)
        frames.push_back({static_cast<unsigned>(std::stoul((*it)[2])), static_cast<unsigned>(std::stoul((*it)[3])), ""});
    const std::regex hash_line(R"(\[AUTO\] Frame (\d+) hash: ([0-9A-F]{8}))");
    size_t n = 0;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), hash_line), end; it != end; ++it, ++n)
        if (n < frames.size()) frames[n].hash = (*it)[2];
    EXPECT_EQ(n, frames.size()) << r.out;
    return frames;
}

// While the LCD stays off a frame ends every frame's worth of cycles; a
// pause shorter than a frame stays inside one long frame. Smooth slow
// frames change the pictures shown in between, never what is counted.
TEST(LcdOffFrames, AreCountedOnlyWhileTheLcdStaysOff) {
    const std::vector<uint8_t> brief = lcd_pause_rom(40000), lasting = lcd_pause_rom(210000);

    const std::vector<FrameSeen> b = frames_of(brief, {});
    ASSERT_EQ(b.size(), 8u);
    EXPECT_GT(b[1].cycles, 70224u + 30000u) << "the pause is part of the frame it starts in";
    EXPECT_GT(b[1].lcd_off_cycles, 30000u);
    for (size_t i = 2; i < b.size(); ++i) {
        EXPECT_LE(b[i].cycles, 70224u + 32) << i;
        EXPECT_EQ(b[i].lcd_off_cycles, 0u) << i;
        EXPECT_NE(b[i].hash, b[i - 1].hash) << i;
    }

    const std::vector<FrameSeen> l = frames_of(lasting, {});
    ASSERT_EQ(l.size(), 8u);
    // Frames 2 and 3 are the LCD's off time; frame 4 holds the rest of it
    // and the start-up of the picture.
    for (size_t i : {1, 2}) {
        EXPECT_GE(l[i].cycles, 70224u) << i;
        EXPECT_LE(l[i].cycles, 70224u + 32) << i;
        EXPECT_GT(l[i].lcd_off_cycles, 70000u) << i;
        EXPECT_EQ(l[i].hash, l[0].hash) << "an LCD-off frame shows the last picture";
    }
    EXPECT_GT(l[3].cycles, 70224u);
    EXPECT_NE(l[4].hash, l[3].hash);

    for (const auto* rom : {&brief, &lasting}) EXPECT_EQ(frames_of(*rom, {"--no-smooth-lcd-transitions"}), frames_of(*rom, {}));
}

// With smooth slow frames a frame longer than a frame time is shown once more
// on its way, which the presentation count in the present dump's name tells;
// the option given last decides.
TEST(LcdOffFrames, SmoothSlowFramesShowALongFrameOnItsWay) {
    const struct {
        std::vector<std::string> options;
        const char* file;  // the picture of guest frame 3
    } cases[] = {
        {{}, "shot_guest_00003_present_000004.ppm"},
        {{"--no-smooth-lcd-transitions"}, "shot_guest_00003_present_000003.ppm"},
        {{"--no-smooth-lcd-transitions", "--smooth-lcd-transitions"}, "shot_guest_00003_present_000004.ppm"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "rom.gb", lcd_pause_rom(40000));
        std::vector<std::string> args = {"--rom", dir / "rom.gb", "--headless", "--limit-frames", "3",
                                         "--dump-present-frames", "3", "--screenshot-prefix", dir / "shot"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = run_program(kExe, quiet_run(args, 20));
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.str()))
            if (e.path().extension() == ".ppm") files.push_back(e.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{c.file}) << (c.options.empty() ? "" : c.options.back());
    }
}

// ---------------------------------------------------------------------------
// Signals.
// ---------------------------------------------------------------------------

// An MBC5 cartridge with battery RAM: writes 0x42 to A000, then just loops,
// or with `endless_frame` switches the LCD off and on again every 60,000
// cycles, before any VBlank, so frames hardly ever end.
std::vector<uint8_t> battery_rom(bool endless_frame) {
    testrom::Header h;
    h.cart_type = 0x1B;
    h.ram_code = 0x02;
    std::vector<uint8_t> code = {
        0x3E, 0x0A, 0xEA, 0x00, 0x00,  // 0150 RAM on
        0x3E, 0x42, 0xEA, 0x00, 0xA0,  // 0155 ld (A000), 42
    };
    if (endless_frame)
        code.insert(code.end(), {
                                    0x3E, 0x91, 0xE0, 0x40,        // 015A LCD on
                                    0x01, 0x5C, 0x08,              // 015E ld bc, 2140
                                    0x0B, 0x78, 0xB1, 0x20, 0xFB,  // 0161 dec bc until 0
                                    0xAF, 0xE0, 0x40,              // 0166 LCD off
                                    0x18, 0xEF,                    // 0169 jr 015A
                                });
    else
        code.insert(code.end(), {0x18, 0xFE});
    return with_code(testrom::make(2, h), code);
}

// The signals a process handles itself, from its status in /proc.
uint64_t caught_signals(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// True once `pid` handles all three stop signals, so a signal sent now
// reaches the program and not the default action.
bool wait_for_stop_handlers(int pid) {
    const uint64_t wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((caught_signals(pid) & wanted) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string battery_file_in(const std::string& folder) {
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".sav") return read_file(e.path().string());
    return "";
}

struct Interrupted {
    int status = -1;
    std::string out, err;
};

// Starts the program, lets it run a little and sends `signal_number`.
Interrupted interrupt_program(const TempDir& dir, std::vector<std::string> args,
                              const std::map<std::string, std::string>& env, int signal_number) {
    args.insert(args.begin(), kExe);
    Interrupted r;
    const int pid = spawn_background(args, env, dir / "out.txt", dir / "err.txt");
    EXPECT_GT(pid, 0);
    if (pid <= 0) return r;
    EXPECT_TRUE(wait_for_stop_handlers(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, signal_number);
    bool timed_out = false;
    r.status = wait_or_kill(pid, 20, &timed_out);
    EXPECT_FALSE(timed_out);
    r.out = read_file(dir / "out.txt");
    r.err = read_file(dir / "err.txt");
    return r;
}

struct SignalCase {
    std::string name;
    std::vector<std::string> mode;
    int signal_number;
};

class SignalledRuns : public ::testing::TestWithParam<SignalCase> {};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// The game hardly ever finishes a frame: the request has to end the run.
TEST_P(SignalledRuns, EndThroughTheExitSequence) {
    const SignalCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir / "saves");
    write_file(dir / "rom.gb", battery_rom(true));
    std::vector<std::string> args = {"--rom", dir / "rom.gb", "--save-dir", dir / "saves", "--dump-state",
                                     dir / "state.json", "--report-performance-counters"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    const Interrupted r = interrupt_program(dir, args, quiet_run({}).env, c.signal_number);
    EXPECT_EQ(r.status, 128 + c.signal_number) << r.err;
    const std::string sav = battery_file_in(dir / "saves");
    ASSERT_EQ(sav.size(), 8192u) << r.out;
    EXPECT_EQ(sav[0], 0x42);
    EXPECT_NE(r.out.find("[RIZU] Saved battery RAM"), std::string::npos) << r.out;  // buffered, not lost
    EXPECT_NE(r.err.find("[PERF-COUNTERS]"), std::string::npos) << r.err;
    EXPECT_NE(read_file(dir / "state.json").find("\"total_cycles\""), std::string::npos);
}

std::vector<SignalCase> signal_cases() {
    const std::pair<const char*, std::vector<std::string>> modes[] = {
        {"Headless", {"--headless"}},
        {"Benchmark", {"--benchmark"}},
        {"HeadlessWithoutSmoothFrames", {"--headless", "--no-smooth-lcd-transitions"}}};
    const std::pair<const char*, int> signals[] = {{"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}};
    std::vector<SignalCase> cases;
    for (const auto& [mode_name, mode] : modes)
        for (const auto& [signal_name, number] : signals)
            cases.push_back({std::string(mode_name) + "_" + signal_name, mode, number});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, SignalledRuns, ::testing::ValuesIn(signal_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SignalledRuns, EndTheWindowedRunThroughItsExitSequence) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        TempDir dir;
        std::filesystem::create_directories(dir / "saves");
        write_file(dir / "rom.gb", battery_rom(false));
        const std::map<std::string, std::string> env = {{"DISPLAY", x.display()}, {"SDL_AUDIODRIVER", "dummy"},
                                                        {"SDL_VIDEODRIVER", "x11"}, {"VEDAVIRI_BENCHMARK", ""}};
        const Interrupted r =
            interrupt_program(dir, {"--rom", dir / "rom.gb", "--save-dir", dir / "saves"}, env, signal_number);
        EXPECT_EQ(r.status, 128 + signal_number) << r.err;
        EXPECT_NE(r.err.find("[SDL] Window created.\n"), std::string::npos) << r.err;
        const std::string sav = battery_file_in(dir / "saves");
        ASSERT_EQ(sav.size(), 8192u) << r.out;
        EXPECT_EQ(sav[0], 0x42);
    }
}

TEST(SignalledRuns, EndTheComparisonThroughItsOwnExit) {
    TempDir dir;
    write_file(dir / "rom.gb", battery_rom(false));
    const Interrupted r = interrupt_program(
        dir, {"--rom", dir / "rom.gb", "--differential", "--differential-frames", "1000000000", "--differential-log",
              "0", "--dump-state", dir / "state.json"},
        quiet_run({}).env, SIGTERM);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find("[DIFF] Interrupted after "), std::string::npos) << r.err;
    EXPECT_NE(read_file(dir / "state.json").find("\"total_cycles\""), std::string::npos);
}

// A program stuck where it cannot look at the first request (here opening a
// FIFO nobody reads, for the input recording) ends at the second.
TEST(SignalledRuns, SecondSignalEndsAStuckProgramAtOnce) {
    TempDir dir;
    write_file(dir / "rom.gb", battery_rom(false));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int pid = spawn_background({kExe, "--record-input", dir / "fifo", "--rom", dir / "rom.gb", "--headless"},
                                     quiet_run({}).env, dir / "out.txt", dir / "err.txt");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_for_stop_handlers(pid));
    kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    bool timed_out = false;
    EXPECT_EQ(wait_or_kill(pid, 10, &timed_out), 128 + SIGINT);
    EXPECT_FALSE(timed_out);
}

}  // namespace
