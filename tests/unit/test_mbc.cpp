// Cartridge bank controllers: ROM bank mapping, RAM enable and RAM banking,
// seen through the controller registers and through the bus.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core_internal.h"
#include "rom_builder.h"

namespace {

// Releases through gb_context_destroy, so a test that leaves early on a failed ASSERT still frees
// its machine.
struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// Works on a copy of the default configuration, so turning audio off does not reach other tests.
// The reset comes after the load, so a case starts from the controller's reset state with the
// image in place. The caller owns the returned context.
ContextPtr load(const std::vector<uint8_t>& rom) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.audio_enabled = 0;
    ContextPtr ctx(gb_context_create(&cfg));
    testing::internal::CaptureStdout();  // keep the RAM allocation line out of the log
    gb_context_load_rom(ctx.get(), rom.data(), rom.size());
    testing::internal::GetCapturedStdout();
    gb_context_reset(ctx.get(), true);
    return ctx;
}

ContextPtr cartridge(uint8_t type, size_t banks, uint8_t ram_code = 0, bool multicart = false) {
    testrom::Header h;
    h.cart_type = type;
    h.ram_code = ram_code;
    auto rom = testrom::make(banks, h);
    // 0x40104 is 0x10 * 0x4000 + 0x104, the header's logo position as seen from the start of bank
    // 0x10. This second logo is all that sets a multicart image apart from a plain one here. The
    // image needs at least 17 banks or the copy would run past the vector; the multicart cases use
    // 64.
    if (multicart) memcpy(&rom[0x40104], testrom::kLogo, sizeof testrom::kLogo);
    return load(rom);
}

// Order matters: the pairs go through the bus one by one, and a later write may depend on a mode
// set by an earlier one or replace its value.
void apply(GBContext* ctx, const Writes& writes) {
    for (const auto& [address, value] : writes) gb_write8(ctx, address, value);
}

// The bank number the image stores at offset 0x2000 of the bank mapped at `base`.
uint16_t bank_seen_at(GBContext* ctx, uint16_t base) {
    // The number is stored low byte first and takes two bytes because a 512-bank image goes past
    // 0xFF: bank 0x105 reads back as 05 01, giving 0x05 | 0x01 << 8. `base` has to be the start of
    // an area, 0x0000 or 0x4000.
    return static_cast<uint16_t>(gb_read8(ctx, base + 0x2000) | gb_read8(ctx, base + 0x2001) << 8);
}

// One row of the mapping table: the cartridge to build, the register writes to make after reset,
// and the two banks that must then be visible. `name` becomes part of the test name, so it must be
// unique and hold only letters, digits and underscores.
struct BankCase {
    const char* name;
    uint8_t type;
    size_t banks;
    bool multicart;
    Writes writes;
    uint16_t low_area;   // bank at 0000-3FFF
    uint16_t high_area;  // bank at 4000-7FFF
};

// GoogleTest picks this overload up when it prints a parameter; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class BankMapping : public ::testing::TestWithParam<BankCase> {};

// Checks the same mapping by three routes: the bank resolver, a read over the bus, and the
// resolved file offset. A resolver that disagrees with what the bus delivers therefore fails even
// if one of them is right.
TEST_P(BankMapping, RegisterWritesSelectBanks) {
    const BankCase& p = GetParam();
    auto ctx = cartridge(p.type, p.banks, 0, p.multicart);
    // Detection comes from the image, not from a flag passed to the core. If it went wrong, the
    // expected banks below would belong to another wiring, so the case stops here.
    ASSERT_EQ(ctx->mbc1_multicart, p.multicart ? 1 : 0);
    apply(ctx.get(), p.writes);
    // The first and last address of each area are both checked, which pins the border between
    // 0x3FFF and 0x4000.
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x0000), p.low_area);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x3FFF), p.low_area);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x4000), p.high_area);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x7FFF), p.high_area);
    EXPECT_EQ(bank_seen_at(ctx.get(), 0x0000), p.low_area);
    EXPECT_EQ(bank_seen_at(ctx.get(), 0x4000), p.high_area);
    uint64_t offset = 0;
    ASSERT_TRUE(gb_resolve_rom_offset(ctx.get(), 0x4123, &offset));
    // The offset is the bank start plus the position inside the window: bank 5 at 0x4123 gives 5 *
    // 0x4000 + 0x123 = 0x14123. The ull suffix makes the product 64 bits wide, like `offset`.
    EXPECT_EQ(offset, p.high_area * 0x4000ull + 0x123);
    // Controllers that resolve on every bank write keep rom_bank current.
    const bool resolves = p.type != 0x00 && p.type != 0x08 && p.type != 0x09 && p.type != 0x0B;
    if (resolves) {
        EXPECT_EQ(ctx->rom_bank, p.high_area);
    }
}

