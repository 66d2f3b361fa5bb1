// State files through the real program: a run saves its state at exit and
// a second run carries on from it to the same serial text; the snapshot at
// exit; and the failures of the start-up load and of the exit writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ppu/ppu.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = QUORVATH_EXE;

std::string blargg(const std::string& rel) { return std::string(GB_ROMS_DIR) + "/blargg/" + rel; }

ProgramRun headless_run(std::vector<std::string> args) { return quiet_run(std::move(args), 120); }

// Removes `cut` from `text` once, where it is expected.
std::string without(const std::string& text, const std::string& cut) {
    // Text without the expected line comes back unchanged, so a notice that is absent or worded
    // differently shows up later as a mismatch in the comparison and is not hidden.
    const size_t at = text.find(cut);
    if (at == std::string::npos) return text;
    return text.substr(0, at) + text.substr(at + cut.size());
}

const char* const kRom = "cpu_instrs/cpu_instrs.gb";

// One run goes straight to the verdict and gives the reference text. A second stops at frame 600
// and saves, and a third loads that state and runs to the verdict. The serial text of the last
// two, joined, must equal the reference byte for byte, so nothing may be lost, repeated or changed
// at the seam.
TEST(StateFiles, SecondRunCarriesOnFromTheStateTheFirstSavedAtExit) {
    TempDir dir;
    const std::string state = dir / "run.state", json = dir / "run.json";
    const std::vector<std::string> common = {"--rom", blargg(kRom), "--model", "cgb", "--headless", "--serial-stdout"};
    // Each run gets its own copy of the common options with its extras behind them, so the three
    // runs share ROM, model and output mode and differ just in limits and state files.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return headless_run(args);
    };

    const ProgramResult whole = run_program(kExe, with({"--stop-on-serial-verdict", "--limit-frames", "4000"}));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string reference = without(whole.out, "Frame limit: 4000\n");
    // Without this check, a reference run that stopped early for another reason could still be
    // matched by two equally short parts.
    ASSERT_NE(reference.find("Passed"), std::string::npos) << whole.out;

    const ProgramResult first =
        run_program(kExe, with({"--limit-frames", "600", "--save-state-file", state, "--dump-state", json}));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "[LIMIT] Reached frame limit 600\n");
    const std::string saved_line = "[RIZU] Saved state to " + state + "\n";
    // The check is fatal because the subtraction below is unsigned: a shorter output would wrap
    // around and make substr throw.
    ASSERT_GE(first.out.size(), saved_line.size());
    EXPECT_EQ(first.out.substr(first.out.size() - saved_line.size()), saved_line) << "written after the run";
    const std::string part1 = without(without(first.out, "Frame limit: 600\n"), saved_line);
    EXPECT_EQ(fs::file_size(state), 212592u);
    EXPECT_EQ(read_file(json).rfind("{\n  \"a\": ", 0), 0u);

    const ProgramResult second = run_program(
        kExe, with({"--load-state-file", state, "--stop-on-serial-verdict", "--limit-frames", "4000"}));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "[RIZU] Loaded execution state\n");
    const std::string loaded_line = "Frame limit: 4000\n[RIZU] Loaded state from " + state + "\n";
    // The frame limit notice comes before the load notice, and both come before any serial text,
    // so the two can be cut off as one block.
    EXPECT_EQ(second.out.rfind(loaded_line, 0), 0u) << second.out;
    const std::string part2 = without(second.out, loaded_line);

    EXPECT_FALSE(part1.empty());
    // Both parts must hold text. If one were empty, the other alone could equal the reference, and
    // the sum would prove nothing about carrying on in mid-output.
    EXPECT_FALSE(part2.empty());
    EXPECT_EQ(part1 + part2, reference);
}

