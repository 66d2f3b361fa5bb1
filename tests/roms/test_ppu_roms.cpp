// Blargg ROMs that need the picture (screen verdict) or the DMG OAM
// corruption, through the whole machine. A ROM that does not pass stays
// listed with the verdict it gives today and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using romharness::Model;
using romharness::Source;
using romharness::Verdict;

// Runs each table row as one parameterised test: the row's path, model and verdict source become
// romharness options, and expect_verdict gets them with the expected verdict and its reason. Rows
// share no state here, so a row can be added or changed alone.
struct Case {
    const char* path;  // below the blargg folder
    Model model;
    Source source;
    uint32_t frames;  // frames to the verdict on a reference machine
    Verdict expect;
    const char* reason;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.path << (c.model == Model::DMG ? " DMG" : " CGB"); }

const Case kCases[] = {
    {"halt_bug.gb", Model::DMG, Source::Screen, 105, Verdict::Passed, ""},
    {"halt_bug.gb", Model::CGB, Source::Screen, 106, Verdict::Passed, ""},
    {"interrupt_time/interrupt_time.gb", Model::CGB, Source::Screen, 31, Verdict::Passed, ""},
    {"interrupt_time/interrupt_time.gb", Model::DMG, Source::Screen, 31, Verdict::Failed,
     "the test needs CGB double speed and fails on DMG by design"},
    {"oam_bug/oam_bug.gb", Model::DMG, Source::CartRam, 758, Verdict::Passed, ""},
    {"oam_bug/rom_singles/1-lcd_sync.gb", Model::DMG, Source::CartRam, 758, Verdict::Passed, ""},
    {"oam_bug/rom_singles/2-causes.gb", Model::DMG, Source::CartRam, 758, Verdict::Passed, ""},
    {"oam_bug/rom_singles/3-non_causes.gb", Model::DMG, Source::CartRam, 758, Verdict::Passed, ""},
    {"oam_bug/rom_singles/4-scanline_timing.gb", Model::DMG, Source::CartRam, 758, Verdict::Passed, ""},
    {"oam_bug/rom_singles/5-timing_bug.gb", Model::DMG, Source::CartRam, 758, Verdict::Passed, ""},
    {"oam_bug/rom_singles/6-timing_no_bug.gb", Model::DMG, Source::CartRam, 758, Verdict::Passed, ""},
    {"oam_bug/rom_singles/7-timing_effect.gb", Model::DMG, Source::CartRam, 758, Verdict::Timeout,
     "run alone it never reaches a verdict (the reference emulator fails it too); its case passes inside the "
     "combined ROM"},
    {"oam_bug/rom_singles/8-instr_effect.gb", Model::DMG, Source::CartRam, 758, Verdict::Passed, ""},
};

// Path and model together must be unique in the table, since gtest rejects duplicate test names;
// halt_bug.gb is listed twice and differs only by model.
std::string name_of(const ::testing::TestParamInfo<Case>& info) {
    return romharness::case_name(info.param.path, info.param.model);
}

class BlarggPicture : public ::testing::TestWithParam<Case> {};

TEST_P(BlarggPicture, GivesTheExpectedVerdict) {
    const Case& c = GetParam();
    romharness::Options o;
    o.path = std::string(GB_ROMS_DIR) + "/blargg/" + c.path;
    o.model = c.model;
    o.source = c.source;
    // Twice the reference count, but at least 200 frames: 31 gives 62 and is raised to 200, 105
    // gives 210, 758 gives 1516. The explicit uint32_t is needed because the two arguments have
    // different types.
    o.frame_limit = std::max<uint32_t>(2 * c.frames, 200);
    o.wall_seconds = 240;
    romharness::expect_verdict(o, c.expect, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Roms, BlarggPicture, ::testing::ValuesIn(kCases), name_of);

}  // namespace
