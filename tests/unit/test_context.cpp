// Machine lifecycle: post-boot state, ROM loading, titles and save ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core_internal.h"
#include "gb.h"
#include "rom_builder.h"

namespace {

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// Works on a copy, so the shared default record stays as it is for later tests. The compatibility
// value goes in unchecked, which lets a case pass 2, outside the 0 and 1 the other cases use.
GBConfig config_for(uint32_t model, uint8_t compat) {
    GBConfig c = *Quorvath_default_config();
    c.model = model;
    c.cgb_compatibility_mode = compat;
    return c;
}

// The order matters: the reset comes after the load because the post-boot registers depend on the
// cartridge header. The load's result is not looked at here, so a test that cares about it calls
// the loader itself.
ContextPtr boot(uint32_t model, uint8_t compat, const std::vector<uint8_t>& rom) {
    GBConfig cfg = config_for(model, compat);
    ContextPtr ctx(gb_context_create(&cfg));
    gb_context_load_rom(ctx.get(), rom.data(), rom.size());
    gb_context_reset(ctx.get(), true);
    return ctx;
}

}  // namespace

TEST(ConfigRecord, DefaultRecordFields) {
    const GBConfig* c = Quorvath_default_config();
    EXPECT_EQ(c->model, 1u);
    EXPECT_EQ(c->cgb_compatibility_mode, 0);
    EXPECT_EQ(c->rom_supports_cgb, 1);
    EXPECT_EQ(c->rom_cgb_only, 1);
    EXPECT_EQ(c->audio_enabled, 1);
    EXPECT_EQ(c->serial_enabled, 1);
    EXPECT_EQ(c->spare_value, 100u);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(c);
    for (size_t i = 0; i < sizeof(GBConfig); ++i) {
        // The skipped offsets hold the six nonzero values checked above, which all fit in one
        // byte; the loop then covers their upper bytes, any padding and fields not named here. A
        // moved field or a new nonzero default has to be reflected in this list.
        if (i == 0 || i == 5 || i == 6 || i == 8 || i == 9 || i == 12) continue;
        EXPECT_EQ(raw[i], 0) << "byte " << i;
    }
}

// One row of expected state. af carries the flags in its low byte, div is the whole 16-bit counter
// whose upper half appears at I/O 0x04, and cgb_regs tells whether the color registers read as
// present or as 0.
struct PostBootCase {
    const char* name;
    uint32_t model;
    uint8_t compat;
    uint8_t licensee;
    const char* title;
    uint16_t af, bc, de, hl, div;
    uint8_t sc, dma;
    bool cgb_regs;
};

class PostBoot : public ::testing::TestWithParam<PostBootCase> {};

TEST_P(PostBoot, RegistersAndIo) {
    const PostBootCase& p = GetParam();
    testrom::Header h;
    h.old_licensee = p.licensee;
    h.title = p.title;
    auto ctx = boot(p.model, p.compat, testrom::make(2, h));
    EXPECT_EQ(ctx->a, p.af >> 8);
    EXPECT_EQ(ctx->bc, p.bc);
    EXPECT_EQ(ctx->de, p.de);
    EXPECT_EQ(ctx->hl, p.hl);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->div_counter, p.div);
    // The flags are stored as separate fields, so the low byte of AF is taken apart: 0xB0 gives
    // half-carry 1 and carry 1, 0x80 gives 0 and 0. Both values have Z set and N clear, hence the
    // constants.
    const uint8_t f = p.af & 0xFF;
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 0);
    EXPECT_EQ(ctx->f_h, (f >> 5) & 1);
    EXPECT_EQ(ctx->f_c, (f >> 4) & 1);
    const uint8_t* io = ctx->io;
    EXPECT_EQ(io[0x00], 0xCF);
    EXPECT_EQ(io[0x02], p.sc);
    EXPECT_EQ(io[0x04], p.div >> 8);
    EXPECT_EQ(io[0x07], 0xF8);
    EXPECT_EQ(io[0x0F], 0xE1);
    EXPECT_EQ(io[0x10], 0x80);
    EXPECT_EQ(io[0x26], 0xF1);
    EXPECT_EQ(io[0x46], p.dma);
    // These follow the model rather than the compatibility value. The out-of-range row has model 1
    // with DMG CPU registers, yet expects the color I/O values here, together with 0x7F for SC and
    // 0x00 for DMA.
    EXPECT_EQ(io[0x4D], p.cgb_regs ? 0x7E : 0x00);
    EXPECT_EQ(io[0x4F], p.cgb_regs ? 0xFE : 0x00);
    EXPECT_EQ(io[0x55], p.cgb_regs ? 0xFF : 0x00);
    EXPECT_EQ(io[0x56], p.cgb_regs ? 0x3E : 0x00);
    EXPECT_EQ(io[0x68], 0xC0);  // the PPU reset that follows mirrors BCPS in every model
    EXPECT_EQ(io[0x70], p.cgb_regs ? 0xF8 : 0x00);
    EXPECT_EQ(io[GB_IO_IE], 0x00);
}

