// DMG OAM corruption: which row the PPU is reading, and what read and write
// events do to it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_internal.h"
#include "ppu/ppu.h"
#include "rom_builder.h"
#include "text_lines.h"

namespace {

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// No ROM is loaded and no reset is done: these tests set the PPU fields themselves and call the
// OAM bug functions directly, so no instruction runs. Model 0 is the DMG, 1 the CGB.
ContextPtr make_machine(uint32_t model, uint8_t compat = 0) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = model;
    cfg.cgb_compatibility_mode = compat;
    cfg.audio_enabled = 0;
    return ContextPtr(gb_context_create(&cfg));
}

// The PPU fields that decide which row is being read. The defaults describe a visible line in mode
// 2 with the LCD on, since bit 7 of 0x91 is set. The helpers below fill this struct by position,
// so the order of the fields matters.
struct Scan {
    uint8_t mode = 2;
    uint8_t startup = 0;
    uint32_t mode_cycles = 0;
    uint8_t ly = 10;
    uint8_t lcdc = 0x91;
};

// Stores straight into the PPU, past the register logic, so the state holds exactly what the case
// asks for. visible_mode follows mode here; the trace test changes it afterwards to tell the two
// apart.
void set_ppu(GBContext* c, const Scan& s) {
    c->ppu->mode = s.mode;
    c->ppu->visible_mode = s.mode;
    c->ppu->startup = s.startup;
    c->ppu->mode_cycles = s.mode_cycles;
    c->ppu->ly = s.ly;
    c->ppu->lcdc = s.lcdc;
}

// Puts the DMG PPU in mode 2 at the dot where it reads `row`.
void scan_row(GBContext* c, int row) {
    Scan s;
    // Inverse of the scan: a row is 8 bytes and lasts 4 dots, and dot 0 already reads row 8. Row
    // 48 gives (48 - 8) / 2 = 20. `row` must be at least 8, or the cast would wrap to a huge dot.
    s.mode_cycles = static_cast<uint32_t>(row - 8) / 2;
    set_ppu(c, s);
}

// A linear congruential generator, so a seed gives the same OAM on each run. Bits 16 to 23 are
// taken because the lowest bits of such a generator repeat after very few steps.
void fill_oam(GBContext* c, uint32_t seed) {
    for (size_t i = 0; i < GB_OAM_SIZE; ++i) {
        seed = seed * 1103515245u + 12345u;
        c->oam[i] = static_cast<uint8_t>(seed >> 16);
    }
}

// ---------------------------------------------------------------------------
// Reference model: OAM as 80 little-endian words, a row is four of them.
// ---------------------------------------------------------------------------
using Words = std::array<uint16_t, 80>;

// Word i covers bytes 2i and 2i + 1, low byte first, so the row at byte 48 starts at word 24.
Words words_of(const uint8_t* oam) {
    Words w{};
    for (int i = 0; i < 80; ++i) w[i] = static_cast<uint16_t>(oam[2 * i] | oam[2 * i + 1] << 8);
    return w;
}

// Rows are given as byte offsets, like everywhere in these tests, and halved here to get word
// indexes.
void copy_row_words(Words& w, int from_row, int to_row) {
    for (int k = 0; k < 4; ++k) w[to_row / 2 + k] = w[from_row / 2 + k];
}

// Needs a row before this one, so `row` starts at 8.
void ref_write(Words& w, int row) {
    const int r = row / 2;  // first word of the row
    const uint16_t cur = w[r], prev_first = w[r - 4], prev_third = w[r - 2];
    // Bit by bit this is a majority vote of the three words: where the two older ones agree their
    // bit wins, and where they differ the current word decides.
    w[r] = static_cast<uint16_t>(((cur ^ prev_third) & (prev_first ^ prev_third)) ^ prev_third);
    // The other three words are simply replaced by those of the previous row, which itself stays
    // as it was.
    for (int k = 1; k < 4; ++k) w[r + k] = w[r - 4 + k];
}

