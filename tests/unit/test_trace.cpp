// Trace outputs: the frame range, golden lines of every logger, the frame
// filter, traces left off, files that cannot be opened or stop taking
// lines, and the lines a real run writes (one frame's scanlines and OAM
// block, blocked VRAM writes, DMA starts, a cancelled interrupt, entries).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diag/trace.h"
#include "diag/trace_config.h"
#include "gb.h"
#include "interpreter.h"
#include "ppu/ppu.h"
#include "rom_builder.h"

namespace fs = std::filesystem;

namespace {

// Owns a machine for the tests through ContextPtr. Tests that compare file contents reset the
// pointer first, so the context is destroyed and its trace files are finished before read_lines
// looks at them. Reading while the machine is still alive could miss lines that are still
// buffered.
struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// Returns the lines without their newlines. A file that cannot be opened gives an empty vector,
// the same result as an empty file, so an empty result alone does not prove that the file exists.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The start position 0 lets rfind match only at the very beginning, so a tag later in the line
// does not count.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

class Trace : public ::testing::Test {
protected:
    fs::path dir;
    // The PPU switch is given a pointer into ppu_path, so the string must stay alive and unchanged
    // for as long as the switch is set.
    std::string entry_path, ppu_path;

    // The process id keeps parallel test processes apart, and the static counter keeps tests
    // within one process apart. Every test therefore starts with an empty folder of its own, which
    // OffWritesNoFile relies on.
    void SetUp() override {
        static int n = 0;
        dir = fs::temp_directory_path() / ("quorvath_trace_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::create_directories(dir);
        entry_path = (dir / "entries.txt").string();
        ppu_path = (dir / "ppu.txt").string();
        clear_switches();
    }
    // The switches are globals that outlive the fixture. They are cleared here before ppu_path is
    // destroyed, so no later test sees a dangling file name or an inherited frame range.
    void TearDown() override {
        clear_switches();
        fs::remove_all(dir);
    }
    // A range of 0 to 0 means no limit, so after this call a test that only sets a file name
    // traces every frame. The name tag used for a second machine is not reset here; the test that
    // sets it has to clear it.
    static void clear_switches() {
        rizu_set_trace_file(nullptr);
        rizu_ppu_trace_filename = nullptr;
        rizu_ppu_trace_start_frame = rizu_ppu_trace_end_frame = 0;
    }

    // An MBC1 cartridge of 8 banks running "nop; jp 0150" then "jr 0150".
    static ContextPtr make(uint32_t model = GB_MODEL_DMG) {
        // Works on a copy, so the shared default configuration stays as it is for tests that
        // create a machine directly from it.
        GBConfig cfg = *Quorvath_default_config();
        cfg.model = model;
        cfg.audio_enabled = 0;
        // Trace files are opened inside gb_context_create, so a test must set its switches before
        // calling make(). The captured notices are thrown away; tests that check them create the
        // context themselves.
        testing::internal::CaptureStderr();  // the "Tracing ..." notices
        ContextPtr c(gb_context_create(&cfg));
        testing::internal::GetCapturedStderr();
        testrom::Header h;
        h.cart_type = 0x01;
        std::vector<uint8_t> rom = testrom::make(8, h);
        const uint8_t code[] = {0x00, 0xC3, 0x50, 0x01};
        memcpy(&rom[0x100], code, sizeof code);
        // The operand FE is -2, counted from the address after the two-byte instruction: 0152 - 2
        // = 0150. The program jumps to itself forever, so it can run for any number of frames.
        rom[0x150] = 0x18;
        rom[0x151] = 0xFE;
        gb_context_load_rom(c.get(), rom.data(), rom.size());
        gb_context_reset(c.get(), true);
        return c;
    }

    // One frame is 154 lines of 456 dots, which is 70224 cycles. The loop waits for frame_done and
    // does not assume that a single call of that length reaches the end of the frame.
    static void run_frame(GBContext* ctx) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        while (!ctx->frame_done) gb_run_cycles(ctx, 70224);
    }
};

// ---------------------------------------------------------------------------
// The frame range of "RIZU_PPU_TRACE_FRAMES".
// ---------------------------------------------------------------------------

TEST_F(Trace, FrameRangeText) {
    // The table fixes the parsing rules. Leading blanks, a plus sign and trailing text are
    // ignored, a missing number reads as 0, and a number too large saturates at UINT64_MAX. A
    // single number stands for both ends. Only 0 to 0 selects everything: "5-" gives 5 to 0, which
    // is an empty range like "9-2", while "-4" gives 0 to 4 and selects frames 1 to 4.
    const struct {
        const char* text;
        uint64_t start, end;
        std::vector<uint64_t> traced, skipped;
    } cases[] = {
        {"3-5", 3, 5, {3, 4, 5}, {1, 2, 6}},
        {"7", 7, 7, {7}, {6, 8}},
        {"0", 0, 0, {1, 2, 1000000}, {}},
        {"-4", 0, 4, {1, 2, 3, 4}, {5}},
        {"9-2", 9, 2, {}, {1, 2, 5, 9, 10}},
        {"5-", 5, 0, {}, {1, 5, 6}},
        {"  +3-5x", 3, 5, {3, 5}, {2, 6}},
        {" 12abc", 12, 12, {12}, {11, 13}},
        {"abc", 0, 0, {1, 99}, {}},
        {"99999999999999999999999-1", UINT64_MAX, 1, {}, {1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        // Neither 77 is an expected result, so an output that the parser leaves unwritten shows up
        // as a mismatch.
        uint64_t start = 77, end = 77;
        rizu_parse_ppu_trace_frames(k.text, &start, &end);
        EXPECT_EQ(start, k.start);
        EXPECT_EQ(end, k.end);
        // The frame filter reads the two globals, not the parser's outputs, so the parsed pair has
        // to be copied there before asking it.
        rizu_ppu_trace_start_frame = start;
        rizu_ppu_trace_end_frame = end;
        for (uint64_t f : k.traced) EXPECT_TRUE(rizu_ppu_trace_frame_selected(f)) << f;
        for (uint64_t f : k.skipped) EXPECT_FALSE(rizu_ppu_trace_frame_selected(f)) << f;
    }
}

// ---------------------------------------------------------------------------
// Golden lines of every logger.
// ---------------------------------------------------------------------------

TEST_F(Trace, LineFormats) {
    rizu_set_trace_file(entry_path.c_str());
    rizu_ppu_trace_filename = ppu_path.c_str();
    ContextPtr c = make();
    GBContext* ctx = c.get();
    ASSERT_TRUE(ctx->entry_trace_enabled);
    ASSERT_NE(ctx->ppu_trace_file, nullptr);
    // The bank number in the PPU lines comes from the mapper state, so it is set by a real bus
    // write. The entry lines below instead print the bank passed to the logger.
    gb_write8(ctx, 0x2000, 5);  // bank 5 at 4000-7FFF
    ctx->pc = 0x4A3F;
    // Lines carry the number of the frame in progress, which is completed_frames + 1, so 6 is
    // printed as frame=7.
    ctx->completed_frames = 6;
    ctx->frame_cycles = 1234;
    // LY is 18 here while the calls below pass 16, so the golden lines show which loggers print
    // their argument and which read the register. STAT 83 gives mode 3 from its low two bits in
    // the same way.
    ctx->io[0x44] = 18;
    ctx->io[0x41] = 0x83;
    ctx->io[0x0F] = 0x03;
    ctx->io[GB_IO_IE] = 0x1F;
    GBPPU* p = ctx->ppu;
    p->visible_mode = 3, p->irq_mode = 3, p->mode3_dots = 174, p->hblank_dots = 202, p->sprites = 4;
    // Each OAM byte holds its own index, so a wrong offset is visible. Sprite 10 starts at byte 40
    // and must read 28 29 2A 2B; sprite 39 starts at byte 156 and must read 9C to 9F.
    for (int i = 0; i < 160; ++i) ctx->oam[i] = static_cast<uint8_t>(i);

    rizu_log_trace(ctx, 5, 0x4A3F);
    rizu_log_trace(ctx, 0, 0xFF80);
    rizu_log_ppu_scanline(ctx, 16, 3, 0x91, 0x87, 3, 4, 7, 9, 0xE4, 0xD2, 0x1B, 2, 1);
    rizu_log_oam_snapshot(ctx, "scanline-0");
    // A null reason or name is printed as "-", so the field stays present and the line keeps its
    // shape.
    rizu_log_oam_snapshot(ctx, nullptr);
    // The mode passed is 0 while STAT says 3; the line must show the argument.
    rizu_log_ppu_register_write(ctx, 0xFF47, 0xFC, 0xE4, 16, 0);
    rizu_log_stat_irq_check(ctx, "oam->draw", 16, 3, 0xA3, 0x0C, 0x0A, 0x08, 0, 1);
    rizu_log_stat_irq_request(ctx, nullptr, 16, 2, 0xA2, 0x04, 0x01, 0x03);
    // The program counter passed is 4A40, one past ctx->pc, so the golden line proves that the
    // argument is printed and not the register.
    rizu_log_interrupt_service(ctx, "TIMER", 0x0050, 0x05, 0x1F, 0x04, 0x4A40, 0xDFF0);
    // C123 lies outside the switchable ROM area, so this line reports bank 0 although bank 5 is
    // mapped.
    rizu_log_interrupt_service(ctx, nullptr, 0x0000, 0x00, 0x00, 0x00, 0xC123, 0xFFFE);
    rizu_log_vram_write(ctx, 0x8010, 0x55, 0, "mode-blocked");
    rizu_log_oam_write(ctx, 0xFE04, 0x66, 1, "cpu");
    // The argument is the high byte of the source address: C1 is printed as src=C100.
    rizu_log_dma_start(ctx, 0xC1);
    // Frame 8 lies outside 3-7: nothing.
    rizu_ppu_trace_start_frame = 3, rizu_ppu_trace_end_frame = 7;
    // Seven completed frames make this frame 8. The total line count below would be one higher if
    // the filter let the line through.
    ctx->completed_frames = 7;
    rizu_log_dma_start(ctx, 0xC2);
    c.reset();

    EXPECT_EQ(read_lines(entry_path), (std::vector<std::string>{"5:4a3f", "0:ff80"}));
    const std::vector<std::string> got = read_lines(ppu_path);
    // One scanline, two OAM blocks of a header plus 40 sprites each, and eight single lines make
    // 91.
    ASSERT_EQ(got.size(), 1u + 41u + 41u + 8u);
    EXPECT_EQ(got[0],
              "[PPU-LINE] frame=7 cyc=1234 ly=16 mode=3 visible_mode=3 irq_mode=3 mode3_dots=174 hblank_dots=202 "
              "sprites=4 lcdc=91 stat=87 scx=3 scy=4 wx=7 wy=9 bgp=E4 obp0=D2 obp1=1B window_line=2 "
              "window_triggered=1");
    EXPECT_EQ(got[1], "[OAM-SNAPSHOT] frame=7 cyc=1234 pc=4A3F bank=5 ly=18 mode=3 reason=scanline-0");
    EXPECT_EQ(got[2], "[OAM] frame=7 idx=00 y=00 x=01 tile=02 flags=03");
    // The first block's header is at index 1 and sprite 0 at index 2, so sprite n is at index n +
    // 2.
    EXPECT_EQ(got[12], "[OAM] frame=7 idx=10 y=28 x=29 tile=2A flags=2B");
    EXPECT_EQ(got[41], "[OAM] frame=7 idx=39 y=9C x=9D tile=9E flags=9F");
    EXPECT_EQ(got[42], "[OAM-SNAPSHOT] frame=7 cyc=1234 pc=4A3F bank=5 ly=18 mode=3 reason=-");
    // Index 83 is the first line after the scanline and both OAM blocks (1 + 41 + 41).
    const std::vector<std::string> rest(got.begin() + 83, got.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "[PPU-WRITE] frame=7 cyc=1234 ly=16 mode=0 addr=FF47 old=FC new=E4",
                        "[STAT-CHECK] frame=7 cyc=1234 pc=4A3F bank=5 ly=16 mode=3 stat=A3 if=03 ie=1F "
                        "reason=oam->draw state=C enable=A active=8 prev=0 line=1",
                        "[STAT-REQ] frame=7 cyc=1234 pc=4A3F bank=5 ly=16 mode=2 stat=A2 reason=- active=4 "
                        "if_before=01 if_after=03",
                        "[IRQ-SVC] frame=7 cyc=1234 pc=4A40 bank=5 sp=DFF0 vec=0050 name=TIMER bit=04 if_before=05 "
                        "ie=1F",
                        "[IRQ-SVC] frame=7 cyc=1234 pc=C123 bank=0 sp=FFFE vec=0000 name=- bit=00 if_before=00 "
                        "ie=00",
                        "[VRAM-WRITE] frame=7 cyc=1234 pc=4A3F bank=5 ly=18 mode=3 addr=8010 val=55 accepted=0 "
                        "reason=mode-blocked",
                        "[OAM-WRITE] frame=7 cyc=1234 pc=4A3F bank=5 ly=18 mode=3 addr=FE04 val=66 accepted=1 "
                        "reason=cpu",
                        "[DMA-START] frame=7 cyc=1234 pc=4A3F bank=5 ly=18 mode=3 src=C100",
                    }));
}

// ---------------------------------------------------------------------------
// Traces off, files that cannot be opened, files that stop taking lines.
// ---------------------------------------------------------------------------

TEST_F(Trace, OffWritesNoFile) {
    ContextPtr c = make();
    EXPECT_EQ(c->entry_trace_file, nullptr);
    EXPECT_EQ(c->ppu_trace_file, nullptr);
    run_frame(c.get());
    // Every logger may be called with its trace off, and the two calls after these also pass a
    // null context. All of them must return without writing.
    rizu_log_trace(c.get(), 1, 0x4000);
    rizu_log_dma_start(c.get(), 0xC0);
    rizu_log_trace(nullptr, 1, 0x4000);
    rizu_log_oam_snapshot(nullptr, "scanline-0");
    c.reset();
    // Checked after the context is gone, so a file made during creation, the run or destruction
    // would be noticed.
    EXPECT_TRUE(fs::is_empty(dir));
}

// The entry trace asked for on the command line says it could not be
// opened; either way the machine runs on without the file.
TEST_F(Trace, FileThatCannotBeOpenedLeavesTheTraceOff) {
    // The parent folders do not exist and opening does not create them, so the open fails with
    // ENOENT, the error the expected message spells out.
    const std::string missing = (dir / "no" / "such" / "folder.txt").string();
    rizu_set_trace_file(missing.c_str());
    rizu_ppu_trace_filename = missing.c_str();
    testing::internal::CaptureStderr();
    // Created directly because make() would swallow the messages. The comparison is exact, so it
    // also shows that a PPU trace that fails to open prints nothing.
    GBContext* ctx = gb_context_create(Quorvath_default_config());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[RIZU] Could not open entry trace " + missing + ": " + strerror(ENOENT) + "\n");
    ASSERT_NE(ctx, nullptr);
    EXPECT_FALSE(ctx->entry_trace_enabled);
    EXPECT_EQ(ctx->ppu_trace_file, nullptr);
    // Logging after the failed open has to be harmless, since the machine goes on calling the
    // loggers.
    rizu_log_trace(ctx, 0, 0x0100);
    rizu_log_vram_write(ctx, 0x8000, 1, 1, "cpu");
    gb_context_destroy(ctx);
}

TEST_F(Trace, OpenedFilesAreAnnounced) {
    rizu_set_trace_file(entry_path.c_str());
    rizu_ppu_trace_filename = ppu_path.c_str();
    // Set before creation because the announcement prints the range held by the globals at that
    // moment.
    rizu_ppu_trace_start_frame = 2, rizu_ppu_trace_end_frame = 9;
    testing::internal::CaptureStderr();
    GBContext* ctx = gb_context_create(Quorvath_default_config());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[RIZU] Tracing entry points to " + entry_path + "\n[RIZU] Tracing PPU state to " + ppu_path +
                  " (frames 2-9)\n");
    gb_context_destroy(ctx);
}