// "ABC" sums to 0xC6; "C" alone is 0x43 and "X" 0x58, the two sums that move HL.
INSTANTIATE_TEST_SUITE_P(
    Regimes, PostBoot,
    ::testing::Values(
        PostBootCase{"dmg", 0, 0, 0x01, "C", 0x01B0, 0x0013, 0x00D8, 0x014D, 0xABCC, 0x7E, 0xFF, false},
        PostBootCase{"cgb", 1, 0, 0x01, "C", 0x1180, 0x0000, 0xFF56, 0x000D, 0x0000, 0x7F, 0x00, true},
        PostBootCase{"compat_43", 1, 1, 0x01, "C", 0x1180, 0x0043, 0x0008, 0x991A, 0x0000, 0x7F, 0x00, true},
        PostBootCase{"compat_58", 1, 1, 0x01, "X", 0x1180, 0x0058, 0x0008, 0x991A, 0x0000, 0x7F, 0x00, true},
        PostBootCase{"compat_other", 1, 1, 0x01, "ABC", 0x1180, 0x00C6, 0x0008, 0x007C, 0x0000, 0x7F, 0x00, true},
        PostBootCase{"compat_unlicensed", 1, 1, 0x00, "C", 0x1180, 0x0000, 0x0008, 0x007C, 0x0000, 0x7F, 0x00,
                     true},
        PostBootCase{"compat_out_of_range_is_dmg", 1, 2, 0x01, "C", 0x01B0, 0x0013, 0x00D8, 0x014D, 0xABCC, 0x7F,
                     0x00, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Old licensee 0x33 defers to the two-character code. With "01" the title sum 0x43 reaches C and
// picks HL 0x991A; with "02" the sum is left out, so C is 0 and HL takes the default 0x007C.
TEST(PostBoot, NewLicenseeCodeGatesChecksum) {
    testrom::Header h;
    h.old_licensee = 0x33;
    h.title = "C";
    h.new_licensee[0] = '0';
    h.new_licensee[1] = '1';
    auto ctx = boot(1, 1, testrom::make(2, h));
    EXPECT_EQ(ctx->c, 0x43);
    EXPECT_EQ(ctx->hl, 0x991A);
    h.new_licensee[1] = '2';
    ctx = boot(1, 1, testrom::make(2, h));
    EXPECT_EQ(ctx->c, 0x00);
    EXPECT_EQ(ctx->hl, 0x007C);
}

TEST(PostBoot, ChecksumCoversTheWholeTitleField) {
    // "B" is 0x42; byte 0x143 (here 0x01) is the last byte summed.
    testrom::Header h;
    h.old_licensee = 0x01;
    h.title = "B";
    // 0x42 + 0x01 = 0x43, the same sum as the title "C" alone. A sum that stopped one byte early
    // would give 0x42 and leave HL at 0x007C.
    h.cgb_flag = 0x01;
    auto ctx = boot(1, 1, testrom::make(2, h));
    EXPECT_EQ(ctx->c, 0x43);
    EXPECT_EQ(ctx->hl, 0x991A);
}

TEST(PostBoot, ChecksumNeedsHeaderThroughLicenseeByte) {
    // 0x146 bytes cover the title but not byte 0x14B: no checksum is read.
    testrom::Header h;
    h.old_licensee = 0x01;
    h.title = "C";
    auto rom = testrom::make(1, h);
    rom.resize(0x146);
    auto ctx = boot(1, 1, rom);
    EXPECT_EQ(ctx->c, 0x00);
    EXPECT_EQ(ctx->hl, 0x007C);
}

// No ROM is loaded and no reset is called, so the registers checked here are what creation alone
// leaves behind. They match the dmg row of the table above.
TEST(Lifecycle, NullConfigIsDmgWithAudioAndSerial) {
    ContextPtr ctx(gb_context_create(nullptr));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->config.model, 0u);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.spare_value, 100u);
    EXPECT_NE(ctx->apu, nullptr);
    EXPECT_EQ(ctx->af, 0x01B0);
    EXPECT_EQ(ctx->bc, 0x0013);
    EXPECT_EQ(ctx->de, 0x00D8);
    EXPECT_EQ(ctx->hl, 0x014D);
    EXPECT_EQ(ctx->io[0x04], 0xAB);
}

TEST(Lifecycle, DmgModelForcesCompatibilityOff) {
    GBConfig cfg = config_for(0, 1);
    ContextPtr ctx(gb_context_create(&cfg));
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 0);
}

