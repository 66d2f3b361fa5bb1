// Video unit: record layout, reset, LCD and palette registers, compatibility
// palettes and colour conversion.
#include "test_ppu_scene.h"

using namespace ppu_test;

namespace {

struct ResetCase {
    Regime regime;
    uint32_t argb_fill;
    uint16_t color_fill;
    uint8_t dma;
    uint8_t opri;
};

// GoogleTest finds this overload by argument type, so a failing case prints its regime instead of
// the raw bytes of the struct.
void PrintTo(const ResetCase& c, std::ostream* os) { *os << regime_name(c.regime); }

class PpuReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(PpuReset, PostBootRecordAndIoCopies) {
    const ResetCase& c = GetParam();
    Machine m(c.regime);
    GBPPU* p = m.ppu();
    // No byte is left at zero, so a field that the reset skips reads 0xA5 and fails its check. The
    // sprite_x[9] check below uses the same pattern the other way round, to show that the reset
    // does not touch the list.
    memset(p, 0xA5, sizeof(GBPPU));  // whatever a frame left behind
    ppu_reset(p, m.ctx());
    EXPECT_EQ(p->lcdc, 0x91);
    EXPECT_EQ(p->scy, 0);
    EXPECT_EQ(p->scx, 0);
    EXPECT_EQ(p->lyc, 0);
    EXPECT_EQ(p->wy, 0);
    EXPECT_EQ(p->wx, 0);
    EXPECT_EQ(p->obpi, 0xC0);
    EXPECT_EQ(p->stat_irq_state, 0);
    EXPECT_EQ(p->irq_mode, 1);
    EXPECT_EQ(p->dmg_vblank_oam, 0);
    EXPECT_EQ(p->startup, 0);
    EXPECT_EQ(p->pixel_x, 0);
    EXPECT_EQ(p->start_delay, 0);
    EXPECT_EQ(p->stall_dots, 0);
    EXPECT_EQ(p->sprites, 0);
    EXPECT_EQ(p->sprite_fetched, 0);
    EXPECT_EQ(p->penalty_columns, 0u);
    EXPECT_EQ(p->window_line, 0);
    EXPECT_EQ(p->window_triggered, 0);
    EXPECT_EQ(p->window_y_hit, 0);
    EXPECT_EQ(p->window_active, 0);
    EXPECT_EQ(p->window_drawn, 0);
    EXPECT_EQ(p->window_x, 0);
    EXPECT_EQ(p->frame_ready, 0);
    EXPECT_EQ(p->sprite_x[9], 0xA5) << "the sprite lists keep their contents";
    // Bits 0 and 1 hold mode 1. Bit 2 is clear because LY 145 differs from LYC 0.
    EXPECT_EQ(p->stat, 0x81);
    EXPECT_EQ(p->ly, 145);
    EXPECT_EQ(p->line, 145);
    EXPECT_EQ(p->dma, c.dma);
    EXPECT_EQ(p->bgp, 0xFC);
    EXPECT_EQ(p->obp0, 0xFF);
    EXPECT_EQ(p->obp1, 0xFF);
    EXPECT_EQ(p->bgpi, 0xC0);
    EXPECT_EQ(p->opri, c.opri);
    EXPECT_EQ(p->mode, 1u);
    EXPECT_EQ(p->visible_mode, 1);
    EXPECT_EQ(p->mode_cycles, 4u);
    // With the 80 dots of mode 2 these make a full line: 80 + 172 + 204 = 456.
    EXPECT_EQ(p->mode3_dots, 172);
    EXPECT_EQ(p->hblank_dots, 204);
    EXPECT_EQ(p->sprite_height, 8);
    const uint8_t latch[8] = {0x91, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(memcmp(p->mode3_latch, latch, 8), 0);
    // The step of 997 samples 24 of the 23040 pixels. As 997 is 6 * 160 + 37, each sample also
    // moves 37 columns on, so the samples are not confined to one column.
    for (uint32_t i = 0; i < GB_LCD_PIXELS; i += 997) {
        ASSERT_EQ(p->rgb_framebuffer[i], c.argb_fill) << i;
        ASSERT_EQ(p->color_framebuffer[i], c.color_fill) << i;
        ASSERT_EQ(p->framebuffer[i], 0) << i;
    }
    const uint8_t* io = m.ctx()->io;
    // Index i stands for register FF40 + i, so LY is at index 4 and the DMA register, which
    // depends on the regime, at index 6.
    const uint8_t expected_io[12] = {0x91, 0x81, 0, 0, 145, 0, c.dma, 0xFC, 0xFF, 0xFF, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(io[0x40 + i], expected_io[i]) << "FF" << std::hex << (0x40 + i);
    EXPECT_EQ(io[0x68], 0xC0);
    EXPECT_EQ(io[0x6A], 0xC0);
    // Only bit 0 of the priority register carries a value and the other bits read as set: opri 1
    // gives 0xFF, opri 0 gives 0xFE.
    EXPECT_EQ(io[0x6C], c.opri | 0xFE);
}

// The two fills are listed separately because the ARGB one is not the converted colour one on DMG:
// 0x67DC has red 28, which converts to 0xE6, while the fill holds 0xE0.
INSTANTIATE_TEST_SUITE_P(Regimes, PpuReset,
                         ::testing::Values(ResetCase{Regime::Dmg, 0xFFE0F8D0, 0x67DC, 0xFF, 1},
                                           ResetCase{Regime::Cgb, 0xFFFFFFFF, 0x7FFF, 0x00, 0},
                                           ResetCase{Regime::Compat, 0xFFE0F8D0, 0x67DC, 0x00, 1}),
                         [](const auto& info) { return regime_name(info.param.regime); });

TEST(PpuRecord, InitZeroesThenResetsWithoutContext) {
    // The record contains whole framebuffers, so it goes on the heap rather than the stack.
    auto p = std::make_unique<GBPPU>();
    memset(p.get(), 0xA5, sizeof(GBPPU));
    ppu_init(p.get());
    EXPECT_EQ(p->dma, 0xFF);  // no context: DMG
    EXPECT_EQ(p->opri, 1);
    EXPECT_EQ(p->rgb_framebuffer[0], 0xFFE0F8D0u);
    for (uint8_t b : p->sprite_x) EXPECT_EQ(b, 0);  // sprite lists are only zeroed by init
    for (uint8_t b : p->bg_palette_ram) EXPECT_EQ(b, 0);
    EXPECT_EQ(p->pad161513[0], 0);
}

TEST(PpuRegisters, CgbPaletteReadsAfterReset) {
    Machine m(Regime::Cgb);
    EXPECT_EQ(m.read(0xFF41), 0x81);
    EXPECT_EQ(m.read(0xFF44), 145);
    // Each data register sits one address above its index register: FF69 after FF68, FF6B after
    // FF6A.
    for (uint16_t index : {0xFF68, 0xFF6A}) {  // BG, then OBJ
        const uint16_t data = static_cast<uint16_t>(index + 1);
        EXPECT_EQ(m.read(index), 0xC0) << std::hex << index;
        for (uint8_t i = 0; i < 64; ++i) {
            m.write(index, i);
            // Every colour is 0x7FFF, white, stored low byte first, so even indices read 0xFF and
            // odd ones 0x7F.
            EXPECT_EQ(m.read(data), (i & 1) ? 0x7F : 0xFF) << std::hex << data << " " << int(i);
            EXPECT_EQ(m.read(index), i | 0x40) << std::hex << index;  // reads never advance the index
            EXPECT_EQ(m.ctx()->io[index & 0xFF], i | 0x40) << std::hex << index;
        }
    }
}

TEST(PpuRegisters, PaletteIndexAutoIncrementWraps) {
    Machine m(Regime::Cgb);
    // Bit 7 asks for auto-increment and bit 6 is not stored: 0xFE becomes 0xBE, which selects byte
    // 0x3E, and a read puts bit 6 back.
    m.write(0xFF68, 0xFE);
    EXPECT_EQ(m.ppu()->bgpi, 0xBE);
    EXPECT_EQ(m.read(0xFF68), 0xFE);
    m.write(0xFF69, 0x12);
    EXPECT_EQ(m.ppu()->bg_palette_ram[0x3E], 0x12);
    EXPECT_EQ(m.ppu()->bgpi, 0xBF);
    m.write(0xFF69, 0x34);
    EXPECT_EQ(m.ppu()->bg_palette_ram[0x3F], 0x34);
    // Only the low six bits count up. After byte 0x3F they wrap to 0 and bit 7 survives, so 0xBF
    // becomes 0x80.
    EXPECT_EQ(m.ppu()->bgpi, 0x80);
    EXPECT_EQ(m.ctx()->io[0x68], 0xC0);  // index copy, with bit 6
    EXPECT_EQ(m.ctx()->io[0x69], 0x00);  // data byte never mirrored

    // Without bit 7 the index stays at 5, so all three data writes land on the same byte, the last
    // one remains, and byte 6 keeps its reset value.
    m.write(0xFF6A, 0x05);
    for (uint8_t v : {0x11, 0x22, 0x33}) m.write(0xFF6B, v);
    EXPECT_EQ(m.ppu()->obj_palette_ram[5], 0x33);
    EXPECT_EQ(m.ppu()->obj_palette_ram[6], 0xFF);
    EXPECT_EQ(m.ppu()->obpi, 0x05);
}

TEST(PpuRegisters, PaletteAccessDuringMode3) {
    Machine m(Regime::Cgb);
    m.write(0xFF68, 0x82);
    // Only the internal mode changes here while visible_mode stays 1. That separates the two
    // conditions: the write below is dropped, yet the read still returns the high byte at index 3,
    // 0x7F.
    m.ppu()->mode = 3;
    m.write(0xFF69, 0x00);
    EXPECT_EQ(m.ppu()->bg_palette_ram[2], 0xFF);  // dropped
    EXPECT_EQ(m.ppu()->bgpi, 0x83);              // but the index moved on
    // Reads test the mode STAT shows, writes the internal one.
    EXPECT_EQ(m.read(0xFF69), 0x7F);
    m.ppu()->visible_mode = 3;
    EXPECT_EQ(m.read(0xFF69), 0xFF);
    EXPECT_EQ(m.read(0xFF6B), 0xFF);
}

TEST(PpuRegisters, PlainRegistersAndIoCopies) {
    Machine m(Regime::Dmg);
    struct {
        uint16_t address;
        uint8_t value, read_back;
    } cases[] = {
        {0xFF42, 0x12, 0x12}, {0xFF43, 0x34, 0x34}, {0xFF44, 0x99, 145},  {0xFF46, 0xC1, 0xC1},
        {0xFF47, 0xE4, 0xE4}, {0xFF48, 0x1B, 0x1B}, {0xFF49, 0x6C, 0x6C}, {0xFF4A, 0x40, 0x40},
        {0xFF4B, 0x57, 0x57},
    };
    for (const auto& c : cases) {
        m.write(c.address, c.value);
        EXPECT_EQ(m.read(c.address), c.read_back) << std::hex << c.address;
        EXPECT_EQ(m.ctx()->io[c.address - 0xFF00], c.read_back) << std::hex << c.address;
    }
    EXPECT_EQ(m.read(0xFF4C), 0xFF);
    EXPECT_EQ(m.read(0xFF6C), 0xFF);
    // The io byte is compared with its earlier value, as the test only requires that a write to an
    // address the PPU does not handle leaves it alone.
    const uint8_t before = m.ctx()->io[0x4C];
    m.write(0xFF4C, 0x12);
    EXPECT_EQ(m.ctx()->io[0x4C], before);
}

TEST(PpuRegisters, StatWriteKeepsModeBitsAndMirrorsReadValue) {
    // LY 145 in VBlank; the write sets the coincidence bit from LY == LYC,
    // and an enabled source already active requests at once.
    struct Case {
        uint8_t lyc, value;
        uint8_t stat;
        bool request;
    };
    // A write can set only bits 3 to 6; the low three bits come from the PPU. Writing 0xFF with
    // LYC 145 stores 0x78 | 0x04 | 0x01 = 0x7D, which reads back as 0xFD.
    const Case cases[] = {
        {0, 0xFF, 0x78 | 0x01, true},          // VBlank source
        {145, 0xFF, 0x78 | 0x04 | 0x01, true},
        {0, 0x40, 0x40 | 0x01, false},         // LYC source, no match
        {145, 0x40, 0x40 | 0x04 | 0x01, true},  // LYC source, match
        {145, 0x28, 0x28 | 0x04 | 0x01, false}, // HBlank and OAM sources, neither active
    };
    for (const Case& k : cases) {
        // A new machine for each case keeps the interrupt line state of one case from affecting
        // whether the next one requests.
        Machine m(Regime::Dmg);
        // LYC is set in the record and not through FF45, because that write compares at once and
        // would set the coincidence bit before the STAT write under test.
        m.ppu()->lyc = k.lyc;
        m.ppu()->stat = 0x81;  // coincidence not yet seen
        m.ctx()->io[0x0F] = 0;
        m.write(0xFF41, k.value);
        EXPECT_EQ(m.ppu()->stat, k.stat) << int(k.lyc);  // bit 7 now stored clear
        EXPECT_EQ(m.read(0xFF41), k.stat | 0x80) << int(k.lyc);
        EXPECT_EQ(m.ctx()->io[0x41], k.stat | 0x80) << int(k.lyc);
        // Bit 1 of the interrupt flags is the STAT request.
        EXPECT_EQ(m.ctx()->io[0x0F], k.request ? 0x02 : 0x00) << int(k.lyc) << " " << std::hex << int(k.value);
    }
}

// Line state left by a running PPU, which both LCD switches restart; and
// state they keep.
void dirty_line_state(GBPPU* p) {
    // Each value that a switch must restart differs from its restarted value, for example 180
    // against 172 mode-3 dots, so a field left alone is noticed.
    p->ly = p->line = 77;
    p->mode = 3;
    p->visible_mode = p->irq_mode = 3;
    p->mode_cycles = 99;
    p->mode3_dots = 180;
    p->hblank_dots = 190;
    p->window_line = 5, p->window_triggered = 1, p->window_y_hit = 1, p->window_active = 1, p->window_drawn = 1;
    p->frame_ready = 1;
    // These last three are the state a switch keeps, and expect_restarted looks for exactly these
    // values.
    p->dmg_vblank_oam = 1;
    p->sprites = 3;
    p->sprite_height = 16;
}

// Call this only after dirty_line_state and one LCD switch, since the last three checks expect the
// dirtied values. The startup flag is the one difference between the directions: 0 after switching
// off, 1 after switching on.
void expect_restarted(const GBPPU* p, uint8_t startup) {
    EXPECT_EQ(p->ly, 0);
    EXPECT_EQ(p->line, 0);
    EXPECT_EQ(p->mode, 0u);
    EXPECT_EQ(p->visible_mode, 0);
    EXPECT_EQ(p->irq_mode, 0);
    EXPECT_EQ(p->startup, startup);
    EXPECT_EQ(p->mode_cycles, 0u);
    EXPECT_EQ(p->mode3_dots, 172);
    EXPECT_EQ(p->hblank_dots, 204);
    EXPECT_EQ(p->window_line, 0);
    EXPECT_EQ(p->window_triggered, 0);
    EXPECT_EQ(p->window_y_hit, 0);
    EXPECT_EQ(p->window_active, 0);
    EXPECT_EQ(p->window_drawn, 0);
    EXPECT_EQ(p->frame_ready, 0);
    EXPECT_EQ(p->dmg_vblank_oam, 1);
    EXPECT_EQ(p->sprites, 3);
    EXPECT_EQ(p->sprite_height, 16);
}

TEST(PpuRegisters, LcdOffAndOnTransitions) {
    Machine m(Regime::Dmg);
    m.ctx()->io[0x0F] = 0;
    m.write(0xFF45, 145);  // LY = LYC: coincidence, no STAT source enabled
    const uint8_t coincidence = m.ppu()->stat;
    dirty_line_state(m.ppu());
    m.ppu()->stat = coincidence;
    m.write(0xFF40, 0x11);  // off
    const GBPPU* p = m.ppu();
    expect_restarted(p, 0);
    EXPECT_EQ(m.read(0xFF44), 0);
    // The mask takes the mode bits and the coincidence bit. LY is now 0 and LYC still 145, so the
    // 4 is the old match being held, not a new comparison.
    EXPECT_EQ(m.read(0xFF41) & 7, 4) << "mode bits cleared, coincidence kept";
    EXPECT_EQ(m.ctx()->io[0x41], m.read(0xFF41));
    m.write(0xFF41, 0x40);  // LYC interrupt enable, stored while off
    EXPECT_EQ(m.read(0xFF41), 0x80 | 0x40 | 0x04) << "coincidence kept through the write";
    EXPECT_EQ(p->mode3_dots, 172);
    EXPECT_EQ(p->hblank_dots, 204);
    EXPECT_EQ(m.ctx()->io[0x0F], 0);  // no STAT check on the way off
    const uint8_t stat_off = p->stat;
    // The order matters: the loop leaves LYC at 0, which is what makes LY 0 match when the LCD is
    // switched on below.
    for (uint8_t lyc : {0x05, 0x00}) {  // no match, then a match: STAT stays frozen while off
        m.write(0xFF45, lyc);
        EXPECT_EQ(p->stat, stat_off) << int(lyc);
        EXPECT_EQ(m.ctx()->io[0x0F], 0) << int(lyc);
    }
    // A copy of the whole record catches a change in any field, pixels included, over more than
    // two lines of dots.
    const GBPPU frozen = *p;
    m.tick(1000);
    EXPECT_EQ(memcmp(&frozen, p, sizeof(GBPPU)), 0);  // LCD off: dots are dropped

    // Switching off has already restarted the line state, so it is dirtied again to show that
    // switching on restarts it by itself.
    dirty_line_state(m.ppu());
    m.write(0xFF40, 0x91);  // on, LYC 0 matches at once
    expect_restarted(p, 1);
    EXPECT_EQ(m.read(0xFF41) & 7, 4);
    // The LYC enable written while the LCD was off takes effect here. The flags were still 0
    // before this switch, so the request comes from it alone.
    EXPECT_EQ(m.ctx()->io[0x0F], 0x02);  // "lcd-enable-lyc"
    EXPECT_EQ(m.ctx()->io[0x41], m.read(0xFF41));
}

TEST(PpuRegisters, LycWriteComparesAtOnce) {
    Machine m(Regime::Cgb);
    m.ctx()->io[0x0F] = 0;
    m.write(0xFF41, 0x40);
    m.write(0xFF45, 145);
    EXPECT_EQ(m.read(0xFF41) & 4, 4);
    EXPECT_EQ(m.ctx()->io[0x0F], 0x02);
    m.write(0xFF45, 10);
    EXPECT_EQ(m.read(0xFF41) & 4, 0);
    EXPECT_EQ(m.ctx()->io[0x41], m.read(0xFF41));
}

// Each five-bit channel becomes c * 255 / 31, rounded down: 28 gives 230, or 0xE6, where repeating
// the top bits would give 231.
TEST(PpuColors, ConversionOfDmgShades) {
    const uint32_t expected[4] = {0xFFE6F6CD, 0xFF73BD62, 0xFF319C52, 0xFF081010};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ppu_rgb555_to_argb8888(dmg_palette_rgb555[i]), expected[i]) << i;
    EXPECT_EQ(ppu_rgb555_to_argb8888(0x7FFF), 0xFFFFFFFFu);
    EXPECT_EQ(ppu_rgb555_to_argb8888(0x801C), 0xFFE60000u);  // 28 -> 230, bit 15 ignored
    EXPECT_EQ(ppu_rgb555_to_argb8888(0x0000), 0xFF000000u);
}

// The frame conversion of ppu_tick, eight pixels at a time, against the
// per-pixel formula for every 16-bit word (bit 15 set or not).
TEST(PpuColors, FastFrameConversionMatchesFormulaForEveryWord) {
    GBPPU* p = new GBPPU;
    ppu_init(p);
    // Three frames of 23040 pixels cover the 65536 words. The last starts at 46080 and runs past
    // the end, so the cast wraps its final 3584 pixels to words already tested.
    for (uint32_t first = 0; first < 0x10000; first += GB_LCD_PIXELS) {
        for (uint32_t i = 0; i < GB_LCD_PIXELS; ++i) p->color_framebuffer[i] = static_cast<uint16_t>(first + i);
        ppu_convert_frame_fast(p);
        for (uint32_t i = 0; i < GB_LCD_PIXELS; ++i) {
            const uint16_t word = static_cast<uint16_t>(first + i);
            ASSERT_EQ(p->rgb_framebuffer[i], ppu_rgb555_to_argb8888(word)) << std::hex << word;
        }
    }
    delete p;
}

// Header with a title whose checksum is `sum` and whose fourth letter is
// `fourth`.
std::vector<uint8_t> dmg_rom(uint8_t licensee, uint8_t sum, char fourth, const char* new_licensee = "\0\0",
                             uint8_t byte_143 = 0) {
    testrom::Header h;
    h.old_licensee = licensee;
    h.new_licensee[0] = new_licensee[0];
    h.new_licensee[1] = new_licensee[1];
    h.title = "ABC";
    h.title += fourth;
    std::vector<uint8_t> rom = testrom::make(2, h);
    // This byte belongs to the summed title range, so it has to be set before the sum is taken.
    rom[0x143] = byte_143;
    uint8_t s = 0;
    for (int a = 0x134; a <= 0x143; ++a) s = static_cast<uint8_t>(s + rom[a]);
    // Byte 0x13A is the seventh title byte, past the four letters, so correcting it does not
    // disturb the fourth. The arithmetic is modulo 256: with s at 0x08 and a wanted sum of 0xB3,
    // the byte grows by 0xAB.
    rom[0x13A] = static_cast<uint8_t>(rom[0x13A] + (sum - s));
    return rom;
}

// The licensee codes, checksum, fourth letter and last title byte go into the header. The
// combination is the expected result and also the row of compat_palette_combo_offsets that the
// test reads.
struct CompatCase {
    const char* name;
    uint8_t licensee;
    const char* new_licensee;
    uint8_t checksum;
    char fourth;
    uint8_t combination;
    uint8_t byte_143 = 0;  // a title letter in the last title byte
};

void PrintTo(const CompatCase& c, std::ostream* os) { *os << c.name; }

class CompatLookup : public ::testing::TestWithParam<CompatCase> {};

TEST_P(CompatLookup, PicksCombinationByChecksumAndLetter) {
    const CompatCase& c = GetParam();
    const auto rom = dmg_rom(c.licensee, c.checksum, c.fourth, c.new_licensee, c.byte_143);
    Machine m(Regime::Compat, &rom);
    EXPECT_EQ(ppu_compat_palette_combination(m.ctx()), c.combination);
    // The three offsets are start positions in compat_palette_words for object palette 0, object
    // palette 1 and the background palette, in that order.
    const uint8_t* o = compat_palette_combo_offsets[c.combination];
    const uint8_t* obj = m.ppu()->obj_palette_ram;
    const uint8_t* bg = m.ppu()->bg_palette_ram;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(obj[2 * i] | (obj[2 * i + 1] << 8), compat_palette_words[o[0] + i]);
        // A palette takes 8 bytes, four colours of two bytes with the low byte first, so object
        // palette 1 starts at byte 8.
        EXPECT_EQ(obj[8 + 2 * i] | (obj[8 + 2 * i + 1] << 8), compat_palette_words[o[1] + i]);
        EXPECT_EQ(bg[2 * i] | (bg[2 * i + 1] << 8), compat_palette_words[o[2] + i]);
    }
    // Only one background and two object palettes are filled; the rest of palette RAM must stay
    // zero.
    for (int i = 8; i < 64; ++i) EXPECT_EQ(bg[i], 0) << i;
    for (int i = 16; i < 64; ++i) EXPECT_EQ(obj[i], 0) << i;
}

// Checksum 0xB3 is shared by several entries, so the fourth letter decides, and an unlisted letter
// falls back to 0. Checksum 0x6B needs no letter. Old licensee 0x33 defers to the two-character
// code, where only "01" is accepted. In the last case, leaving out the 'E' (0x45) would make the
// sum 0x43 instead of 0x88.
INSTANTIATE_TEST_SUITE_P(
    Titles, CompatLookup,
    ::testing::Values(CompatCase{"entry65_B", 0x01, "\0\0", 0xB3, 'B', 0x24},
                      CompatCase{"entry79_U", 0x01, "\0\0", 0xB3, 'U', 0x11},
                      CompatCase{"entry93_R", 0x01, "\0\0", 0xB3, 'R', 0x1D},
                      CompatCase{"b3_other_letter", 0x01, "\0\0", 0xB3, 'Z', 0x00},
                      CompatCase{"entry64_any_letter", 0x01, "\0\0", 0x6B, 'Q', 0x27},
                      CompatCase{"bit7_ignored", 0x01, "\0\0", 0x58, 'Q', 0x07},
                      CompatCase{"new_licensee_01", 0x33, "01", 0x88, 'Q', 0x04},
                      CompatCase{"new_licensee_02", 0x33, "02", 0x88, 'Q', 0x00},
                      CompatCase{"other_licensee", 0x08, "\0\0", 0x88, 'Q', 0x00},
                      CompatCase{"sum_takes_byte_143", 0x01, "\0\0", 0x88, 'Q', 0x04, 'E'}),
    [](const auto& info) { return info.param.name; });

TEST(CompatLookup, KnownTitleGetsItsPalettes) {
    testrom::Header h;
    h.old_licensee = 0x01;
    // The letters add up to 84 + 69 + 84 + 82 + 73 + 83 = 475, or 0x1DB, of which the low byte
    // counts.
    h.title = "TETRIS";  // checksum 0xDB, combination 3
    const auto rom = testrom::make(2, h);
    Machine m(Regime::Compat, &rom);
    EXPECT_EQ(ppu_compat_palette_combination(m.ctx()), 3);
    // Literal colours, unlike the table comparison above, also catch a wrong entry in the palette
    // tables themselves.
    const uint16_t bg[4] = {0x7FFF, 0x03FF, 0x001F, 0x0000};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m.ppu()->bg_palette_ram[2 * i] | (m.ppu()->bg_palette_ram[2 * i + 1] << 8), bg[i]);
}

TEST(CompatLookup, WithoutRomOrHeaderCombinationZero) {
    Machine m(Regime::Compat);
    EXPECT_EQ(ppu_compat_palette_combination(m.ctx()), 0);
    // The last valid index is 0x14A, while the old licensee code is at 0x14B, so the lookup has to
    // check the size before reading it.
    std::vector<uint8_t> tiny(0x14B, 0);  // header stops one byte short
    tiny[0x14A] = 0x01;
    gb_context_load_rom(m.ctx(), tiny.data(), tiny.size());
    EXPECT_EQ(ppu_compat_palette_combination(m.ctx()), 0);
    // These are the colours of combination 0, the fallback when no title can be looked up.
    const uint16_t obj0[4] = {0x7FFF, 0x421F, 0x1CF2, 0x0000};
    const uint16_t bg0[4] = {0x7FFF, 0x1BEF, 0x6180, 0x0000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.ppu()->obj_palette_ram[2 * i] | (m.ppu()->obj_palette_ram[2 * i + 1] << 8), obj0[i]);
        EXPECT_EQ(m.ppu()->bg_palette_ram[2 * i] | (m.ppu()->bg_palette_ram[2 * i + 1] << 8), bg0[i]);
    }
}

}  // namespace
