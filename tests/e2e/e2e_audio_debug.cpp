// The sound unit's debug capture and trace through the real program: which
// files a short headless run leaves in its working directory, and how big.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.h"
#include "rom_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = QUORVATH_EXE;

// The debug files land in the working directory, so each run gets its own.
class RunFolder {
public:
    RunFolder() {
        static int n = 0;
        path_ = fs::temp_directory_path() / ("quorvath_e2e_audio_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::create_directories(path_);
        old_ = fs::current_path();
        fs::current_path(path_);
    }
    ~RunFolder() {
        fs::current_path(old_);
        fs::remove_all(path_);
    }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_, old_;
};

// Channel 2 plays a square tone at full volume on both sides, then the
// program spins.
std::vector<uint8_t> tone_rom() {
    std::vector<uint8_t> rom = testrom::make(2);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    memcpy(&rom[0x100], entry, sizeof entry);
    const uint8_t code[] = {
        0x3E, 0x80, 0xE0, 0x26,  // NR52 = 80: power on
        0x3E, 0x77, 0xE0, 0x24,  // NR50 = 77
        0x3E, 0xFF, 0xE0, 0x25,  // NR51 = FF
        0x3E, 0x80, 0xE0, 0x16,  // NR21 = 80: 50% duty
        0x3E, 0xF0, 0xE0, 0x17,  // NR22 = F0: volume 15, no envelope
        0x3E, 0x00, 0xE0, 0x18,  // NR23 = 00
        0x3E, 0x87, 0xE0, 0x19,  // NR24 = 87: trigger
        0x18, 0xFE,              // jr -2
    };
    memcpy(&rom[0x150], code, sizeof code);
    return rom;
}

struct DebugRun {
    const char* name;
    std::vector<std::string> args;
    long raw_min, raw_max;  // bytes of debug_audio.raw; -1 when it must not exist
    bool trace;             // whether debug_audio_trace.log must exist
    std::vector<std::string> out_lines;
};

void PrintTo(const DebugRun& c, std::ostream* os) { *os << c.name; }

// 120 frames are two seconds of sound; 60 frames are 44,301 samples.
const DebugRun kRuns[] = {
    {"capture of one second and trace",
     {"--debug-audio", "--debug-audio-seconds", "1", "--debug-audio-trace", "--limit-frames", "120"},
     44100 * 4, 44100 * 4, true,
     {"[AUDIO] Debug audio capture enabled\n", "[AUDIO] Debug audio trace enabled\n",
      "[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n"}},
    {"capture cut short by the end of the run", {"--debug-audio", "--limit-frames", "60"}, 44200 * 4, 44301 * 4,
     false, {"[AUDIO] Debug audio capture enabled\n"}},
    {"trace alone", {"--debug-audio-trace", "--limit-frames", "30"}, -1, -1, true,
     {"[AUDIO] Debug audio trace enabled\n"}},
    {"neither", {"--limit-frames", "30"}, -1, -1, false, {}},
};

class AudioDebugFiles : public ::testing::TestWithParam<DebugRun> {};

TEST_P(AudioDebugFiles, AppearWithTheirNamesAndSizes) {
    const DebugRun& c = GetParam();
    RunFolder dir;
    {
        const std::vector<uint8_t> rom = tone_rom();
        std::ofstream(dir / "tone.gb", std::ios::binary)
            .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    }
    ProgramRun run;
    run.args = {"--rom", (dir / "tone.gb").string(), "--headless"};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    run.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"VEDAVIRI_BENCHMARK", ""}, {"SDL_VIDEODRIVER", ""},
               {"SDL_AUDIODRIVER", "dummy"}};
    run.timeout_s = 60;
    const ProgramResult r = run_program(kExe, run);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : c.out_lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.find("Debug capture complete") != std::string::npos, c.raw_min == 44100 * 4) << r.out;

    const fs::path raw = dir / "debug_audio.raw";
    if (c.raw_min < 0) {
        EXPECT_FALSE(fs::exists(raw));
    } else {
        ASSERT_TRUE(fs::exists(raw));
        const auto size = static_cast<long>(fs::file_size(raw));
        EXPECT_GE(size, c.raw_min);
        EXPECT_LE(size, c.raw_max);
        EXPECT_EQ(size % 4, 0);
        // The tone is in there: stereo pairs, not silence.
        const std::string bytes = read_file(raw.string());
        EXPECT_NE(bytes.find_first_not_of('\0'), std::string::npos);
    }

    const fs::path trace = dir / "debug_audio_trace.log";
    EXPECT_EQ(fs::exists(trace), c.trace);
    if (c.trace) {
        const std::string text = read_file(trace.string());
        EXPECT_NE(text.find(" addr=FF19 NR24 <= 87\n"), std::string::npos) << text.substr(0, 2000);
        EXPECT_NE(text.find("[FIRST-NONZERO] sample="), std::string::npos);
        EXPECT_NE(text.find("reason=trigger-ch2"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Headless, AudioDebugFiles, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<DebugRun>& info) { return std::to_string(info.index); });

}  // namespace