// MBC1 puts the two upper bits above five low ones: 0x05 masks to 1, so with low value 2 the bank
// is 1 << 5 | 2 = 0x22. A multicart shifts them by four and keeps four low bits, but the zero test
// still sees five: 0x10 is not zero and gives 0x10, while 0x00 becomes 1 and gives 0x11. Numbers
// past the image wrap: MBC5 bank 0x102 of 256 is bank 2, and MBC1 banks 0x40 and 0x41 of 64 are 0
// and 1.
INSTANTIATE_TEST_SUITE_P(
    Controllers, BankMapping,
    ::testing::Values(
        BankCase{"mbc1_reset", 0x01, 64, false, {}, 0, 1},
        BankCase{"mbc1_low_five_bits", 0x01, 64, false, {{0x2000, 0x1F}}, 0, 0x1F},
        BankCase{"mbc1_register_mirrors", 0x01, 64, false, {{0x3FFF, 0x03}}, 0, 3},
        BankCase{"mbc1_zero_is_one", 0x01, 64, false, {{0x2000, 0x00}}, 0, 1},
        BankCase{"mbc1_0x20_is_one", 0x01, 64, false, {{0x2000, 0x20}}, 0, 1},
        BankCase{"mbc1_upper_bits", 0x01, 64, false, {{0x4000, 0x01}, {0x2000, 0x05}}, 0, 0x25},
        BankCase{"mbc1_upper_with_zero_low", 0x01, 64, false, {{0x4000, 0x01}, {0x2000, 0x00}}, 0, 0x21},
        BankCase{"mbc1_upper_masked", 0x01, 64, false, {{0x4000, 0x05}, {0x2000, 0x02}}, 0, 0x22},
        BankCase{"mbc1_mode1_low_area", 0x01, 128, false, {{0x6000, 0x01}, {0x4000, 0x01}}, 0x20, 0x21},
        BankCase{"mbc1_mode1_wraps_on_1mib", 0x01, 64, false, {{0x6000, 0x01}, {0x4000, 0x02}}, 0, 1},
        BankCase{"mbc1_back_to_mode0", 0x01, 128, false, {{0x6000, 1}, {0x4000, 1}, {0x6000, 0}}, 0, 0x21},
        BankCase{"mbc1_beyond_rom", 0x01, 4, false, {{0x2000, 0x07}}, 0, 3},
        BankCase{"multicart_game_bank", 0x01, 64, true, {{0x4000, 0x01}, {0x2000, 0x12}}, 0, 0x12},
        BankCase{"multicart_0x10_is_game_bank0", 0x01, 64, true, {{0x4000, 0x01}, {0x2000, 0x10}}, 0, 0x10},
        BankCase{"multicart_zero_is_one", 0x01, 64, true, {{0x4000, 0x01}, {0x2000, 0x00}}, 0, 0x11},
        BankCase{"multicart_mode1", 0x01, 64, true, {{0x6000, 0x01}, {0x4000, 0x03}}, 0x30, 0x31},
        BankCase{"mbc2_bit8_selects_bank", 0x05, 16, false, {{0x0100, 0x03}}, 0, 3},
        BankCase{"mbc2_upper_half_too", 0x05, 16, false, {{0x2100, 0x05}}, 0, 5},
        BankCase{"mbc2_four_bits", 0x05, 16, false, {{0x0100, 0x13}}, 0, 3},
        BankCase{"mbc2_zero_is_one", 0x05, 16, false, {{0x0100, 0x00}}, 0, 1},
        BankCase{"mbc2_bit8_clear_is_not_bank", 0x05, 16, false, {{0x2000, 0x05}}, 0, 1},
        BankCase{"mbc2_4000_ignored", 0x05, 16, false, {{0x4100, 0x05}}, 0, 1},
        BankCase{"mbc2_beyond_rom", 0x05, 4, false, {{0x0100, 0x0F}}, 0, 3},
        BankCase{"mbc3_zero_is_one", 0x13, 128, false, {{0x2000, 0x00}}, 0, 1},
        BankCase{"mbc3_seven_bits", 0x13, 128, false, {{0x2000, 0xFF}}, 0, 0x7F},
        BankCase{"mbc3_ram_select_keeps_rom", 0x13, 128, false, {{0x2000, 0x05}, {0x4000, 0x02}}, 0, 5},
        BankCase{"mbc3_timer_without_ram_seven_bits", 0x0F, 128, false, {{0x2000, 0x45}}, 0, 0x45},
        BankCase{"mbc5_bank0_allowed", 0x19, 16, false, {{0x2000, 0x00}}, 0, 0},
        BankCase{"mbc5_ninth_bit", 0x19, 512, false, {{0x2000, 0x05}, {0x3000, 0x01}}, 0, 0x105},
        BankCase{"mbc5_ninth_bit_masked", 0x19, 512, false, {{0x3000, 0xFE}, {0x2000, 0x05}}, 0, 5},
        BankCase{"mbc5_eight_low_bits", 0x19, 512, false, {{0x2FFF, 0xFF}}, 0, 0xFF},
        BankCase{"mbc5_beyond_rom", 0x19, 256, false, {{0x3000, 0x01}, {0x2000, 0x02}}, 0, 2},
        BankCase{"rom_only_two_banks", 0x00, 2, false, {{0x2000, 0x05}}, 0, 1},
        BankCase{"rom_only_one_bank", 0x00, 1, false, {}, 0, 0},
        BankCase{"rom_ram_ignores_bank", 0x08, 4, false, {{0x2000, 0x03}}, 0, 1},
        BankCase{"rom_ram_battery_ignores_bank", 0x09, 4, false, {{0x2000, 0x03}}, 0, 1},
        BankCase{"generic_bank", 0x0B, 8, false, {{0x2000, 0x05}}, 0, 5},
        BankCase{"generic_register_mirrors", 0x0B, 8, false, {{0x3FFF, 0x06}}, 0, 6},
        BankCase{"generic_zero_is_one", 0x0B, 8, false, {{0x2000, 0x00}}, 0, 1},
        BankCase{"generic_five_bits", 0x0B, 8, false, {{0x2000, 0x25}}, 0, 5},
        BankCase{"generic_beyond_rom", 0x0B, 8, false, {{0x2000, 0x0A}}, 0, 2},
        BankCase{"generic_other_areas_ignored", 0x0B, 8, false, {{0x4000, 3}, {0x6000, 1}, {0x0000, 0x0A}}, 0,
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RomResolve, NullContextAndAddressesAboveRom) {
    EXPECT_EQ(gb_resolve_rom_bank(nullptr, 0x4000), 0);
    uint64_t offset = 7;
    EXPECT_FALSE(gb_resolve_rom_offset(nullptr, 0x4000, &offset));
    auto ctx = cartridge(0x19, 16);
    // Selects a bank other than 0, so that the 0 returned for 0x8000 cannot be mistaken for the
    // current bank.
    gb_write8(ctx.get(), 0x2000, 5);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x8000), 0);
    EXPECT_FALSE(gb_resolve_rom_offset(ctx.get(), 0x8000, &offset));
    EXPECT_FALSE(gb_resolve_rom_offset(ctx.get(), 0xFFFF, &offset));
    // The 7 set at the top has survived three failed calls: a failure must leave the output
    // argument alone.
    EXPECT_EQ(offset, 7u);
}