// A device that refuses every write: the trace ends at the first failed
// line and the run goes on.
TEST_F(Trace, WriteErrorEndsTheTrace) {
    // The device lets the file be opened and then fails the writes, which an ordinary path cannot
    // imitate. Without it the test fails instead of passing unnoticed.
    if (!fs::exists("/dev/full")) GTEST_FAIL() << "/dev/full is needed for this test";
    rizu_set_trace_file("/dev/full");
    rizu_ppu_trace_filename = "/dev/full";
    ContextPtr c = make();
    ASSERT_TRUE(c->entry_trace_enabled);
    ASSERT_NE(c->ppu_trace_file, nullptr);
    // Output may be buffered, so the error can surface many lines after the first call. The loop
    // logs until the trace switches itself off, and the bound keeps the test finite if that never
    // happens.
    for (int i = 0; i < 100000 && c->entry_trace_enabled; ++i) rizu_log_trace(c.get(), 1, 0x4000);
    EXPECT_FALSE(c->entry_trace_enabled);
    // The pointer must be cleared along with the flag, so that later log calls and the destruction
    // of the context do not touch the ended file.
    EXPECT_EQ(c->entry_trace_file, nullptr);
    for (int i = 0; i < 100000 && c->ppu_trace_file; ++i) rizu_log_dma_start(c.get(), 0xC0);
    EXPECT_EQ(c->ppu_trace_file, nullptr);
    // A full frame with both traces ended shows that the write errors do not stop emulation.
    run_frame(c.get());
    EXPECT_TRUE(c->frame_done);
}

