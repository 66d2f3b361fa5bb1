// OAM DMA timing, bus conflicts and source reads; CGB HDMA transfers and FF55.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core_internal.h"
#include "rom_builder.h"

namespace {

// Lets the unique_ptr release the context through the library's own destroy call, so a test that
// leaves early on a failed ASSERT still frees its machine.
struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

constexpr uint32_t DMG = GB_MODEL_DMG;
constexpr uint32_t CGB = GB_MODEL_CGB;

// Works on a copy of the default configuration, so choosing a model here leaves the shared
// defaults unchanged for other tests.
ContextPtr make_machine(uint32_t model, uint8_t compat = 0) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = model;
    cfg.cgb_compatibility_mode = compat;
    cfg.audio_enabled = 0;
    return ContextPtr(gb_context_create(&cfg));
}

// Byte i of the page at `page` in WRAM bank 1 (C000-DFFF pages only).
uint8_t* wram_page(GBContext* ctx, uint8_t page) {
    uint16_t base = static_cast<uint16_t>(page << 8);
    if (base < 0xD000) return ctx->wram + (base - 0xC000);
    // The offset follows the bank selected at the time of the call, so the pointer goes stale as
    // an address for the page once wram_bank changes. With bank 1, page 0xD3 gives 0x1000 + 0x300
    // = 0x1300.
    return ctx->wram + ctx->wram_bank * 0x1000 + (base - 0xD000);
}

void fill_page(uint8_t* p, uint8_t seed) {
    // Because 7 is odd, the 256 values within a page are all different, so a copy that is shifted
    // or repeats a byte cannot match. With seed 0x10, byte 0 is 0x11 and byte 1 is 0x18.
    for (int i = 0; i < 256; ++i) p[i] = static_cast<uint8_t>(seed + i * 7 + 1);
}

// Bytes copied after `elapsed` CPU clocks since the FF46 write.
int expected_progress(uint32_t elapsed) {
    // The first eight clocks are the start delay. Returning here also keeps the unsigned
    // subtraction below from wrapping to a huge count.
    if (elapsed < 8) return 0;
    // One byte takes four clocks and partial bytes do not count: 11 clocks give 0, 12 give 1, 647
    // give 159 and 648 give 160, where the result is capped.
    uint32_t bytes = (elapsed - 8) / 4;
    return bytes > 160 ? 160 : static_cast<int>(bytes);
}

// ---------------------------------------------------------------------------
// OAM DMA timing
// ---------------------------------------------------------------------------

TEST(OamDma, ClockByClockTimelineFromC100) {
    for (uint32_t model : {DMG, CGB}) {
        SCOPED_TRACE(model);
        ContextPtr ctx = make_machine(model);
        GBContext* c = ctx.get();
        uint8_t* src = wram_page(c, 0xC1);
        for (int i = 0; i < 160; ++i) src[i] = static_cast<uint8_t>(i + 1);  // never 0
        // With OAM cleared and no source byte equal to zero, a match between the two can first
        // appear only when the DMA writes that byte.
        memset(c->oam, 0, GB_OAM_SIZE);

        gb_dma_request(c, 0xC1);
        EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(c, 0xC000));

        // -1 means not seen yet. The freeing clock is recorded only after a blocked clock, so the
        // unblocked start of the delay is not mistaken for the end.
        int first_blocked = -1, first_free_after = -1;
        int landed[160];
        for (int& l : landed) l = -1;
        for (int t = 1; t <= 700; ++t) {
            // Ticking a single clock at a time makes t the exact clock on which each change
            // becomes visible.
            gb_dma_tick(c, 1);
            bool blocked = gb_oam_dma_blocks_cpu_addr(c, 0xC000);
            if (blocked && first_blocked < 0) first_blocked = t;
            if (!blocked && first_blocked >= 0 && first_free_after < 0) first_free_after = t;
            for (int i = 0; i < 160; ++i)
                if (landed[i] < 0 && c->oam[i] == src[i]) landed[i] = t;
        }
        // The bus closes halfway through the eight-clock delay, before the first byte moves: after
        // four clocks the delay has dropped to 4.
        EXPECT_EQ(first_blocked, 4);
        EXPECT_EQ(landed[0], 12);
        // Eight clocks of delay plus four for the byte itself put byte 0 at 12. Byte 159 lands at
        // 12 + 636 = 648, the same clock on which the bus opens again.
        for (int i = 0; i < 160; ++i) EXPECT_EQ(landed[i], 12 + 4 * i) << "byte " << i;
        EXPECT_EQ(landed[159], 648);
        EXPECT_EQ(first_free_after, 648);
        EXPECT_FALSE(c->dma.active);
        EXPECT_FALSE(c->dma.starting);
        EXPECT_EQ(c->dma.progress, 160);
    }
}

// However gb_tick slices time, the copy follows elapsed CPU clocks.
class OamDmaSlices : public ::testing::TestWithParam<uint32_t> {};

