// Memory bus: memory map, PPU access windows, IO registers by machine class,
// the joypad register, and behaviour without a PPU or APU.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core_internal.h"
#include "ppu/ppu.h"
#include "rom_builder.h"

namespace {

// Checks the memory bus by comparing what gb_read8, gb_write8 and their 16-bit forms do with the
// raw storage behind them. Nearly every test builds its own context with machine(), plants bytes
// straight into io, wram, vram, oam or the PPU, and goes through the bus for the other half of the
// check. Register tables hold one expected byte per machine class, indexed by the Machine enum.
// VRAM and OAM tests must first put the PPU into a known mode, since the bus refuses accesses in
// some modes. The joypad bytes are globals, which their fixture saves and restores.
struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// The order is part of the test data: the values index kMachineNames and the three-entry arrays of
// the register tables. kCompat is the CGB model with its compatibility mode switched on.
enum Machine { kDmg, kCgb, kCompat };
const char* const kMachineNames[] = {"dmg", "cgb", "compat"};

// Builds a context that has been loaded and reset, with an MBC1 cartridge without RAM. Passing
// false for audio leaves the context without a sound unit, as the AbsentUnits tests need.
ContextPtr machine(Machine m, bool audio = true) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = m == kDmg ? GB_MODEL_DMG : GB_MODEL_CGB;
    cfg.cgb_compatibility_mode = m == kCompat ? 1 : 0;
    cfg.audio_enabled = audio ? 1 : 0;
    ContextPtr ctx(gb_context_create(&cfg));
    testrom::Header h;
    h.cart_type = 0x01;
    auto rom = testrom::make(4, h);
    // Read16WrapsAtTopOfAddressSpace expects this byte as the high half of a word read at FFFF.
    rom[0x0000] = 0x12;
    gb_context_load_rom(ctx.get(), rom.data(), rom.size());
    gb_context_reset(ctx.get(), true);
    return ctx;
}

void drop_ppu(GBContext* ctx) {
    free(ctx->ppu);
    // The context is still destroyed later by its owner, so it must not keep a pointer to the
    // freed block. The null also marks the PPU as absent for the bus and for set_ppu_modes.
    ctx->ppu = nullptr;
}

// Puts the PPU into an access window without running it.
void set_ppu_modes(GBContext* ctx, uint8_t mode, uint8_t visible, uint8_t stat_mode) {
    // Without a PPU the STAT byte below is the only mode information left, which is what the
    // no_ppu rows rely on.
    if (ctx->ppu) {
        ctx->ppu->mode = mode;
        ctx->ppu->visible_mode = visible;
    }
    // Replaces the two mode bits and keeps the other six: 0x85 with mode 3 becomes 0x87. stat_mode
    // is not masked, so it has to be 0 to 3.
    ctx->io[0x41] = static_cast<uint8_t>((ctx->io[0x41] & 0xFC) | stat_mode);
}

// ---------------------------------------------------------------------------
// IO reads: masks and machine classes.
// ---------------------------------------------------------------------------
struct IoReadCase {
    const char* name;
    uint16_t address;
    uint8_t stored;
    // Runs after the stored byte is planted, for registers whose value lives outside io, such as
    // the divider or OPRI. Null means the stored byte is enough.
    void (*setup)(GBContext*);
    uint8_t expected[3];  // dmg, cgb, compat
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const IoReadCase& c, std::ostream* os) { *os << c.name; }

class IoRead : public ::testing::TestWithParam<IoReadCase> {};

TEST_P(IoRead, MaskAndClass) {
    const IoReadCase& p = GetParam();
    for (Machine m : {kDmg, kCgb, kCompat}) {
        auto ctx = machine(m);
        // Planted directly, because a bus write would apply the write mask or be dropped on some
        // classes, and this test is about the read side alone.
        ctx->io[p.address - 0xFF00] = p.stored;
        if (p.setup) p.setup(ctx.get());
        EXPECT_EQ(gb_read8(ctx.get(), p.address), p.expected[m]) << kMachineNames[m];
    }
}