// ---------------------------------------------------------------------------
// What a real run writes.
// ---------------------------------------------------------------------------

// Frame 2 only: one OAM block of 41 lines right before the scanline of line
// 0, then 144 scanlines in order.
TEST_F(Trace, OneFrameOfScanlines) {
    rizu_ppu_trace_filename = ppu_path.c_str();
    rizu_ppu_trace_start_frame = rizu_ppu_trace_end_frame = 2;
    ContextPtr c = make();
    // Frames 1 to 3 are run, so there is an unselected frame on either side of the traced one.
    for (int f = 0; f < 3; ++f) run_frame(c.get());
    c.reset();
    const std::vector<std::string> got = read_lines(ppu_path);
    ASSERT_FALSE(got.empty());
    std::vector<size_t> scanlines;
    size_t snapshots = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // Every line in the file must belong to frame 2, whatever its kind, so the filter is
        // checked for lines that this test does not otherwise look at.
        EXPECT_NE(got[i].find(" frame=2 "), std::string::npos) << got[i];
        if (starts_with(got[i], "[PPU-LINE] ")) scanlines.push_back(i);
        if (starts_with(got[i], "[OAM-SNAPSHOT] ")) ++snapshots;
    }
    ASSERT_EQ(scanlines.size(), 144u);
    EXPECT_EQ(snapshots, 1u);
    const size_t first = scanlines[0];
    // Guards the subtractions below: with fewer than 41 lines in front, first - 41 would wrap
    // around, as the index is unsigned.
    ASSERT_GE(first, 41u);
    EXPECT_TRUE(starts_with(got[first - 41], "[OAM-SNAPSHOT] frame=2 ")) << got[first - 41];
    EXPECT_NE(got[first - 41].find(" reason=scanline-0"), std::string::npos);
    for (size_t i = first - 40; i < first; ++i) EXPECT_TRUE(starts_with(got[i], "[OAM] frame=2 idx=")) << got[i];
    // Scanlines are logged while the line is still in mode 3, one for each visible line and in
    // rising order.
    for (size_t ly = 0; ly < 144; ++ly)
        EXPECT_NE(got[scanlines[ly]].find(" ly=" + std::to_string(ly) + " mode=3 "), std::string::npos)
            << got[scanlines[ly]];
    const bool stat_checks = std::any_of(got.begin(), got.end(),
                                         [](const std::string& s) { return starts_with(s, "[STAT-CHECK] frame=2 "); });
    EXPECT_TRUE(stat_checks);
}