TEST(Lifecycle, AudioOffMeansNoApu) {
    GBConfig cfg = config_for(1, 0);
    cfg.audio_enabled = 0;
    ContextPtr ctx(gb_context_create(&cfg));
    EXPECT_EQ(ctx->apu, nullptr);
    gb_audio_callback(ctx.get(), 1, 2);  // no slot: dropped
}

// Each kept field gets a nonzero value, so one that the reset clears shows afterwards. ime,
// wram_bank and total_fallbacks are the counterparts: the same reset must bring them back to their
// starting values.
TEST(Lifecycle, ResetKeepsMemoriesAndCounters) {
    testrom::Header h;
    h.cart_type = 0x10;  // MBC3 with timer, RAM and battery
    h.ram_code = 2;
    testing::internal::CaptureStdout();
    auto ctx = boot(0, 0, testrom::make(2, h));
    testing::internal::GetCapturedStdout();
    GBContext* c = ctx.get();
    c->wram[5] = 0x42;
    c->vram[0x1FFF] = 0x43;
    c->oam[7] = 0x44;
    c->hram[9] = 0x45;
    c->eram[0x1234] = 0x46;
    c->cycles = 1234;
    c->total_cycles = 0x123456789ull;
    c->frame_cycles = 5678;
    c->last_sync_cycles = 1200;
    c->run_budget = 70224;
    c->run_budget_start = 1000;
    c->frame_done = 1;
    c->timer_reload_state = 3;  // TIMA overflowed a clock ago
    c->rtc.h = 7;
    c->rtc.latched_m = 8;
    c->persistence_rejected = 1;
    gb_context_set_save_id(c, "kept");
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = [](GBContext*, int16_t, int16_t) {};
    gb_set_platform_callbacks(c, &callbacks);
    const GBConfig config = c->config;
    const uint8_t* rom = c->rom;
    c->ime = 1;
    c->wram_bank = 5;
    c->total_fallbacks = 9;

    gb_context_reset(c, true);
    EXPECT_EQ(c->wram[5], 0x42);
    EXPECT_EQ(c->vram[0x1FFF], 0x43);
    EXPECT_EQ(c->oam[7], 0x44);
    EXPECT_EQ(c->hram[9], 0x45);
    EXPECT_EQ(c->eram[0x1234], 0x46);
    EXPECT_EQ(c->cycles, 1234u);
    EXPECT_EQ(c->total_cycles, 0x123456789ull);
    EXPECT_EQ(c->frame_cycles, 5678u);
    EXPECT_EQ(c->last_sync_cycles, 1200u);
    EXPECT_EQ(c->run_budget, 70224u);
    EXPECT_EQ(c->run_budget_start, 1000u);
    EXPECT_EQ(c->frame_done, 1);
    EXPECT_EQ(c->timer_reload_state, 3);
    EXPECT_EQ(c->mbc_type, 0x10);
    EXPECT_EQ(c->rtc.h, 7);
    EXPECT_EQ(c->rtc.latched_m, 8);
    EXPECT_EQ(c->persistence_rejected, 1);
    EXPECT_STREQ(c->save_id, "kept");
    EXPECT_EQ(c->callbacks.audio_sample, callbacks.audio_sample);
    EXPECT_EQ(memcmp(&c->config, &config, sizeof config), 0);
    EXPECT_EQ(c->rom, rom);
    EXPECT_EQ(c->ime, 0);
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(c->total_fallbacks, 0u);
    EXPECT_EQ(c->last_joypad, 0xFF);
    // The overflow's reload and its timer request still come, from TMA.
    ASSERT_EQ(c->io[0x0F] & 0x04, 0);
    // TMA is written after the reset, since the reset rewrites the I/O registers. The kept reload
    // state still has three clocks to go, so three ticks load 0x3C into TIMA and raise bit 2 of
    // IF.
    c->io[0x06] = 0x3C;
    gb_timer_tick(c, 3);
    EXPECT_EQ(c->io[0x05], 0x3C);
    EXPECT_EQ(c->io[0x0F] & 0x04, 0x04);
    c->persistence_rejected = 0;
}