// Runs once per slice size and compares progress after each tick with the closed formula, so
// clocks left over from one call must carry into the next.
TEST_P(OamDmaSlices, ProgressFollowsElapsedClocks) {
    ContextPtr ctx = make_machine(DMG);
    GBContext* c = ctx.get();
    fill_page(wram_page(c, 0xC3), 0x10);
    gb_dma_request(c, 0xC3);
    uint32_t elapsed = 0;
    // Runs past clock 648 on purpose, to check that progress stays at 160 and the transfer stays
    // inactive once it is done.
    while (elapsed < 700) {
        gb_dma_tick(c, GetParam());
        elapsed += GetParam();
        ASSERT_EQ(c->dma.progress, expected_progress(elapsed)) << "after " << elapsed;
        ASSERT_EQ(c->dma.active != 0, elapsed >= 8 && elapsed < 648) << "after " << elapsed;
    }
    EXPECT_EQ(0, memcmp(c->oam, wram_page(c, 0xC3), GB_OAM_SIZE));
}

// Sizes 3 and 5 do not line up with the eight-clock delay or the four-clock byte. Sizes 12, 20 and
// 24 finish the delay and copy bytes within the first call: 20 clocks leave 12, which is three
// bytes.
INSTANTIATE_TEST_SUITE_P(TickSizes, OamDmaSlices, ::testing::Values(1u, 2u, 3u, 4u, 5u, 8u, 12u, 20u, 24u));

TEST(OamDma, RestartKeepsOldTransferForEightClocksThenCopiesNewPage) {
    ContextPtr ctx = make_machine(DMG);
    GBContext* c = ctx.get();
    uint8_t* old_src = wram_page(c, 0xC1);
    uint8_t* new_src = wram_page(c, 0xD0);
    fill_page(old_src, 0x20);
    fill_page(new_src, 0x90);
    memset(c->oam, 0, GB_OAM_SIZE);

    gb_dma_request(c, 0xC1);
    gb_dma_tick(c, 8 + 40);  // ten bytes copied
    ASSERT_EQ(c->dma.progress, 10);

    // The request only records the new page and starts a fresh delay. The old transfer keeps its
    // own page in active_source_high, so two pages are held at once until the delay ends.
    gb_dma_request(c, 0xD0);
    EXPECT_EQ(c->dma.active_source_high, 0xC1);
    EXPECT_EQ(c->dma.source_high, 0xD0);
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(c, 0xC000));  // still running during the delay

    // 40 + 7 = 47 copy clocks make 11 whole bytes, with three clocks left towards the twelfth.
    gb_dma_tick(c, 7);
    EXPECT_EQ(c->dma.progress, 11);
    EXPECT_EQ(c->dma.active_source_high, 0xC1);
    // On this clock the old transfer also completes its twelfth byte, since 48 / 4 = 12. That byte
    // has to land before the switch: oam[11] is old data while oam[12] is still the cleared zero.
    gb_dma_tick(c, 1);  // eighth clock: the new transfer takes over
    EXPECT_EQ(c->oam[10], old_src[10]);
    EXPECT_EQ(c->oam[11], old_src[11]);
    EXPECT_EQ(c->oam[12], 0);
    EXPECT_EQ(c->dma.progress, 0);
    EXPECT_EQ(c->dma.active_source_high, 0xD0);
    // A full new transfer is ahead, 160 bytes at four clocks each. Nothing of the old progress is
    // carried over.
    EXPECT_EQ(c->dma.cycles_remaining, 640);
    EXPECT_FALSE(c->dma.starting);

    gb_dma_tick(c, 4);
    EXPECT_EQ(c->oam[0], new_src[0]);
    // Bytes not yet reached by the new transfer keep what the old one wrote.
    EXPECT_EQ(c->oam[1], old_src[1]);
    gb_dma_tick(c, 636);
    EXPECT_FALSE(c->dma.active);
    EXPECT_EQ(0, memcmp(c->oam, new_src, GB_OAM_SIZE));
}

TEST(OamDma, SecondRequestDuringStartDelayUsesLatestPage) {
    ContextPtr ctx = make_machine(CGB);
    GBContext* c = ctx.get();
    fill_page(wram_page(c, 0xC5), 0x33);
    gb_dma_request(c, 0xC4);
    gb_dma_tick(c, 4);
    // Four clocks of the first delay have passed. If they still counted, the transfer would be
    // active within the next seven; instead it begins on the eighth clock after this request.
    gb_dma_request(c, 0xC5);  // delay starts over
    gb_dma_tick(c, 7);
    EXPECT_FALSE(c->dma.active);
    // One clock ends the delay and 640 copy the page. Page C4 was never filled by the test, so
    // matching C5 shows that the later request won.
    gb_dma_tick(c, 1 + 640);
    EXPECT_EQ(0, memcmp(c->oam, wram_page(c, 0xC5), GB_OAM_SIZE));
}