TEST_F(Trace, BusWritesDmaAndACancelledInterrupt) {
    rizu_ppu_trace_filename = ppu_path.c_str();
    ContextPtr c = make();
    GBContext* ctx = c.get();
    // Advances the clock without running instructions, so pc stays at 0100 in the lines below.
    // 20000 steps of 4 cycles are 80000 cycles, more than one frame of 70224. The ASSERT leaves
    // only this lambda; the test itself carries on after a failure.
    auto tick_until_mode = [&](uint8_t mode) {
        for (int i = 0; i < 20000 && (ctx->io[0x41] & 3) != mode; ++i) gb_tick(ctx, 4);
        ASSERT_EQ(ctx->io[0x41] & 3, mode);
    };
    // In mode 3 the write must not reach VRAM but must still be logged, with accepted=0. The next
    // write, made in mode 0, does reach it.
    tick_until_mode(3);
    gb_write8(ctx, 0x8000, 0x77);
    EXPECT_EQ(ctx->vram[0], 0x00);
    tick_until_mode(0);
    gb_write8(ctx, 0x8001, 0x78);
    EXPECT_EQ(ctx->vram[1], 0x78);
    // The high push lands in IE and withdraws the timer request.
    ctx->pc = 0x0100;
    // From sp 0000 the first push goes to FFFF, which is IE. The high byte of pc 0100 is 01, so IE
    // changes from 04 to 01 and no longer matches the request 04 in IF. The service then ends at
    // address 0000 with no interrupt bit chosen. The logged line still shows if_before=04 and
    // ie=04, the values from before the push.
    ctx->sp = 0x0000;
    ctx->ime = 1;
    ctx->io[0x0F] = 0x04;
    ctx->io[GB_IO_IE] = 0x04;
    gb_handle_interrupts(ctx);
    EXPECT_EQ(ctx->pc, 0x0000);
    // The cancelled service has moved pc to 0000, which is why the DMA line alone reports pc=0000.
    gb_write8(ctx, 0xFF46, 0xC0);
    c.reset();

    // Keeps the tag and everything from pc onward. The frame and cycle fields between them are cut
    // out, so the test does not depend on exact timing.
    std::vector<std::string> picked;
    for (const std::string& s : read_lines(ppu_path))
        if (starts_with(s, "[VRAM-WRITE]") || starts_with(s, "[DMA-START]") || starts_with(s, "[IRQ-SVC]"))
            picked.push_back(s.substr(0, s.find(" frame=")) + s.substr(s.find(" pc=")));
    EXPECT_EQ(picked, (std::vector<std::string>{
                          "[VRAM-WRITE] pc=0100 bank=0 ly=0 mode=3 addr=8000 val=77 accepted=0 reason=mode-blocked",
                          "[VRAM-WRITE] pc=0100 bank=0 ly=0 mode=0 addr=8001 val=78 accepted=1 reason=cpu",
                          "[IRQ-SVC] pc=0100 bank=0 sp=0000 vec=0000 name=CANCELLED bit=00 if_before=04 ie=04",
                          "[DMA-START] pc=0000 bank=0 ly=0 mode=0 src=C000",
                      }));
}

