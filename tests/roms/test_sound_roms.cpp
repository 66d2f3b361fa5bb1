// Blargg's sound test ROMs (dmg_sound on DMG, cgb_sound on CGB) through the
// whole machine, verdict from the result block in cartridge RAM. A ROM that
// does not pass stays listed with the verdict it gives and why, so that any
// change in either direction shows.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using romharness::Model;
using romharness::Source;
using romharness::Verdict;

// Each table row pins one ROM on one model to the verdict recorded for it, so known failures and
// hangs are checked just like passes. kCases feeds the parameterised suite, name_of turns a row
// into a test name, and the test body packs the row into harness options. The run itself and the
// comparison are left to romharness::expect_verdict. Rows share nothing but constants, so they can
// run alone or in any order, and a row's verdict and reason have to be changed together.
struct Case {
    const char* path;  // below the blargg folder
    Model model;
    Verdict expect;
    const char* reason;  // why a verdict other than passed is expected
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.path << (c.model == Model::DMG ? " DMG" : " CGB"); }

// Frames to the verdict of the combined ROMs on a reference machine; a single
// ROM runs one part of the combined one, so the same bound serves it.
constexpr uint32_t kDmgFrames = 2138;
constexpr uint32_t kCgbFrames = 2185;

// Reasons shared by both models: these sound rules differ from the hardware.
constexpr const char* kWaveCleared =
    "powering off clears every byte below NR52, wave RAM too, where the hardware keeps wave RAM";
constexpr const char* kNoExtraLengthClock =
    "a length enable or trigger in the first half of a length period gives no extra length clock; lengths "
    "count on frame-sequencer clocks only";
constexpr const char* kShift0NoCalculation =
    "with shift 0 the sweep clock stops before its calculation, so channel 1 never overflows and stays on; "
    "the hardware still calculates";
constexpr const char* kNegateExit =
    "leaving negate mode after a subtracting calculation does not switch channel 1 off";
// The same sweep rule as in kShift0NoCalculation, but this ROM waits for the channel to go off, so
// it ends in Timeout where 04 ends in Failed. A change to the sweep can move both rows and the
// combined ROMs.
constexpr const char* kShift0Hang =
    "with shift 0 the sweep never calculates, so the channel the test waits on never goes off and it polls "
    "forever";
constexpr const char* kWaveRead =
    "a wave RAM read while channel 3 plays gives the byte under the play position and a frequency write "
    "takes effect at once, not at the next period reload, so the reads never move with the test's timing";
// Part 07 never returns, so the combined ROM gives no final result and its verdict is Timeout,
// although earlier parts have already failed.
constexpr const char* kCombined =
    "01, 03, 04 and 05 fail (see their ROMs), then 07 polls forever: with shift 0 the sweep never calculates, "
    "so the channel it waits on never goes off";

