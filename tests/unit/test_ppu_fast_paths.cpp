// Video unit: the vector forms used by ppu_tick against plain references.
#include <functional>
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

// ---------------------------------------------------------------------------
// Shading tables of background runs
// ---------------------------------------------------------------------------

struct Shading {
    Regime regime;
    uint8_t bgp;
    uint16_t colors[4];  // BG palette 0
};

struct ShadingCase {
    const char* name;
    Shading a, b;
};

void PrintTo(const ShadingCase& c, std::ostream* os) { *os << c.name; }

class ShadingTables : public ::testing::TestWithParam<ShadingCase> {};

// One machine pair (ticked and exact) per shading.
struct ShadedPair {
    Machine fast, exact;
    explicit ShadedPair(Regime r) : fast(r), exact(r) {}

    void set(const Shading& s) const {
        for (const Machine* m : {&fast, &exact}) {
            m->palette(false, 0, s.colors);
            m->write(0xFF47, s.bgp);
        }
    }
    // Dots of a frame from line 0, with `change` applied at the HBlank of line 71.
    void frame(const std::function<void()>& change = nullptr) const {
        const uint32_t first = 71 * 456 + 300, rest = 154 * 456 - first;
        fast.tick(first);
        exact.tick_exact(first);
        if (change) change();
        fast.tick(rest);
        exact.tick_exact(rest);
    }
    ::testing::AssertionResult same() const {
        const GBPPU *f = fast.ppu(), *e = exact.ppu();
        if (memcmp(f->framebuffer, e->framebuffer, sizeof f->framebuffer) != 0 ||
            memcmp(f->color_framebuffer, e->color_framebuffer, sizeof f->color_framebuffer) != 0)
            return ::testing::AssertionFailure() << "pictures differ";
        return ::testing::AssertionSuccess();
    }
};

// Runs drawn from a table of the four shades match the one-dot path while
// the shading changes between frames, inside a frame and between machines
// of the same or another regime drawn in turn.
TEST_P(ShadingTables, FollowBgpPaletteAndRegime) {
    const ShadingCase& c = GetParam();
    ShadedPair a(c.a.regime), b(c.b.regime);
    for (const ShadedPair* pair : {&a, &b}) {
        for (const Machine* m : {&pair->fast, &pair->exact}) {
            std::mt19937 same(9);
            for (uint32_t i = 0; i < 0x1800; ++i) m->vram()[i] = static_cast<uint8_t>(same());
            m->write(0xFF43, 3);
            m->write(0xFF40, 0x91);
            m->run_to_frame_start();
        }
    }
    a.set(c.a);
    b.set(c.b);
    for (int round = 0; round < 2; ++round) {
        a.frame();
        ASSERT_TRUE(a.same()) << "first shading, round " << round;
        b.frame();
        ASSERT_TRUE(b.same()) << "second shading, round " << round;
    }
    if (c.a.regime == c.b.regime) {
        a.frame([&] { a.set(c.b); });
        ASSERT_TRUE(a.same()) << "changed at line 72";
        a.frame();
        ASSERT_TRUE(a.same()) << "after the change";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShadingTables,
    ::testing::Values(
        ShadingCase{"bgp_dmg", {Regime::Dmg, 0xE4, {}}, {Regime::Dmg, 0x1B, {}}},
        ShadingCase{"bgp_compat", {Regime::Compat, 0xE4, {0x7FFF, 0x1BEF, 0x6180, 0}},
                    {Regime::Compat, 0x4E, {0x7FFF, 0x1BEF, 0x6180, 0}}},
        ShadingCase{"palette_compat", {Regime::Compat, 0xE4, {0x7FFF, 0x1BEF, 0x6180, 0}},
                    {Regime::Compat, 0xE4, {0x001F, 0x1BEF, 0x6180, 0}}},
        // Palette RAM is all zero on DMG hardware: a black compatibility palette
        // must not take the DMG shades' table.
        ShadingCase{"regime", {Regime::Dmg, 0xE4, {}}, {Regime::Compat, 0xE4, {0, 0, 0, 0}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