// Bits without storage read as 1. IF stores 0x01 and reads 0xE1; KEY1 reads 0x7E plus bit 0 and
// the speed in bit 7, so 0x7F when armed and 0xFE in double speed; FF75 reads 0x8F | 0x20 = 0xAF.
// Registers a class doesn't have read 0xFF, and compat lacks most of the CGB ones but keeps FF72,
// FF73 and FF75.
INSTANTIATE_TEST_SUITE_P(
    Registers, IoRead,
    ::testing::Values(
        IoReadCase{"IF_upper_bits_set", 0xFF0F, 0x01, nullptr, {0xE1, 0xE1, 0xE1}},
        IoReadCase{"DIV_is_counter_high_byte", 0xFF04, 0x00, [](GBContext* c) { c->div_counter = 0xAB12; },
                   {0xAB, 0xAB, 0xAB}},
        IoReadCase{"KEY1_normal_speed", 0xFF4D, 0x01, nullptr, {0xFF, 0x7F, 0xFF}},
        IoReadCase{"KEY1_double_speed", 0xFF4D, 0x00, [](GBContext* c) { c->cgb_double_speed = 1; },
                   {0xFF, 0xFE, 0xFF}},
        IoReadCase{"VBK", 0xFF4F, 0x00, nullptr, {0xFF, 0xFE, 0xFF}},
        IoReadCase{"HDMA1", 0xFF51, 0x12, nullptr, {0xFF, 0x12, 0xFF}},
        IoReadCase{"HDMA4", 0xFF54, 0x30, nullptr, {0xFF, 0x30, 0xFF}},
        IoReadCase{"RP_ignores_stored", 0xFF56, 0x00, nullptr, {0xFF, 0x3E, 0xFF}},
        IoReadCase{"OPRI", 0xFF6C, 0x00, [](GBContext* c) { c->ppu->opri = 0; }, {0xFF, 0xFE, 0xFF}},
        IoReadCase{"SVBK", 0xFF70, 0xFA, nullptr, {0xFF, 0xFA, 0xFF}},
        IoReadCase{"FF72", 0xFF72, 0x5A, nullptr, {0xFF, 0x5A, 0x5A}},
        IoReadCase{"FF73", 0xFF73, 0xA5, nullptr, {0xFF, 0xA5, 0xA5}},
        IoReadCase{"FF74_native_only", 0xFF74, 0x5A, nullptr, {0xFF, 0x5A, 0xFF}},
        IoReadCase{"FF75_fixed_bits", 0xFF75, 0x20, nullptr, {0xFF, 0xAF, 0xAF}},
        IoReadCase{"SB_stored", 0xFF01, 0x5A, nullptr, {0x5A, 0x5A, 0x5A}},
        IoReadCase{"FF03_stored", 0xFF03, 0x5A, nullptr, {0x5A, 0x5A, 0x5A}},
        IoReadCase{"FF4C_stored", 0xFF4C, 0x5A, nullptr, {0x5A, 0x5A, 0x5A}},
        IoReadCase{"FF50_stored", 0xFF50, 0x5A, nullptr, {0x5A, 0x5A, 0x5A}},
        IoReadCase{"FF7F_stored", 0xFF7F, 0x5A, nullptr, {0x5A, 0x5A, 0x5A}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// IO writes: stored bytes and machine classes.
// ---------------------------------------------------------------------------
constexpr uint8_t kUntouched = 0xA5;

struct IoWriteCase {
    const char* name;
    uint16_t address;
    uint8_t value;
    // Compared with the io array and not with a bus read, so these are stored values before any
    // read mask: FF75 stores 0x70 here, while a read would also set its fixed bits.
    uint8_t stored[3];  // dmg, cgb, compat; kUntouched = write dropped
};

void PrintTo(const IoWriteCase& c, std::ostream* os) { *os << c.name; }

class IoWrite : public ::testing::TestWithParam<IoWriteCase> {};

TEST_P(IoWrite, StoredByteAndClass) {
    const IoWriteCase& p = GetParam();
    for (Machine m : {kDmg, kCgb, kCompat}) {
        auto ctx = machine(m);
        // The marker makes a dropped write visible. No case may write or expect 0xA5 as a real
        // value, or the two outcomes would look the same.
        ctx->io[p.address - 0xFF00] = kUntouched;
        gb_write8(ctx.get(), p.address, p.value);
        EXPECT_EQ(ctx->io[p.address - 0xFF00], p.stored[m]) << kMachineNames[m];
    }
}

// Some registers are stored with their fixed bits already set. SVBK keeps three bits and turns
// bank 0 into 1: 0x0D gives 0xF8 | 5 = 0xFD and 0x00 gives 0xF9. VBK and OPRI store 0xFE plus bit
// 0, while KEY1 takes only its arm bit from the CPU.
INSTANTIATE_TEST_SUITE_P(
    Registers, IoWrite,
    ::testing::Values(IoWriteCase{"IF_five_bits", 0xFF0F, 0xFF, {0x1F, 0x1F, 0x1F}},
                      IoWriteCase{"P1_plain", 0xFF00, 0x20, {0x20, 0x20, 0x20}},
                      IoWriteCase{"FF50_plain", 0xFF50, 0x12, {0x12, 0x12, 0x12}},
                      IoWriteCase{"KEY1_arm_bit", 0xFF4D, 0xFF, {kUntouched, 0x01, kUntouched}},
                      IoWriteCase{"VBK", 0xFF4F, 0x01, {kUntouched, 0xFF, kUntouched}},
                      IoWriteCase{"HDMA1", 0xFF51, 0x12, {kUntouched, 0x12, kUntouched}},
                      IoWriteCase{"RP", 0xFF56, 0x01, {kUntouched, 0x3F, kUntouched}},
                      IoWriteCase{"OPRI", 0xFF6C, 0x01, {kUntouched, 0xFF, kUntouched}},
                      IoWriteCase{"SVBK_zero_is_one", 0xFF70, 0x00, {kUntouched, 0xF9, kUntouched}},
                      IoWriteCase{"SVBK_three_bits", 0xFF70, 0x0D, {kUntouched, 0xFD, kUntouched}},
                      IoWriteCase{"FF72", 0xFF72, 0x12, {kUntouched, 0x12, 0x12}},
                      IoWriteCase{"FF74_native_only", 0xFF74, 0x12, {kUntouched, 0x12, kUntouched}},
                      IoWriteCase{"FF75_three_bits", 0xFF75, 0xFF, {kUntouched, 0x70, 0x70}},
                      IoWriteCase{"PCM12_read_only", 0xFF76, 0x12, {kUntouched, kUntouched, kUntouched}},
                      IoWriteCase{"PCM34_read_only", 0xFF77, 0x12, {kUntouched, kUntouched, kUntouched}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the name IoWrite with the parameterised class because the instantiated
// suite is called Registers/IoWrite.
TEST(IoWrite, DmgIgnoresCgbBankRegisters) {
    auto ctx = machine(kDmg);
    gb_write8(ctx.get(), 0xFF4F, 0x01);
    gb_write8(ctx.get(), 0xFF70, 0x03);
    gb_write8(ctx.get(), 0xFF4D, 0x01);
    // The bank fields must keep their reset values, 0 for VRAM and 1 for WRAM. A stray change
    // would redirect later accesses even though the registers read 0xFF.
    EXPECT_EQ(ctx->vram_bank, 0);
    EXPECT_EQ(ctx->wram_bank, 1);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4D), 0xFF);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4F), 0xFF);
}

TEST(IoWrite, OpriTakesBitZeroOnly) {
    auto ctx = machine(kCgb);
    // 0x02 and 0xFE have other bits set but bit 0 clear, so a test for non-zero in place of a mask
    // would fail on them.
    for (const auto& [value, opri] : {std::pair<uint8_t, uint8_t>{0x03, 1}, {0x02, 0}, {0xFF, 1}, {0xFE, 0}}) {
        gb_write8(ctx.get(), 0xFF6C, value);
        EXPECT_EQ(ctx->ppu->opri, opri) << std::hex << int(value);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF6C), 0xFE | opri) << std::hex << int(value);
    }
}