// The two halves are not copies of each other: 08, 10 and 11 pass on CGB but fail on DMG, and 12
// has a different file name on each model. Rows that pass carry an empty reason.
const Case kCases[] = {
    {"dmg_sound/dmg_sound.gb", Model::DMG, Verdict::Timeout, kCombined},
    {"dmg_sound/rom_singles/01-registers.gb", Model::DMG, Verdict::Failed, kWaveCleared},
    {"dmg_sound/rom_singles/02-len ctr.gb", Model::DMG, Verdict::Passed, ""},
    {"dmg_sound/rom_singles/03-trigger.gb", Model::DMG, Verdict::Failed, kNoExtraLengthClock},
    {"dmg_sound/rom_singles/04-sweep.gb", Model::DMG, Verdict::Failed, kShift0NoCalculation},
    {"dmg_sound/rom_singles/05-sweep details.gb", Model::DMG, Verdict::Failed, kNegateExit},
    {"dmg_sound/rom_singles/06-overflow on trigger.gb", Model::DMG, Verdict::Passed, ""},
    {"dmg_sound/rom_singles/07-len sweep period sync.gb", Model::DMG, Verdict::Timeout, kShift0Hang},
    {"dmg_sound/rom_singles/08-len ctr during power.gb", Model::DMG, Verdict::Failed,
     "while powered off only NR52 and wave RAM take writes, so the length writes the DMG accepts then are lost"},
    {"dmg_sound/rom_singles/09-wave read while on.gb", Model::DMG, Verdict::Failed,
     "a wave RAM read while channel 3 plays gives the byte under the play position (the DMG reads 0xFF outside "
     "the fetch cycle) and a frequency write takes effect at once, so the reads never move with the test's timing"},
    {"dmg_sound/rom_singles/10-wave trigger while on.gb", Model::DMG, Verdict::Failed,
     "a retrigger while channel 3 plays leaves wave RAM as it is, where the DMG corrupts it (the reference "
     "emulator fails this one too)"},
    {"dmg_sound/rom_singles/11-regs after power.gb", Model::DMG, Verdict::Failed,
     "powering off clears the length counters, which the DMG keeps"},
    {"dmg_sound/rom_singles/12-wave write while on.gb", Model::DMG, Verdict::Failed,
     "wave RAM writes while channel 3 plays are dropped; the DMG stores them in the byte being fetched"},
    {"cgb_sound/cgb_sound.gb", Model::CGB, Verdict::Timeout, kCombined},
    {"cgb_sound/rom_singles/01-registers.gb", Model::CGB, Verdict::Failed, kWaveCleared},
    {"cgb_sound/rom_singles/02-len ctr.gb", Model::CGB, Verdict::Passed, ""},
    {"cgb_sound/rom_singles/03-trigger.gb", Model::CGB, Verdict::Failed, kNoExtraLengthClock},
    {"cgb_sound/rom_singles/04-sweep.gb", Model::CGB, Verdict::Failed, kShift0NoCalculation},
    {"cgb_sound/rom_singles/05-sweep details.gb", Model::CGB, Verdict::Failed, kNegateExit},
    {"cgb_sound/rom_singles/06-overflow on trigger.gb", Model::CGB, Verdict::Passed, ""},
    {"cgb_sound/rom_singles/07-len sweep period sync.gb", Model::CGB, Verdict::Timeout, kShift0Hang},
    {"cgb_sound/rom_singles/08-len ctr during power.gb", Model::CGB, Verdict::Passed, ""},
    {"cgb_sound/rom_singles/09-wave read while on.gb", Model::CGB, Verdict::Failed, kWaveRead},
    {"cgb_sound/rom_singles/10-wave trigger while on.gb", Model::CGB, Verdict::Passed, ""},
    {"cgb_sound/rom_singles/11-regs after power.gb", Model::CGB, Verdict::Passed, ""},
    {"cgb_sound/rom_singles/12-wave.gb", Model::CGB, Verdict::Failed,
     "wave RAM writes while channel 3 plays are dropped; the CGB stores them in the byte being played"},
};

// GoogleTest wants unique names without spaces, slashes or dots, which these paths contain, so the
// path is not used as the name directly.
std::string name_of(const ::testing::TestParamInfo<Case>& info) {
    return romharness::case_name(info.param.path, info.param.model);
}

class BlarggSound : public ::testing::TestWithParam<Case> {};

TEST_P(BlarggSound, GivesTheExpectedVerdict) {
    const Case& c = GetParam();
    romharness::Options o;
    o.path = std::string(GB_ROMS_DIR) + "/blargg/" + c.path;
    o.model = c.model;
    o.source = Source::CartRam;
    // The bound is twice the reference count, 4276 frames for DMG and 4370 for CGB. A slower ROM
    // still gets its verdict, while one that polls forever is stopped.
    o.frame_limit = 2 * (c.model == Model::DMG ? kDmgFrames : kCgbFrames);
    // A second bound, in real time. At about 60 frames a second 4370 frames take some 73 seconds,
    // so a machine running at least at console speed meets the frame bound first.
    o.wall_seconds = 240;
    romharness::expect_verdict(o, c.expect, c.reason);
}

// The full names read Roms/BlarggSound.GivesTheExpectedVerdict/ followed by what name_of gives,
// which is what a test filter has to match.
INSTANTIATE_TEST_SUITE_P(Roms, BlarggSound, ::testing::ValuesIn(kCases), name_of);

}  // namespace
