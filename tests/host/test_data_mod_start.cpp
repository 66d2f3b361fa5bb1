// "--data-mod" at start-up for the pair of machines of a differential run:
// both are asked, and one refusal names both answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data_mod_builder.h"
#include "data_mod_start.h"
#include "gb.h"
#include "mods/data_mod.h"
#include "rom_builder.h"

namespace {

TEST(DataModStart, PairLoadsBothAndNamesBothAnswers) {
    std::vector<uint8_t> rom = testrom::make(2);
    GBContext* generated = gb_context_create(Quorvath_default_config());
    GBContext* interpreted = gb_context_create(Quorvath_default_config());
    gb_context_load_rom(interpreted, rom.data(), rom.size());
    testmod::File f = testmod::for_rom(rom);
    f.entries = {testmod::patch(rom, 0x4100, {1, 2}), testmod::patch(rom, 0x4200, {3})};
    const std::string path = "/tmp/quorvath_pair_mod_" + std::to_string(getpid()) + ".gbdmod";
    testmod::write(path, f);

    // The first machine has no ROM yet, so it refuses; the second is still asked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(apply_data_mod_to_pair(generated, interpreted, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Data-mod activation failed: generated=invalid argument interpreted=ok\n");
    EXPECT_EQ(rizu_data_mod_entry_count(interpreted), 2u);

    gb_context_load_rom(generated, rom.data(), rom.size());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(apply_data_mod_to_pair(generated, interpreted, path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DATA-MOD] Active entries=2\n");
    EXPECT_EQ(gb_read8(generated, 0x4200), 3);
    EXPECT_EQ(gb_read8(interpreted, 0x4200), 3);

    remove(path.c_str());
    gb_context_destroy(generated);
    gb_context_destroy(interpreted);
}

}  // namespace