// Independent model of a read event. It works on the first word of the current row and of the rows
// one, two and four before it, plus the third word of the previous row. The pattern depends on
// where the row stands in a group of 32 bytes, and rows 32, 64, 96 and 128 each have a formula of
// their own.
void ref_read(Words& w, int row) {
    const int r = row / 2;
    const uint16_t a = w[r], b = w[r - 2], d = w[r - 4];
    // The zeros only keep the index inside the array. Rows below 16 take the first branch, which
    // does not use f, and the last branch, the only one to use e, starts at row 32.
    const uint16_t f = row >= 16 ? w[r - 8] : 0;
    const uint16_t e = row >= 32 ? w[r - 16] : 0;
    uint16_t nd = 0;
    int targets[3] = {-1, -1, -1};
    // Rows 8, 24, 40 and so on up to 152: only the current row receives the copy.
    if (row % 16 == 8) {
        nd = static_cast<uint16_t>(d | (a & b));
        targets[0] = row;
    } else if (row % 32 == 16) {
        // Rows 16, 48, 80, 112 and 144. Here the row two back is overwritten as well: a read at
        // row 48 copies row 40 over rows 32 and 48.
        nd = static_cast<uint16_t>((a & b & f) | (d & (a | b | f)));
        targets[0] = row - 16;
        targets[1] = row;
    } else {
        // Only 32, 64, 96 and 128 get here. Rows four back, two back and current are all
        // overwritten.
        const uint16_t any = static_cast<uint16_t>(a | b | e | f);
        if (row == 32) nd = static_cast<uint16_t>((a & b & e & f) | (d & any));
        // w[25] and w[29] are the words at byte offsets 50 and 58, the second words of rows 48 and
        // 56.
        if (row == 64) nd = static_cast<uint16_t>((b & e & f) | (d & (any | (w[25] & ~w[29]))));
        if (row == 96) nd = static_cast<uint16_t>((b & e & f) | (d & any));
        if (row == 128) nd = static_cast<uint16_t>(d | (a & b & e & f));
        targets[0] = row - 32;
        targets[1] = row - 16;
        targets[2] = row;
    }
    // The new word must be in the previous row before the copies start, because the copies carry
    // it along.
    w[r - 4] = nd;
    for (int t : targets)
        if (t >= 0) copy_row_words(w, row - 8, t);
    // Row 128 already equals row 120 at this point, so row 0 receives the same eight bytes.
    if (row == 128) copy_row_words(w, 128, 0);
}

// ---------------------------------------------------------------------------
// The row under the scan
// ---------------------------------------------------------------------------

struct RowCase {
    const char* name;
    uint32_t model;
    uint8_t compat;
    Scan scan;
    int row;  // -1: none
};

class AccessedRow : public ::testing::TestWithParam<RowCase> {};

// The row is compared only when one is expected; otherwise just the return value counts.
TEST_P(AccessedRow, Row) {
    const RowCase& p = GetParam();
    ContextPtr ctx = make_machine(p.model, p.compat);
    set_ppu(ctx.get(), p.scan);
    int row = -1;
    bool found = rizu_dmg_accessed_oam_row(ctx.get(), &row);
    EXPECT_EQ(found, p.row >= 0);
    if (p.row >= 0) {
        EXPECT_EQ(row, p.row);
    }
}

Scan mode2(uint32_t dot, uint8_t ly = 10, uint8_t lcdc = 0x91) { return Scan{2, 0, dot, ly, lcdc}; }
// The start-up line reports mode 0 while it scans, so only the startup value 1 tells it from
// HBlank.
Scan startup_line(uint32_t dot) { return Scan{0, 1, dot, 0, 0x91}; }
Scan other(uint8_t mode, uint8_t startup, uint32_t dot) { return Scan{mode, startup, dot, 10, 0x91}; }