TEST(IoWrite, DivWriteClearsDivider) {
    auto ctx = machine(kDmg);
    // Reset leaves 0xAB in the high byte of the divider. Asserting it first proves that the zero
    // below comes from the write.
    ASSERT_EQ(gb_read8(ctx.get(), 0xFF04), 0xAB);
    // The value written doesn't matter: a write of 0x77 still leaves zero.
    gb_write8(ctx.get(), 0xFF04, 0x77);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF04), 0x00);
}

TEST(IoWrite, DmaRegisterReachesPpuAndIoByte) {
    auto ctx = machine(kCgb);
    gb_write8(ctx.get(), 0xFF46, 0xC1);
    EXPECT_EQ(ctx->io[0x46], 0xC1);
    // The page is held both in the io array and in the PPU, and the two copies have to agree.
    EXPECT_EQ(ctx->ppu->dma, 0xC1);
}

// ---------------------------------------------------------------------------
// Bank registers and the memories they select.
// ---------------------------------------------------------------------------
TEST(BankRegisters, SvbkSelectsWramBank) {
    auto ctx = machine(kCgb);
    gb_write8(ctx.get(), 0xFF70, 0x03);
    gb_write8(ctx.get(), 0xD010, 0x77);
    // Bank 3 begins at 3 * 0x1000, so D010 lands at index 0x3010.
    EXPECT_EQ(ctx->wram[0x3010], 0x77);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF70), 0xFB);
    gb_write8(ctx.get(), 0xFF70, 0x00);
    EXPECT_EQ(ctx->wram_bank, 1);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF70), 0xF9);
    // Bank 1 was never written at this offset. Reading 0x77 here would mean that bank 3 was still
    // selected.
    EXPECT_EQ(gb_read8(ctx.get(), 0xD010), 0x00);
    // C000-CFFF is bank 0 whatever SVBK says.
    gb_write8(ctx.get(), 0xC010, 0x55);
    EXPECT_EQ(ctx->wram[0x0010], 0x55);
}