// Every field a reset clears or sets, with its value after the reset.
struct ResetField {
    const char* name;
    // Plain function pointers over uint64_t let fields of different widths, nested ones included,
    // share one table. The lambdas behind them capture nothing, which is what allows the
    // conversion.
    void (*set)(GBContext*, uint64_t);
    uint64_t (*get)(const GBContext*);
    uint64_t after;
};

// The expression is pasted after c->, so dma.active works as well as ime. decltype finds the
// field's type for the narrowing cast, and #expr makes the name from the same text, so name,
// setter and getter can't drift apart.
#define RESET_FIELD(expr, after)                                                                           \
    ResetField {                                                                                           \
        #expr, [](GBContext* c, uint64_t v) { c->expr = static_cast<decltype(c->expr)>(v); },             \
            [](const GBContext* c) { return static_cast<uint64_t>(c->expr); }, after                       \
    }

// The expected value is 0 except for three bank fields that start at 1 and last_joypad at 0xFF.
// Fields join by hand: one added to the context is not checked until it has a row here.
const ResetField kResetFields[] = {
    RESET_FIELD(ime, 0), RESET_FIELD(ime_pending, 0), RESET_FIELD(halted, 0), RESET_FIELD(stopped, 0),
    RESET_FIELD(stop_mode_active, 0), RESET_FIELD(halt_bug, 0), RESET_FIELD(single_step, 0),
    RESET_FIELD(cgb_double_speed, 0), RESET_FIELD(cgb_system_cycle_remainder, 0),
    RESET_FIELD(dma.active, 0), RESET_FIELD(dma.starting, 0), RESET_FIELD(dma.source_high, 0),
    RESET_FIELD(dma.active_source_high, 0), RESET_FIELD(dma.progress, 0), RESET_FIELD(dma.cycles_remaining, 0),
    RESET_FIELD(dma.start_delay, 0), RESET_FIELD(hdma.source, 0), RESET_FIELD(hdma.dest, 0),
    RESET_FIELD(hdma.blocks_remaining, 0), RESET_FIELD(hdma.active, 0), RESET_FIELD(hdma.hblank_mode, 0),
    RESET_FIELD(pending_stall_cycles, 0), RESET_FIELD(stall_in_progress, 0),
    RESET_FIELD(audio_pending_cycles, 0), RESET_FIELD(audio_cycles_to_sample, 0), RESET_FIELD(audio_span_div, 0),
    RESET_FIELD(audio_span_odd, 0), RESET_FIELD(audio_span_double_speed, 0),
    RESET_FIELD(serial_active, 0), RESET_FIELD(serial_fast, 0), RESET_FIELD(serial_cycles_remaining, 0),
    RESET_FIELD(lcd_off, 0), RESET_FIELD(rtc_mode, 0), RESET_FIELD(rtc_reg, 0),
    RESET_FIELD(lcd_off_start_cycles, 0), RESET_FIELD(lcd_off_start_frame_cycles, 0), RESET_FIELD(lcd_off_cycles, 0),
    RESET_FIELD(lcd_transitions, 0), RESET_FIELD(lcd_spans, 0), RESET_FIELD(last_lcd_off_span, 0),
    RESET_FIELD(total_lcd_off_cycles, 0), RESET_FIELD(total_lcd_transitions, 0), RESET_FIELD(total_lcd_spans, 0),
    RESET_FIELD(fallback_marker, 0), RESET_FIELD(fallback_marker_bank, 0), RESET_FIELD(fallback_marker_pc, 0),
    RESET_FIELD(frame_fallbacks, 0), RESET_FIELD(total_fallbacks, 0), RESET_FIELD(frame_first_fallback.bank, 0),
    RESET_FIELD(frame_first_fallback.pc, 0), RESET_FIELD(frame_last_fallback.bank, 0),
    RESET_FIELD(frame_last_fallback.pc, 0), RESET_FIELD(interpreter_entries, 0),
    RESET_FIELD(interpreter_instructions, 0), RESET_FIELD(interpreter_cycles, 0),
    RESET_FIELD(frame_interpreter_instructions, 0), RESET_FIELD(frame_interpreter_cycles, 0),
    RESET_FIELD(coverage_gap_present, 0), RESET_FIELD(coverage_gap_opcode, 0), RESET_FIELD(coverage_gap_bank, 0),
    RESET_FIELD(coverage_gap_pc, 0), RESET_FIELD(fallback_site_count, 0), RESET_FIELD(dropped_fallback_sites, 0),
    RESET_FIELD(completed_frames, 0), RESET_FIELD(last_joypad, 0xFF),
    RESET_FIELD(ram_enabled, 0), RESET_FIELD(mbc_mode, 0), RESET_FIELD(rom_bank_low, 1),
    RESET_FIELD(rom_bank_upper, 0), RESET_FIELD(rom_bank, 1), RESET_FIELD(ram_bank, 0), RESET_FIELD(wram_bank, 1),
    RESET_FIELD(vram_bank, 0),
};