TEST(StateFiles, BenchmarkStatesHaveNoApuAndLoadOnlyWithoutOne) {
    TempDir dir;
    const std::string state = dir / "bench.state";
    const std::string rom = blargg("cpu_instrs/individual/01-special.gb");
    const ProgramResult save =
        run_program(kExe, headless_run({"--rom", rom, "--benchmark", "--limit-frames", "5", "--save-state-file", state}));
    ASSERT_EQ(save.status, 0) << save.err;
    // The 192 bytes that are absent are the APU block, as a benchmark machine has no APU. The rest
    // of the state has the same size as the one saved by the headless run above.
    EXPECT_EQ(fs::file_size(state), 212592u - 192u);

    const ProgramResult bench =
        run_program(kExe, headless_run({"--rom", rom, "--benchmark", "--limit-frames", "1", "--load-state-file", state}));
    EXPECT_EQ(bench.status, 0) << bench.err;
    EXPECT_EQ(bench.err, "[RIZU] Loaded execution state\n[LIMIT] Reached frame limit 1\n");

    const ProgramResult normal =
        run_program(kExe, headless_run({"--rom", rom, "--headless", "--limit-frames", "1", "--load-state-file", state}));
    EXPECT_EQ(normal.status, 1);
    // A headless machine has an APU, so a state without one does not fit it. The load ends the
    // program and does not start with a silent or reset sound unit.
    EXPECT_EQ(normal.err, "[RIZU] Savestate APU layout mismatch for " + state + "\nFailed to load execution state\n");
    EXPECT_EQ(normal.out, "Frame limit: 1\n");
}

struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // "{dir}" stands for the test's folder
    // The whole of standard error is expected, with "{dir}" filled in as it is in the arguments.
    std::string err;
};

// gtest finds this by argument lookup and prints the short name where it would otherwise dump the
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StateFileFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StateFileFailures, EndWithStatusOneAndTheirLines) {
    TempDir dir;
    auto expand = [&](std::string s) {
        // The placeholder is five characters long and stands for the folder with its trailing
        // slash, so the cases write "{dir}none.state". The search starts from the front each time,
        // so the loop ends only because the folder's path does not contain "{dir}" itself.
        for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir / "");
        return s;
    };
    write_file(dir / "empty.state", {});
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // opening it to read would wait for a writer
    std::vector<std::string> args = {"--rom", blargg("cpu_instrs/individual/01-special.gb"), "--limit-frames", "2"};
    for (const std::string& a : GetParam().args) args.push_back(expand(a));
    const ProgramResult r = run_program(kExe, headless_run(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expand(GetParam().err));
    // Standard output holds the limit notice alone, so a failed exit write must not also claim to
    // have saved anything.
    EXPECT_EQ(r.out, "Frame limit: 2\n");
}

// The Load cases fail before the machine runs, so they show no limit line. The exit writes fail
// after it. In the last case both lines appear, snapshot first: one failed write does not keep the
// other from being tried.
const FailureCase kFailures[] = {
    {"LoadMissingFile", {"--headless", "--load-state-file", "{dir}none.state"},
     "[RIZU] Failed to open savestate for reading: {dir}none.state\nFailed to load execution state\n"},
    {"LoadAFolder", {"--headless", "--load-state-file", "{dir}"},
     "[RIZU] Failed to open savestate for reading: {dir}\nFailed to load execution state\n"},
    {"LoadAFifo", {"--headless", "--load-state-file", "{dir}fifo"},
     "[RIZU] Failed to open savestate for reading: {dir}fifo\nFailed to load execution state\n"},
    {"LoadNotAState", {"--headless", "--load-state-file", "{dir}empty.state"},
     "[RIZU] Failed to read savestate header: {dir}empty.state\nFailed to load execution state\n"},
    {"SaveIntoMissingFolder", {"--headless", "--save-state-file", "{dir}no/s.state"},
     "[LIMIT] Reached frame limit 2\n[RIZU] Failed to open savestate for writing: {dir}no/s.state "
     "(No such file or directory)\n"},
    {"SnapshotIntoMissingFolder", {"--headless", "--dump-state", "{dir}no/s.json"},
     "[LIMIT] Reached frame limit 2\nFailed to write state snapshot: {dir}no/s.json\n"},
    {"BenchmarkBothWritesFail", {"--benchmark", "--dump-state", "{dir}no/s.json", "--save-state-file", "{dir}no/s.state"},
     "[LIMIT] Reached frame limit 2\nFailed to write state snapshot: {dir}no/s.json\n"
     "[RIZU] Failed to open savestate for writing: {dir}no/s.state (No such file or directory)\n"},
};