// Each request is serviced at its own vector and named in its line.
TEST_F(Trace, InterruptServicesNameTheirSource) {
    rizu_ppu_trace_filename = ppu_path.c_str();
    ContextPtr c = make();
    GBContext* ctx = c.get();
    // Ordered by interrupt bit, as the loop uses the bit number as the index.
    const char* const names[5] = {"VBLANK", "STAT", "TIMER", "SERIAL", "JOYPAD"};
    std::vector<std::string> want;
    for (int bit = 0; bit < 5; ++bit) {
        // Servicing changes pc, sp and ime, so all of them are set again for each source. Only one
        // bit is requested and enabled at a time, which keeps priority between sources out of the
        // result.
        ctx->pc = 0x0100;
        ctx->sp = 0xDFF0;
        ctx->ime = 1;
        ctx->io[0x0F] = static_cast<uint8_t>(1u << bit);
        ctx->io[GB_IO_IE] = static_cast<uint8_t>(1u << bit);
        gb_handle_interrupts(ctx);
        char line[128];
        // The vector is 40 + 8 * bit: the timer, bit 2, gives vec=0050 and bit=04. The logged pc
        // is the interrupted address, not the vector.
        snprintf(line, sizeof line, "[IRQ-SVC] pc=0100 bank=0 sp=DFF0 vec=%04X name=%s bit=%02X if_before=%02X ie=%02X",
                 0x40 + 8 * bit, names[bit], 1u << bit, 1u << bit, 1u << bit);
        want.push_back(line);
    }
    c.reset();
    std::vector<std::string> got;
    for (const std::string& s : read_lines(ppu_path))
        if (starts_with(s, "[IRQ-SVC]")) got.push_back("[IRQ-SVC]" + s.substr(s.find(" pc=")));
    EXPECT_EQ(got, want);
}

