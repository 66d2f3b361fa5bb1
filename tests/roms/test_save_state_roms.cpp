// A real test ROM saved part-way through and loaded into a fresh machine made
// from the same ROM runs on exactly like the machine the state came from:
// the same serial text to the same verdict, the same registers and cycles,
// the same memories at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "gb.h"
#include "harness.h"
#include "ppu/ppu.h"
#include "state/save_state.h"
#include "state_bytes.h"

namespace {

using romharness::Model;

// Runs a ROM up to a chosen frame, saves its state to a temporary file, loads that into a second
// machine and steps both side by side until the first one's serial text holds a verdict. Serial
// bytes reach g_logs through a callback that picks the slot by context pointer, and the Machine
// constructor claims that slot. The first machine's text is copied at the save point, because the
// second log starts empty there.
constexpr uint32_t kFrameCycles = 70224;

// save_frame must fall after the first serial byte and before the verdict; the test asserts both.
struct RoundTripCase {
    const char* path;  // below the blargg folder
    Model model;
    uint32_t save_frame;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.path << " frame " << c.save_frame; }

// Serial text per machine; the sink only has the context to go by.
struct SerialLog {
    const GBContext* ctx = nullptr;
    std::string text;
};
// Slot 0 belongs to the original machine and slot 1 to the loaded one.
SerialLog g_logs[2];

void on_serial(GBContext* ctx, uint8_t byte) {
    for (SerialLog& log : g_logs)
        if (log.ctx == ctx) log.text.push_back(static_cast<char>(byte));
}

struct Machine {
    GBContext* ctx;
    // Reads the header byte at 0x143, so the caller must check the ROM size first. With the CGB
    // model, a flag of 0x80 gives compatibility mode 0 and a flag of 0x00 gives 1. The log is
    // claimed last, replacing any text and pointer left in the slot.
    Machine(const std::vector<uint8_t>& rom, Model model, SerialLog* log) {
        GBConfig cfg = *Quorvath_default_config();
        const uint8_t flag = rom[0x143];
        cfg.rom_supports_cgb = (flag == 0x80 || flag == 0xC0) ? 1 : 0;
        cfg.rom_cgb_only = flag == 0xC0 ? 1 : 0;
        cfg.model = model == Model::CGB ? GB_MODEL_CGB : GB_MODEL_DMG;
        cfg.cgb_compatibility_mode = (model == Model::CGB && !cfg.rom_supports_cgb) ? 1 : 0;
        ctx = gb_context_create(&cfg);
        GBPlatformCallbacks callbacks{};
        callbacks.serial_byte = on_serial;
        gb_set_platform_callbacks(ctx, &callbacks);
        gb_context_load_rom(ctx, rom.data(), rom.size());
        gb_context_reset(ctx, true);
        gb_context_set_save_id(ctx, "Quorvath");
        *log = SerialLog{ctx, ""};
    }
    ~Machine() { gb_context_destroy(ctx); }
    // The destructor destroys ctx, so a copy would destroy it twice.
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // One run with a budget of 154 lines of 456 dots. It is not repeated if the budget ends first,
    // so the test's frame numbers count runs.
    void frame() {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        gb_run_cycles(ctx, kFrameCycles);
    }
};

bool verdict(const std::string& text) {
    return text.find("Passed") != std::string::npos || text.find("Failed") != std::string::npos;
}

class SaveStateRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SaveStateRoundTrip, LoadedMachineRunsOnAlikeToTheVerdict) {
    const RoundTripCase& c = GetParam();
    std::ifstream in(std::string(GB_ROMS_DIR) + "/blargg/" + c.path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector, which the size check below stops.
    const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(rom.size(), 0x150u) << c.path;

    Machine original(rom, c.model, &g_logs[0]);
    for (uint32_t f = 0; f < c.save_frame; ++f) original.frame();
    const std::string before = g_logs[0].text;
    ASSERT_FALSE(verdict(before)) << "the save point must lie before the end";
    ASSERT_FALSE(before.empty()) << "the save point must lie after the start";

    // The process id keeps test processes running at the same time from sharing a file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quorvath_round_trip_" + std::to_string(getpid()) + ".state"))
                                 .string();
    testing::internal::CaptureStdout();
    const bool saved = gb_context_save_state_file(original.ctx, path.c_str());
    Machine loaded(rom, c.model, &g_logs[1]);
    const bool restored = gb_context_load_state_file(loaded.ctx, path.c_str());
    testing::internal::GetCapturedStdout();
    std::filesystem::remove(path);
    // Checked only after the capture has ended and the file is removed, since a failing ASSERT
    // returns from the test at once.
    ASSERT_TRUE(saved);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(state_of(loaded.ctx) == state_of(original.ctx));

    // f goes on from the save point, so 8000 bounds the original's total: a save at 600 leaves at
    // most 7400 more frames.
    for (uint32_t f = c.save_frame; f < 8000 && !verdict(g_logs[0].text); ++f) {
        original.frame();
        loaded.frame();
        ASSERT_EQ(loaded.ctx->total_cycles, original.ctx->total_cycles) << "frame " << f;
        ASSERT_EQ(loaded.ctx->pc, original.ctx->pc) << "frame " << f;
        // Full state is compared on multiples of 128 only, first at frame 640 after a save at 600
        // and at 1792 after 1700; the check after the loop covers the rest.
        if (f % 128 == 0) {
            ASSERT_TRUE(state_of(loaded.ctx) == state_of(original.ctx)) << "frame " << f;
        }
    }
    EXPECT_NE(g_logs[0].text.find("Passed"), std::string::npos) << g_logs[0].text;
    EXPECT_EQ(before + g_logs[1].text, g_logs[0].text);
    const GBContext* a = original.ctx;
    const GBContext* b = loaded.ctx;
    EXPECT_EQ(b->af, a->af);
    EXPECT_EQ(b->bc, a->bc);
    EXPECT_EQ(b->de, a->de);
    EXPECT_EQ(b->hl, a->hl);
    EXPECT_EQ(b->sp, a->sp);
    EXPECT_EQ(b->cycles, a->cycles);
    EXPECT_EQ(b->completed_frames, a->completed_frames);
    EXPECT_TRUE(state_of(b) == state_of(a));
    // Drops the pointers before both contexts are destroyed, so a later context at the same
    // address cannot match an old slot.
    g_logs[0] = g_logs[1] = SerialLog{};
}

INSTANTIATE_TEST_SUITE_P(Roms, SaveStateRoundTrip,
                         ::testing::Values(RoundTripCase{"cpu_instrs/cpu_instrs.gb", Model::CGB, 600},
                                           RoundTripCase{"cpu_instrs/cpu_instrs.gb", Model::DMG, 1700}),
                         [](const auto& info) {
                             // The save frame is not in the name, so two cases with the same path
                             // and model would clash.
                             return romharness::case_name(info.param.path, info.param.model);
                         });

}  // namespace