TEST(RomResolve, ImageSmallerThanOneBank) {
    // 0x200 bytes: no whole bank, so bank 0 everywhere and the window mirrors it.
    auto rom = testrom::make(1);
    // Cut after building, so the header, which ends at 0x14F, is still whole. The marker goes into
    // the first byte behind it.
    rom.resize(0x200);
    rom[0x150] = 0x42;
    auto ctx = load(rom);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x4000), 0);
    uint64_t offset = 0;
    EXPECT_TRUE(gb_resolve_rom_offset(ctx.get(), 0x0150, &offset));
    EXPECT_EQ(offset, 0x150u);
    // 0x0200 is the first address past the image. The resolver refuses it, and the bus read below
    // gives 0xFF.
    EXPECT_FALSE(gb_resolve_rom_offset(ctx.get(), 0x0200, &offset));
    EXPECT_EQ(gb_read8(ctx.get(), 0x0150), 0x42);
    // Bank 0 is mapped here too, so 0x4150 lands on offset 0x150. In the same way 0x7FFF lands on
    // 0x3FFF, which is past the 0x200 bytes and reads as 0xFF.
    EXPECT_EQ(gb_read8(ctx.get(), 0x4150), 0x42);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0200), 0xFF);
    EXPECT_EQ(gb_read8(ctx.get(), 0x7FFF), 0xFF);
}