INSTANTIATE_TEST_SUITE_P(
    Scans, AccessedRow,
    ::testing::Values(RowCase{"Mode2Dot0", 0, 0, mode2(0), 8}, RowCase{"Mode2Dot3", 0, 0, mode2(3), 8},
                      RowCase{"Mode2Dot4", 0, 0, mode2(4), 16}, RowCase{"Mode2Dot20", 0, 0, mode2(20), 48},
                      RowCase{"Mode2Dot75", 0, 0, mode2(75), 152}, RowCase{"Mode2Dot76", 0, 0, mode2(76), -1},
                      RowCase{"Mode2Ly0", 0, 0, mode2(20, 0), 48}, RowCase{"Mode2Ly143", 0, 0, mode2(20, 143), 48},
                      RowCase{"Mode2Ly144", 0, 0, mode2(20, 144), -1},
                      RowCase{"LcdOff", 0, 0, mode2(20, 10, 0x11), -1},
                      RowCase{"StartupDot5", 0, 0, startup_line(5), -1},
                      RowCase{"StartupDot6", 0, 0, startup_line(6), 8},
                      RowCase{"StartupDot10", 0, 0, startup_line(10), 16},
                      RowCase{"StartupDot81", 0, 0, startup_line(81), 152},
                      RowCase{"StartupDot82", 0, 0, startup_line(82), -1},
                      RowCase{"HBlank", 0, 0, other(0, 0, 20), -1},
                      RowCase{"StartupHBlank", 0, 0, other(0, 3, 20), -1},
                      RowCase{"Drawing", 0, 0, other(3, 0, 20), -1},
                      RowCase{"StartupDrawing", 0, 0, other(3, 2, 20), -1},
                      RowCase{"DrawingWithStartupFlag", 0, 0, other(3, 1, 20), -1},
                      RowCase{"VBlank", 0, 0, Scan{1, 0, 20, 145, 0x91}, -1},
                      RowCase{"Cgb", 1, 0, mode2(20), -1}, RowCase{"CgbCompat", 1, 1, mode2(20), -1},
                      RowCase{"CgbStartup", 1, 0, startup_line(10), -1}),
    [](const ::testing::TestParamInfo<RowCase>& i) { return std::string(i.param.name); });

TEST(AccessedRowNoPpu, NeverFound) {
    ContextPtr ctx = make_machine(0);
    GBPPU* ppu = ctx->ppu;
    // Both events and the row lookup have to cope with a machine that has no PPU.
    ctx->ppu = nullptr;
    int row = -1;
    EXPECT_FALSE(rizu_dmg_accessed_oam_row(ctx.get(), &row));
    fill_oam(ctx.get(), 1);
    uint8_t before[GB_OAM_SIZE];
    memcpy(before, ctx->oam, GB_OAM_SIZE);
    rizu_trigger_oam_bug_write(ctx.get(), 0xFE00);
    rizu_trigger_oam_bug_read(ctx.get(), 0xFE00);
    EXPECT_EQ(0, memcmp(before, ctx->oam, GB_OAM_SIZE));
    // Given back before the context is destroyed, so the machine is whole again when it is torn
    // down.
    ctx->ppu = ppu;
    EXPECT_FALSE(rizu_dmg_accessed_oam_row(nullptr, &row));
}

// ---------------------------------------------------------------------------
// Corruption formulas, fixed examples worked by hand
// ---------------------------------------------------------------------------

