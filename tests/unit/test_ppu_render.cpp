// Video unit: pictures of small scenes, checked by frame hash against an
// expected picture and by exact pixels.
#include <functional>

#include "test_ppu_scene.h"

using namespace ppu_test;

namespace {

// Draws small scenes on a Machine and compares the result with colours worked out from the pixel
// coordinates. A test puts tiles, map entries and sprites straight into VRAM and OAM, sets the
// registers, runs a frame, and then checks the whole picture through expect_picture or single
// pixels through the Machine accessors. Whole-picture checks read the ARGB buffer, so those tests
// hold an RgbSwitch while they draw. The window tests that change registers inside a frame tick by
// hand instead, once on each tick path, and one palette test draws nothing and calls the colour
// resolvers directly.
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00, kWhite = 0x7FFF, kBlack = 0x0000;
// The pattern has period 4 and a tile is 8 wide, so the colour at any column is column & 3 without
// regard to tile borders; the expectations below rely on this.
const uint16_t kStripes[8] = {0x1B1B, 0x1B1B, 0x1B1B, 0x1B1B, 0x1B1B, 0x1B1B, 0x1B1B, 0x1B1B};  // 0 1 2 3 0 1 2 3
const uint16_t kRows[8] = {0x0000, 0x5555, 0xAAAA, 0xFFFF, 0x0000, 0x5555, 0xAAAA, 0xFFFF};     // row r: colour r & 3

// Compares the whole picture with the expected RGB555 colours by frame hash,
// naming the first pixel that differs.
void expect_picture(const Machine& m, const std::function<uint16_t(uint32_t, uint32_t)>& expected) {
    // The expected colours go through the PPU's own RGB555 conversion, so this checks which colour
    // lands where, not the conversion formula.
    std::vector<uint32_t> want(GB_LCD_PIXELS);
    for (uint32_t y = 0; y < GB_LCD_HEIGHT; ++y)
        for (uint32_t x = 0; x < GB_LCD_WIDTH; ++x) want[y * GB_LCD_WIDTH + x] = ppu_rgb555_to_argb8888(expected(x, y));
    const uint32_t* got = ppu_get_framebuffer(m.ppu());
    EXPECT_EQ(frame_hash(got), frame_hash(want.data()));
    // Runs whether or not the hashes agree, and stops at the first difference so that a wrong
    // picture gives one message, not up to 23040.
    for (uint32_t i = 0; i < GB_LCD_PIXELS; ++i) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << "first difference at x=" << i % GB_LCD_WIDTH << " y=" << i / GB_LCD_WIDTH << ": got "
                          << std::hex << got[i] << " want " << want[i];
            return;
        }
    }
}

// The mask keeps the index within shades 0-3, so callers may pass an unreduced value.
uint16_t dmg(uint8_t shade) { return dmg_palette_rgb555[shade & 3]; }

// ---------------------------------------------------------------------------
// Background scrolling and tile addressing
// ---------------------------------------------------------------------------