// Builds the context by hand because load() would put an image in it.
TEST(RomResolve, NoRomReadsOpenBus) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.audio_enabled = 0;
    ContextPtr ctx(gb_context_create(&cfg));
    for (uint16_t a : {0x0000, 0x0100, 0x4000, 0x7FFF}) EXPECT_EQ(gb_read8(ctx.get(), a), 0xFF) << a;
    gb_write8(ctx.get(), 0x2000, 3);  // no controller, nothing to break
    EXPECT_EQ(gb_read8(ctx.get(), 0x4000), 0xFF);
}

// `enabled` is the expected state after `writes`, starting from reset, where RAM is locked.
struct EnableCase {
    const char* name;
    uint8_t type;
    uint8_t ram_code;
    Writes writes;
    bool enabled;
};

void PrintTo(const EnableCase& c, std::ostream* os) { *os << c.name; }

class RamEnable : public ::testing::TestWithParam<EnableCase> {};

TEST_P(RamEnable, LowNibbleAUnlocksRam) {
    const EnableCase& p = GetParam();
    auto ctx = cartridge(p.type, 4, p.ram_code);
    // RAM has to exist even in the cases that expect 0xFF. Otherwise they would pass for lack of
    // RAM rather than because it is locked, and eram[0] could not be read.
    ASSERT_NE(ctx->eram, nullptr);
    apply(ctx.get(), p.writes);
    gb_write8(ctx.get(), 0xA000, 0x5A);
    // MBC2 cells hold four bits and the upper four read as ones, so the 0x5A written comes back as
    // 0xFA.
    const uint8_t mbc2_bits = (p.type == 0x05 || p.type == 0x06) ? 0xF0 : 0x00;
    if (p.enabled) {
        EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0x5A | mbc2_bits);
        // Only tested against zero because the stored byte differs: 0x5A on most types, 0x0A on
        // MBC2.
        EXPECT_NE(ctx->eram[0], 0);
    } else {
        EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
        // A locked write must be dropped, not just hidden from reads. This relies on RAM being
        // zero in a new machine.
        EXPECT_EQ(ctx->eram[0], 0);
    }
}

