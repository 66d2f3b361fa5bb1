// The program driven by an input script: a cartridge that sends every change
// of its button lines out of the serial port shows what the game saw, and
// in which frame; refused scripts end start-up; recordings of headless runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "joypad_rom.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

const std::string kExe = QUORVATH_EXE;

ProgramRun headless_run(std::vector<std::string> args) { return quiet_run(std::move(args), 60); }

std::string write_joypad_rom(const TempDir& dir) {
    const std::vector<uint8_t> rom = testrom::joypad_reporter();
    const std::string path = dir / "joypad.gb";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    return path;
}

TEST(InputScriptRun, TheGameSeesTheScriptedPresses) {
    TempDir dir;
    const std::string rom = write_joypad_rom(dir);
    const ProgramResult r = run_program(
        kExe, headless_run({"--rom", rom, "--headless", "--serial-stdout", "--limit-frames", "40", "--input",
                            "5:A:3, f12:B:2,20:BA:4,C2000000:S:300000"}));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Frame limit: 40\n[AUTO] Installed 4 input entries\nONOMOLOGO");
    EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 40\n");
}

TEST(InputScriptRun, AFramePressReachesTheGameInTheFrameAfterItsPoll) {
    // The poll after frame 6's guest code sees 5 presented frames: frame 7
    // runs with A pressed, frame 8 with it released.
    TempDir dir;
    const std::string rom = write_joypad_rom(dir);
    const struct {
        const char* frames;
        const char* serial;
    } cases[] = {{"6", "O"}, {"7", "ON"}, {"8", "ONO"}};
    for (const auto& c : cases) {
        const ProgramResult r = run_program(
            kExe, headless_run({"--rom", rom, "--headless", "--serial-stdout", "--input", "5:A:1", "--limit-frames",
                                c.frames}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("[AUTO] Installed 1 input entries\nFrame limit: ") + c.frames + "\n" + c.serial);
    }
}

TEST(InputScriptRun, RefusedScriptEndsStartUpBeforeTheRom) {
    const ProgramResult r =
        run_program(kExe, headless_run({"--rom", "/no/such/rom.gb", "--headless", "--input", "5:A:1,10:A:0"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[AUTO] Invalid input token '10:A:0'\nInvalid input script\n");
}

TEST(InputScriptRun, HeadlessRecordingHoldsOnlyALineFeed) {
    // No one presses anything in a headless run, scripted presses are not
    // recorded, and the file is complete whether the run ends by the frame
    // limit or at once at the instruction limit.
    TempDir dir;
    const std::string rom = write_joypad_rom(dir);
    const std::vector<std::vector<std::string>> ends = {{"--limit-frames", "10"}, {"--limit", "30000"}};
    for (const std::vector<std::string>& end : ends) {
        const std::string record = dir / "rec.txt";
        std::vector<std::string> args = {"--rom", rom, "--headless", "--input", "2:A:5", "--record-input", record};
        args.insert(args.end(), end.begin(), end.end());
        const ProgramResult r = run_program(kExe, headless_run(args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.rfind("[AUTO] Recording live input to " + record + " (cycle anchored)\n", 0), 0u) << r.err;
        EXPECT_EQ(read_file(record), "\n") << end[0];
    }
}

TEST(InputScriptRun, UnopenableRecordFileIsReportedAndTheRunGoesOn) {
    TempDir dir;
    const std::string rom = write_joypad_rom(dir);
    const std::string record = dir / "missing/rec.txt";
    const ProgramResult r =
        run_program(kExe, headless_run({"--rom", rom, "--headless", "--record-input", record, "--limit-frames", "2"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[AUTO] Failed to open input record file '" + record + "'\n[LIMIT] Reached frame limit 2\n");
}

}  // namespace