// ---------------------------------------------------------------------------
// Sources at and above E000
// ---------------------------------------------------------------------------

struct HighPageCase {
    uint32_t model;
    uint8_t page;
    int mirror_page;  // WRAM page the DMG folds onto, -1: all 0xFF
};

class OamDmaHighPage : public ::testing::TestWithParam<HighPageCase> {};

TEST_P(OamDmaHighPage, CopiesFoldedWramOrFF) {
    const HighPageCase& p = GetParam();
    ContextPtr ctx = make_machine(p.model);
    GBContext* c = ctx.get();
    // Each WRAM page gets its own number as seed, so copying from the wrong page gives different
    // bytes. Page 0xDE, for example, begins with 0xDF.
    for (int page = 0xC0; page <= 0xDF; ++page) fill_page(wram_page(c, static_cast<uint8_t>(page)), static_cast<uint8_t>(page));
    // The filler differs from 0xFF, so the cases that expect 0xFF pass only if the DMA really
    // wrote it.
    memset(c->oam, 0x5A, GB_OAM_SIZE);
    gb_dma_request(c, p.page);
    // Eight clocks of delay plus 160 times four, exactly enough to finish.
    gb_dma_tick(c, 648);
    for (int i = 0; i < 160; ++i) {
        uint8_t want = p.mirror_page < 0 ? 0xFF : wram_page(c, static_cast<uint8_t>(p.mirror_page))[i];
        ASSERT_EQ(c->oam[i], want) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, OamDmaHighPage,
                         ::testing::Values(HighPageCase{DMG, 0xE0, 0xC0}, HighPageCase{DMG, 0xEF, 0xCF},
                                           HighPageCase{DMG, 0xF3, 0xD3}, HighPageCase{DMG, 0xFE, 0xDE},
                                           HighPageCase{DMG, 0xFF, 0xDF}, HighPageCase{CGB, 0xE0, -1},
                                           HighPageCase{CGB, 0xFE, -1}, HighPageCase{CGB, 0xFF, -1}));

// ---------------------------------------------------------------------------
// Which CPU addresses a transfer blocks
// ---------------------------------------------------------------------------

constexpr uint16_t kProbe[] = {0x0000, 0x4000, 0x7FFF, 0x8000, 0x9FFF, 0xA000, 0xBFFF, 0xC000, 0xDFFF,
                               0xE000, 0xFDFF, 0xFE00, 0xFEA0, 0xFF00, 0xFF46, 0xFF80, 0xFFFE, 0xFFFF};
constexpr size_t kProbeCount = sizeof kProbe / sizeof kProbe[0];

struct BlockCase {
    const char* name;
    uint32_t model;
    uint8_t page;
    const char* blocked;  // one character per probe address: 'x' blocked, '.' free
};

// On the DMG a source either is VRAM or shares one bus with ROM, cartridge RAM and WRAM, and FE00,
// FEA0, FF00 and FFFF are blocked for both kinds. On the CGB the probes fall into three groups:
// ROM with cartridge RAM, VRAM, and WRAM with its echo, with none of those from FE00 up blocked.
// FF46 stays free in each row, so a running DMA can be restarted.
class OamDmaBlocking : public ::testing::TestWithParam<BlockCase> {};

TEST_P(OamDmaBlocking, AddressClasses) {
    const BlockCase& p = GetParam();
    // Each pattern is indexed by probe number, so a string of the wrong length has to stop the
    // test before the loop reads it.
    ASSERT_EQ(strlen(p.blocked), kProbeCount);
    ContextPtr ctx = make_machine(p.model);
    GBContext* c = ctx.get();
    gb_dma_request(c, p.page);
    // Twenty clocks end the delay and copy three bytes, which places the checks well inside the
    // transfer.
    gb_dma_tick(c, 20);
    ASSERT_TRUE(c->dma.active);
    for (size_t i = 0; i < kProbeCount; ++i)
        EXPECT_EQ(gb_oam_dma_blocks_cpu_addr(c, kProbe[i]), p.blocked[i] == 'x') << std::hex << kProbe[i];
}

//                                     0000 4000 7FFF 8000 9FFF A000 BFFF C000 DFFF E000 FDFF FE00 FEA0 FF00 FF46 FF80 FFFE FFFF
INSTANTIATE_TEST_SUITE_P(
    Sources, OamDmaBlocking,
    ::testing::Values(BlockCase{"DmgRom", DMG, 0x40, "xxx..xxxxxxxxx...x"},
                      BlockCase{"DmgVram", DMG, 0x80, "...xx......xxx...x"},
                      BlockCase{"DmgEram", DMG, 0xA0, "xxx..xxxxxxxxx...x"},
                      BlockCase{"DmgWram", DMG, 0xC1, "xxx..xxxxxxxxx...x"},
                      BlockCase{"DmgEcho", DMG, 0xFE, "xxx..xxxxxxxxx...x"},
                      BlockCase{"CgbRom", CGB, 0x40, "xxx..xx..........."},
                      BlockCase{"CgbVram", CGB, 0x9F, "...xx............."},
                      BlockCase{"CgbEram", CGB, 0xBF, "xxx..xx..........."},
                      BlockCase{"CgbWram", CGB, 0xC0, ".......xxxx......."},
                      BlockCase{"CgbEcho", CGB, 0xFE, ".......xxxx......."}),
    [](const ::testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

// Sets the DMA fields by hand instead of ticking, so each condition of the blocking test can be
// tried on its own.
TEST(OamDmaBlockingWindow, StartsWhenDelayDropsBelowFiveAndUsesRunningSource) {
    ContextPtr ctx = make_machine(DMG);
    GBContext* c = ctx.get();
    // A null context is accepted and counts as not blocked.
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(nullptr, 0xC000));
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(c, 0xC000));  // idle

    c->dma.source_high = 0xC0;
    c->dma.starting = 1;
    // A delay of 5 is the last value that leaves the bus free; 4 is the first that blocks it.
    // During the delay source_high decides, as no transfer is running yet.
    c->dma.start_delay = 5;
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(c, 0xC000));
    c->dma.start_delay = 4;
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(c, 0xC000));
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(c, 0x8000));

    // While a transfer runs its own page decides, not the page just written.
    c->dma.active = 1;
    // source_high is still 0xC0 here, so the two answers below swap compared with those during the
    // delay.
    c->dma.active_source_high = 0x80;
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(c, 0x8000));
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(c, 0xC000));
}

