// Video unit: the vector forms used by ppu_tick against plain references.
#include <random>

#include "test_ppu_scene.h"

using namespace ppu_test;

namespace {

struct SelectCase {
    uint8_t ly;
    bool tall;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << "ly" << int(c.ly) << (c.tall ? "_tall" : "_short"); }

class SpriteSelection : public ::testing::TestWithParam<SelectCase> {};

// The mode-3 start on the ticked path picks the same entries as counting
// OAM rows one by one, including lines a loaded record may hold past 239,
// where ly + 16 no longer fits a byte.
TEST_P(SpriteSelection, MatchesRowCountingInOamOrder) {
    const SelectCase& c = GetParam();
    const int height = c.tall ? 16 : 8;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        std::mt19937 rng(seed * 977 + c.ly);
        std::uniform_int_distribution<int> near(-20, 6), byte(0, 255);
        Machine exact(Regime::Dmg), fast(Regime::Dmg);
        for (uint32_t i = 0; i < 40; ++i) {
            // Mostly Y values around the line, with the byte edges mixed in.
            const int pick = byte(rng) % 8;
            const int y = pick == 0 ? 0 : pick == 1 ? 255 : (c.ly + 16 + near(rng)) & 0xFF;
            exact.sprite(i, static_cast<uint8_t>(y), static_cast<uint8_t>(byte(rng)), 0, 0);
        }
        GBPPU* p = exact.ppu();
        p->lcdc = static_cast<uint8_t>(0x82 | (c.tall ? 0x04 : 0));
        p->mode = 2;
        p->visible_mode = p->irq_mode = 2;
        p->mode_cycles = 79;  // the next dot starts mode 3
        p->ly = p->line = c.ly;
        memcpy(fast.ppu(), exact.ppu(), sizeof(GBPPU));
        memcpy(fast.oam(), exact.oam(), GB_OAM_SIZE);

        exact.tick_exact(1);
        fast.tick(1);

        std::vector<uint8_t> want;
        for (uint32_t i = 0; i < 40 && want.size() < GB_PPU_MAX_LINE_SPRITES; ++i) {
            const int row = c.ly + 16 - exact.oam()[i * 4];
            if (row >= 0 && row < height) want.push_back(static_cast<uint8_t>(i));
        }
        for (const Machine* m : {&exact, &fast}) {
            const GBPPU* q = m->ppu();
            ASSERT_EQ(q->mode, 3u) << "seed " << seed;
            ASSERT_EQ(q->sprites, want.size()) << "seed " << seed;
            for (size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(q->sprite_oam_index[k], want[k]) << "seed " << seed << " slot " << k;
                EXPECT_EQ(q->sprite_y[k], m->oam()[want[k] * 4]) << "seed " << seed << " slot " << k;
                EXPECT_EQ(q->sprite_x[k], m->oam()[want[k] * 4 + 1]) << "seed " << seed << " slot " << k;
            }
        }
        ASSERT_EQ(memcmp(exact.ppu(), fast.ppu(), offsetof(GBPPU, framebuffer)), 0) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SpriteSelection,
                         ::testing::Values(SelectCase{0, false}, SelectCase{0, true}, SelectCase{7, false},
                                           SelectCase{100, true}, SelectCase{143, false}, SelectCase{153, true},
                                           SelectCase{239, false}, SelectCase{239, true}, SelectCase{240, false},
                                           SelectCase{240, true}, SelectCase{250, true}, SelectCase{255, false}),
                         [](const auto& info) {
                             std::ostringstream os;
                             PrintTo(info.param, &os);
                             return os.str();
                         });

}  // namespace
