// The PPU's quiet dots: while ppu_quiet_dots says q > 0, the next dot may
// only move the PPU's own counters and pixels, and leaves at least q - 1
// quiet dots behind it, so all q dots are quiet. Checked at every dot of
// busy scenes (sprites, window, LYC and STAT sources, LCD restarts, CGB
// HBlank HDMA), because the clock lets the PPU wait exactly that long.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "core_internal.h"
#include "test_ppu_scene.h"

using namespace ppu_test;

namespace {

constexpr uint32_t kFrame = 70224;

struct EventCase {
    const char* name;
    Regime regime;
    uint32_t seed;
    int sprites;
    bool window;
    bool hdma;     // CGB HBlank HDMA into VRAM
    bool restart;  // LCD switched off and on mid-frame
    uint8_t stat_enables = 0x78;  // every STAT source
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

// Everything outside the PPU's counters and pixels that a dot can change.
struct Outside {
    uint8_t if_flags, stat, ly, frame_done, hdma_active, hdma_blocks;
    uint16_t stall, hdma_dest;
    uint32_t mode;
    uint8_t visible_mode, irq_mode, stat_line, line;
    bool operator==(const Outside&) const = default;
};

Outside outside(const Machine& m) {
    const GBContext* c = m.ctx();
    const GBPPU* p = m.ppu();
    return {c->io[0x0F], c->io[0x41], c->io[0x44], c->frame_done, c->hdma.active, c->hdma.blocks_remaining,
            c->pending_stall_cycles, c->hdma.dest, p->mode, p->visible_mode, p->irq_mode, p->stat_irq_state, p->line};
}

void build(const Machine& m, const EventCase& c) {
    std::mt19937 rng(c.seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint32_t i = 0; i < GB_VRAM_SIZE; ++i) m.vram()[i] = static_cast<uint8_t>(byte(rng));
    m.hide_all_sprites();
    for (int i = 0; i < c.sprites; ++i)
        m.sprite(static_cast<uint32_t>(i), static_cast<uint8_t>(byte(rng) % 170), static_cast<uint8_t>(byte(rng) % 176),
                 static_cast<uint8_t>(byte(rng)));
    m.write(0xFF43, static_cast<uint8_t>(byte(rng)));
    m.write(0xFF4A, static_cast<uint8_t>(byte(rng) % 100));
    m.write(0xFF4B, static_cast<uint8_t>(byte(rng) % 168));
    m.write(0xFF45, static_cast<uint8_t>(byte(rng) % 154));
    m.write(0xFF41, c.stat_enables);
    m.write(0xFF40, static_cast<uint8_t>(0x83 | (c.window ? 0x20 : 0) | (byte(rng) & 0x04)));
    if (c.hdma) {
        gb_write8(m.ctx(), 0xFF51, 0xC0);
        gb_write8(m.ctx(), 0xFF52, 0x00);
        gb_write8(m.ctx(), 0xFF53, 0x00);
        gb_write8(m.ctx(), 0xFF54, 0x00);
        gb_write8(m.ctx(), 0xFF55, 0xFF);  // HBlank mode, 128 blocks
    }
}

class QuietDots : public ::testing::TestWithParam<EventCase> {};

TEST_P(QuietDots, HoldNoEventAndShrinkByOneADot) {
    const EventCase& c = GetParam();
    Machine m(c.regime);
    build(m, c);
    uint32_t checked = 0;
    for (uint32_t dot = 0; dot < 2 * kFrame; ++dot) {
        if (c.restart && dot == kFrame / 3) m.restart_lcd(m.ppu()->lcdc);
        if (m.ctx()->frame_done) {
            ppu_clear_frame_ready(m.ppu());
            m.ctx()->frame_done = 0;
        }
        const uint32_t quiet = ppu_quiet_dots(m.ppu(), m.ctx());
        const Outside before = outside(m);
        m.tick_exact(1);
        if (quiet == 0) continue;
        ASSERT_EQ(outside(m), before) << c.name << ": dot " << dot << " inside " << quiet << " quiet dots";
        if (quiet != 0xFFFFFFFFu) {
            ASSERT_GE(ppu_quiet_dots(m.ppu(), m.ctx()), quiet - 1) << c.name << ": dot " << dot;
        }
        ++checked;
    }
    EXPECT_GT(checked, kFrame) << "most dots are quiet";
}

const EventCase kCases[] = {
    {"dmg_plain", Regime::Dmg, 1, 0, false, false, false},
    {"dmg_sprites_window", Regime::Dmg, 2, 10, true, false, false},
    {"dmg_restart", Regime::Dmg, 3, 6, true, false, true},
    {"cgb_sprites_window", Regime::Cgb, 4, 10, true, false, false},
    {"cgb_hdma", Regime::Cgb, 5, 4, true, true, false},
    {"compat_restart", Regime::Compat, 6, 8, false, false, true},
    // The LYC source alone still ends the quiet at each match.
    {"dmg_lyc_source_only", Regime::Dmg, 8, 4, true, false, false, 0x40},
    {"cgb_lyc_source_only", Regime::Cgb, 9, 4, true, false, true, 0x40},
};

INSTANTIATE_TEST_SUITE_P(Scenes, QuietDots, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no STAT source enabled and no HBlank HDMA, only the VBlank entry ends
// the quiet of a visible line: inside it a dot changes nothing outside the
// PPU but LY and STAT (which the bus reads only after a catch-up).
TEST(QuietDots, WithoutStatSourcesLastUntilTheVblankEntry) {
    for (Regime regime : {Regime::Dmg, Regime::Cgb}) {
        Machine m(regime);
        build(m, {"plain", regime, 7, 10, true, false, false});
        m.write(0xFF41, 0x00);
        uint32_t longest = 0;
        for (uint32_t dot = 0; dot < 2 * kFrame; ++dot) {
            if (m.ctx()->frame_done) {
                ppu_clear_frame_ready(m.ppu());
                m.ctx()->frame_done = 0;
            }
            const uint32_t quiet = ppu_quiet_dots(m.ppu(), m.ctx());
            const GBContext* c = m.ctx();
            const auto seen = [c] { return std::make_tuple(c->io[0x0F], c->frame_done, c->pending_stall_cycles); };
            const auto before = seen();
            m.tick_exact(1);
            if (quiet == 0 || quiet == 0xFFFFFFFFu) continue;
            ASSERT_EQ(seen(), before) << "dot " << dot << " inside " << quiet << " quiet dots";
            ASSERT_GE(ppu_quiet_dots(m.ppu(), m.ctx()), quiet - 1) << "dot " << dot;
            if (quiet > longest) longest = quiet;
        }
        EXPECT_GT(longest, 143u * 456u) << "from line 0 the quiet reaches line 144";
    }
}

TEST(QuietDots, NeverWhileTheLcdIsOffAndNoneWhileTraced) {
    Machine m(Regime::Dmg);
    m.write(0xFF40, 0x11);
    EXPECT_EQ(ppu_quiet_dots(m.ppu(), m.ctx()), 0xFFFFFFFFu);
    m.write(0xFF40, 0x91);
    FILE* trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    m.ctx()->ppu_trace_file = trace;
    EXPECT_EQ(ppu_quiet_dots(m.ppu(), m.ctx()), 0u);
    m.ctx()->ppu_trace_file = nullptr;
    fclose(trace);
    EXPECT_EQ(ppu_quiet_dots(nullptr, m.ctx()), 0xFFFFFFFFu);
}

}  // namespace