// ---------------------------------------------------------------------------
// Direct source reads
// ---------------------------------------------------------------------------

TEST(DmaSourceRead, ReadsEveryAreaWithoutBlocking) {
    ContextPtr ctx = make_machine(CGB);
    GBContext* c = ctx.get();
    c->vram[0x0123] = 0x11;
    // VRAM bank 1 begins at offset 0x2000, so this is the same CPU address, 8123, as the line
    // above but in the other bank.
    c->vram[0x2123] = 0x22;
    c->wram[0x0456] = 0x33;
    c->wram[0x3456] = 0x44;  // bank 3, D456
    c->wram[0x1DFF] = 0x55;  // bank 1, DDFF
    c->wram[0x7456] = 0x77;  // bank 7, D456
    // The test supplies its own cartridge RAM of two 8 KiB banks and must detach it again before
    // the context is destroyed.
    c->eram = static_cast<uint8_t*>(calloc(0x4000, 1));
    c->eram_size = 0x4000;
    c->eram[0x2010] = 0x66;  // bank 1, A010

    // A running transfer from WRAM blocks the CPU, not the DMA's own reads.
    gb_dma_request(c, 0xC4);
    gb_dma_tick(c, 16);
    // Confirms that the bus really is blocked, so the reads below prove that the direct path does
    // not go through that check.
    ASSERT_TRUE(gb_oam_dma_blocks_cpu_addr(c, 0xC456));

    struct Probe {
        uint8_t vram_bank, wram_bank, ram_bank, ram_enabled;
        uint16_t address;
        uint8_t want;
    };
    // E000-FDFF folds down by 0x2000 and follows the selected bank, so F456 reads D456 in bank 3.
    // From FE00 up the result is 0xFF. Cartridge RAM must be enabled and in range: bank 2 would
    // need offset 0x4010, past the 0x4000 bytes present.
    const Probe probes[] = {
        {0, 1, 0, 0, 0x8123, 0x11}, {1, 1, 0, 0, 0x8123, 0x22}, {0, 1, 0, 0, 0xC456, 0x33},
        {0, 3, 0, 0, 0xD456, 0x44}, {0, 3, 0, 0, 0xF456, 0x44}, {0, 1, 0, 0, 0xE456, 0x33},
        {0, 1, 0, 0, 0xFDFF, 0x55}, {0, 1, 0, 0, 0xFE00, 0xFF}, {0, 1, 0, 0, 0xFF80, 0xFF},
        {0, 1, 0, 0, 0xFFFF, 0xFF}, {0, 1, 1, 1, 0xA010, 0x66}, {0, 1, 1, 0, 0xA010, 0xFF},
        {0, 1, 2, 1, 0xA010, 0xFF},  // beyond the cartridge RAM
        {0, 7, 0, 0, 0xD456, 0x77},
    };
    for (const Probe& p : probes) {
        // The bank fields are set directly, without register writes, so the expected value depends
        // only on this row.
        c->vram_bank = p.vram_bank;
        c->wram_bank = p.wram_bank;
        c->ram_bank = p.ram_bank;
        c->ram_enabled = p.ram_enabled;
        EXPECT_EQ(gb_direct_read_dma_source(c, p.address), p.want) << std::hex << p.address;
    }

    free(c->eram);
    // Clearing the pointer after the free keeps the context from holding a dangling buffer. RAM is
    // then enabled, so the 0xFF has to come from the absent buffer and not from the disabled
    // state.
    c->eram = nullptr;
    c->eram_size = 0;
    c->ram_enabled = 1;
    EXPECT_EQ(gb_direct_read_dma_source(c, 0xA010), 0xFF);

    uint8_t* vram = c->vram;
    // The buffer is set aside while absent VRAM is tested, then put back so the context owns it
    // again when it is destroyed.
    c->vram = nullptr;
    EXPECT_EQ(gb_direct_read_dma_source(c, 0x8123), 0xFF);
    c->vram = vram;
}