TEST(BankRegisters, VbkSelectsVramBank) {
    auto ctx = machine(kCgb);
    // Mode 0 opens VRAM to the CPU. In drawing mode the accesses below would be refused whatever
    // the bank.
    set_ppu_modes(ctx.get(), 0, 0, 0);
    gb_write8(ctx.get(), 0xFF4F, 0x01);
    gb_write8(ctx.get(), 0x8000, 0x42);
    EXPECT_EQ(ctx->vram[0x2000], 0x42);
    EXPECT_EQ(ctx->vram[0x0000], 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4F), 0xFF);
    // Bit 0 alone selects the bank, so 0xFE goes back to bank 0 in spite of its seven set bits.
    gb_write8(ctx.get(), 0xFF4F, 0xFE);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4F), 0xFE);
    EXPECT_EQ(gb_read8(ctx.get(), 0x8000), 0x00);
}

struct WildBankCase {
    uint8_t wram_bank;
    uint8_t vram_bank;
    uint32_t wram_base;
    uint32_t vram_base;
};

class WildBanks : public ::testing::TestWithParam<WildBankCase> {};

// A restored state can carry any byte in the bank fields; the memories are
// only 8 and 2 banks long.
TEST_P(WildBanks, StayInsideMemories) {
    const WildBankCase& p = GetParam();
    auto ctx = machine(kCgb);
    set_ppu_modes(ctx.get(), 0, 0, 0);
    ctx->wram_bank = p.wram_bank;
    ctx->vram_bank = p.vram_bank;
    // DFFF and 9FFF are the last bytes of their windows, where a bank number that isn't reduced
    // reaches furthest past the array.
    gb_write8(ctx.get(), 0xDFFF, 0x11);
    gb_write8(ctx.get(), 0x9FFF, 0x22);
    // The WRAM bank is taken modulo 8 with 0 read as 1: 8 gives base 0x1000 and 0x0D gives bank 5,
    // base 0x5000. The VRAM bank keeps bit 0, so 2 means bank 0 and 3 means bank 1.
    EXPECT_EQ(ctx->wram[p.wram_base + 0xFFF], 0x11);
    EXPECT_EQ(ctx->vram[p.vram_base + 0x1FFF], 0x22);
    EXPECT_EQ(gb_read8(ctx.get(), 0xDFFF), 0x11);
    EXPECT_EQ(gb_read8(ctx.get(), 0x9FFF), 0x22);
}