struct ScrollCase {
    const char* name;
    // LCDC bit 4 chooses the tile addressing and bit 3 the map: 0x91 is unsigned with the low map,
    // 0x89 signed with the high map.
    uint8_t lcdc, scx, scy;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failure prints the raw bytes of the case.
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class BackgroundScroll : public ::testing::TestWithParam<ScrollCase> {};

// Tiles alternate like a chessboard, so an error in coarse scroll swaps stripes with solid tiles,
// and an error in fine scroll shifts the stripes.
TEST_P(BackgroundScroll, CheckerOfStripesAndSolidTiles) {
    const ScrollCase& c = GetParam();
    RgbSwitch rgb;
    Machine m(Regime::Dmg);
    const bool unsigned_tiles = c.lcdc & 0x10;
    const bool high_map = c.lcdc & 0x08;
    // Tile numbers 1 and 2 live at 0x8010/0x8020 with unsigned addressing and
    // at 0x9010/0x9020 with signed; the other place holds a decoy.
    const uint32_t used = unsigned_tiles ? 0 : 0x100, decoy = unsigned_tiles ? 0x100 : 0;
    m.tile(0, used + 1, kStripes);
    m.solid_tile(0, used + 2, 2);
    // Decoys are solid colour 1. If the wrong addressing were used, the solid tiles would show 1
    // instead of 2 and three of every four stripe columns would be wrong.
    m.solid_tile(0, decoy + 1, 1);
    m.solid_tile(0, decoy + 2, 1);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) m.map(high_map, x, y, ((x + y) & 1) ? 2 : 1);
    // 0xE4 is 11 10 01 00 in binary, so each colour number maps to the shade of the same number.
    m.write(0xFF47, 0xE4);
    m.write(0xFF42, c.scy);
    m.write(0xFF43, c.scx);
    m.write(0xFF40, c.lcdc);
    m.render_frame();
    expect_picture(m, [&](uint32_t x, uint32_t y) {
        // The background is 256 pixels square and wraps. With SCX 250, screen column 6 gives 256 &
        // 0xFF = 0, the left edge of the map.
        const uint32_t col = (x + c.scx) & 0xFF, row = (y + c.scy) & 0xFF;
        const bool solid = ((col / 8 + row / 8) & 1) != 0;
        return dmg(solid ? 2 : col & 3);
    });
    // Checks the shade buffer as well, which holds numbers rather than colours. For SCX 13 and SCY
    // 200 the tile is 1 + 25 = 26, even, so a stripe, and 13 & 3 gives shade 1.
    EXPECT_EQ(m.shade_at(0, 0), ((c.scx / 8 + c.scy / 8) & 1) ? 2 : (c.scx & 3));
}

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundScroll,
                         ::testing::Values(ScrollCase{"unsigned_low_map", 0x91, 0, 0},
                                           ScrollCase{"fine_scroll", 0x91, 3, 5},
                                           ScrollCase{"wrapping", 0x91, 250, 251},
                                           ScrollCase{"signed_tiles_high_map", 0x89, 13, 200}),
                         [](const auto& info) { return info.param.name; });

// A plain TEST may share the suite name, because the parameterised tests register under the prefix
// Cases/.
TEST(BackgroundScroll, DmgBgDisableShowsColourZeroThroughBgp) {
    RgbSwitch rgb;
    Machine m(Regime::Dmg);
    // With the background drawn, tile 0 would appear as shade 3, since the top two bits of 0xE6
    // are 11. Shade 2 therefore proves that colour 0 was used and still went through BGP.
    m.solid_tile(0, 0, 3);
    m.write(0xFF47, 0xE6);  // colour 0 -> shade 2
    m.write(0xFF40, 0x90);
    m.render_frame();
    expect_picture(m, [](uint32_t, uint32_t) { return dmg(2); });
}

// ---------------------------------------------------------------------------
// Sprites
// ---------------------------------------------------------------------------