// The dispatch loop's line, the interpreter's start and its taken jumps.
TEST_F(Trace, EntriesOfARun) {
    rizu_set_trace_file(entry_path.c_str());
    ContextPtr c = make();
    gb_run_cycles(c.get(), 200);
    c.reset();
    const std::vector<std::string> got = read_lines(entry_path);
    // Only the first six lines are compared. How many follow depends on how often the loop at 0150
    // fits into 200 cycles.
    ASSERT_GE(got.size(), 6u);
    // Address 0100 appears twice because the dispatch loop and the interpreter each log the start.
    // The pairs of 0150 after it come from the jumps and from the loop starting again at the same
    // address.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6),
              (std::vector<std::string>{"0:0100", "0:0100", "0:0150", "0:0150", "0:0150", "0:0150"}));
}

// The interpreter's lines for taken transfers name the mapped bank for
// targets from 0x4000 up and bank 0 below; RST and RET write none.
TEST_F(Trace, InterpreterTransfersNameTheBankOfTheirTarget) {
    rizu_set_trace_file(entry_path.c_str());
    ContextPtr c = make();
    // The image is patched in place after loading, so the code written here is what the machine
    // executes.
    uint8_t* rom = c->rom;
    const uint8_t start[] = {0x3E, 0x03, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x40};  // ld a,3; ld (2000),a; jp 4000
    memcpy(rom + 0x0100, start, sizeof start);
    const uint8_t bank3[] = {0xCD, 0xFF, 0x3F};  // call 3FFF
    // Bank 3 begins at offset 3 * 4000 in the image and is seen at 4000 once the code at 0100 has
    // selected it.
    memcpy(rom + 3 * 0x4000, bank3, sizeof bank3);
    rom[0x3FFF] = 0xC9;  // ret
    // The call at 4000 is three bytes long, so ret comes back to 4003, where this byte lies.
    rom[3 * 0x4000 + 3] = 0xEF;  // rst 28
    // Each call logs its start address and returns after one transfer of control, so the test
    // steps through the program by passing c->pc back in. The first two calls write two lines
    // each, start and target; the last two write only their start, because ret and rst log
    // nothing.
    gb_interpret(c.get(), 0x0100);
    gb_interpret(c.get(), c->pc);
    EXPECT_EQ(c->pc, 0x3FFF);
    gb_interpret(c.get(), c->pc);  // ret
    EXPECT_EQ(c->pc, 0x4003);
    gb_interpret(c.get(), c->pc);  // rst 28
    EXPECT_EQ(c->pc, 0x0028);
    c.reset();
    EXPECT_EQ(read_lines(entry_path),
              (std::vector<std::string>{"0:0100", "3:4000", "3:4000", "0:3fff", "0:3fff", "3:4003"}));
}