void put_word(uint8_t* oam, int offset, uint16_t v) {
    // Low byte first, to match how words_of reads OAM.
    oam[offset] = static_cast<uint8_t>(v);
    oam[offset + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(OamBugExamples, WriteAtRow48) {
    ContextPtr ctx = make_machine(0);
    GBContext* c = ctx.get();
    for (int i = 0; i < 160; ++i) c->oam[i] = static_cast<uint8_t>(i);
    // Offset 48 is the first word of the current row, 44 and 40 are the third and first words of
    // the row before: the three inputs of the write formula.
    put_word(c->oam, 48, 0x1234);
    put_word(c->oam, 44, 0x00FF);
    put_word(c->oam, 40, 0x0F0F);
    uint8_t want[GB_OAM_SIZE];
    memcpy(want, c->oam, GB_OAM_SIZE);
    set_ppu(c, mode2(20));
    rizu_trigger_oam_bug_write(c, 0xFE00);
    // ((1234 ^ 00FF) & (0F0F ^ 00FF)) ^ 00FF = (12CB & 0FF0) ^ 00FF = 023F,
    // then bytes 42-47 replace bytes 50-55.
    const uint8_t row48[8] = {0x3F, 0x02, 42, 43, 0xFF, 0x00, 46, 47};
    // The expected image covers all of OAM, so a change outside row 48 fails too.
    memcpy(want + 48, row48, 8);
    EXPECT_EQ(0, memcmp(c->oam, want, GB_OAM_SIZE));
}

TEST(OamBugExamples, ReadAtRow8) {
    ContextPtr ctx = make_machine(0);
    GBContext* c = ctx.get();
    for (int i = 0; i < 160; ++i) c->oam[i] = static_cast<uint8_t>(0xA0 + i);
    put_word(c->oam, 8, 0xF0F0);
    put_word(c->oam, 4, 0x3C3C);
    put_word(c->oam, 0, 0x0101);
    set_ppu(c, mode2(0));
    rizu_trigger_oam_bug_read(c, 0xFE42);
    // (3C3C & F0F0) | 0101 = 3131, and row 0 is then copied over row 8.
    const uint8_t want[16] = {0x31, 0x31, 0xA2, 0xA3, 0x3C, 0x3C, 0xA6, 0xA7,
                              0x31, 0x31, 0xA2, 0xA3, 0x3C, 0x3C, 0xA6, 0xA7};
    EXPECT_EQ(0, memcmp(c->oam, want, 16));
    // The remaining rows must keep their fill pattern.
    for (int i = 16; i < 160; ++i) EXPECT_EQ(c->oam[i], static_cast<uint8_t>(0xA0 + i)) << i;
}

TEST(OamBugExamples, ReadAtRow128SpreadsRow120AndOverwritesRow0) {
    ContextPtr ctx = make_machine(0);
    GBContext* c = ctx.get();
    // With everything else zero, a copy into a wrong row shows up as a nonzero byte.
    memset(c->oam, 0, GB_OAM_SIZE);
    put_word(c->oam, 120, 0x0F00);       // d
    put_word(c->oam, 124, 0x00F0);       // b
    put_word(c->oam, 128, 0x00F0);       // a
    put_word(c->oam, 112, 0x00FF);       // f
    put_word(c->oam, 96, 0x00F3);        // e
    // A marker in the second word of row 120: it can reach the other rows only if whole rows are
    // copied, not just the computed word.
    c->oam[122] = 0x77;
    set_ppu(c, mode2(60));  // index 120 -> row 128
    rizu_trigger_oam_bug_read(c, 0xFEFF);
    // d | (a & b & e & f) = 0F00 | 00F0 = 0FF0
    const uint8_t want[8] = {0xF0, 0x0F, 0x77, 0x00, 0xF0, 0x00, 0x00, 0x00};
    // Row 120 is the source; 96, 112 and 128 are the normal targets and row 0 is the extra one.
    for (int row : {0, 96, 112, 120, 128}) EXPECT_EQ(0, memcmp(c->oam + row, want, 8)) << "row " << row;
    for (int row : {8, 104, 136, 144, 152})
        for (int k = 0; k < 8; ++k) EXPECT_EQ(c->oam[row + k], 0) << "row " << row;
}

// Row 64 also looks at the words at offsets 50 and 58.
TEST(OamBugExamples, ReadAtRow64UsesWords50And58) {
    ContextPtr ctx = make_machine(0);
    GBContext* c = ctx.get();
    memset(c->oam, 0, GB_OAM_SIZE);
    // With d all ones, the AND lets the whole OR term through. The other four inputs have one
    // separate bit each, so b & e & f is zero and a missing input would show as a missing bit in
    // 0x202F.
    put_word(c->oam, 56, 0xFFFF);  // d
    put_word(c->oam, 64, 0x0001);  // a
    put_word(c->oam, 60, 0x0002);  // b
    put_word(c->oam, 48, 0x0004);  // f
    put_word(c->oam, 32, 0x0008);  // e
    put_word(c->oam, 50, 0x3030);
    put_word(c->oam, 58, 0x1010);
    set_ppu(c, mode2(28));  // index 56 -> row 64
    rizu_trigger_oam_bug_read(c, 0xFE00);
    // (b & e & f) | (d & (a | b | e | f | (3030 & ~1010))) = 0 | (FFFF & 202F) = 202F
    const uint8_t want[8] = {0x2F, 0x20, 0x10, 0x10, 0x02, 0x00, 0x00, 0x00};
    for (int row : {32, 48, 56, 64}) EXPECT_EQ(0, memcmp(c->oam + row, want, 8)) << "row " << row;
}

// ---------------------------------------------------------------------------
// Every row, against the reference model
// ---------------------------------------------------------------------------

class OamBugRows : public ::testing::TestWithParam<int> {};

TEST_P(OamBugRows, WriteEvent) {
    const int row = GetParam();
    ContextPtr ctx = make_machine(0);
    GBContext* c = ctx.get();
    fill_oam(c, 0x1000u + static_cast<uint32_t>(row));
    // Taken before the event, since the model has to start from the same bytes as the core.
    Words want = words_of(c->oam);
    ref_write(want, row);
    scan_row(c, row);
    rizu_trigger_oam_bug_write(c, 0xFE80);
    EXPECT_EQ(words_of(c->oam), want);
}

TEST_P(OamBugRows, ReadEvent) {
    const int row = GetParam();
    ContextPtr ctx = make_machine(0);
    GBContext* c = ctx.get();
    // Another seed base than the write test, so the two do not share their data.
    fill_oam(c, 0x2000u + static_cast<uint32_t>(row));
    Words want = words_of(c->oam);
    ref_read(want, row);
    scan_row(c, row);
    rizu_trigger_oam_bug_read(c, 0xFE01);
    EXPECT_EQ(words_of(c->oam), want);
}

// The end is exclusive, so this runs rows 8 to 152. Row 0 is left out because both formulas need a
// previous row.
INSTANTIATE_TEST_SUITE_P(AllRows, OamBugRows, ::testing::Range(8, 160, 8));

// The start-up line corrupts like mode 2, six dots later.
TEST(OamBugStartupLine, CorruptsTheSameRowAsMode2) {
    // Dot 10 is four dots into the scan, which began at dot 6, so the second row, 16, is being
    // read.
    ContextPtr ctx = make_machine(0);
    GBContext* c = ctx.get();
    fill_oam(c, 77);
    Words want = words_of(c->oam);
    ref_write(want, 16);
    set_ppu(c, startup_line(10));
    rizu_trigger_oam_bug_write(c, 0xFE00);
    EXPECT_EQ(words_of(c->oam), want);
}

// ---------------------------------------------------------------------------
// When nothing is corrupted
// ---------------------------------------------------------------------------

TEST(OamBugNoEffect, OutsideOamAreaOrOutsideScanOrOnCgb) {
    struct Case {
        const char* name;
        uint32_t model;
        uint8_t compat;
        Scan scan;
        uint16_t address;
    };
    // The first four cases are stopped by the address, the others by the PPU state or the model.
    const Case cases[] = {
        {"FDFF", 0, 0, mode2(20), 0xFDFF}, {"FF00", 0, 0, mode2(20), 0xFF00},
        {"C000", 0, 0, mode2(20), 0xC000}, {"0000", 0, 0, mode2(20), 0x0000},
        {"LcdOff", 0, 0, mode2(20, 10, 0x00), 0xFE00}, {"Ly144", 0, 0, mode2(20, 144), 0xFE00},
        {"Ly153", 0, 0, mode2(20, 153), 0xFE00}, {"LastDot", 0, 0, mode2(76), 0xFE00},
        {"Drawing", 0, 0, other(3, 0, 10), 0xFE00}, {"StartupEarly", 0, 0, startup_line(5), 0xFE00},
        {"Cgb", 1, 0, mode2(20), 0xFE10}, {"CgbCompat", 1, 1, mode2(20), 0xFE10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ContextPtr ctx = make_machine(k.model, k.compat);
        GBContext* c = ctx.get();
        // Varied bytes are needed: on an OAM of zeros a corruption would give zeros again and go
        // unnoticed.
        fill_oam(c, 99);
        uint8_t before[GB_OAM_SIZE];
        memcpy(before, c->oam, GB_OAM_SIZE);
        set_ppu(c, k.scan);
        // Both events run against one snapshot, so either of them changing a byte fails the case.
        rizu_trigger_oam_bug_write(c, k.address);
        rizu_trigger_oam_bug_read(c, k.address);
        EXPECT_EQ(0, memcmp(before, c->oam, GB_OAM_SIZE));
    }
}

// OAM ends at 0xFE9F, but the unused area up to 0xFEFF triggers as well. The address only decides
// whether an event happens; the row comes from the dot, so all four addresses corrupt row 48.
TEST(OamBugNoEffect, WholeOamAreaTriggers) {
    for (uint16_t address : {uint16_t{0xFE00}, uint16_t{0xFE9F}, uint16_t{0xFEA0}, uint16_t{0xFEFF}}) {
        ContextPtr ctx = make_machine(0);
        GBContext* c = ctx.get();
        fill_oam(c, 5);
        Words want = words_of(c->oam);
        ref_write(want, 48);
        set_ppu(c, mode2(20));
        rizu_trigger_oam_bug_write(c, address);
        EXPECT_EQ(words_of(c->oam), want) << std::hex << address;
    }
}

// ---------------------------------------------------------------------------
// Trace lines
// ---------------------------------------------------------------------------

class OamBugTrace : public ::testing::Test {
  protected:
    // The trace switch is global. It is saved when the fixture is built and put back even after a
    // failed ASSERT, so other tests do not start printing.
    void TearDown() override { rizu_trace_enabled = saved_; }
    int saved_ = rizu_trace_enabled;
};

TEST_F(OamBugTrace, OneLinePerEventInOamArea) {
    ContextPtr dmg = make_machine(0);
    ContextPtr cgb = make_machine(1);
    for (GBContext* c : {dmg.get(), cgb.get()}) {
        set_ppu(c, mode2(20, 5));
        // Differs from mode on purpose: the line has to print both, and equal values would hide a
        // mix-up.
        c->ppu->visible_mode = 0;
        c->cycles = 1234;
        c->pc = 0xC0DE;
    }
    GBPPU* saved_ppu = dmg->ppu;

    rizu_trace_enabled = 1;
    testing::internal::CaptureStderr();
    // The CGB event prints a line although no row is found, since tracing does not depend on
    // corruption taking place. Without a PPU its fields print as zero, while cycles and pc still
    // come from the context.
    rizu_trigger_oam_bug_write(dmg.get(), 0xFE10);
    rizu_trigger_oam_bug_read(cgb.get(), 0xFEA5);
    rizu_trigger_oam_bug_write(dmg.get(), 0xFF00);  // no event, no line
    dmg->ppu = nullptr;
    rizu_trigger_oam_bug_read(dmg.get(), 0xFE00);
    // Restored before the next event and before the context is destroyed.
    dmg->ppu = saved_ppu;
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "[OAM-BUG] access=write addr=FE10 model=0 ly=5 mode=2 visible=0 startup=0 dot=20 row=48 cycles=1234 "
              "pc=C0DE\n"
              "[OAM-BUG] access=read addr=FEA5 model=1 ly=5 mode=2 visible=0 startup=0 dot=20 row=none/0 "
              "cycles=1234 pc=C0DE\n"
              "[OAM-BUG] access=read addr=FE00 model=0 ly=0 mode=0 visible=0 startup=0 dot=0 row=none/0 "
              "cycles=1234 pc=C0DE\n");

    // The same event as the first one above, which did print, so the empty output is due to the
    // switch alone.
    rizu_trace_enabled = 0;
    testing::internal::CaptureStderr();
    rizu_trigger_oam_bug_write(dmg.get(), 0xFE10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Inside gb_run_cycles the PPU waits behind the clock; a traced event shows
// the PPU as the machine has it, on either model, so a run prints the very
// lines the one-step path prints outside a run.
std::vector<std::string> oam_bug_lines(const std::string& out) {
    std::vector<std::string> lines;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    // Other output on stderr is dropped.
    for (const std::string& line : testtext::lines_of(out))
        if (line.rfind("[OAM-BUG] ", 0) == 0) lines.push_back(line);
    return lines;
}

// LD SP,FE40; then PUSH BC; POP BC; JR back, for ever: events all through
// the PPU's modes. Gives the trace of the first `cycles` cycles.
std::vector<std::string> traced_events(uint32_t model, bool in_run, uint32_t cycles) {
    testrom::Header h;
    h.cgb_flag = model == GB_MODEL_CGB ? 0x80 : 0x00;
    std::vector<uint8_t> rom = testrom::make(2, h);
    // JR sits at 0x105 and counts from 0x107, so its offset of -4 leads back to the PUSH at 0x103.
    // PUSH writes 0xFE3F and 0xFE3E and POP reads them back, which leaves SP at 0xFE40 for the
    // next lap.
    const uint8_t code[] = {0x31, 0x40, 0xFE, 0xC5, 0xC1, 0x18, 0xFC};
    memcpy(&rom[0x100], code, sizeof code);
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = model;
    cfg.rom_supports_cgb = h.cgb_flag ? 1 : 0;
    ContextPtr ctx(gb_context_create(&cfg));
    GBContext* c = ctx.get();
    gb_context_load_rom(c, rom.data(), rom.size());
    gb_context_reset(c, true);
    // Cycles are counted from here, so the result does not depend on the counter's value after
    // reset.
    const uint32_t start = c->cycles;
    if (!in_run) {
        // The run's budget, kept by hand: each step then ends when it is used.
        c->run_budget = cycles;
        c->run_budget_start = start;
    }
    testing::internal::CaptureStderr();
    // Both ways share this loop and its clearing of frame_done and stopped, so they differ only in
    // how the machine is advanced. A run may return before its budget is used; the next call then
    // asks only for what is left.
    while (c->cycles - start < cycles) {
        if (c->frame_done) gb_reset_frame(c);
        c->stopped = 0;
        if (in_run) gb_run_cycles(c, cycles - (c->cycles - start));
        else gb_step(c);
    }
    return oam_bug_lines(testing::internal::GetCapturedStderr());
}

TEST_F(OamBugTrace, RunShowsTheSettledPpuOnEveryModel) {
    rizu_trace_enabled = 1;
    for (uint32_t model : {GB_MODEL_DMG, GB_MODEL_CGB}) {
        SCOPED_TRACE(model);
        // From VBlank, where reset leaves the PPU, through the first 20 lines.
        const std::vector<std::string> run = traced_events(model, true, 30 * 456);
        const std::vector<std::string> reference = traced_events(model, false, 30 * 456);
        // Two empty traces would compare equal, so a minimum is required. A lap takes 16 + 12 + 12
        // = 40 cycles and 30 * 456 = 13680 cycles hold 342 laps, so more than 1000 events means
        // about three a lap.
        ASSERT_GT(reference.size(), 1000u);
        // Must hold before the loop, which indexes both vectors with one counter.
        ASSERT_EQ(run.size(), reference.size());
        for (size_t i = 0; i < run.size(); ++i) ASSERT_EQ(run[i], reference[i]) << "event " << i;
    }
}

}  // namespace