INSTANTIATE_TEST_SUITE_P(Restored, WildBanks,
                         ::testing::Values(WildBankCase{0, 0, 0x1000, 0}, WildBankCase{7, 1, 0x7000, 0x2000},
                                           WildBankCase{8, 2, 0x1000, 0}, WildBankCase{0x0D, 3, 0x5000, 0x2000},
                                           WildBankCase{0xFF, 0xFF, 0x7000, 0x2000}));

// ---------------------------------------------------------------------------
// Memory map.
// ---------------------------------------------------------------------------
TEST(MemoryMap, EchoMirrorsWram) {
    auto ctx = machine(kCgb);
    // Bank 2 shows that the upper part of the echo follows SVBK: F000 mirrors D000 and so reaches
    // wram index 0x2000.
    gb_write8(ctx.get(), 0xFF70, 0x02);
    const struct { uint16_t echo, base; uint32_t index; } cases[] = {
        {0xE000, 0xC000, 0x0000}, {0xE123, 0xC123, 0x0123}, {0xF000, 0xD000, 0x2000}, {0xFDFF, 0xDDFF, 0x2DFF}};
    uint8_t v = 1;
    for (const auto& c : cases) {
        gb_write8(ctx.get(), c.echo, v);
        EXPECT_EQ(ctx->wram[c.index], v) << std::hex << c.echo;
        EXPECT_EQ(gb_read8(ctx.get(), c.base), v);
        // A different value goes in the other direction, so the byte left by the echo write can't
        // satisfy the next check.
        gb_write8(ctx.get(), c.base, static_cast<uint8_t>(v + 0x80));
        EXPECT_EQ(gb_read8(ctx.get(), c.echo), v + 0x80);
        ++v;
    }
}

TEST(MemoryMap, HramIeAndUnusableArea) {
    auto ctx = machine(kDmg);
    set_ppu_modes(ctx.get(), 0, 0, 0);
    gb_write8(ctx.get(), 0xFF80, 0x01);
    gb_write8(ctx.get(), 0xFFFE, 0x02);
    gb_write8(ctx.get(), 0xFFFF, 0xFF);
    EXPECT_EQ(ctx->hram[0], 0x01);
    // HRAM is 127 bytes, FF80 to FFFE. The next address, FFFF, is the interrupt enable register,
    // which keeps all eight bits.
    EXPECT_EQ(ctx->hram[126], 0x02);
    EXPECT_EQ(ctx->io[GB_IO_IE], 0xFF);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFFFF), 0xFF);
    gb_write8(ctx.get(), 0xFE9F, 0x33);
    EXPECT_EQ(ctx->oam[159], 0x33);
    for (uint16_t a = 0xFEA0; a < 0xFF00; ++a) {
        gb_write8(ctx.get(), a, 0x44);  // outside the 160-byte OAM: must go nowhere
        ASSERT_EQ(gb_read8(ctx.get(), a), 0xFF) << std::hex << a;
    }
}