// Only the low nibble counts, so 0xFA unlocks, and 0x0B after 0x0A locks again. On MBC2 address
// bit 8 decides the register: it is clear in 0x3E00, so that write is an enable, and set in
// 0x0100, so that one selects a ROM bank.
INSTANTIATE_TEST_SUITE_P(
    Controllers, RamEnable,
    ::testing::Values(EnableCase{"mbc1_reset_disabled", 0x03, 3, {}, false},
                      EnableCase{"mbc1_0A", 0x03, 3, {{0x0000, 0x0A}}, true},
                      EnableCase{"mbc1_low_nibble_only", 0x03, 3, {{0x1FFF, 0xFA}}, true},
                      EnableCase{"mbc1_other_value_disables", 0x03, 3, {{0x0000, 0x0A}, {0x0000, 0x0B}}, false},
                      EnableCase{"mbc2_bit8_clear", 0x06, 0, {{0x3E00, 0x0A}}, true},
                      EnableCase{"mbc2_bit8_set_is_bank", 0x06, 0, {{0x0100, 0x0A}}, false},
                      EnableCase{"mbc3_0A", 0x13, 3, {{0x0000, 0x0A}}, true},
                      EnableCase{"mbc5_0A", 0x1B, 4, {{0x1000, 0x0A}}, true},
                      EnableCase{"mbc5_bank_register_is_not_enable", 0x1B, 4, {{0x2000, 0x0A}}, false},
                      EnableCase{"rom_ram_never_enabled", 0x08, 2, {{0x0000, 0x0A}}, false},
                      EnableCase{"generic_never_enabled", 0xFF, 2, {{0x0000, 0x0A}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct RamBankCase {
    const char* name;
    uint8_t type;
    uint8_t ram_code;
    Writes writes;   // after RAM enable
    uint16_t address;
    int64_t index;   // -1: not backed by cartridge RAM
};

void PrintTo(const RamBankCase& c, std::ostream* os) { *os << c.name; }

class RamBanking : public ::testing::TestWithParam<RamBankCase> {};

// Unlocks RAM first, so a 0xFF read can only mean that the address has no RAM behind it.
TEST_P(RamBanking, WindowMapsToIndex) {
    const RamBankCase& p = GetParam();
    auto ctx = cartridge(p.type, 4, p.ram_code);
    ASSERT_NE(ctx->eram, nullptr);
    gb_write8(ctx.get(), 0x0000, 0x0A);
    apply(ctx.get(), p.writes);
    gb_write8(ctx.get(), p.address, 0x77);
    if (p.index >= 0) {
        // Keeps a wrong table entry or a wrong RAM size from reading outside the buffer on the
        // next line.
        ASSERT_LT(static_cast<uint64_t>(p.index), ctx->eram_size);
        EXPECT_EQ(ctx->eram[p.index], 0x77);
        EXPECT_EQ(gb_read8(ctx.get(), p.address), 0x77);
    } else {
        EXPECT_EQ(gb_read8(ctx.get(), p.address), 0xFF);
        // Searches the whole buffer, so a write that wrapped into another bank is caught as well.
        for (uint64_t i = 0; i < ctx->eram_size; ++i) ASSERT_EQ(ctx->eram[i], 0) << "index " << i;
    }
}

// The index is bank * 0x2000 + (address - 0xA000): bank 2 at 0xA123 gives 0x4123. Unlike ROM
// banks, a RAM bank past the end does not wrap, it has no backing. On rumble types 0x0B loses bit
// 3 and selects bank 3, index 0x6123, where a plain MBC5 selects bank 11, index 0x16123.
INSTANTIATE_TEST_SUITE_P(
    Controllers, RamBanking,
    ::testing::Values(
        RamBankCase{"mbc1_bank0", 0x03, 3, {}, 0xA123, 0x123},
        RamBankCase{"mbc1_mode1_upper_selects", 0x03, 3, {{0x6000, 1}, {0x4000, 2}}, 0xA123, 0x4123},
        RamBankCase{"mbc1_mode0_keeps_bank0", 0x03, 3, {{0x4000, 2}}, 0xA123, 0x123},
        RamBankCase{"mbc1_back_to_mode0_is_bank0", 0x03, 3, {{0x4000, 2}, {0x6000, 1}, {0x6000, 0}}, 0xA123, 0x123},
        RamBankCase{"mbc1_mode_switch_takes_upper", 0x03, 3, {{0x4000, 3}, {0x6000, 1}}, 0xBFFF, 0x7FFF},
        RamBankCase{"mbc1_bank_beyond_ram", 0x03, 2, {{0x6000, 1}, {0x4000, 1}}, 0xA123, -1},
        RamBankCase{"mbc1_upper_two_bits_for_ram", 0x03, 3, {{0x6000, 1}, {0x4000, 0x05}}, 0xA123, 0x2123},
        RamBankCase{"ram_2k_last_byte", 0x03, 1, {}, 0xA7FF, 0x7FF},
        RamBankCase{"ram_2k_past_end", 0x03, 1, {}, 0xA800, -1},
        RamBankCase{"mbc3_bank3", 0x13, 3, {{0x4000, 3}}, 0xA123, 0x6123},
        RamBankCase{"mbc3_bad_select_ignored", 0x13, 3, {{0x4000, 2}, {0x4000, 4}}, 0xA123, 0x4123},
        RamBankCase{"mbc3_bank_beyond_ram", 0x13, 2, {{0x4000, 1}}, 0xA123, -1},
        RamBankCase{"mbc5_bank15", 0x1B, 4, {{0x4000, 0x0F}}, 0xA123, 0x1E123},
        RamBankCase{"mbc5_register_mirrors", 0x1B, 4, {{0x5FFF, 0x03}}, 0xA123, 0x6123},
        RamBankCase{"mbc5_four_bits", 0x1B, 4, {{0x4000, 0x1F}}, 0xA123, 0x1E123},
        RamBankCase{"mbc5_bit3_is_bank", 0x1B, 4, {{0x4000, 0x0B}}, 0xA123, 0x16123},
        RamBankCase{"mbc5_bank_beyond_ram", 0x1B, 2, {{0x4000, 0x01}}, 0xA123, -1},
        // Rumble carts: bit 3 drives the motor and must not move the RAM window.
        RamBankCase{"rumble_1C_motor_bit", 0x1C, 4, {{0x4000, 0x0B}}, 0xA123, 0x6123},
        RamBankCase{"rumble_1D_motor_bit", 0x1D, 4, {{0x4000, 0x0B}}, 0xA123, 0x6123},
        RamBankCase{"rumble_1E_motor_on_bank0", 0x1E, 3, {{0x4000, 0x08}}, 0xA123, 0x123}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mbc2Ram, NibbleCellsMirrorAcrossWindow) {
    auto ctx = cartridge(0x06, 4, 3);  // RAM code ignored: always 512 cells
    ASSERT_EQ(ctx->eram_size, 512u);
    gb_write8(ctx.get(), 0x0000, 0x0A);
    gb_write8(ctx.get(), 0xA000, 0xAB);
    // Only the low nibble of 0xAB is stored, and reads add 0xF0 to it.
    EXPECT_EQ(ctx->eram[0], 0x0B);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFB);
    // Nine address bits pick the cell, so 0xA200 and 0xBE00 both reach cell 0, and 0xA3FF and
    // 0xBFFF both reach cell 0x1FF.
    EXPECT_EQ(gb_read8(ctx.get(), 0xA200), 0xFB);
    EXPECT_EQ(gb_read8(ctx.get(), 0xBE00), 0xFB);
    gb_write8(ctx.get(), 0xA3FF, 0x5C);
    EXPECT_EQ(ctx->eram[0x1FF], 0x0C);
    EXPECT_EQ(gb_read8(ctx.get(), 0xBFFF), 0xFC);
    gb_write8(ctx.get(), 0x0000, 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
}

TEST(Mbc3Clock, RegisterSelectSwitchesWindowAwayFromRam) {
    auto ctx = cartridge(0x10, 4, 3);
    // Fills all banks with one known byte, so a read shows at once whether RAM or the clock is in
    // the window.
    memset(ctx->eram, 0x5A, ctx->eram_size);
    gb_write8(ctx.get(), 0x0000, 0x0A);
    gb_write8(ctx.get(), 0x4000, 0x08);
    EXPECT_EQ(ctx->rtc_mode, 1);
    EXPECT_EQ(ctx->rtc_reg, 0x08);
    EXPECT_NE(gb_read8(ctx.get(), 0xA000), 0x5A);
    gb_write8(ctx.get(), 0xA000, 0x11);
    // The write went to the clock register; RAM behind the window must not change.
    EXPECT_EQ(ctx->eram[0], 0x5A);
    gb_write8(ctx.get(), 0x4000, 0x0D);  // not a register: ignored
    EXPECT_EQ(ctx->rtc_reg, 0x08);
    gb_write8(ctx.get(), 0x4000, 0x0C);
    EXPECT_EQ(ctx->rtc_reg, 0x0C);
    // A RAM bank number leaves clock mode again. Bank 2 starts at 0x4000 of the buffer and holds
    // the same fill byte.
    gb_write8(ctx.get(), 0x4000, 0x02);
    EXPECT_EQ(ctx->rtc_mode, 0);
    EXPECT_EQ(ctx->ram_bank, 2);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0x5A);
    // Disabled RAM hides the clock too.
    gb_write8(ctx.get(), 0x4000, 0x08);
    gb_write8(ctx.get(), 0x0000, 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
}

}  // namespace