#undef RESET_FIELD

TEST(Lifecycle, ResetClearsRunStateStatisticsAndBanks) {
    auto ctx = boot(1, 0, testrom::make(2));
    GBContext* c = ctx.get();
    // 0x5A differs from the values 0, 1 and 0xFF expected in the table, so a field the reset skips
    // keeps it and fails. The blocks below get 0xA5 for the same reason.
    for (const ResetField& f : kResetFields) f.set(c, 0x5A);
    memset(c->hotspots, 0xA5, sizeof c->hotspots);
    memset(c->fallback_sites, 0xA5, sizeof c->fallback_sites);
    memset(c->perf_counters, 0xA5, sizeof c->perf_counters);
    memset(c->io, 0xA5, GB_IO_SIZE);
    gb_context_reset(c, false);
    for (const ResetField& f : kResetFields) EXPECT_EQ(f.get(c), f.after) << f.name;
    const auto all_zero = [](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
    };
    EXPECT_TRUE(all_zero(c->hotspots, sizeof c->hotspots));
    EXPECT_TRUE(all_zero(c->fallback_sites, sizeof c->fallback_sites));
    EXPECT_TRUE(all_zero(c->perf_counters, sizeof c->perf_counters));
    // Without the post-boot state only the PPU's own registers are set again.
    for (size_t i = 0; i < GB_IO_SIZE; ++i) {
        // These offsets are left unchecked rather than expected to hold something. The range 0x40
        // to 0x4B takes in 0x46, the OAM DMA register, along with the LCD ones.
        const bool ppu_register = (i >= 0x40 && i <= 0x4B) || i == 0x68 || i == 0x6A || i == 0x6C;
        if (!ppu_register) {
            EXPECT_EQ(c->io[i], 0) << "IO byte " << std::hex << i;
        }
    }
}