// A read that a running OAM DMA blocks: on DMG the byte the transfer copied
// last (0xFF before its first byte and above FDFF), on CGB 0xFF.
TEST(MemoryMap, ReadsBlockedByOamDma) {
    struct Case {
        const char* name;
        Machine m;
        uint8_t page;
        uint32_t clocks;  // after the FF46 write
        uint16_t address;
        // After the FF46 write the first byte is copied at clock 12 and one more every 4 clocks,
        // so byte n is the latest at 12 + 4n. At 648 - 4 = 644 clocks that is byte 158, 0x9E.
        int copied;  // index in the page of the byte the read gives, -1: 0xFF
    };
    const Case cases[] = {
        {"requested, not started", kDmg, 0xC1, 4, 0xC123, -1},
        {"started, nothing copied", kDmg, 0xC1, 8, 0xC123, -1},
        {"first byte copied", kDmg, 0xC1, 12, 0xC123, 0x00},
        {"echo address", kDmg, 0xC1, 12, 0xE123, 0x00},
        {"ROM address", kDmg, 0xC1, 12 + 4 * 0x22, 0x4000, 0x22},
        {"159 bytes copied", kDmg, 0xC1, 648 - 4, 0xD000, 0x9E},
        {"OAM", kDmg, 0xC1, 100, 0xFE00, -1},
        {"IO", kDmg, 0xC1, 100, 0xFF00, -1},
        {"echo source page", kDmg, 0xFE, 12 + 4 * 5, 0xC000, 5},
        {"VRAM source page, VRAM read", kDmg, 0x80, 12 + 4 * 7, 0x8000, 7},
        {"CGB", kCgb, 0xC0, 12 + 4 * 7, 0xD000, -1},
        {"CGB running a DMG game", kCompat, 0xC0, 12 + 4 * 7, 0xD000, -1},
    };
    for (const Case& k : cases) {
        auto ctx = machine(k.m);
        GBContext* c = ctx.get();
        set_ppu_modes(c, 0, 0, 0);
        // The bytes the page holds; an echo page copies from DE00.
        const uint16_t base = k.page == 0xFE ? 0xDE00 : static_cast<uint16_t>(k.page << 8);
        for (int i = 0; i < 0xA0; ++i) {
            // Gives each of the 160 bytes its own value, 0x40 to 0xDF, so a read identifies the
            // byte copied and can't be confused with 0xFF.
            const uint8_t v = static_cast<uint8_t>(0x40 + i);
            // VRAM is filled directly in the array and work RAM through the bus. Both must be done
            // before the FF46 write, since a running transfer blocks CPU accesses.
            if (base >= 0xC000) gb_write8(c, static_cast<uint16_t>(base + i), v);
            else c->vram[base - 0x8000 + i] = v;
        }
        gb_write8(c, 0xFF46, k.page);
        gb_dma_tick(c, k.clocks);
        // Confirms that the address really is blocked. Without this an expected 0xFF could also
        // come from an ordinary read.
        ASSERT_TRUE(gb_oam_dma_blocks_cpu_addr(c, k.address)) << k.name;
        EXPECT_EQ(gb_read8(c, k.address), k.copied < 0 ? 0xFF : 0x40 + k.copied) << k.name;
    }
}

TEST(MemoryMap, Read16WrapsAtTopOfAddressSpace) {
    auto ctx = machine(kDmg);
    ctx->io[GB_IO_IE] = 0x34;
    // The low byte comes from the lower address, here IE, and the address of the high byte wraps
    // from FFFF to 0000.
    EXPECT_EQ(gb_read16(ctx.get(), 0xFFFF), 0x1234);  // IE, then ROM byte 0
    ctx->hram[0] = 0xCD;
    ctx->hram[1] = 0xAB;
    EXPECT_EQ(gb_read16(ctx.get(), 0xFF80), 0xABCD);
}

TEST(MemoryMap, Write16WrapsIntoController) {
    auto ctx = machine(kDmg);  // MBC1 with no RAM: 0000 is the RAM-enable register
    // 0x55 goes to IE, and 0x0A wraps round to the cartridge controller, where it enables RAM. The
    // flag is set even though this cartridge has none.
    gb_write16(ctx.get(), 0xFFFF, 0x0A55);
    EXPECT_EQ(ctx->io[GB_IO_IE], 0x55);
    EXPECT_EQ(ctx->ram_enabled, 1);
    gb_write16(ctx.get(), 0xC0FF, 0xBEEF);
    EXPECT_EQ(ctx->wram[0xFF], 0xEF);
    EXPECT_EQ(ctx->wram[0x100], 0xBE);
}

