// Blargg's CPU test ROMs (instructions, instruction timing, memory access
// timing) on DMG and CGB, through the whole machine. A ROM that does not pass
// stays listed with the verdict it gives today and why, so that any change in
// either direction shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gb.h"
#include "harness.h"

namespace {

using romharness::Model;
using romharness::Source;
using romharness::Verdict;

// Runs each listed ROM once per model through the ROM harness and compares the verdict with the
// one listed. roms() is the table, params() turns every row into a DMG and a CGB case, and the
// parameterised test picks the model's frame count and expected verdict from the row. A separate
// test feeds the harness's readers with hand-made RAM and tile-map contents, so their rules are
// checked without any ROM.
struct RomCase {
    const char* path;  // below the blargg folder
    Source source;
    uint32_t dmg_frames;  // frames to the verdict on a reference machine
    uint32_t cgb_frames;
    Verdict expect_dmg = Verdict::Passed;
    Verdict expect_cgb = Verdict::Passed;
    const char* reason = "";  // why a verdict other than passed is expected
};

struct Param {
    RomCase rom;
    Model model;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// instead of its raw bytes.
void PrintTo(const Param& p, std::ostream* os) { *os << p.rom.path << (p.model == Model::DMG ? " DMG" : " CGB"); }

const std::vector<RomCase>& roms() {
    static const std::vector<RomCase> list = {
        {"cpu_instrs/cpu_instrs.gb", Source::Serial, 3194, 1775},
        {"cpu_instrs/individual/01-special.gb", Source::Serial, 139, 140},
        {"cpu_instrs/individual/02-interrupts.gb", Source::Serial, 25, 26},
        {"cpu_instrs/individual/03-op sp,hl.gb", Source::Serial, 140, 83},
        {"cpu_instrs/individual/04-op r,imm.gb", Source::Serial, 163, 94},
        {"cpu_instrs/individual/05-op rp.gb", Source::Serial, 224, 125},
        {"cpu_instrs/individual/06-ld r,r.gb", Source::Serial, 34, 29},
        {"cpu_instrs/individual/07-jr,jp,call,ret,rst.gb", Source::Serial, 42, 35},
        {"cpu_instrs/individual/08-misc instrs.gb", Source::Serial, 32, 29},
        {"cpu_instrs/individual/09-op r,r.gb", Source::Serial, 545, 285},
        {"cpu_instrs/individual/10-bit ops.gb", Source::Serial, 828, 427},
        {"cpu_instrs/individual/11-op a,(hl).gb", Source::Serial, 1050, 538},
        {"instr_timing/instr_timing.gb", Source::Serial, 38, 39},
        {"mem_timing/mem_timing.gb", Source::Serial, 89, 90},
        {"mem_timing/individual/01-read_timing.gb", Source::Serial, 89, 90},
        {"mem_timing/individual/02-write_timing.gb", Source::Serial, 89, 90},
        {"mem_timing/individual/03-modify_timing.gb", Source::Serial, 89, 90},
        {"mem_timing-2/mem_timing.gb", Source::CartRam, 166, 167},
        {"mem_timing-2/rom_singles/01-read_timing.gb", Source::CartRam, 166, 167},
        {"mem_timing-2/rom_singles/02-write_timing.gb", Source::CartRam, 166, 167},
        {"mem_timing-2/rom_singles/03-modify_timing.gb", Source::CartRam, 166, 167},
    };
    return list;
}

std::vector<Param> params() {
    std::vector<Param> out;
    for (const RomCase& r : roms()) {
        out.push_back({r, Model::DMG});
        out.push_back({r, Model::CGB});
    }
    return out;
}

// The raw paths hold slashes, spaces and commas, which GoogleTest does not accept in test names.
std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    return romharness::case_name(info.param.rom.path, info.param.model);
}

class BlarggCpu : public ::testing::TestWithParam<Param> {};

TEST_P(BlarggCpu, GivesTheExpectedVerdict) {
    const Param& p = GetParam();
    bool dmg = p.model == Model::DMG;
    uint32_t listed = dmg ? p.rom.dmg_frames : p.rom.cgb_frames;
    Verdict expect = dmg ? p.rom.expect_dmg : p.rom.expect_cgb;

    romharness::Options o;
    o.path = std::string(GB_ROMS_DIR) + "/blargg/" + p.rom.path;
    o.model = p.model;
    o.source = p.rom.source;
    // Twice the reference time leaves room for a slower pass, with at least 200 frames for the
    // short ROMs: 139 listed frames give 278, and 25 give 200 rather than 50.
    o.frame_limit = std::max<uint32_t>(2 * listed, 200);
    o.wall_seconds = 240;
    romharness::expect_verdict(o, expect, p.rom.reason);
}

INSTANTIATE_TEST_SUITE_P(Roms, BlarggCpu, ::testing::ValuesIn(params()), param_name);

// The verdict readers on a context built by hand.
TEST(RomHarnessReaders, CartRamProtocolAndScreenText) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.audio_enabled = 0;
    GBContext* ctx = gb_context_create(&cfg);
    uint8_t ram[0x2000] = {};
    ctx->eram = ram;
    ctx->eram_size = sizeof ram;
    EXPECT_EQ(romharness::cart_ram_status(ctx), -1);  // no signature
    ram[1] = 0xDE;
    ram[2] = 0xB0;
    ram[3] = 0x61;
    ram[0] = 0x80;
    EXPECT_EQ(romharness::cart_ram_status(ctx), -1);  // still running
    // The signature stays in place from here on, so A000 alone decides: 0 is a pass and 3 a
    // failure code.
    ram[0] = 0x00;
    EXPECT_EQ(romharness::cart_ram_status(ctx), 0);
    ram[0] = 0x03;
    EXPECT_EQ(romharness::cart_ram_status(ctx), 3);
    // The ten bytes are nine characters and the terminating zero, which ends the text.
    memcpy(ram + 4, "Failed #3", 10);
    EXPECT_EQ(romharness::cart_ram_text(ctx), "Failed #3");
    // The array lives on the test's stack, so it is detached before gb_context_destroy, which must
    // not find memory there that the context does not own.
    ctx->eram = nullptr;
    ctx->eram_size = 0;

    const char* word = "Passed";
    // Tile numbers stand for character codes here. The word starts at row 2, column 1, so two
    // blank rows give the two newlines and column 0 gives the space before "Passed".
    for (int i = 0; word[i]; ++i) ctx->vram[0x1800 + 2 * 32 + 1 + i] = static_cast<uint8_t>(word[i]);
    std::string screen = romharness::screen_text(ctx);
    EXPECT_NE(screen.find("\n\n Passed\n"), std::string::npos) << screen;
    gb_context_destroy(ctx);
}

}  // namespace