struct RamSizeCase {
    uint8_t cart_type;
    uint8_t ram_code;
    uint64_t size;
};

class CartridgeRam : public ::testing::TestWithParam<RamSizeCase> {};

TEST_P(CartridgeRam, SizeFromHeader) {
    const auto& p = GetParam();
    testrom::Header h;
    h.cart_type = p.cart_type;
    h.ram_code = p.ram_code;
    auto ctx = boot(0, 0, testrom::make(2, h));
    EXPECT_EQ(ctx->eram_size, p.size);
    EXPECT_EQ(ctx->eram != nullptr, p.size != 0);
}

// The sizes don't rise with the code: 4 gives 131072 bytes but 5 gives 65536, and 6 counts as
// none. Types 0x05 and 0x06 get 512 bytes with code 0 and with code 3, since MBC2 RAM is built
// into the controller.
INSTANTIATE_TEST_SUITE_P(Codes, CartridgeRam,
                         ::testing::Values(RamSizeCase{0x1B, 0, 0}, RamSizeCase{0x1B, 1, 2048},
                                           RamSizeCase{0x1B, 2, 8192}, RamSizeCase{0x1B, 3, 32768},
                                           RamSizeCase{0x1B, 4, 131072}, RamSizeCase{0x1B, 5, 65536},
                                           RamSizeCase{0x1B, 6, 0}, RamSizeCase{0x05, 0, 512},
                                           RamSizeCase{0x06, 3, 512}),
                         [](const auto& info) {
                             return "type" + std::to_string(info.param.cart_type) + "_code" +
                                    std::to_string(info.param.ram_code);
                         });

TEST(RomLoading, ShortImageHasNoHeader) {
    testrom::Header h;
    h.cart_type = 0x1B;
    h.ram_code = 4;
    auto rom = testrom::make(1, h);
    // 330 bytes end at offset 0x149, the RAM size byte, so the header is still read and code 4
    // allocates RAM. With one byte less, no header counts.
    rom.resize(330);
    testing::internal::CaptureStdout();
    auto ctx = boot(0, 0, rom);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->eram_size, 131072u);
    EXPECT_NE(out.find("[RIZU] Allocated 131072 bytes for External RAM\n"), std::string::npos);

    // A 329-byte image that follows must not keep the old controller and RAM.
    rom.resize(329);
    EXPECT_TRUE(gb_context_load_rom(ctx.get(), rom.data(), rom.size()));
    EXPECT_EQ(ctx->rom_size, 329u);
    EXPECT_EQ(ctx->eram, nullptr);
    EXPECT_EQ(ctx->eram_size, 0u);
    EXPECT_EQ(ctx->mbc_type, 0);
}