INSTANTIATE_TEST_SUITE_P(Launcher, StateFileFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop goes from the highest byte down, so the bytes 78 56 34 12 give 0x12345678. The caller
// must make sure that at + 3 lies inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
// The low `width` bytes of v are written, lowest first, and higher ones are dropped: the value 4
// with width 4 becomes 04 00 00 00.
void set_le(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> bytes_of(const std::string& path) {
    const std::string text = read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The core record begins right behind the 56-byte header. The cartridge RAM size that ppu_at reads
// at 20 shifts all that follows it: with a size of 0 the PPU record starts at 56 + 1256 + 49568 =
// 50880.
constexpr size_t kCoreAt = 56;
// The PPU record follows the core record, the cartridge RAM and the fixed memories.
size_t ppu_at(const std::vector<uint8_t>& state) { return kCoreAt + 1256 + le32(state, 20) + 0x8000 + 0x4000 + 0xA0 + 0x7F + 0x81; }

// A state the program saved, with one value no machine reaches, would have
// run for ever: the start-up load refuses it like any broken file.
TEST(StateFiles, ImpossibleValuesEndTheStartUpWithStatusOne) {
    TempDir dir;
    const std::string rom = blargg("cpu_instrs/individual/01-special.gb");
    const std::string saved = dir / "saved.state";
    ASSERT_EQ(run_program(kExe, headless_run({"--rom", rom, "--headless", "--limit-frames", "3", "--save-state-file", saved}))
                  .status,
              0);
    const std::vector<uint8_t> good = bytes_of(saved);

    struct Patch {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*apply)(std::vector<uint8_t>&);
        const char* detail;
    };
    // The offsetof cases rely on the PPU record being stored in the layout of GBPPU, so they
    // follow changes to that struct, while the fixed offsets 440, 456 and 476 have to be kept in
    // step by hand. The "cycles" case adds to the count saved at 476, so the distance is exactly
    // 1900000000 whatever that count was.
    const Patch patches[] = {
        {"mode", [](auto& b) { set_le(b, ppu_at(b) + offsetof(GBPPU, mode), 4, 4); }, "PPU mode 4"},
        {"ly", [](auto& b) { b[ppu_at(b) + offsetof(GBPPU, ly)] = 200; }, "LY 200"},
        {"clock", [](auto& b) { set_le(b, kCoreAt + 440, 0x7FFFFFFFFFFFFFFFull, 8); },
         "clock sub-second count 9223372036854775807"},
        {"cycles", [](auto& b) { set_le(b, kCoreAt + 456, le32(b, kCoreAt + 476) + 1900000000u, 4); },
         "PPU 1900000000 dots behind"},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        // Each patch starts from the good state, so the message names its own fault and not one
        // left by an earlier patch.
        std::vector<uint8_t> b = good;
        p.apply(b);
        const std::string state = dir / (std::string(p.name) + ".state");
        write_file(state, b);
        // The short limit of 20 seconds matters here: a program that accepted the state might not
        // come back, and that shows as a timeout.
        const ProgramResult r = run_program(
            kExe, quiet_run({"--rom", rom, "--headless", "--limit-frames", "3", "--load-state-file", state}, 20));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "[RIZU] Savestate holds an impossible machine state for " + state + " (" + p.detail +
                             ")\nFailed to load execution state\n");
    }
}

// A state's save id does not move the battery file: after loading a state
// whose id names another file, the exit save goes where it went before.
TEST(StateFiles, LoadedStateKeepsTheBatteryFileWhereItWas) {
    TempDir dir;
    const std::string saves = dir / "saves";
    fs::create_directories(saves);
    const std::string rom = blargg("dmg_sound/rom_singles/01-registers.gb");  // battery-backed cartridge RAM
    const std::string state = dir / "s.state";
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(saves)) names.push_back(e.path().filename().string());
        // A directory iterator gives names in no set order, so they are sorted before two listings
        // are compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    const ProgramResult first = run_program(
        kExe, headless_run({"--rom", rom, "--headless", "--save-dir", saves, "--limit-frames", "3", "--save-state-file", state}));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<std::string> before = files();
    ASSERT_EQ(before.size(), 1u) << "one battery file";

    std::vector<uint8_t> b = bytes_of(state);
    // The 64-byte save id is cleared first, so the seven characters copied in next are followed by
    // zeros and no tail of the old id remains.
    std::fill(b.begin() + kCoreAt + 288, b.begin() + kCoreAt + 352, 0);
    memcpy(&b[kCoreAt + 288], "../../x", 7);
    write_file(state, b);
    const ProgramResult second = run_program(
        kExe, headless_run({"--rom", rom, "--headless", "--save-dir", saves, "--limit-frames", "3", "--load-state-file", state}));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(files(), before);
    // The exit save must really happen, or the unchanged folder listing would prove nothing.
    EXPECT_NE(second.out.find("[RIZU] Saved battery RAM for '"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("'../../x'"), std::string::npos) << second.out;
}

}  // namespace