// ---------------------------------------------------------------------------
// PPU access windows for VRAM and OAM.
// ---------------------------------------------------------------------------
struct WindowCase {
    const char* name;
    bool with_ppu;
    // mode is the PPU's internal mode, visible the one it shows, and stat_mode the low bits of the
    // STAT byte. They are set separately because they can differ around a mode change.
    uint8_t mode, visible, stat_mode;
    // The four permissions don't move together. With mode 3 but visible and STAT still 0, VRAM
    // reads are refused while VRAM writes and both OAM directions go through.
    bool vram_read, vram_write, oam_read, oam_write;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class PpuWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PpuWindows, VramAndOamAccess) {
    const WindowCase& p = GetParam();
    auto ctx = machine(kDmg);
    // Has to come before set_ppu_modes, which then changes only the STAT byte.
    if (!p.with_ppu) drop_ppu(ctx.get());
    ctx->vram[0x0010] = 0x11;
    ctx->oam[0x10] = 0x22;
    set_ppu_modes(ctx.get(), p.mode, p.visible, p.stat_mode);
    EXPECT_EQ(gb_read8(ctx.get(), 0x8010), p.vram_read ? 0x11 : 0xFF);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFE10), p.oam_read ? 0x22 : 0xFF);
    // The predicate is asked before the write, and the OAM byte checked at the end must agree with
    // its answer.
    EXPECT_EQ(gb_ppu_blocks_cpu_oam_write(ctx.get()), !p.oam_write);
    gb_write8(ctx.get(), 0x8010, 0x33);
    gb_write8(ctx.get(), 0xFE10, 0x44);
    // Read from the arrays, because a bus read in a blocked mode would give 0xFF whether or not
    // the write had landed.
    EXPECT_EQ(ctx->vram[0x0010], p.vram_write ? 0x33 : 0x11);
    EXPECT_EQ(ctx->oam[0x10], p.oam_write ? 0x44 : 0x22);
}

// Reads follow the PPU's own mode fields, VRAM writes the STAT byte.
INSTANTIATE_TEST_SUITE_P(
    Modes, PpuWindows,
    ::testing::Values(WindowCase{"hblank", true, 0, 0, 0, true, true, true, true},
                      WindowCase{"vblank", true, 1, 1, 1, true, true, true, true},
                      WindowCase{"oam_scan", true, 2, 2, 2, true, true, false, false},
                      WindowCase{"oam_scan_shown_as_hblank", true, 2, 0, 0, true, true, false, true},
                      WindowCase{"oam_scan_shown_late", true, 0, 2, 2, true, true, false, true},
                      WindowCase{"drawing", true, 3, 3, 3, false, false, false, false},
                      WindowCase{"drawing_not_yet_shown", true, 3, 0, 0, false, true, true, true},
                      WindowCase{"drawing_still_shown", true, 0, 3, 3, false, false, false, false},
                      WindowCase{"stat_only_says_drawing", true, 0, 0, 3, true, false, true, true},
                      WindowCase{"no_ppu_hblank", false, 0, 0, 0, true, true, true, true},
                      WindowCase{"no_ppu_oam_scan", false, 0, 0, 2, true, true, false, false},
                      WindowCase{"no_ppu_drawing", false, 0, 0, 3, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PpuWindows, NullContextNeverBlocksOamWrites) { EXPECT_FALSE(gb_ppu_blocks_cpu_oam_write(nullptr)); }

// ---------------------------------------------------------------------------
// Joypad register.
// ---------------------------------------------------------------------------
class Joypad : public ::testing::Test {
protected:
    // The host's joypad bytes are process-wide, so each test puts back what it found. In both
    // bytes a clear bit means a held key.
    void SetUp() override {
        saved_dpad_ = g_joypad_dpad;
        saved_buttons_ = g_joypad_buttons;
    }
    void TearDown() override {
        g_joypad_dpad = saved_dpad_;
        g_joypad_buttons = saved_buttons_;
    }

private:
    uint8_t saved_dpad_ = 0xFF;
    uint8_t saved_buttons_ = 0xFF;
};

TEST_F(Joypad, SelectedLinesAreCombined) {
    // Bits 7 and 6 read as 1, bits 5 and 4 return the selection, and a clear selection bit enables
    // its group. For 0x00 with 0xFE and 0xFB the low nibbles combine to 0xE & 0xB = 0xA, giving
    // 0xCA.
    const struct { uint8_t p1, dpad, buttons, expected; } cases[] = {
        {0x20, 0xFD, 0xFF, 0xED},  // directions selected, Left held
        {0x20, 0xFF, 0xFE, 0xEF},  // buttons not selected: A is invisible
        {0x10, 0xFD, 0xFE, 0xDE},  // buttons selected, A held
        {0x30, 0x00, 0x00, 0xFF},  // nothing selected
        {0x00, 0xFE, 0xFB, 0xCA},  // both selected: lines are ANDed
        {0xFF, 0x00, 0x00, 0xFF},  // stored upper bits never leak through as zeros
    };
    auto ctx = machine(kDmg);
    for (const auto& c : cases) {
        g_joypad_dpad = c.dpad;
        g_joypad_buttons = c.buttons;
        gb_write8(ctx.get(), 0xFF00, c.p1);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), c.expected) << std::hex << int(c.p1) << " " << int(c.dpad);
    }
}