TEST(DmaSourceRead, RomFollowsTheResolvedBank) {
    testrom::Header h;
    h.cart_type = 0x19;  // MBC5
    std::vector<uint8_t> rom = testrom::make(8, h);
    ContextPtr ctx = make_machine(CGB);
    GBContext* c = ctx.get();
    ASSERT_TRUE(gb_context_load_rom(c, rom.data(), rom.size()));
    gb_context_reset(c, true);
    c->rom_bank_low = 5;
    c->rom_bank = 5;
    for (uint16_t address : {uint16_t{0x2000}, uint16_t{0x6000}, uint16_t{0x7FFF}}) {
        uint64_t offset = 0;
        // The expected byte comes from the resolver itself, so this checks that DMA reads agree
        // with the bank mapping rather than fixing an offset. An unmapped address must read 0xFF.
        bool mapped = gb_resolve_rom_offset(c, address, &offset);
        uint8_t want = mapped ? rom[offset] : 0xFF;
        EXPECT_EQ(gb_direct_read_dma_source(c, address), want) << std::hex << address;
    }
}

// ---------------------------------------------------------------------------
// CGB HDMA
// ---------------------------------------------------------------------------

void set_hdma_registers(GBContext* c, uint16_t source, uint16_t dest) {
    // Only sets the addresses; a transfer begins with gb_hdma_start. The destination is passed as
    // a CPU address, and the register keeps five bits of its high byte, so 0x88 is stored as 0x08.
    gb_hdma_write_register(c, 0xFF51, static_cast<uint8_t>(source >> 8));
    gb_hdma_write_register(c, 0xFF52, static_cast<uint8_t>(source));
    gb_hdma_write_register(c, 0xFF53, static_cast<uint8_t>(dest >> 8));
    gb_hdma_write_register(c, 0xFF54, static_cast<uint8_t>(dest));
}