// Each kind of taken transfer writes one line before it jumps, with bank 3
// mapped; a branch not taken writes none.
TEST_F(Trace, EachTakenTransferWritesOneLine) {
    // The common prefix is six bytes long, so each case's code starts at 0106. For "jr" the target
    // is 0108 + 10 = 0118. For "jr z" the first branch needs Z clear and is skipped, so the second
    // one at 0108 gives 010A + 10 = 011A. The wram case still names bank 3, because entry lines
    // use the mapped bank for every target from 4000 up.
    const struct {
        const char* name;
        std::vector<uint8_t> code;  // after ld a,3; ld (2000),a; xor a (Z set)
        uint16_t hl;
        const char* line;
    } cases[] = {
        {"jr", {0x18, 0x10}, 0, "0:0118"},
        {"jr z", {0x20, 0x02, 0x28, 0x10}, 0, "0:011a"},
        {"jp z", {0xC2, 0x00, 0x60, 0xCA, 0x00, 0x50}, 0, "3:5000"},
        {"call z", {0xC4, 0x00, 0x60, 0xCC, 0x00, 0x50}, 0, "3:5000"},
        {"call into bank 0", {0xCD, 0x00, 0x30}, 0, "0:3000"},
        {"jp (hl) at the bank's first byte", {0xE9}, 0x4000, "3:4000"},
        {"jp (hl) below it", {0xE9}, 0x3FFF, "0:3fff"},
        {"jp (hl) into wram", {0xE9}, 0xC000, "3:c000"},
    };
    for (const auto& k : cases) {
        // Every round uses the same path and expects only its own two lines, so opening the trace
        // must replace the former contents.
        rizu_set_trace_file(entry_path.c_str());
        ContextPtr c = make();
        std::vector<uint8_t> code = {0x3E, 0x03, 0xEA, 0x00, 0x20, 0xAF};
        code.insert(code.end(), k.code.begin(), k.code.end());
        memcpy(c->rom + 0x0100, code.data(), code.size());
        // Set after make(), whose reset would otherwise come later and could overwrite it.
        c->hl = k.hl;
        gb_interpret(c.get(), 0x0100);
        c.reset();
        EXPECT_EQ(read_lines(entry_path), (std::vector<std::string>{"0:0100", k.line})) << k.name;
    }
}

