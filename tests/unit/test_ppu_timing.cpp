// Video unit: STAT mode, LY and coincidence at given dots, STAT interrupt
// edges, mode-3 lengths, and frame completion.
#include <string>

#include "test_ppu_scene.h"

using namespace ppu_test;

namespace {

// Checks when the PPU does things, counted in dots from a known point. A test brings a Machine to
// the first dot of a frame or restarts the LCD, ticks a computed number of dots, and compares
// registers, interrupt flags or internal counters with a table row. Tables are expanded into
// parameterised tests, and several of them run on both the fast and the exact tick path, which
// must agree. The later tests check what hangs on these moments: the register copy for drawing,
// HBlank transfers, and the conversion and report of a finished frame.
constexpr uint32_t kLine = 456;

// ---------------------------------------------------------------------------
// STAT and LY at listed dots
// ---------------------------------------------------------------------------

struct DotCase {
    const char* name;
    bool from_lcd_on;  // dots counted from the LCD switch-on, else from line 0 of a running frame
    uint32_t line, dot;
    uint8_t lyc;
    // Expected STAT bits 0-1, the LY register, and STAT bit 2.
    uint8_t stat_mode, ly, coincidence;
};

const DotCase kDotCases[] = {
    {"line0_dot0", false, 0, 0, 0, 2, 0, 1},
    {"line0_dot79", false, 0, 79, 0, 2, 0, 1},
    {"line0_mode3_start_still_2", false, 0, 82, 0, 2, 0, 1},
    {"line0_mode3_shown_third_dot", false, 0, 83, 0, 3, 0, 1},
    {"line0_mode3_last_dot", false, 0, 251, 0, 3, 0, 1},
    {"line0_one_dot_after_mode3", false, 0, 252, 0, 3, 0, 1},
    {"line0_hblank_shown", false, 0, 253, 0, 0, 0, 1},
    {"line0_dot454", false, 0, 454, 0, 0, 0, 1},
    {"line0_early_ly_lost_match_clears", false, 0, 455, 0, 0, 1, 0},
    {"line0_early_ly_new_match_deferred", false, 0, 455, 1, 0, 1, 0},
    {"line1_dot0", false, 1, 0, 1, 0, 1, 0},
    {"line1_dot3", false, 1, 3, 1, 0, 1, 0},
    {"line1_dot4_match_shows", false, 1, 4, 1, 2, 1, 1},
    {"line77_dot3", false, 77, 3, 77, 0, 77, 0},
    {"line77_dot4", false, 77, 4, 77, 2, 77, 1},
    {"line77_dot83", false, 77, 83, 77, 3, 77, 1},
    {"line77_dot253", false, 77, 253, 77, 0, 77, 1},
    {"line77_dot455", false, 77, 455, 77, 0, 78, 0},
    {"line143_dot455_no_early_ly", false, 143, 455, 143, 0, 143, 1},
    {"line144_dot0", false, 144, 0, 144, 1, 144, 1},
    {"line144_dot455", false, 144, 455, 144, 1, 144, 1},
    {"line153_dot0", false, 153, 0, 153, 1, 153, 1},
    {"line153_dot3", false, 153, 3, 153, 1, 153, 1},
    {"line153_dot4_ly0", false, 153, 4, 153, 1, 0, 0},
    {"line153_dot3_lyc0", false, 153, 3, 0, 1, 153, 0},
    {"line153_dot4_lyc0", false, 153, 4, 0, 1, 0, 1},
    {"next_frame_line0", false, 154, 0, 0, 2, 0, 1},
    {"lcd_on_dot0", true, 0, 0, 0, 0, 0, 1},
    {"lcd_on_dot78", true, 0, 78, 0, 0, 0, 1},
    {"lcd_on_mode3_at_once", true, 0, 79, 0, 3, 0, 1},
    {"lcd_on_mode3_end", true, 0, 251, 0, 3, 0, 1},
    {"lcd_on_hblank", true, 0, 252, 0, 0, 0, 1},
    {"lcd_on_line_end", true, 0, 451, 0, 0, 0, 1},
    {"lcd_on_line1_dot0", true, 0, 452, 1, 0, 1, 0},
    {"lcd_on_line1_dot4", true, 0, 456, 1, 2, 1, 1},
};

struct DotParam {
    DotCase c;
    Regime regime;
    bool exact;
};

// Leaves out the tick path; the generated test name carries it.
void PrintTo(const DotParam& p, std::ostream* os) { *os << p.c.name << " " << regime_name(p.regime); }

class StatAtDot : public ::testing::TestWithParam<DotParam> {};

// The fast path gets the whole distance in one call, up to a full frame, so it has to pass all
// events on the way correctly; the exact path serves as the comparison.
TEST_P(StatAtDot, ModeLyAndCoincidence) {
    const DotParam& prm = GetParam();
    const DotCase& c = prm.c;
    Machine m(prm.regime);
    // Written before the frame start is sought, so the comparison has settled by the time the dots
    // are counted.
    m.write(0xFF45, c.lyc);
    uint32_t dots = c.line * kLine + c.dot;
    if (c.from_lcd_on) {
        m.restart_lcd(0x91);
    } else {
        m.run_to_frame_start();
    }
    if (prm.exact)
        m.tick_exact(dots);
    else
        m.tick(dots);
    const uint8_t stat = m.read(0xFF41);
    EXPECT_EQ(stat & 3, c.stat_mode);
    EXPECT_EQ(m.read(0xFF44), c.ly);
    EXPECT_EQ((stat >> 2) & 1, c.coincidence);
    // The copies in the IO array must match what a register read returns.
    EXPECT_EQ(m.ctx()->io[0x41], stat);
    EXPECT_EQ(m.ctx()->io[0x44], c.ly);
}

// Turns each row into four tests: two regimes by two tick paths.
std::vector<DotParam> dot_params() {
    std::vector<DotParam> v;
    for (const DotCase& c : kDotCases)
        for (Regime r : {Regime::Dmg, Regime::Cgb})
            for (bool exact : {false, true}) v.push_back({c, r, exact});
    return v;
}

// GoogleTest requires unique names within a suite, so the row name alone would not do.
INSTANTIATE_TEST_SUITE_P(Table, StatAtDot, ::testing::ValuesIn(dot_params()), [](const auto& info) {
    return std::string(info.param.c.name) + "_" + regime_name(info.param.regime) +
           (info.param.exact ? "_exact" : "_fast");
});

// ---------------------------------------------------------------------------
// STAT interrupt edges over a frame
// ---------------------------------------------------------------------------

struct Request {
    uint32_t line, dot;
    // Needed for EXPECT_EQ on vectors of requests, which compares element by element and in order.
    bool operator==(const Request& o) const { return line == o.line && dot == o.dot; }
};

void PrintTo(const Request& r, std::ostream* os) { *os << "(" << r.line << "," << r.dot << ")"; }

// Dot counts t (1..dots) after which a new STAT request is pending, ticking
// one dot at a time.
std::vector<uint32_t> stat_requests(const Machine& m, uint32_t dots) {
    // IF bit 1 is the STAT request. It is cleared up front and after each hit, because a bit left
    // set would count again on the following dots.
    std::vector<uint32_t> out;
    m.ctx()->io[0x0F] = 0;
    for (uint32_t t = 1; t <= dots; ++t) {
        m.tick(1);
        if (m.ctx()->io[0x0F] & 0x02) {
            out.push_back(t);
            m.ctx()->io[0x0F] = 0;
        }
    }
    return out;
}

std::vector<Request> each_line(uint32_t first, uint32_t last, uint32_t dot) {
    std::vector<Request> v;
    for (uint32_t l = first; l <= last; ++l) v.push_back({l, dot});
    return v;
}

struct EdgeCase {
    const char* name;
    Regime regime;
    uint8_t stat_enables;
    uint8_t lyc;
    std::vector<Request> expected;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

std::vector<Request> join(std::vector<Request> a, const std::vector<Request>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<EdgeCase> edge_cases() {
    const auto oam_lines = each_line(0, 142, 455);  // one dot before lines 1-143
    return {
        {"oam_dmg", Regime::Dmg, 0x20, 200, join(join({{0, 0}}, oam_lines), {{144, 0}})},
        {"oam_cgb", Regime::Cgb, 0x20, 200, join(join({{0, 0}}, oam_lines), {{143, 452}})},
        {"hblank", Regime::Dmg, 0x08, 200, each_line(0, 143, 252)},
        {"vblank", Regime::Cgb, 0x10, 200, {{144, 0}}},
        {"lyc5_at_mode2_end", Regime::Dmg, 0x40, 5, {{5, 80}}},
        {"lyc144_line_start", Regime::Dmg, 0x40, 144, {{144, 0}}},
        {"lyc153_dot0", Regime::Cgb, 0x40, 153, {{153, 0}}},
        {"lyc0_line153_dot4", Regime::Cgb, 0x40, 0, {{153, 4}}},
        // A source rising while another enabled one is active requests nothing.
        {"hblank_and_oam_dmg", Regime::Dmg, 0x28, 200, join({{0, 0}}, each_line(0, 143, 252))},
        {"hblank_and_oam_cgb", Regime::Cgb, 0x28, 200, join({{0, 0}}, each_line(0, 143, 252))},
        {"vblank_and_lyc144", Regime::Dmg, 0x50, 144, {{144, 0}}},
    };
}

class StatEdges : public ::testing::TestWithParam<EdgeCase> {};

// Measures the second frame, after one complete lead-in frame with the same settings, so the state
// at its start is the steady one.
TEST_P(StatEdges, RequestsComeAtRisingEdges) {
    const EdgeCase& c = GetParam();
    Machine m(c.regime);
    m.write(0xFF45, c.lyc);
    m.write(0xFF41, c.stat_enables);
    m.run_to_frame_start();
    m.tick_exact(kLine * 154 - 1);  // the last dot before the next frame's line 0
    std::vector<Request> got;
    for (uint32_t t : stat_requests(m, kLine * 154)) got.push_back({(t - 1) / kLine, (t - 1) % kLine});
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, StatEdges, ::testing::ValuesIn(edge_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(StatEdges, OamRequestAfterStartupLineComesAtDot3) {
    Machine m(Regime::Dmg);
    m.write(0xFF41, 0x20);
    m.restart_lcd(0x91);
    const auto got = stat_requests(m, 2 * kLine);
    // Guards the two element accesses that follow.
    ASSERT_GE(got.size(), 2u);
    // Line 1 starts 452 dots after the switch-on; its request comes at dot 3.
    EXPECT_EQ(got[0], 452u + 3u);
    EXPECT_EQ(got[1], 452u + 455u);  // one dot before line 2
}

// ---------------------------------------------------------------------------
// Mode-3 length with scroll, window and sprites
// ---------------------------------------------------------------------------

struct LengthCase {
    const char* name;
    Regime regime;
    uint8_t lcdc, scx, wx;
    std::vector<uint8_t> sprite_xs;  // all on the measured line
    uint32_t mode3;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

// The base is 172 dots. Fine scroll adds SCX & 7, the window 6, and each of the first ten sprites
// 6. The first sprite in a fetch column adds 5 less its offset in that column, but not below 0. So
// X 8 costs 11, a second one there 6, X 13 with offset 5 costs 6, and X 4 with X 8 costs 7 + 11 =
// 18, giving 190.
std::vector<LengthCase> length_cases() {
    return {
        {"plain", Regime::Dmg, 0x93, 0, 0, {}, 172},
        {"scx5", Regime::Dmg, 0x93, 5, 0, {}, 177},
        {"scx7", Regime::Cgb, 0x93, 7, 0, {}, 179},
        {"scx8", Regime::Dmg, 0x93, 8, 0, {}, 172},
        {"window_wx7", Regime::Dmg, 0xB3, 0, 7, {}, 178},
        {"window_wx3", Regime::Dmg, 0xB3, 0, 3, {}, 178},
        {"window_wx166", Regime::Dmg, 0xB3, 0, 166, {}, 178},
        {"window_wx167_never", Regime::Dmg, 0xB3, 0, 167, {}, 172},
        {"window_wx0_fine_scroll", Regime::Cgb, 0xB3, 3, 0, {}, 180},
        {"window_wx0_no_fine_scroll", Regime::Cgb, 0xB3, 0, 0, {}, 178},
        {"window_needs_bg_enable_dmg", Regime::Dmg, 0xB2, 0, 7, {}, 172},
        {"window_bg_always_on_cgb", Regime::Cgb, 0xB2, 0, 7, {}, 178},
        {"sprite_x8", Regime::Dmg, 0x93, 0, 0, {8}, 183},
        {"two_sprites_x8", Regime::Dmg, 0x93, 0, 0, {8, 8}, 189},
        {"sprite_x13", Regime::Cgb, 0x93, 0, 0, {13}, 178},
        {"sprite_x0", Regime::Dmg, 0x93, 0, 0, {0}, 183},
        // Left of the screen edge the fetch column wraps to 248-255, a column
        // apart from column 0.
        {"sprite_x4_and_x8", Regime::Dmg, 0x93, 0, 0, {4, 8}, 190},
        {"sprite_x2_scx3_offset5_free", Regime::Dmg, 0x93, 3, 0, {2}, 175 + 6},
        {"sprite_x167", Regime::Dmg, 0x93, 0, 0, {167}, 178},
        {"sprite_x168_free", Regime::Dmg, 0x93, 0, 0, {168}, 172},
        {"sprites_off_dmg_free", Regime::Dmg, 0x91, 0, 0, {8}, 172},
        {"sprites_off_cgb_still_fetched", Regime::Cgb, 0x91, 0, 0, {8}, 183},
        {"ten_sprites", Regime::Dmg, 0x93, 0, 0, std::vector<uint8_t>(10, 8), 172 + 11 + 9 * 6},
        {"eleven_sprites_one_ignored", Regime::Dmg, 0x93, 0, 0, std::vector<uint8_t>(11, 8), 172 + 11 + 9 * 6},
        {"sprite_in_window", Regime::Dmg, 0xB3, 0, 7, {8}, 172 + 6 + 11},
    };
}

class Mode3Length : public ::testing::TestWithParam<LengthCase> {};

// Approaches the expected end of mode 3 to within one dot and then steps over it, so a length
// wrong by one dot either way fails.
TEST_P(Mode3Length, DotsOfMode3AndHBlank) {
    const LengthCase& c = GetParam();
    for (bool exact : {false, true}) {
        Machine m(c.regime);
        m.write(0xFF43, c.scx);
        m.write(0xFF4A, 0);
        // WX is 0 in the rows without a window; it has no effect there because LCDC bit 5 is
        // clear.
        m.write(0xFF4B, c.wx);
        m.write(0xFF40, c.lcdc);
        // The sprites cover line 9 too: line 10 fetches them and pays its
        // column penalties afresh.
        for (size_t i = 0; i < c.sprite_xs.size(); ++i) m.sprite(static_cast<uint32_t>(i), 16 + 9, c.sprite_xs[i], 0);
        m.run_to_frame_start();
        // End of line 10's mode 3.
        const uint32_t dots = 10 * kLine + 80 + c.mode3;
        if (exact) {
            m.tick_exact(dots - 1);
        } else {
            m.tick(dots - 1);
        }
        EXPECT_EQ(m.ppu()->mode, 3u) << (exact ? "exact" : "fast");
        m.tick(1);
        EXPECT_EQ(m.ppu()->mode, 0u) << (exact ? "exact" : "fast");
        EXPECT_EQ(m.ppu()->mode3_dots, c.mode3) << (exact ? "exact" : "fast");
        // Modes 3 and 0 share the 376 dots left after mode 2, so a longer mode 3 shortens HBlank
        // by the same amount.
        EXPECT_EQ(m.ppu()->hblank_dots, 376 - c.mode3) << (exact ? "exact" : "fast");
        // STAT leaves mode 3 at once after a line with sprites, a dot later without.
        EXPECT_EQ(m.read(0xFF41) & 3, m.ppu()->sprites ? 0 : 3);
        // The line is still 456 dots long.
        m.tick(456 - 80 - c.mode3);
        EXPECT_EQ(m.ppu()->line, 11);
        EXPECT_EQ(m.ppu()->mode_cycles, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Mode3Length, ::testing::ValuesIn(length_cases()),
                         [](const auto& info) { return info.param.name; });

// The start-up line has 79 dots before mode 3, one fewer than a normal line, and 373 after that.
// With SCX 5 mode 3 takes 172 + 5 = 177, which leaves 196 for HBlank: 79 + 177 + 196 = 452.
TEST(Mode3Length, StartupLineIs452Dots) {
    Machine m(Regime::Cgb);
    m.write(0xFF43, 5);
    m.restart_lcd(0x91);
    m.tick(79 + 177 - 1);
    EXPECT_EQ(m.ppu()->mode, 3u);
    m.tick(1);
    EXPECT_EQ(m.ppu()->mode3_dots, 177);
    EXPECT_EQ(m.ppu()->hblank_dots, 373 - 177);
    m.tick(373 - 177 - 1);
    EXPECT_EQ(m.ppu()->line, 0);
    m.tick(1);
    EXPECT_EQ(m.ppu()->line, 1);
    EXPECT_EQ(m.ppu()->mode, 2u);
    EXPECT_EQ(m.ppu()->startup, 0);
}

// Every mode 3 takes a copy of the eight registers it draws with.
TEST(Mode3Length, StartOfMode3LatchesTheDrawingRegisters) {
    for (Regime regime : {Regime::Dmg, Regime::Cgb}) {
        Machine m(regime);
        m.run_to_frame_start();
        // All eight values differ, so two latch entries in the wrong order would be noticed. The
        // first keeps LCDC bit 7 set, which leaves the LCD running.
        const uint8_t values[8] = {0xE3, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
        // The order here is the order of the bytes in mode3_latch.
        const uint16_t registers[8] = {0xFF40, 0xFF42, 0xFF43, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B};
        for (int i = 0; i < 8; ++i) m.write(registers[i], values[i]);
        // Register writes take no dots in this harness, so the PPU is still at dot 0 and mode 3
        // begins after exactly 80 dots.
        m.tick(79);  // the rest of line 0's mode 2
        ASSERT_EQ(m.ppu()->mode, 2u);
        m.tick(1);
        ASSERT_EQ(m.ppu()->mode, 3u);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(m.ppu()->mode3_latch[i], values[i]) << regime_name(regime) << " byte " << i;
    }
}

// ---------------------------------------------------------------------------
// HBlank HDMA: the start of every HBlank copies one block
// ---------------------------------------------------------------------------

TEST(HblankHdma, EachHblankOfTheLcdCopiesOneBlock) {
    Machine m(Regime::Cgb);
    m.run_to_frame_start();
    GBContext* c = m.ctx();
    // Bytes 0x11 to 0x50 in work RAM, none of them zero, so a copied byte differs from the blank
    // VRAM expected after the transfer.
    for (int i = 0; i < 0x40; ++i) gb_write8(c, static_cast<uint16_t>(0xC000 + i), static_cast<uint8_t>(0x11 + i));
    // Source 0xC000 in the first two registers, destination offset 0 of VRAM in the next two.
    gb_write8(c, 0xFF51, 0xC0);
    gb_write8(c, 0xFF52, 0x00);
    gb_write8(c, 0xFF53, 0x00);
    gb_write8(c, 0xFF54, 0x00);
    // Bit 7 chooses the HBlank transfer and the low seven bits hold the number of blocks less one.
    // Reading the register back shows bit 7 clear while the transfer is active.
    gb_write8(c, 0xFF55, 0x82);  // three blocks, one per HBlank
    ASSERT_EQ(gb_read8(c, 0xFF55), 0x02);
    for (int line = 0; line < 3; ++line) {
        // The shortest mode 3 ends at dot 252, so at dot 250 the block of this line must still be
        // waiting.
        m.tick(250);  // before any mode 3 ends
        EXPECT_EQ(c->hdma.blocks_remaining, 3 - line) << "line " << line;
        m.tick(kLine - 250);
        EXPECT_EQ(c->hdma.blocks_remaining, 2 - line) << "line " << line;
        // The stall of 32 per block adds up to 96, because this test ticks only the PPU and
        // nothing uses it up between lines.
        EXPECT_EQ(c->pending_stall_cycles, 32 * (line + 1)) << "line " << line;
    }
    EXPECT_EQ(gb_read8(c, 0xFF55), 0xFF);
    // Three blocks of 16 bytes arrive; the next byte, 0x41 in the source, must not.
    for (int i = 0; i < 0x30; ++i) EXPECT_EQ(c->vram[i], 0x11 + i) << i;
    EXPECT_EQ(c->vram[0x30], 0x00);
}

// ---------------------------------------------------------------------------
// Frame completion
// ---------------------------------------------------------------------------

TEST(FrameCompletion, LineEntryConvertsRequestsAndReportsOnce) {
    RgbSwitch rgb(1);
    Machine m(Regime::Dmg);
    m.solid_tile(0, 0, 3);
    m.write(0xFF47, 0xE4);
    m.run_to_frame_start();
    m.ctx()->io[0x0F] = 0;
    m.tick(144 * kLine - 1);
    EXPECT_EQ(m.ctx()->frame_done, 0);
    EXPECT_EQ(m.ppu()->rgb_framebuffer[0], 0xFFE0F8D0u);
    m.tick(1);
    EXPECT_EQ(m.ctx()->frame_done, 1);
    EXPECT_EQ(m.ppu()->frame_ready, 1);
    EXPECT_EQ(m.ctx()->io[0x0F] & 1, 1);
    EXPECT_EQ(m.ppu()->rgb_framebuffer[0], 0xFF081010u);
    EXPECT_EQ(frame_hash(ppu_get_framebuffer(m.ppu())), frame_hash(m.ppu()->rgb_framebuffer));

    // Next frame without a frame start: still requests VBlank, but is neither
    // converted nor reported.
    m.ctx()->frame_done = 0;
    m.ctx()->io[0x0F] = 0;
    // Palette 0 makes the whole next picture shade 0, so an ARGB buffer that was updated could not
    // keep the dark colour.
    m.write(0xFF47, 0x00);
    m.tick(154 * kLine);
    EXPECT_EQ(m.ctx()->frame_done, 0);
    EXPECT_EQ(m.ctx()->io[0x0F] & 1, 1);
    EXPECT_EQ(m.ppu()->rgb_framebuffer[0], 0xFF081010u);
    // The new picture was drawn into the colour buffer all the same; only the conversion was held
    // back.
    EXPECT_EQ(m.ppu()->color_framebuffer[0], 0x67DC);

    // Clearing the flag lets the next VBlank entry convert and report again. The colour 0x67DC has
    // components 28, 30 and 25, which scale by 255 / 31 to E6, F6 and CD.
    ppu_clear_frame_ready(m.ppu());
    m.tick(154 * kLine);
    EXPECT_EQ(m.ctx()->frame_done, 1);
    EXPECT_EQ(m.ppu()->rgb_framebuffer[0], 0xFFE6F6CDu);
}

// DMG: the reset fill is no conversion of any shade, so a conversion shows.
TEST(FrameCompletion, ConversionSwitchedOffKeepsResetFill) {
    // Only the conversion depends on the switch; the frame must still be completed and reported.
    RgbSwitch rgb(0);
    Machine m(Regime::Dmg);
    m.render_frame();
    EXPECT_EQ(m.ppu()->frame_ready, 1);
    const std::vector<uint32_t> fill(GB_LCD_PIXELS, 0xFFE0F8D0);
    EXPECT_EQ(frame_hash(m.ppu()->rgb_framebuffer), frame_hash(fill.data()));
}

// Nothing is drawn here. The fixed number ties down both the fill and the hash function, which the
// other checks apply to both sides and so could not catch changing.
TEST(FrameCompletion, ResetFillHashesAsKnown) {
    Machine m(Regime::Dmg);
    EXPECT_EQ(frame_hash(m.ppu()->rgb_framebuffer), 0xE7520000u);
}

// The IO copies of STAT and LY read exactly like the bus reads of FF41 and
// FF44 at every dot, also after STAT writes clear the stored bit 7.
TEST(StatMirror, IoBytesMatchRegisterReadsAllFrame) {
    for (Regime r : {Regime::Dmg, Regime::Cgb}) {
        Machine m(r);
        // Writes STAT with bit 7 clear and the HBlank source enabled, the situation in which a
        // plain stored copy would differ from the register read.
        m.write(0xFF41, 0x08);
        m.write(0xFF45, 40);
        m.run_to_frame_start();
        // Steps through all 70224 dots of a frame; the assertions stop at the first mismatch
        // instead of repeating it thousands of times.
        for (uint32_t d = 0; d < 154 * kLine; ++d) {
            m.tick(1);
            ASSERT_EQ(m.ctx()->io[0x41], m.read(0xFF41)) << regime_name(r) << " dot " << d;
            ASSERT_EQ(m.ctx()->io[0x44], m.read(0xFF44)) << regime_name(r) << " dot " << d;
            // visible_mode is the mode as STAT reports it, which changes later than the internal
            // mode around the start of mode 3.
            ASSERT_EQ(m.read(0xFF41) & 3, m.ppu()->visible_mode);
        }
    }
}

}  // namespace