TEST_F(Joypad, OverrideReplacesHostBytes) {
    auto ctx = machine(kCgb);
    g_joypad_dpad = 0xFD;
    g_joypad_buttons = 0xFE;
    const uint8_t override_bytes[2] = {0xF7, 0xFB};  // Down, Select
    // The context is given a pointer to this local array, directions first and buttons second. It
    // is set back to null below, before the array goes out of scope.
    ctx->joypad_override = override_bytes;
    gb_write8(ctx.get(), 0xFF00, 0x20);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xE7);
    gb_write8(ctx.get(), 0xFF00, 0x10);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xDB);
    ctx->joypad_override = nullptr;
    // The button group is still selected by the earlier write, so the host's 0xFE shows through
    // again as 0xDE.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xDE);
    EXPECT_EQ(g_joypad_dpad, 0xFD);
}

// ---------------------------------------------------------------------------
// Absent units: no APU (audio off, benchmark), no PPU (allocation failed).
// ---------------------------------------------------------------------------
TEST(AbsentUnits, NoApuSoundRegistersReadOpen) {
    for (Machine m : {kDmg, kCgb, kCompat}) {
        auto ctx = machine(m, false);
        ASSERT_EQ(ctx->apu, nullptr);
        gb_write8(ctx.get(), 0xFF30, 0x12);
        gb_write8(ctx.get(), 0xFF26, 0x80);
        // The sweep includes FF30 and FF26, which were just written, so without a sound unit the
        // writes must not turn into plain stored bytes.
        for (uint16_t a = 0xFF10; a <= 0xFF3F; ++a) ASSERT_EQ(gb_read8(ctx.get(), a), 0xFF) << std::hex << a;
        // The PCM registers exist on both CGB classes and read 0 when there is no sound unit to
        // supply levels. On DMG they are absent and read 0xFF.
        const uint8_t pcm = m == kDmg ? 0xFF : 0x00;
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF76), pcm) << kMachineNames[m];
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF77), pcm) << kMachineNames[m];
    }
}

TEST(AbsentUnits, WaveRamReachesApu) {
    auto ctx = machine(kCgb);
    // Makes sure a sound unit exists, so the values read back are the counterpart of the open
    // reads in the test above.
    ASSERT_NE(ctx->apu, nullptr);
    gb_write8(ctx.get(), 0xFF30, 0x12);
    gb_write8(ctx.get(), 0xFF3F, 0xEF);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF30), 0x12);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF3F), 0xEF);
}

TEST(AbsentUnits, NoPpuRegistersAreIoBytes) {
    auto ctx = machine(kCgb);
    drop_ppu(ctx.get());
    // Puts mode 1 into STAT, which the two STAT writes below must preserve.
    set_ppu_modes(ctx.get(), 0, 0, 1);
    gb_write8(ctx.get(), 0xFF42, 0x21);  // SCY
    gb_write8(ctx.get(), 0xFF69, 0x7F);  // BCPD
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF42), 0x21);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF69), 0x7F);
    gb_write8(ctx.get(), 0xFF41, 0x43);  // mode bits are not the CPU's to set
    // 0x43 tries to set mode 3. Bit 6 is taken from the write and the mode stays 1, giving 0x41.
    EXPECT_EQ(ctx->io[0x41], 0x41);
    gb_write8(ctx.get(), 0xFF41, 0xFF);  // nor the coincidence bit; bit 7 is no register bit
    // Only bits 3 to 6 are writable: (0xFF & 0x78) | 1 = 0x79.
    EXPECT_EQ(ctx->io[0x41], 0x79);
    gb_write8(ctx.get(), 0xFF46, 0xC0);
    EXPECT_EQ(ctx->io[0x46], 0xC0);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF46), 0xC0);
    gb_write8(ctx.get(), 0xFF6C, 0x01);  // OPRI lives in the PPU: dropped
    // With no PPU to hold it, bit 0 reads as 0 under the fixed upper bits, even after a 1 was
    // written.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF6C), 0xFE);
}

}  // namespace