// The environment is read once per process, so each case runs in a fresh one.
TEST(TraceEnvironment, OnlyANonEmptyNameOpensThePpuTrace) {
    // In this style the child process starts the test program again instead of continuing from a
    // fork, so it has not yet read the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The two variables are independent. An empty name gives no trace file but the range is still
    // parsed, and an empty range gives 0 to 0, which is no limit.
    const struct {
        const char* name;
        const char* frames;
        const char* want;  // null: no PPU trace
        uint64_t start, end;
    } cases[] = {
        {"ppu.txt", "3-5", "ppu.txt", 3, 5},
        {"", "3-5", nullptr, 3, 5},
        {"ppu.txt", "", "ppu.txt", 0, 0},
    };
    for (const auto& k : cases) {
        // The variables are set in the child only and do not leak into other tests. The child
        // reports through its exit code: 0 when both name and range match, 1 otherwise.
        EXPECT_EXIT(
            {
                setenv("RIZU_PPU_TRACE", k.name, 1);
                setenv("RIZU_PPU_TRACE_FRAMES", k.frames, 1);
                rizu_read_ppu_trace_environment();
                const char* got = rizu_ppu_trace_filename;
                const bool same = k.want ? got && strcmp(got, k.want) == 0 : got == nullptr;
                std::exit(same && rizu_ppu_trace_start_frame == k.start && rizu_ppu_trace_end_frame == k.end ? 0
                                                                                                              : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "name '" << k.name << "' frames '" << k.frames << "'";
    }
}

// Two machines at once (the differential run): the second one's files carry
// the tag, so neither writes over the other's lines.
TEST(TraceNames, TagGoesBeforeTheExtensionOfTheFileName) {
    // The tag goes before the last dot of the last path component. Both kinds of slash end a
    // folder name, so a dot in "dir.d" does not count, and a dot that begins the file name is not
    // an extension either. A null or empty tag leaves the name unchanged.
    const struct {
        const char* name;
        const char* tag;
        const char* out;
    } cases[] = {
        {"trace.log", "interpreter", "trace.interpreter.log"},
        {"trace", "interpreter", "trace.interpreter"},
        {"out/t.tar.gz", "interpreter", "out/t.tar.interpreter.gz"},
        {"dir.d/trace", "interpreter", "dir.d/trace.interpreter"},
        {"dir\\log.d\\trace", "interpreter", "dir\\log.d\\trace.interpreter"},
        {"dir/.trace", "interpreter", "dir/.trace.interpreter"},
        {"trace.log", nullptr, "trace.log"},
        {"trace.log", "", "trace.log"},
    };
    for (const auto& c : cases) EXPECT_EQ(rizu_tagged_trace_name(c.name, c.tag), c.out) << c.name;
}

TEST_F(Trace, SecondMachineWritesItsOwnFiles) {
    rizu_set_trace_file(entry_path.c_str());
    rizu_ppu_trace_filename = ppu_path.c_str();
    // Created while no tag is set, so the first machine holds the plain names.
    ContextPtr first = make();
    // The tag is a global that is read while a context is created, so it has to be set only around
    // the second creation.
    rizu_trace_name_tag = "interpreter";
    testing::internal::CaptureStderr();
    GBContext* second = gb_context_create(Quorvath_default_config());
    const std::string err = testing::internal::GetCapturedStderr();
    // Cleared at once, before any check can leave the test, because the fixture does not reset it
    // and later machines would get tagged files.
    rizu_trace_name_tag = nullptr;
    const std::string entry2 = (dir / "entries.interpreter.txt").string();
    const std::string ppu2 = (dir / "ppu.interpreter.txt").string();
    EXPECT_EQ(err, "[RIZU] Tracing entry points to " + entry2 + "\n[RIZU] Tracing PPU state to " + ppu2 +
                       " (frames 0-0)\n");
    // The calls alternate between the machines while both are alive, so lines sent to a shared
    // file would show up in the wrong place.
    rizu_log_trace(second, 3, 0x4A3F);
    rizu_log_trace(first.get(), 0, 0x0100);
    rizu_log_dma_start(second, 0xC1);
    gb_context_destroy(second);
    first.reset();
    EXPECT_EQ(read_lines(entry_path), std::vector<std::string>{"0:0100"});
    EXPECT_EQ(read_lines(entry2), std::vector<std::string>{"3:4a3f"});
    EXPECT_TRUE(read_lines(ppu_path).empty());
    const std::vector<std::string> ppu = read_lines(ppu2);
    ASSERT_EQ(ppu.size(), 1u);
    EXPECT_TRUE(starts_with(ppu[0], "[DMA-START] ")) << ppu[0];
}

}  // namespace