TEST(RomLoading, Mbc1MulticartDetection) {
    testrom::Header h;
    h.cart_type = 0x01;
    auto rom = testrom::make(64, h);
    // 0x40104 is offset 0x104 of bank 16 (16 * 0x4000 = 0x40000), where a second game's header
    // would carry its logo.
    memcpy(&rom[0x40104], testrom::kLogo, sizeof testrom::kLogo);
    auto ctx = boot(0, 0, rom);
    EXPECT_EQ(ctx->mbc1_multicart, 1);
    // One wrong logo byte is enough to reject the second header. The same XOR applied again puts
    // the byte back for the size checks that follow.
    rom[0x40110] ^= 0xFF;
    ctx = boot(0, 0, rom);
    EXPECT_EQ(ctx->mbc1_multicart, 0);
    rom[0x40110] ^= 0xFF;
    rom.resize(0x40134);  // just long enough to hold the second logo
    ctx = boot(0, 0, rom);
    EXPECT_EQ(ctx->mbc1_multicart, 1);
    // The 48-byte logo fills 0x40104 to 0x40133, so this length drops just its last byte.
    rom.resize(0x40133);
    ctx = boot(0, 0, rom);
    EXPECT_EQ(ctx->mbc1_multicart, 0);
    h.cart_type = 0x19;  // MBC5 never counts as a multicart
    rom = testrom::make(64, h);
    memcpy(&rom[0x40104], testrom::kLogo, sizeof testrom::kLogo);
    ctx = boot(0, 0, rom);
    EXPECT_EQ(ctx->mbc1_multicart, 0);
}

TEST(Titles, RomTitleStopsAtFirstUnprintableByte) {
    // Printable is 0x20 (space) through 0x7E (tilde).
    const struct {
        // Eight bytes hold the longest case exactly, seven characters and a terminator; shorter
        // ones are filled with zeros. The literals are split after \x80 and \x1F because B and C
        // would otherwise be read as more hex digits.
        char bytes[8];
        const char* title;
    } cases[] = {
        {"ABC\0DEF", "ABC"},
        {"\x80" "BC", "UNKNOWN_GAME"},
        {"\x1F" "BC", "UNKNOWN_GAME"},
        {" A~\x7F" "Z", " A~"},
    };
    for (const auto& k : cases) {
        auto rom = testrom::make(2);
        memcpy(&rom[0x134], k.bytes, sizeof k.bytes);
        auto ctx = boot(0, 0, rom);
        // Sixteen title bytes, 0x134 to 0x143, plus the terminator. The call takes no length, so
        // the caller has to provide this much.
        char title[17];
        gb_context_get_rom_title(ctx.get(), title);
        EXPECT_STREQ(title, k.title) << k.bytes;
    }
}

TEST(Titles, SaveIdFallsBackToTitle) {
    testrom::Header h;
    h.title = "POKEMON";
    auto ctx = boot(0, 0, testrom::make(2, h));
    char id[64];
    gb_context_set_save_id(ctx.get(), "Quorvath");
    gb_context_get_save_id(ctx.get(), id);
    EXPECT_STREQ(id, "Quorvath");
    gb_context_set_save_id(ctx.get(), "");
    gb_context_get_save_id(ctx.get(), id);
    EXPECT_STREQ(id, "POKEMON");
    std::string longer(100, 'x');
    gb_context_set_save_id(ctx.get(), longer.c_str());
    // strnlen stops at the end of the field, so a missing terminator would give the field's size
    // and fail here instead of reading on.
    EXPECT_EQ(strnlen(ctx->save_id, sizeof ctx->save_id), 63u) << "kept with its terminator in the field";
    gb_context_get_save_id(ctx.get(), id);
    EXPECT_EQ(strlen(id), 63u);
}

TEST(RomLoading, BatteryTypes) {
    const uint8_t battery[] = {0x03, 0x06, 0x09, 0x0D, 0x0F, 0x10, 0x13, 0x1B, 0x1E, 0x22, 0xFF};
    // The counter is wider than a byte, since a uint8_t would wrap from 255 to 0 and the loop
    // wouldn't end. Types absent from the list are checked too, and have to report no battery.
    for (unsigned type = 0; type < 256; ++type) {
        const bool listed = std::find(std::begin(battery), std::end(battery), type) != std::end(battery);
        EXPECT_EQ(gb_mbc_has_battery(static_cast<uint8_t>(type)), listed) << std::hex << type;
    }
}