void fill_wram(GBContext* c, uint8_t seed) {
    // Multiplying by 13 makes each run of 256 bytes distinct, and i >> 8 shifts each following run
    // by one. With seed 3, offset 0 holds 3 and offset 0x100 holds 4, so a source wrong by a whole
    // page is noticed.
    for (size_t i = 0; i < GB_WRAM_SIZE; ++i) c->wram[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
}

// A CGB with WRAM filled from `seed`, VRAM clear and the HDMA registers set.
ContextPtr hdma_machine(uint8_t seed, uint16_t source, uint16_t dest) {
    ContextPtr ctx = make_machine(CGB);
    fill_wram(ctx.get(), seed);
    memset(ctx->vram, 0, GB_VRAM_SIZE);
    set_hdma_registers(ctx.get(), source, dest);
    return ctx;
}

TEST(HdmaRegisters, WritesAreMaskedIntoSourceDestAndIoBytes) {
    ContextPtr ctx = make_machine(CGB);
    GBContext* c = ctx.get();
    struct Step {
        uint16_t address;
        uint8_t value;
        uint16_t source, dest;
        uint8_t io;
    };
    c->hdma.source = 0;
    c->hdma.dest = 0x8000;
    // The steps build on one another, as each write changes one half of one address and keeps the
    // other half. Low bytes lose their low nibble, so 0xAB becomes 0xA0. The destination high byte
    // keeps five bits and is placed in VRAM: 0xFF is stored as 0x1F and gives 9F50.
    const Step steps[] = {
        {0xFF52, 0xAB, 0x00A0, 0x8000, 0xA0}, {0xFF51, 0xC7, 0xC7A0, 0x8000, 0xC7},
        {0xFF52, 0x0F, 0xC700, 0x8000, 0x00}, {0xFF54, 0x5E, 0xC700, 0x8050, 0x50},
        {0xFF53, 0xFF, 0xC700, 0x9F50, 0x1F}, {0xFF53, 0x62, 0xC700, 0x8250, 0x02},
        {0xFF54, 0xFF, 0xC700, 0x82F0, 0xF0}, {0xFF51, 0x00, 0x0000, 0x82F0, 0x00},
        {0xFF53, 0x1A, 0x0000, 0x9AF0, 0x1A}, {0xFF54, 0x10, 0x0000, 0x9A10, 0x10},
    };
    for (const Step& s : steps) {
        gb_hdma_write_register(c, s.address, s.value);
        EXPECT_EQ(c->hdma.source, s.source) << std::hex << s.address << " " << int(s.value);
        EXPECT_EQ(c->hdma.dest, s.dest) << std::hex << s.address << " " << int(s.value);
        EXPECT_EQ(c->io[s.address - 0xFF00], s.io) << std::hex << s.address << " " << int(s.value);
    }
    // A transfer that ran off the end of VRAM leaves dest at A000; the
    // registers bring it back inside.
    c->hdma.dest = 0xA000;
    // Only the low byte is written, yet the high byte A0 is also reduced to its five low bits,
    // which are zero, so it becomes 80.
    gb_hdma_write_register(c, 0xFF54, 0x20);
    EXPECT_EQ(c->hdma.dest, 0x8020);
    c->hdma.dest = 0xA000;
    gb_hdma_write_register(c, 0xFF53, 0x21);
    EXPECT_EQ(c->hdma.dest, 0x8100);
}

TEST(HdmaRegisters, StartTakesAddressesFromMaskedRegisters) {
    ContextPtr ctx = make_machine(CGB);
    GBContext* c = ctx.get();
    fill_wram(c, 3);
    gb_hdma_write_register(c, 0xFF51, 0xC1);
    gb_hdma_write_register(c, 0xFF52, 0x2F);  // low nibble ignored
    gb_hdma_write_register(c, 0xFF53, 0xE8);  // top bits ignored: 0x8800
    gb_hdma_write_register(c, 0xFF54, 0x47);
    // The low seven bits hold the block count minus one, so zero still copies one block of 16
    // bytes.
    gb_hdma_start(c, 0x00);
    EXPECT_EQ(0, memcmp(c->vram + 0x0840, c->wram + 0x0120, 16));
    EXPECT_EQ(c->io[0x51], 0xC1);
    // The low registers move on by the 16 bytes copied: 0x20 to 0x30 for the source and 0x40 to
    // 0x50 for the destination.
    EXPECT_EQ(c->io[0x52], 0x30);
    EXPECT_EQ(c->io[0x53], 0x08);
    EXPECT_EQ(c->io[0x54], 0x50);
}

TEST(HdmaGeneral, CopiesAllBlocksAtOnceAndAdvancesTheMachine) {
    ContextPtr ctx = make_machine(CGB);
    GBContext* c = ctx.get();
    fill_wram(c, 9);
    // A nonzero filler makes it visible if bytes after the copied range, or in the other bank, are
    // touched.
    memset(c->vram, 0xEE, GB_VRAM_SIZE);
    c->vram_bank = 1;
    set_hdma_registers(c, 0xC100, 0x8800);
    uint32_t before = c->cycles;

    gb_hdma_start(c, 0x02);

    // Three blocks at 32 clocks each. The machine advances within the call, which is why no stall
    // is left pending afterwards.
    EXPECT_EQ(c->cycles - before, 96u);
    EXPECT_EQ(c->pending_stall_cycles, 0);
    // VRAM bank 1 is selected, so 8800 is found at offset 0x2000 + 0x0800.
    EXPECT_EQ(0, memcmp(c->vram + 0x2800, c->wram + 0x0100, 48));
    EXPECT_EQ(c->vram[0x2800 + 48], 0xEE);
    EXPECT_EQ(c->vram[0x0800], 0xEE);  // bank 0 untouched
    EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
    EXPECT_EQ(c->io[0x55], 0xFF);
    EXPECT_FALSE(c->hdma.active);
    EXPECT_EQ(c->hdma.blocks_remaining, 0);
    // The registers point past the copied data.
    EXPECT_EQ(c->io[0x51], 0xC1);
    EXPECT_EQ(c->io[0x52], 0x30);
    EXPECT_EQ(c->io[0x53], 0x08);
    EXPECT_EQ(c->io[0x54], 0x30);
}

TEST(HdmaGeneral, EndsWhenDestinationLeavesVram) {
    ContextPtr ctx = hdma_machine(1, 0xD000, 0x9FF0);
    GBContext* c = ctx.get();
    uint32_t before = c->cycles;
    // Two blocks are requested, but 9FF0 leaves room for 16 bytes. The transfer ends after the
    // first, charges 32 clocks for it and drops the other.
    gb_hdma_start(c, 0x01);
    EXPECT_EQ(c->cycles - before, 32u);
    EXPECT_EQ(0, memcmp(c->vram + 0x1FF0, c->wram + 0x1000, 16));
    EXPECT_EQ(c->hdma.dest, 0xA000);
    EXPECT_EQ(c->hdma.blocks_remaining, 0);
    EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
}

TEST(HdmaHBlank, OneBlockPerHBlankWithStatusAndStall) {
    for (uint8_t double_speed : {0, 1}) {
        SCOPED_TRACE(int(double_speed));
        ContextPtr ctx = make_machine(CGB);
        GBContext* c = ctx.get();
        c->cgb_double_speed = double_speed;
        fill_wram(c, 5);
        memset(c->vram, 0, GB_VRAM_SIZE);
        set_hdma_registers(c, 0xC200, 0x9000);
        uint32_t before = c->cycles;

        // Bit 7 selects HBlank mode and the low bits ask for three blocks. This call only arms the
        // transfer.
        gb_hdma_start(c, 0x82);
        EXPECT_EQ(c->cycles, before);  // nothing copied yet
        EXPECT_EQ(c->vram[0x1000], 0);

        // While running, the status shows the blocks left minus one with bit 7 clear. After the
        // last block it reads 0xFF.
        const uint8_t status[] = {0x02, 0x01, 0x00, 0xFF};
        // A block costs twice as many CPU clocks in double speed.
        const uint16_t per_block = double_speed ? 64 : 32;
        EXPECT_EQ(gb_hdma_status_read(c), status[0]);
        EXPECT_EQ(c->io[0x55], status[0]);
        for (int block = 0; block < 3; ++block) {
            rizu_hdma_hblank(c);
            EXPECT_EQ(gb_hdma_status_read(c), status[block + 1]) << "block " << block;
            EXPECT_EQ(c->io[0x55], status[block + 1]) << "block " << block;
            // Unlike a general transfer, an HBlank block adds its cost to pending_stall_cycles and
            // leaves the cycle counter alone. The stalls add up here because nothing between the
            // calls consumes them.
            EXPECT_EQ(c->pending_stall_cycles, per_block * (block + 1)) << "block " << block;
            EXPECT_EQ(0, memcmp(c->vram + 0x1000, c->wram + 0x0200, 16 * (block + 1)));
            EXPECT_EQ(c->vram[0x1000 + 16 * (block + 1)], 0);
        }
        rizu_hdma_hblank(c);  // finished: nothing more
        EXPECT_EQ(c->pending_stall_cycles, per_block * 3);
        EXPECT_EQ(c->cycles, before);
    }
}

TEST(HdmaHBlank, CancelKeepsRemainingCountVisible) {
    ContextPtr ctx = hdma_machine(7, 0xC000, 0x8000);
    GBContext* c = ctx.get();
    gb_hdma_start(c, 0x83);
    rizu_hdma_hblank(c);
    rizu_hdma_hblank(c);
    ASSERT_EQ(gb_hdma_status_read(c), 0x01);

    // With an HBlank transfer running, bit 7 clear stops it instead of starting a general one.
    // Four blocks less two leaves two, shown as 1 with bit 7 set: 0x81.
    gb_hdma_start(c, 0x00);
    EXPECT_EQ(gb_hdma_status_read(c), 0x81);
    EXPECT_EQ(c->io[0x55], 0x81);
    EXPECT_EQ(c->hdma.blocks_remaining, 2);
    rizu_hdma_hblank(c);
    EXPECT_EQ(c->vram[0x0020], 0);
    EXPECT_EQ(c->pending_stall_cycles, 64);

    // A new HBlank start resumes from where the registers point.
    gb_hdma_start(c, 0x80);
    rizu_hdma_hblank(c);
    EXPECT_EQ(0, memcmp(c->vram + 0x20, c->wram + 0x20, 16));
    EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
}

TEST(HdmaHBlank, RegisterWriteRedirectsRemainingBlocks) {
    ContextPtr ctx = hdma_machine(11, 0xC000, 0x8000);
    GBContext* c = ctx.get();
    gb_hdma_start(c, 0x81);
    rizu_hdma_hblank(c);
    // The first block moved the destination to 8010. Replacing its high byte gives 9510, while the
    // source carries on at C010.
    gb_hdma_write_register(c, 0xFF53, 0x15);
    rizu_hdma_hblank(c);
    EXPECT_EQ(0, memcmp(c->vram + 0x1510, c->wram + 0x10, 16));
    EXPECT_EQ(c->vram[0x0010], 0);
}

TEST(HdmaHBlank, NoBlockWhileHaltedOrStopped) {
    // 0 tests the halted state and 1 the stopped state. A block that is held back is not lost: the
    // count stays put and the same block is copied at the first HBlank after both flags are
    // cleared.
    for (int which : {0, 1}) {
        ContextPtr ctx = make_machine(CGB);
        GBContext* c = ctx.get();
        fill_wram(c, 2);
        memset(c->vram, 0, GB_VRAM_SIZE);
        set_hdma_registers(c, 0xC000, 0x8000);
        gb_hdma_start(c, 0x81);
        (which ? c->stop_mode_active : c->halted) = 1;
        rizu_hdma_hblank(c);
        EXPECT_EQ(c->vram[0], 0) << which;
        EXPECT_EQ(c->pending_stall_cycles, 0) << which;
        EXPECT_EQ(gb_hdma_status_read(c), 0x01) << which;
        c->halted = c->stop_mode_active = 0;
        rizu_hdma_hblank(c);
        EXPECT_EQ(0, memcmp(c->vram, c->wram, 16)) << which;
        EXPECT_EQ(gb_hdma_status_read(c), 0x00) << which;
    }
}

// With no HBlank transfer running, bit 7 clear starts a general-purpose
// transfer even when a cancelled one still shows blocks left.
TEST(HdmaHBlank, BitSevenClearAfterACancelStartsAGeneralTransfer) {
    ContextPtr ctx = hdma_machine(7, 0xC000, 0x8000);
    GBContext* c = ctx.get();
    gb_hdma_start(c, 0x83);
    rizu_hdma_hblank(c);
    gb_hdma_start(c, 0x00);
    // Four blocks were requested and one was copied, so the cancelled transfer shows three left as
    // 0x80 | 2.
    ASSERT_EQ(gb_hdma_status_read(c), 0x82);
    c->pending_stall_cycles = 0;  // the HBlank block's stall is not measured here
    const uint32_t before = c->cycles;
    // The length comes from this write, not from the three blocks left: one block is copied from
    // where the registers point, and offset 0x20 stays empty.
    gb_hdma_start(c, 0x00);
    EXPECT_EQ(c->cycles - before, 32u);
    EXPECT_EQ(0, memcmp(c->vram + 0x10, c->wram + 0x10, 16));
    EXPECT_EQ(c->vram[0x20], 0);
    EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
}

TEST(HdmaHBlank, BlockWithNothingLeftCopiesNothing) {
    ContextPtr ctx = hdma_machine(7, 0xC000, 0x8000);
    GBContext* c = ctx.get();
    c->hdma.source = 0xC000;
    c->hdma.dest = 0x8000;
    c->hdma.blocks_remaining = 0;
    // Calls the block copy directly with a count of zero. Neither address may move, and the count
    // must not step below zero.
    gb_hdma_copy_block(c);
    EXPECT_EQ(c->vram[0], 0);
    EXPECT_EQ(c->hdma.source, 0xC000);
    EXPECT_EQ(c->hdma.dest, 0x8000);
    EXPECT_EQ(c->hdma.blocks_remaining, 0);
}

TEST(HdmaHBlank, ShortenedAtEndOfVram) {
    ContextPtr ctx = make_machine(CGB);
    GBContext* c = ctx.get();
    set_hdma_registers(c, 0xC000, 0x9FF0);
    // Six blocks are requested, but the first one reaches A000. The other five are dropped and
    // HBlank mode is switched off.
    gb_hdma_start(c, 0x85);
    rizu_hdma_hblank(c);
    EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
    EXPECT_EQ(c->hdma.blocks_remaining, 0);
    EXPECT_FALSE(c->hdma.hblank_mode);
    // The registers show where it stopped: A000 keeps five bits of its high byte.
    EXPECT_EQ(c->io[0x53], 0x00);
    EXPECT_EQ(c->io[0x54], 0x00);
}

TEST(HdmaOtherMachines, RegistersAndTransfersDoNothing) {
    // A CGB in compatibility mode must ignore HDMA just as a DMG does.
    const struct {
        uint32_t model;
        uint8_t compat;
    } machines[] = {{DMG, 0}, {CGB, 1}};
    for (const auto& m : machines) {
        SCOPED_TRACE(m.compat);
        ContextPtr ctx = make_machine(m.model, m.compat);
        GBContext* c = ctx.get();
        fill_wram(c, 4);
        memset(c->vram, 0, GB_VRAM_SIZE);
        // Snapshots taken before the calls let the test compare the whole I/O area and HDMA state,
        // so a stray write to a register not named here is caught too.
        uint8_t io_before[GB_IO_SIZE];
        memcpy(io_before, c->io, GB_IO_SIZE);
        GBHdmaState hdma_before = c->hdma;
        uint32_t cycles_before = c->cycles;

        set_hdma_registers(c, 0xC000, 0x8000);
        // Tries both kinds of start, then the HBlank hook and the bare block copy, since each
        // entry point has to refuse on its own.
        gb_hdma_start(c, 0x03);
        gb_hdma_start(c, 0x83);
        rizu_hdma_hblank(c);
        gb_hdma_copy_block(c);

        EXPECT_EQ(0, memcmp(io_before, c->io, GB_IO_SIZE));
        EXPECT_EQ(0, memcmp(&hdma_before, &c->hdma, sizeof hdma_before));
        EXPECT_EQ(c->cycles, cycles_before);
        EXPECT_EQ(c->pending_stall_cycles, 0);
        EXPECT_EQ(c->vram[0], 0);
        EXPECT_EQ(gb_hdma_status_read(c), 0xFF);
    }
}

}  // namespace