struct PriorityCase {
    const char* name;
    Regime regime;
    // Used in the CGB regimes only: 0 gives priority by OAM order, 1 by X coordinate.
    uint8_t opri;
    uint8_t overlap_color;  // colour number of pixels 12-15
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class SpritePriority : public ::testing::TestWithParam<PriorityCase> {};

// Sprites 0 and 1 overlap on pixels 12-15. By X, sprite 1 wins there (16 < 20) with colour 2; by
// OAM order sprite 0 wins with colour 1. The other two pairs share an X, so both rules must give
// the same answer for them.
TEST_P(SpritePriority, OverlapsResolveByRegime) {
    const PriorityCase& c = GetParam();
    RgbSwitch rgb;
    Machine m(c.regime);
    m.solid_tile(0, 1, 1);
    m.solid_tile(0, 2, 2);
    // The right half is colour 3, which neither solid tile uses, so a visible pixel of sprite 4
    // cannot be taken for another sprite.
    const uint16_t half[8] = {0x00FF, 0x00FF, 0x00FF, 0x00FF, 0x00FF, 0x00FF, 0x00FF, 0x00FF};  // left half clear
    m.tile(0, 3, half);
    m.sprite(0, 16 + 10, 20, 1);  // pixels 12-19, colour 1
    m.sprite(1, 16 + 10, 16, 2);  // pixels 8-15, colour 2
    m.sprite(2, 16 + 10, 40, 1);  // same X: the lower OAM number wins
    m.sprite(3, 16 + 10, 40, 2);
    m.sprite(4, 16 + 10, 60, 3);  // pixels 52-55 transparent over sprite 5
    m.sprite(5, 16 + 10, 60, 2);
    m.write(0xFF48, 0xE4);
    // Entry 0 is black while the CGB background is expected white, so a transparent pixel drawn by
    // mistake would be seen.
    const uint16_t pal[4] = {kBlack, kRed, kGreen, kBlue};
    if (c.regime == Regime::Cgb) {
        m.palette(true, 0, pal);
        // Set in the PPU state directly, without a register write, and after construction so that
        // creating the machine cannot replace it.
        m.ppu()->opri = c.opri;
    }
    m.write(0xFF40, 0x93);
    m.render_frame();
    auto color = [&](uint8_t n) { return c.regime == Regime::Cgb ? pal[n] : dmg(n); };
    for (uint32_t y : {10u, 17u}) {
        for (uint32_t x = 8; x < 12; ++x) EXPECT_EQ(m.color_at(x, y), color(2)) << x;
        for (uint32_t x = 12; x < 16; ++x) EXPECT_EQ(m.color_at(x, y), color(c.overlap_color)) << x;
        for (uint32_t x = 16; x < 20; ++x) EXPECT_EQ(m.color_at(x, y), color(1)) << x;
        for (uint32_t x = 32; x < 40; ++x) EXPECT_EQ(m.color_at(x, y), color(1)) << x;
        // Sprite 4 wins the pair, but its transparent pixels let sprite 5 show instead of hiding
        // it.
        for (uint32_t x = 52; x < 56; ++x) EXPECT_EQ(m.color_at(x, y), color(2)) << x;
        for (uint32_t x = 56; x < 60; ++x) EXPECT_EQ(m.color_at(x, y), color(3)) << x;  // same X: OAM 4 first
        // Both regimes give 2 here: on DMG the shade of colour 2 through 0xE4, on CGB the colour
        // number itself.
        EXPECT_EQ(m.shade_at(8, y), 2);
    }
    const uint16_t background = c.regime == Regime::Cgb ? kWhite : dmg(0);
    EXPECT_EQ(m.color_at(8, 9), background);
    EXPECT_EQ(m.color_at(8, 18), background);
}

INSTANTIATE_TEST_SUITE_P(Regimes, SpritePriority,
                         ::testing::Values(PriorityCase{"dmg_x_priority", Regime::Dmg, 1, 2},
                                           PriorityCase{"cgb_oam_priority", Regime::Cgb, 0, 1},
                                           PriorityCase{"cgb_x_priority", Regime::Cgb, 1, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(Sprites, TenPerLineLimit) {
    RgbSwitch rgb;
    Machine m(Regime::Dmg);
    m.solid_tile(0, 1, 3);
    m.write(0xFF48, 0xE4);
    // Sprite i covers pixels 12i to 12i + 7, the last one 108-115, leaving gaps of four pixels.
    // That is the x % 12 < 8 test below.
    for (uint32_t i = 0; i < 10; ++i) m.sprite(i, 16 + 50, static_cast<uint8_t>(8 + 12 * i), 1);
    m.sprite(10, 16 + 50, 150, 1);  // the eleventh on lines 50-57
    // Same X as the dropped sprite, so its appearance shows that the position is visible and that
    // the limit counts sprites per line, not per frame.
    m.sprite(11, 16 + 60, 150, 1);  // alone on lines 60-67
    m.write(0xFF40, 0x93);
    m.render_frame();
    expect_picture(m, [](uint32_t x, uint32_t y) {
        if (y >= 50 && y < 58 && x < 120 && x % 12 < 8) return dmg(3);
        if (y >= 60 && y < 68 && x >= 142 && x < 150) return dmg(3);
        return dmg(0);
    });
}

struct TallCase {
    const char* name;
    uint8_t tile, attr;
    // Colour numbers before the object palette is applied; the test turns them into shades.
    uint8_t top, bottom;  // colours of lines 20-27 and 28-35
};

void PrintTo(const TallCase& c, std::ostream* os) { *os << c.name; }

class TallSprites : public ::testing::TestWithParam<TallCase> {};

// Bit 2 of LCDC 0x97 makes sprites 16 lines high. Tiles 4 and 5 form the pair, and the low bit of
// the tile number is ignored, so number 5 must draw the same as 4.
TEST_P(TallSprites, SixteenLinesFromTilePair) {
    const TallCase& c = GetParam();
    RgbSwitch rgb;
    Machine m(Regime::Dmg);
    m.solid_tile(0, 4, 1);
    m.solid_tile(0, 5, 2);
    m.write(0xFF48, 0xE4);
    // 0x1B reverses the shades (colour c becomes 3 - c), so using the wrong object palette swaps
    // the two halves of the sprite: colour 1 gives 2 and colour 2 gives 1.
    m.write(0xFF49, 0x1B);
    m.sprite(0, 16 + 20, 8 + 30, c.tile, c.attr);
    m.write(0xFF40, 0x97);
    m.render_frame();
    // Attribute bit 4 selects OBP1 in the DMG regime.
    const uint8_t obp = (c.attr & 0x10) ? 0x1B : 0xE4;
    expect_picture(m, [&](uint32_t x, uint32_t y) {
        if (x < 30 || x >= 38 || y < 20 || y >= 36) return dmg(0);
        const uint8_t color = y < 28 ? c.top : c.bottom;
        return dmg((obp >> (2 * color)) & 3);
    });
}

// A vertical flip turns over the 16-line sprite as a whole, so the lower tile comes out on top.
INSTANTIATE_TEST_SUITE_P(Cases, TallSprites,
                         ::testing::Values(TallCase{"even_tile", 4, 0x00, 1, 2},
                                           TallCase{"odd_tile_masked", 5, 0x00, 1, 2},
                                           TallCase{"vertical_flip", 4, 0x40, 2, 1},
                                           TallCase{"obp1", 4, 0x10, 1, 2}),
                         [](const auto& info) { return info.param.name; });

// Behind-background bit and the CGB master priority.
struct BehindCase {
    const char* name;
    Regime regime;
    uint8_t lcdc;
    // Stored in VRAM bank 1 by map(); bit 7 puts the background tile in front of sprites.
    uint8_t map_attr;     // CGB only
    uint8_t sprite_attr;
    bool sprite_over_nonzero;  // over BG colour 1 (left tile); over colour 0 the sprite always shows
};

void PrintTo(const BehindCase& c, std::ostream* os) { *os << c.name; }

class SpriteBehindBackground : public ::testing::TestWithParam<BehindCase> {};

// Three sample points separate the causes: a sprite over colour 1, a sprite over colour 0, and
// colour 1 with no sprite. The last shows that a visible sprite is not merely the result of a
// missing background.
TEST_P(SpriteBehindBackground, PriorityRules) {
    const BehindCase& c = GetParam();
    RgbSwitch rgb;
    Machine m(c.regime);
    m.solid_tile(0, 1, 1);
    m.solid_tile(0, 0, 0);
    m.solid_tile(0, 2, 3);
    m.fill_map(false, 0, c.map_attr);
    m.map(false, 2, 2, 1, c.map_attr);  // pixels 16-23 of lines 16-23: colour 1
    m.map(false, 4, 2, 1, c.map_attr);  // pixels 32-39, no sprite there
    m.sprite(0, 16 + 16, 8 + 16, 2, c.sprite_attr);  // over the colour-1 tile
    m.sprite(1, 16 + 16, 8 + 40, 2, c.sprite_attr);  // over colour 0
    m.write(0xFF47, 0xE4);
    m.write(0xFF48, 0xE4);
    const uint16_t bg[4] = {kWhite, kRed, kGreen, kBlack};
    // Only colour 3, the one the sprite tile uses, is blue; a wrong colour number would come out
    // black.
    const uint16_t obj[4] = {kBlack, kBlack, kBlack, kBlue};
    if (c.regime == Regime::Cgb) {
        m.palette(false, 0, bg);
        m.palette(true, 0, obj);
    }
    m.write(0xFF40, c.lcdc);
    m.render_frame();
    const uint16_t sprite = c.regime == Regime::Cgb ? kBlue : dmg(3);
    const uint16_t under = c.regime == Regime::Cgb ? kRed : dmg(1);
    EXPECT_EQ(m.color_at(20, 20), c.sprite_over_nonzero ? sprite : under);
    EXPECT_EQ(m.color_at(44, 20), sprite);
    EXPECT_EQ(m.color_at(36, 20), under) << "the background is drawn (in CGB mode whatever LCDC bit 0 says)";
}

// In the last case the map entry and the sprite both ask for the background to be in front, yet
// the sprite wins because LCDC bit 0 is clear in CGB mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpriteBehindBackground,
    ::testing::Values(BehindCase{"dmg_front", Regime::Dmg, 0x93, 0, 0x00, true},
                      BehindCase{"dmg_behind", Regime::Dmg, 0x93, 0, 0x80, false},
                      BehindCase{"cgb_front", Regime::Cgb, 0x93, 0, 0x00, true},
                      BehindCase{"cgb_sprite_behind", Regime::Cgb, 0x93, 0, 0x80, false},
                      BehindCase{"cgb_bg_priority", Regime::Cgb, 0x93, 0x80, 0x00, false},
                      BehindCase{"cgb_master_priority_off", Regime::Cgb, 0x92, 0x80, 0x80, true}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Window
// ---------------------------------------------------------------------------

// The window is switched off for lines 16-31; its own line counter then
// resumes where it stopped instead of following LY.
TEST(Window, LineCounterSkipsLinesWithoutWindow) {
    RgbSwitch rgb;
    // The same scene must come out alike from single-dot-accurate ticking and from the fast path,
    // which gets many lines in one call.
    for (bool exact : {false, true}) {
        Machine m(Regime::Dmg);
        for (int t = 1; t <= 3; ++t) m.solid_tile(0, static_cast<uint32_t>(t), t);
        // Each map row has one colour, repeating 1, 2, 3, so the shade on a line tells which
        // window row was drawn.
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 32; ++x) m.map(true, x, y, static_cast<uint8_t>(y % 3 + 1));
        m.write(0xFF47, 0xE4);
        m.write(0xFF4A, 0);
        m.write(0xFF4B, 7 + 40);  // window from pixel 40
        // The two values differ in bit 5, the window enable. Bit 6 is set in both, so the window
        // reads the high map filled above.
        const uint8_t on = 0xF1, off = 0xD1;
        m.write(0xFF40, on);
        m.run_to_frame_start();
        // A frame whose ready flag is still set from before is not converted to ARGB, and
        // expect_picture would then compare an old picture.
        ppu_clear_frame_ready(m.ppu());
        auto run = [&](uint32_t dots) { exact ? m.tick_exact(dots) : m.tick(dots); };
        run(16 * 456);
        m.write(0xFF40, off);
        run(16 * 456);
        m.write(0xFF40, on);
        run(112 * 456);
        EXPECT_EQ(m.ppu()->frame_ready, 1);
        // 16 lines before the gap and 112 after it.
        EXPECT_EQ(m.ppu()->window_line, 128);
        EXPECT_EQ(m.ppu()->window_triggered, 1);
        expect_picture(m, [](uint32_t x, uint32_t y) {
            if (x < 40 || (y >= 16 && y < 32)) return dmg(0);
            const uint32_t row = y < 16 ? y : y - 16;
            return dmg(static_cast<uint8_t>((row / 8) % 3 + 1));
        });
    }
}

// The window starts on a line only once LY has equalled WY at a mode-3
// start of the same frame; the match then holds to the end of the frame
// whatever WY becomes, and the next frame must match again. Frames run one
// after another on one machine.
struct WindowFrame {
    uint8_t wy;                   // written before line 0
    uint32_t write_line;          // 0: no write inside the frame
    uint8_t wy_inside;            // written at dot 0 of write_line
    uint32_t first_window_line;   // 144: no window in this frame
};

TEST(Window, WyMatchHoldsForItsFrameOnly) {
    RgbSwitch rgb;
    // Order matters: the frame with WY 0 comes first so that the next one, whose WY of 200 lies
    // beyond the last line, would reveal a match carried over.
    const WindowFrame frames[] = {
        {0, 0, 0, 0},
        {200, 0, 0, 144},     // the last frame's match is gone
        {200, 120, 100, 144}, // WY moved below LY never matches
        {30, 60, 200, 30},    // WY moved away after the match
    };
    for (bool exact : {false, true}) {
        Machine m(Regime::Dmg);
        m.solid_tile(0, 1, 3);
        m.fill_map(true, 1);
        m.fill_map(false, 0);
        m.write(0xFF47, 0xE4);
        m.write(0xFF4B, 7 + 40);  // window from pixel 40
        m.write(0xFF40, 0xF1);
        m.run_to_frame_start();
        auto run = [&](uint32_t dots) { exact ? m.tick_exact(dots) : m.tick(dots); };
        for (size_t f = 0; f < std::size(frames); ++f) {
            const WindowFrame& w = frames[f];
            m.write(0xFF4A, w.wy);
            ppu_clear_frame_ready(m.ppu());
            uint32_t done = 0;
            if (w.write_line) {
                run(w.write_line * 456);
                m.write(0xFF4A, w.wy_inside);
                done = w.write_line * 456;
            }
            run(144 * 456 - done);  // to the VBlank entry
            SCOPED_TRACE(::testing::Message() << "frame " << f << (exact ? " exact" : " fast"));
            expect_picture(m, [&](uint32_t x, uint32_t y) { return dmg(x >= 40 && y >= w.first_window_line ? 3 : 0); });
            EXPECT_EQ(m.ppu()->window_triggered, w.first_window_line < 144 ? 1 : 0);
            run(10 * 456);  // to the next frame's first dot
            EXPECT_EQ(m.ppu()->window_triggered, 0) << "cleared at the frame's end";
        }
    }
}

struct WindowEdgeCase {
    const char* name;
    uint8_t wx;
    uint32_t first_pixel;  // first screen column of the window, 160 = none
    // Below WX 7 the window begins left of the screen and loses 7 - WX columns: WX 3 starts with
    // column 4, WX 0 with column 7.
    uint32_t first_column; // the window's own column drawn there
};

void PrintTo(const WindowEdgeCase& c, std::ostream* os) { *os << c.name; }

class WindowEdges : public ::testing::TestWithParam<WindowEdgeCase> {};

// The window tile is striped, so its shade gives the window's own column modulo 4. With WX 100 the
// window starts at pixel 93 with column 0, and pixel 95 must have shade 2.
TEST_P(WindowEdges, StartColumnAndOwnColumn) {
    const WindowEdgeCase& c = GetParam();
    RgbSwitch rgb;
    Machine m(Regime::Dmg);
    m.tile(0, 1, kStripes);
    m.solid_tile(0, 2, 3);
    m.fill_map(true, 1);
    m.fill_map(false, 0);
    m.write(0xFF47, 0xE4);
    m.write(0xFF4A, 100);
    m.write(0xFF4B, c.wx);
    m.write(0xFF40, 0xF1);
    m.render_frame();
    expect_picture(m, [&](uint32_t x, uint32_t y) {
        // For WX 167 the first pixel is 160, past the right edge, so the whole picture must be
        // background.
        if (y < 100 || x < c.first_pixel) return dmg(0);
        return dmg((x - c.first_pixel + c.first_column) & 3);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowEdges,
                         ::testing::Values(WindowEdgeCase{"wx7", 7, 0, 0}, WindowEdgeCase{"wx3", 3, 0, 4},
                                           WindowEdgeCase{"wx0", 0, 0, 7}, WindowEdgeCase{"wx100", 100, 93, 0},
                                           WindowEdgeCase{"wx166", 166, 159, 0},
                                           WindowEdgeCase{"wx167", 167, 160, 0}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// CGB attributes and palettes
// ---------------------------------------------------------------------------

TEST(CgbAttributes, PaletteBankAndFlips) {
    RgbSwitch rgb;
    Machine m(Regime::Cgb);
    // Tile 1 of bank 0 is blank, so ignoring the bank bit would paint the upper part in the single
    // colour p3[0].
    m.solid_tile(0, 1, 0);
    m.tile(1, 1, kStripes);  // bank 1 holds the stripes
    m.tile(0, 2, kRows);
    const uint16_t p3[4] = {kRed, kGreen, kBlue, kWhite};
    const uint16_t p6[4] = {kBlack, kRed, kGreen, kBlue};
    m.palette(false, 3, p3);
    m.palette(false, 6, p6);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            if (y < 9)
                m.map(false, x, y, 1, (x & 1) ? (0x08 | 0x03 | 0x20) : (0x08 | 0x03));  // odd columns flipped
            else
                m.map(false, x, y, 2, (x & 1) ? (0x40 | 0x06) : 0x06);  // odd columns upside down
        }
    m.write(0xFF40, 0x91);
    m.render_frame();
    expect_picture(m, [&](uint32_t x, uint32_t y) {
        const uint32_t tx = x & 7, ty = y & 7;
        if (y < 72) {
            // In a flipped column the first pixel comes from tile column 7, so x = 8 gives 7 & 3 =
            // 3, white.
            const uint32_t k = ((x / 8) & 1) ? 7 - tx : tx;
            return p3[k & 3];
        }
        const uint32_t r = ((x / 8) & 1) ? 7 - ty : ty;
        return p6[r & 3];
    });
    EXPECT_EQ(m.shade_at(0, 0), 0);  // CGB keeps colour numbers
    EXPECT_EQ(m.shade_at(3, 0), 3);
    EXPECT_EQ(m.argb_at(3, 0), 0xFFFFFFFFu);
}

// The same tile number has colour 1 in bank 0 and colour 2 in bank 1, so red or green tells which
// bank a sprite was read from.
TEST(CgbAttributes, SpritePaletteAndTileBank) {
    RgbSwitch rgb;
    Machine m(Regime::Cgb);
    m.solid_tile(0, 7, 1);
    m.solid_tile(1, 7, 2);
    const uint16_t p5[4] = {kBlack, kRed, kGreen, kBlue};
    m.palette(true, 5, p5);
    m.sprite(0, 16, 8, 7, 0x05);         // bank 0, palette 5
    m.sprite(1, 16, 8 + 20, 7, 0x0D);    // bank 1, palette 5
    m.sprite(2, 16, 8 + 40, 7, 0x15);    // DMG palette bit ignored in colour mode
    m.write(0xFF40, 0x93);
    m.render_frame();
    EXPECT_EQ(m.color_at(0, 0), kRed);
    EXPECT_EQ(m.color_at(20, 0), kGreen);
    EXPECT_EQ(m.color_at(40, 0), kRed);
    EXPECT_EQ(m.shade_at(20, 0), 2);
}

// ---------------------------------------------------------------------------
// Compatibility palettes
// ---------------------------------------------------------------------------

// The colour of a pixel from its palette number, colour number and DMG
// palette register: the compatibility mode takes the shade into BG palette
// 0, or OBJ palette 0 or 1, whatever palette number it is given.
TEST(CompatPalettes, ResolvedColoursByRegime) {
    struct Case {
        Regime regime;
        bool obj;
        uint8_t palette, color;
        int ram_palette, ram_color;  // -1: the DMG shade table
    };
    constexpr uint8_t kReg = 0x1B;  // colour c has shade 3 - c
    const Case cases[] = {
        {Regime::Cgb, false, 5, 1, 5, 1},    {Regime::Cgb, true, 5, 1, 5, 1},    {Regime::Cgb, false, 0, 3, 0, 3},
        {Regime::Compat, false, 5, 1, 0, 2}, {Regime::Compat, false, 0, 3, 0, 0}, {Regime::Compat, true, 5, 1, 1, 2},
        {Regime::Compat, true, 4, 0, 0, 3},  {Regime::Dmg, false, 5, 1, -1, 2},  {Regime::Dmg, true, 5, 0, -1, 3},
    };
    for (const Case& k : cases) {
        Machine m(k.regime);
        GBPPU* p = m.ppu();
        // Each byte holds its own index, and OBJ bytes have bit 7 added, so a wrong entry or the
        // wrong RAM gives another colour. OBJ palette 5 colour 1 starts at byte 42: bytes AA AB,
        // read as 0xABAA and masked to 0x2BAA.
        for (int i = 0; i < 64; ++i) {
            p->bg_palette_ram[i] = static_cast<uint8_t>(i);
            p->obj_palette_ram[i] = static_cast<uint8_t>(0x80 | i);
        }
        const uint8_t* ram = k.obj ? p->obj_palette_ram : p->bg_palette_ram;
        const int at = k.ram_palette * 8 + k.ram_color * 2;
        // For the DMG cases the RAM offset is negative, so the test of ram_palette has to come
        // before any access through it.
        const uint16_t want =
            k.ram_palette < 0 ? dmg(static_cast<uint8_t>(k.ram_color)) : ((ram[at] | ram[at + 1] << 8) & 0x7FFF);
        const uint16_t got = k.obj ? resolve_obj_color(p, m.ctx(), k.palette, k.color, kReg)
                                   : resolve_bg_color(p, m.ctx(), k.palette, k.color, kReg);
        EXPECT_EQ(got, want) << regime_name(k.regime) << (k.obj ? " obj" : " bg") << " palette " << int(k.palette)
                             << " colour " << int(k.color);
    }
}

TEST(CompatPalettes, KnownTitleColoursBackgroundAndSprites) {
    RgbSwitch rgb;
    testrom::Header h;
    h.old_licensee = 0x01;
    h.title = "TETRIS";  // checksum 0xDB: BG and OBJ palettes 7FFF 03FF 001F 0000
    const auto rom = testrom::make(2, h);
    Machine m(Regime::Compat, &rom);
    // The background is colour 1 throughout, which the identity BGP turns into the second BG
    // colour, 0x03FF.
    m.solid_tile(0, 0, 1);
    m.solid_tile(0, 1, 3);
    m.sprite(0, 16, 8, 1, 0x00);
    m.sprite(1, 16, 8 + 8, 1, 0x10);
    m.write(0xFF47, 0xE4);
    // Both sprites use colour 3 and the two OBJ palettes are equal for this title, so only the
    // different shades from OBP0 and OBP1 separate red from black.
    m.write(0xFF48, 0x80);  // colour 3 -> shade 2
    m.write(0xFF49, 0xC0);  // colour 3 -> shade 3
    m.write(0xFF40, 0x93);
    m.render_frame();
    expect_picture(m, [](uint32_t x, uint32_t y) -> uint16_t {
        if (y < 8 && x < 8) return 0x001F;
        if (y < 8 && x < 16) return 0x0000;
        return 0x03FF;
    });
    EXPECT_EQ(m.argb_at(100, 100), 0xFFFFFF00u);
    EXPECT_EQ(m.shade_at(100, 100), 1);  // shades, not colour numbers
}

TEST(CompatPalettes, SpritePaletteNumberSelectsObjPalette) {
    RgbSwitch rgb;
    testrom::Header h;
    h.old_licensee = 0x01;
    std::vector<uint8_t> rom = testrom::make(2, h);
    uint8_t sum = 0;
    // Adds up the 16 title bytes modulo 256, the checksum that selects the compatibility palettes.
    for (int a = 0x134; a <= 0x143; ++a) sum = static_cast<uint8_t>(sum + rom[a]);
    // Changing one byte by the difference makes the sum 0x95 whatever it was: a sum of 0xA0 lowers
    // the byte by 0x0B, and the cast wraps. This must precede the Machine, which loads the ROM
    // when it is constructed.
    rom[0x13A] = static_cast<uint8_t>(rom[0x13A] + (0x95 - sum));  // combination 29: OBJ0 72, OBJ1 88
    Machine m(Regime::Compat, &rom);
    // The colours below belong to this combination only, so the test stops here if another one was
    // chosen.
    ASSERT_EQ(ppu_compat_palette_combination(m.ctx()), 29);
    m.solid_tile(0, 1, 3);
    m.sprite(0, 16, 8, 1, 0x00);
    m.sprite(1, 16, 8 + 8, 1, 0x10);
    // Both registers turn colour 3 into shade 3, so the two sprites can differ only by the OBJ
    // palette that attribute bit 4 selects.
    m.write(0xFF48, 0xC0);
    m.write(0xFF49, 0xC0);
    m.write(0xFF40, 0x93);
    m.render_frame();
    EXPECT_EQ(m.color_at(0, 0), 0x0000);   // OBJ0 colour 3
    EXPECT_EQ(m.color_at(8, 0), 0x7C00);   // OBJ1 colour 3
    EXPECT_EQ(m.color_at(0, 8), 0x7FFF);   // BG palette 0 colour 0
}

}  // namespace
