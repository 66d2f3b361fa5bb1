// The clock and the run loop: double-speed arithmetic, counters and budget,
// EI delay, interrupt service timing, HALT (bug and skip), STOP and the speed
// switch, the deferred sound span, the benchmark fast path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "core_internal.h"
#include "ppu/ppu.h"
#include "rom_builder.h"

namespace {

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

enum : uint8_t { DIV = 0x04, TIMA = 0x05, TMA = 0x06, TAC = 0x07, IF = 0x0F, LCDC = 0x40, KEY1 = 0x4D };
constexpr uint8_t IE = GB_IO_IE;

// A machine with a ROM of NOPs, so a step that does run guest code runs
// something harmless.
ContextPtr make(uint32_t model, uint8_t compat = 0, uint8_t audio = 1) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = model;
    cfg.cgb_compatibility_mode = compat;
    cfg.audio_enabled = audio;
    ContextPtr c(gb_context_create(&cfg));
    const auto rom = testrom::make(2);
    gb_context_load_rom(c.get(), rom.data(), rom.size());
    gb_context_reset(c.get(), true);
    c->io[IF] = 0;
    c->io[IE] = 0;
    return c;
}

// A DMG without sound and with no ROM yet, for tests that bring their own.
ContextPtr silent_dmg() {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = GB_MODEL_DMG;
    cfg.audio_enabled = 0;
    return ContextPtr(gb_context_create(&cfg));
}

void reset_switches() {
    rizu_benchmark_fast_tick_enabled = 0;
    rizu_force_eager_audio = 0;
    rizu_force_scalar_timer = 0;
    rizu_trace_enabled = 0;
    rizu_instruction_limit = 0;
    rizu_instruction_count = 0;
    rizu_instruction_limit_callback = nullptr;
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
}

class Tick : public ::testing::Test {
protected:
    void SetUp() override { reset_switches(); }
    void TearDown() override { reset_switches(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Time base
// ---------------------------------------------------------------------------

struct SpeedCase {
    const char* name;
    bool double_speed;
    uint8_t remainder;
    std::vector<uint32_t> ticks;
    std::vector<uint32_t> units;
    std::vector<uint8_t> remainders;
};

TEST_F(Tick, DoubleSpeedHalvesAndCarriesTheOddClock) {
    const SpeedCase cases[] = {
        {"5 then 5", true, 0, {5, 5}, {2, 3}, {1, 0}},
        {"odd runs", true, 0, {3, 3, 3, 1}, {1, 2, 1, 1}, {1, 0, 1, 0}},
        {"even ticks keep the remainder", true, 1, {4, 2}, {2, 1}, {1, 1}},
        {"zero tick", true, 1, {0}, {0}, {1}},
        {"single speed clears the remainder", false, 1, {5, 4}, {5, 4}, {0, 0}},
    };
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_CGB);
        c->cgb_double_speed = k.double_speed;
        c->cgb_system_cycle_remainder = k.remainder;
        for (size_t i = 0; i < k.ticks.size(); ++i) {
            const uint32_t cycles = c->cycles;
            const uint64_t total = c->total_cycles;
            const uint32_t frame = c->frame_cycles;
            const uint16_t div = c->div_counter;
            gb_tick(c.get(), k.ticks[i]);
            EXPECT_EQ(c->cycles - cycles, k.units[i]) << k.name << " tick " << i;
            EXPECT_EQ(c->total_cycles - total, k.units[i]) << k.name;
            EXPECT_EQ(c->frame_cycles - frame, k.units[i]) << k.name;
            EXPECT_EQ(c->cgb_system_cycle_remainder, k.remainders[i]) << k.name << " tick " << i;
            // The divider counts CPU clocks; the PPU is caught up in cycles.
            EXPECT_EQ(static_cast<uint16_t>(c->div_counter - div), k.ticks[i]) << k.name;
            EXPECT_EQ(c->last_sync_cycles, c->cycles) << k.name;
        }
    }
}

TEST_F(Tick, LcdOffTimeIsCountedOnlyWhileTheLcdIsOff) {
    auto c = make(GB_MODEL_DMG);
    gb_tick(c.get(), 8);
    EXPECT_EQ(c->lcd_off_cycles, 0u);
    c->lcd_off = 1;
    gb_tick(c.get(), 12);
    gb_add_cycles(c.get(), 4);
    EXPECT_EQ(c->lcd_off_cycles, 16u);
    EXPECT_EQ(c->total_lcd_off_cycles, 16u);
}

TEST_F(Tick, BudgetSetsStoppedWhenUsedUpAlsoAcrossTheCounterWrap) {
    for (uint32_t first : {0u, 0xFFFFFFF0u}) {
        auto c = make(GB_MODEL_DMG);
        c->cycles = c->last_sync_cycles = first;
        c->run_budget = 100;
        c->run_budget_start = first;
        for (int i = 0; i < 24; ++i) gb_tick(c.get(), 4);
        EXPECT_EQ(c->stopped, 0) << "start " << first;
        gb_tick(c.get(), 4);
        EXPECT_EQ(c->stopped, 1) << "start " << first;
    }
}

TEST_F(Tick, HblankDmaStallRunsAsANestedTickAtTheNextCatchUp) {
    struct Case {
        bool double_speed;
        uint16_t owed;
        uint32_t cycles_after;
    };
    for (const Case k : {Case{false, 32, 36}, Case{true, 64, 34}}) {
        auto c = make(GB_MODEL_CGB);
        c->cgb_double_speed = k.double_speed;
        c->pending_stall_cycles = k.owed;
        const uint32_t start = c->cycles;
        gb_tick(c.get(), 4);
        EXPECT_EQ(c->cycles - start, k.cycles_after);
        EXPECT_EQ(c->last_sync_cycles, c->cycles);
        EXPECT_EQ(c->pending_stall_cycles, 0);
        EXPECT_EQ(c->stall_in_progress, 0);
    }
    // Not while a stall is already being run.
    auto c = make(GB_MODEL_CGB);
    c->pending_stall_cycles = 32;
    c->stall_in_progress = 1;
    gb_tick(c.get(), 4);
    EXPECT_EQ(c->pending_stall_cycles, 32);
}

// ---------------------------------------------------------------------------
// EI and the stop request
// ---------------------------------------------------------------------------

TEST_F(Tick, EiTakesEffectAfterTheNextInstruction) {
    auto c = make(GB_MODEL_DMG);
    c->io[IE] = 0x04;
    c->io[IF] = 0x04;
    c->ime_pending = 1;  // EI executed
    gb_tick(c.get(), 4);  // the rest of EI
    EXPECT_EQ(c->stopped, 0) << "interrupt taken right after EI";
    EXPECT_EQ(c->ime, 1);
    EXPECT_EQ(c->ime_pending, 0);
    gb_tick(c.get(), 4);  // the NOP after EI
    EXPECT_EQ(c->stopped, 1);

    // A zero tick still promotes EI.
    auto d = make(GB_MODEL_DMG);
    d->ime_pending = 1;
    gb_tick(d.get(), 0);
    EXPECT_EQ(d->ime, 1);
}

// Inside a run, in either speed and on either tick: EI followed by a NOP
// with an enabled request pending is serviced right after the NOP.
TEST_F(Tick, RunServicesAPendingRequestRightAfterTheInstructionAfterEi) {
    struct Case {
        const char* name;
        bool double_speed, fast;
    };
    const Case cases[] = {{"single", false, false}, {"single_benchmark", false, true},
                          {"double", true, false}, {"double_benchmark", true, true}};
    for (const Case& k : cases) {
        rizu_benchmark_fast_tick_enabled = k.fast;
        GBConfig cfg = *Quorvath_default_config();
        cfg.model = GB_MODEL_CGB;
        cfg.rom_supports_cgb = 1;
        cfg.audio_enabled = 0;
        ContextPtr c(gb_context_create(&cfg));
        testrom::Header h;
        h.cgb_flag = 0x80;
        auto rom = testrom::make(2, h);
        const uint8_t code[] = {
            0x3E, 0x01, 0xE0, 0x4D,  // 0150 arm KEY1
            0x00, 0x00,              // 0154 stop 00 when asked for
            0x3E, 0x04, 0xE0, 0xFF,  // 0156 IE = timer
            0xE0, 0x0F,              // 015A IF = timer
            0xFB,                    // 015C ei
            0x00,                    // 015D nop
            0x04, 0x04, 0x04, 0x04,  // 015E inc b (only if the service comes late)
            0x18, 0xFE,              // 0162 jr 0162
        };
        memcpy(&rom[0x150], code, sizeof code);
        if (k.double_speed) rom[0x154] = 0x10;  // stop: the speed switch
        rom[0x50] = 0x18;                       // 0050 jr 0050
        rom[0x51] = 0xFE;
        gb_context_load_rom(c.get(), rom.data(), rom.size());
        gb_context_reset(c.get(), true);
        c->io[IE] = 0;
        c->b = 0;
        c->sp = 0xFFFE;
        c->pc = 0x0150;
        for (int run = 0; run < 4; ++run) gb_run_cycles(c.get(), 300);
        EXPECT_EQ(c->cgb_double_speed, k.double_speed ? 1 : 0) << k.name;
        EXPECT_EQ(c->pc, 0x0050) << k.name;
        EXPECT_EQ(c->b, 0) << k.name;
        EXPECT_EQ(c->hram[0x7C] | c->hram[0x7D] << 8, 0x015E) << k.name;  // the return address at FFFC
    }
}

TEST_F(Tick, StopRequestOnFrameDoneOrEnabledPendingInterruptWithIme) {
    struct Case {
        uint8_t frame_done, ime, ie, iflag, stopped;
    };
    const Case cases[] = {
        {1, 0, 0x00, 0x00, 1}, {0, 1, 0x04, 0x04, 1}, {0, 0, 0x04, 0x04, 0},
        {0, 1, 0x04, 0x08, 0}, {0, 1, 0xE0, 0xE0, 0},  // bits 5-7 are no interrupts
    };
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_DMG);
        c->frame_done = k.frame_done;
        c->ime = k.ime;
        c->io[IE] = k.ie;
        c->io[IF] = k.iflag;
        gb_tick(c.get(), 4);
        EXPECT_EQ(c->stopped, k.stopped) << int(k.frame_done) << int(k.ime) << " " << int(k.ie) << " " << int(k.iflag);
    }
}

// ---------------------------------------------------------------------------
// Interrupt service
// ---------------------------------------------------------------------------

namespace {

ContextPtr service_setup(uint16_t pc, uint16_t sp, uint8_t ie, uint8_t iflag) {
    ContextPtr c = make(GB_MODEL_DMG);
    c->pc = pc;
    c->sp = sp;
    c->ime = 1;
    c->io[IE] = ie;
    c->io[IF] = iflag;
    return c;
}

}  // namespace

TEST_F(Tick, ServicePushesTheReturnAddressAndJumpsToTheHighestPriorityVector) {
    struct Case {
        uint8_t ie, iflag;
        uint16_t vector;
        uint8_t if_after;
    };
    const Case cases[] = {
        {0x1F, 0x1F, 0x0040, 0x1E}, {0x1E, 0x1F, 0x0048, 0x1D}, {0x04, 0x1C, 0x0050, 0x18},
        {0x18, 0x18, 0x0058, 0x10}, {0xF0, 0x10, 0x0060, 0x00},
    };
    for (const auto& k : cases) {
        auto c = service_setup(0x1234, 0xD000, k.ie, k.iflag);
        c->halted = 1;
        c->stop_mode_active = 1;
        const uint32_t start = c->cycles;
        gb_handle_interrupts(c.get());
        EXPECT_EQ(c->cycles - start, 20u);
        EXPECT_EQ(c->pc, k.vector);
        EXPECT_EQ(c->io[IF], k.if_after);
        EXPECT_EQ(c->sp, 0xCFFE);
        EXPECT_EQ(gb_read8(c.get(), 0xCFFF), 0x12);
        EXPECT_EQ(gb_read8(c.get(), 0xCFFE), 0x34);
        EXPECT_EQ(c->ime, 0);
        EXPECT_EQ(c->halted, 0);
        EXPECT_EQ(c->stop_mode_active, 0);
        EXPECT_EQ(c->stopped, 1);
    }
    // Without ime, or with nothing enabled and requested, nothing happens.
    for (const auto& [ime, ie] : {std::pair<uint8_t, uint8_t>{0, 0x01}, {1, 0x02}}) {
        auto c = service_setup(0x1234, 0xD000, ie, 0x01);
        c->ime = ime;
        const uint32_t start = c->cycles;
        gb_handle_interrupts(c.get());
        EXPECT_EQ(c->pc, 0x1234);
        EXPECT_EQ(c->sp, 0xD000);
        EXPECT_EQ(c->cycles, start);
        EXPECT_EQ(c->stopped, 0);
    }
}

// The high byte lands 11 clocks into the service and the low byte 15: a push
// into DIV resets the divider then, so the counter tells the moment.
TEST_F(Tick, ServicePushesLandAtClocks11And15) {
    struct Case {
        uint16_t sp;
        uint16_t div_after;
    };
    for (const Case k : {Case{0xFF05, 9}, Case{0xFF06, 5}}) {
        auto c = service_setup(0x1234, k.sp, 0x01, 0x01);
        gb_handle_interrupts(c.get());
        EXPECT_EQ(c->div_counter, k.div_after) << std::hex << k.sp;
        EXPECT_EQ(c->pc, 0x0040);
    }
}

// IF is read 15 clocks in: a timer interrupt raised up to then takes the
// service over from the lower-priority serial request, one raised later does not.
TEST_F(Tick, ServiceSeesRequestsRaisedUpToItsIfRead) {
    struct Case {
        uint32_t reload_clock;
        uint16_t vector;
        uint8_t if_after;
    };
    const Case cases[] = {{13, 0x0050, 0x08}, {15, 0x0050, 0x08}, {16, 0x0058, 0x04}, {18, 0x0058, 0x04}};
    for (const auto& k : cases) {
        auto c = service_setup(0x1234, 0xD000, 0x0C, 0x08);
        c->io[TAC] = 0x05;
        c->io[TIMA] = 0xFF;
        c->io[TMA] = 0x00;
        c->div_counter = static_cast<uint16_t>(20 - k.reload_clock);  // edge, then 4 clocks to the reload
        gb_handle_interrupts(c.get());
        EXPECT_EQ(c->pc, k.vector) << "reload at clock " << k.reload_clock;
        EXPECT_EQ(c->io[IF], k.if_after) << "reload at clock " << k.reload_clock;
    }
}

TEST_F(Tick, ServiceWithPushesIntoIeAndIf) {
    struct Case {
        const char* name;
        uint16_t pc, sp;
        uint8_t ie, iflag;
        uint16_t vector;
        uint8_t ie_after, if_after;
    };
    const Case cases[] = {
        // SP 0000: the high byte of pc becomes IE before IE is read.
        {"ie overwritten, nothing left: cancelled", 0x1234, 0x0000, 0x01, 0x01, 0x0000, 0x12, 0x01},
        {"ie overwritten, new ie decides", 0x0134, 0x0000, 0x04, 0x05, 0x0040, 0x01, 0x04},
        // SP FF11: the low byte lands in IF; the IF read before it decides.
        {"low byte into if", 0x0201, 0xFF11, 0x04, 0x04, 0x0050, 0x04, 0x01},
        // SP FF10: the high byte lands in IF and is seen.
        {"high byte into if", 0x0201, 0xFF10, 0x06, 0x04, 0x0048, 0x06, 0x00},
    };
    for (const auto& k : cases) {
        auto c = service_setup(k.pc, k.sp, k.ie, k.iflag);
        const uint32_t start = c->cycles;
        gb_handle_interrupts(c.get());
        EXPECT_EQ(c->cycles - start, 20u) << k.name;
        EXPECT_EQ(c->pc, k.vector) << k.name;
        EXPECT_EQ(c->io[IE], k.ie_after) << k.name;
        EXPECT_EQ(c->io[IF], k.if_after) << k.name;
        EXPECT_EQ(c->sp, static_cast<uint16_t>(k.sp - 2)) << k.name;
        EXPECT_EQ(c->ime, 0) << k.name;
    }
    // The cancelled service's low byte went to FFFE (HRAM).
    auto c = service_setup(0x1234, 0x0000, 0x01, 0x01);
    gb_handle_interrupts(c.get());
    EXPECT_EQ(gb_read8(c.get(), 0xFFFE), 0x34);
}

// During a DMG OAM DMA the bus hides FE00 and up (reads give 0xFF); HALT and
// the service must look at IE and IF as stored.
TEST_F(Tick, HaltAndServiceReadIeAndIfAsStoredDuringOamDma) {
    auto start_dma = [](GBContext* c) {
        c->dma.active = 1;
        c->dma.active_source_high = 0xC0;
        c->dma.source_high = 0xC0;
        c->dma.progress = 10;
        c->dma.cycles_remaining = 600;
    };
    auto c = make(GB_MODEL_DMG);
    start_dma(c.get());
    c->io[IE] = 0x01;
    c->io[IF] = 0x00;
    rizu_execute_halt(c.get(), 0x0201, 4);
    EXPECT_EQ(c->halted, 1);
    EXPECT_EQ(c->halt_bug, 0);

    auto d = service_setup(0x1234, 0xFFF0, 0x04, 0x04);
    start_dma(d.get());
    gb_handle_interrupts(d.get());
    EXPECT_EQ(d->pc, 0x0050);
    EXPECT_EQ(d->io[IF], 0x00);
}

// ---------------------------------------------------------------------------
// HALT
// ---------------------------------------------------------------------------

TEST_F(Tick, HaltEntersHaltOrTheHaltBug) {
    struct Case {
        uint8_t ime, ie, iflag, halted, halt_bug;
    };
    const Case cases[] = {
        {0, 0x04, 0x04, 0, 1},  // pending with ime clear: the HALT bug
        {0, 0x04, 0x00, 1, 0},
        {0, 0x04, 0x08, 1, 0},  // requested but not enabled
        {1, 0x04, 0x04, 1, 0},  // serviced right away by the run loop
        {1, 0x04, 0x00, 1, 0},
    };
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_DMG);
        c->ime = k.ime;
        c->io[IE] = k.ie;
        c->io[IF] = k.iflag;
        c->halt_bug = 1 - k.halt_bug;
        const uint32_t start = c->cycles;
        rizu_execute_halt(c.get(), 0x0201, 4);
        EXPECT_EQ(c->pc, 0x0201);
        EXPECT_EQ(c->halted, k.halted);
        EXPECT_EQ(c->halt_bug, k.halt_bug);
        EXPECT_EQ(c->cycles - start, 4u);
        EXPECT_EQ(c->stopped, k.ime && (k.ie & k.iflag) ? 1 : 0);
    }
}

TEST_F(Tick, HaltWithImeClearWaitsUntilAnEnabledRequestThenResumesWithoutService) {
    auto c = make(GB_MODEL_CGB);  // no skip on CGB: 4 cycles per pass
    c->io[IE] = 0x04;
    c->halted = 1;
    c->pc = 0x0201;
    // Requested but not enabled: the run goes to the end of its budget.
    c->io[IF] = 0x08;
    EXPECT_EQ(gb_run_cycles(c.get(), 2000), 2000u);
    EXPECT_EQ(c->halted, 1);
    EXPECT_EQ(c->pc, 0x0201);

    EXPECT_EQ(gb_debug_step(c.get(), true), 4u);
    EXPECT_EQ(c->halted, 1);
    c->io[IF] = 0x0C;
    gb_debug_step(c.get(), true);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->io[IF], 0x0C) << "serviced with ime clear";
    EXPECT_EQ(c->ime, 0);

    // The run loop leaves HALT the same way and goes on after it.
    c->halted = 1;
    c->pc = 0x0201;
    gb_run_cycles(c.get(), 4);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->pc, 0x0202);
    EXPECT_EQ(c->io[IF], 0x0C) << "serviced with ime clear";
}

// Off by the machine's own note or by LCDC bit 7 as stored.
TEST_F(Tick, LcdCountsAsOffByEitherSign) {
    const struct {
        uint8_t lcd_off, lcdc;
        bool off;
    } cases[] = {{0, 0x91, false}, {1, 0x91, true}, {0, 0x11, true}, {1, 0x11, true}};
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_DMG);
        c->lcd_off = k.lcd_off;
        c->io[LCDC] = k.lcdc;
        EXPECT_EQ(gb_lcd_is_off(c.get()), k.off) << int(k.lcd_off) << " " << std::hex << int(k.lcdc);
        c->lcd_off = 0;
    }
}

TEST_F(Tick, DebugStepClearsTheFallbackMarkerAndKeepsSingleStep) {
    for (uint8_t single_step : {0, 1}) {
        auto c = make(GB_MODEL_CGB);
        c->pc = 0x0201;
        c->single_step = single_step;
        c->fallback_marker = 1;
        EXPECT_EQ(gb_debug_step(c.get(), true), 4u);
        EXPECT_EQ(c->pc, 0x0202);
        EXPECT_EQ(c->single_step, single_step);
        EXPECT_EQ(c->fallback_marker, 0);
    }
}

TEST_F(Tick, HaltWithImeSetIsLeftThroughTheService) {
    auto c = make(GB_MODEL_CGB);
    c->ime = 1;
    c->io[IE] = 0x04;
    c->io[IF] = 0x04;
    c->halted = 1;
    c->pc = 0x0201;
    c->sp = 0xD000;
    const uint32_t start = c->cycles;
    gb_debug_step(c.get(), true);
    EXPECT_GE(c->cycles - start, 20u);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->io[IF], 0x00);
    EXPECT_EQ(gb_read8(c.get(), 0xCFFF), 0x02);
    EXPECT_EQ(gb_read8(c.get(), 0xCFFE), 0x01);
}

// ---------------------------------------------------------------------------
// HALT skip
// ---------------------------------------------------------------------------

namespace {

struct PpuPosition {
    uint8_t mode, visible_mode, line;
    uint32_t mode_cycles;
    uint16_t hblank_dots, mode3_dots;
};

// A DMG with the LCD on and the PPU at a given point of the frame.
ContextPtr halted_dmg(const PpuPosition& p) {
    ContextPtr c = make(GB_MODEL_DMG);
    gb_write8(c.get(), 0xFF40, 0x91);
    GBPPU* ppu = c->ppu;
    ppu->lcdc = 0x91;
    ppu->mode = p.mode;
    ppu->visible_mode = p.visible_mode;
    ppu->line = p.line;
    ppu->ly = p.line;
    ppu->mode_cycles = p.mode_cycles;
    ppu->hblank_dots = p.hblank_dots;
    ppu->mode3_dots = p.mode3_dots;
    c->halted = 1;
    return c;
}

struct SkipCase {
    const char* name;
    PpuPosition at;
    uint32_t cycles;
};

constexpr PpuPosition kVblankLine150 = {1, 1, 150, 100, 204, 172};

}  // namespace

TEST_F(Tick, HaltSkipRunsToTheNextPpuEvent) {
    const SkipCase cases[] = {
        {"hblank", {0, 0, 10, 10, 204, 172}, 192},
        {"hblank, 2 dots left", {0, 0, 10, 202, 204, 172}, 4},
        {"hblank, at its end", {0, 0, 10, 204, 204, 172}, 4},
        {"vblank line", kVblankLine150, 356},
        {"line 153 before LY turns 0", {1, 1, 153, 1, 204, 172}, 4},
        {"line 153 at dot 0", {1, 1, 153, 0, 204, 172}, 4},
        {"line 153 after LY turned 0", {1, 1, 153, 4, 204, 172}, 452},
        {"oam scan", {2, 2, 0, 0, 204, 172}, 80},
        {"oam scan, later", {2, 2, 20, 6, 204, 172}, 72},
        {"oam scan, first dots after hblank", {2, 0, 20, 0, 204, 172}, 4},
        {"oam scan, dot 2 after hblank", {2, 0, 20, 2, 204, 172}, 4},
        {"drawing", {3, 3, 20, 50, 204, 172}, 4},
        {"unknown mode", {7, 0, 20, 50, 204, 172}, 4},
    };
    for (const auto& k : cases) {
        auto c = halted_dmg(k.at);
        EXPECT_EQ(gb_halt_cycles(c.get(), 0, 0), k.cycles) << k.name;
    }
}

TEST_F(Tick, HaltSkipOnlyWhenNothingButThePpuCanRaiseAnInterrupt) {
    struct Case {
        const char* name;
        void (*apply)(GBContext*);
    };
    const Case cases[] = {
        {"cgb hardware", [](GBContext* c) { c->config.model = GB_MODEL_CGB; }},
        {"lcd off", [](GBContext* c) { c->io[LCDC] = 0x11; }},
        {"timer on", [](GBContext* c) { c->io[TAC] = 0x04; }},
        {"timer reload pending", [](GBContext* c) { c->timer_reload_state = 3; }},
        {"oam dma starting", [](GBContext* c) { c->dma.starting = 1; }},
        {"oam dma active", [](GBContext* c) { c->dma.active = 1; }},
        {"serial transfer", [](GBContext* c) { c->serial_active = 1; }},
    };
    auto base = halted_dmg(kVblankLine150);
    ASSERT_EQ(gb_halt_cycles(base.get(), 0, 0), 356u);
    for (const auto& k : cases) {
        auto c = halted_dmg(kVblankLine150);
        k.apply(c.get());
        EXPECT_EQ(gb_halt_cycles(c.get(), 0, 0), 4u) << k.name;
    }
    GBPPU* ppu = base->ppu;
    base->ppu = nullptr;
    EXPECT_EQ(gb_halt_cycles(base.get(), 0, 0), 4u) << "no ppu";
    base->ppu = ppu;
}

TEST_F(Tick, HaltSkipStopsAtTheBudgetInWholeMachineCycles) {
    struct Case {
        uint32_t budget, elapsed, cycles;
    };
    const Case cases[] = {
        {0, 5000, 356},          {0xFFFFFFFF, 0, 356}, {1000, 0, 356},   {1000, 900, 100},
        {1000, 899, 100},        {1000, 998, 4},       {1000, 1000, 4},  {1000, 1010, 4},
        {0xFFFFFFFE, 0xFFFFFE00, 356}, {0xFFFFFFFE, 0xFFFFFF00, 252},
    };
    for (const auto& k : cases) {
        auto c = halted_dmg(kVblankLine150);
        EXPECT_EQ(gb_halt_cycles(c.get(), k.elapsed, k.budget), k.cycles) << k.budget << " " << k.elapsed;
    }
}

TEST_F(Tick, BenchmarkHaltSkipGoesToVblankWhenOnlyVblankCanWake) {
    struct Case {
        const char* name;
        PpuPosition at;
        uint8_t ie, iflag;
        uint32_t cycles;
    };
    const Case cases[] = {
        {"vblank: to the next frame's line 144", kVblankLine150, 0x01, 0x00, 135888 - 68500},
        {"first dot of line 144: a whole frame on", {1, 1, 144, 0, 204, 172}, 0x01, 0x00, 70224},
        {"last dot of a vblank line", {1, 1, 150, 455, 204, 172}, 0x01, 0x00, 67032},
        {"oam scan", {2, 2, 10, 20, 204, 172}, 0x01, 0x00, 65664 - 4580},
        {"hblank of line 143", {0, 0, 143, 100, 204, 172}, 0x01, 0x00, 104},
        {"drawing on line 143", {3, 3, 143, 100, 204, 172}, 0x01, 0x00, 276},
        {"one dot before vblank", {0, 0, 143, 203, 204, 172}, 0x01, 0x00, 4},
        {"dot out of range: general case", {0, 0, 10, 300, 204, 172}, 0x01, 0x00, 4},
        {"more than vblank enabled", kVblankLine150, 0x03, 0x00, 356},
        {"vblank already requested", kVblankLine150, 0x01, 0x01, 356},
    };
    rizu_benchmark_fast_tick_enabled = 1;
    for (const auto& k : cases) {
        auto c = halted_dmg(k.at);
        c->io[IE] = k.ie;
        c->io[IF] = k.iflag;
        EXPECT_EQ(gb_halt_cycles(c.get(), 0, 0), k.cycles) << k.name;
    }
}

namespace {

template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// Everything a halted CPU's time can change. The deferred sound span is
// handed over first: how the time was split must not show in the result.
std::vector<uint8_t> snapshot(GBContext* c) {
    rizu_audio_sync(c);
    std::vector<uint8_t> s;
    put(s, c->af), put(s, c->bc), put(s, c->de), put(s, c->hl), put(s, c->sp), put(s, c->pc);
    put(s, c->ime), put(s, c->ime_pending), put(s, c->halted), put(s, c->stopped), put(s, c->halt_bug);
    put(s, c->cycles), put(s, c->total_cycles), put(s, c->frame_cycles), put(s, c->last_sync_cycles);
    put(s, c->frame_done), put(s, c->div_counter), put(s, c->timer_reload_state);
    put(s, c->audio_pending_cycles), put(s, c->audio_cycles_to_sample), put(s, c->cgb_system_cycle_remainder);
    put(s, c->rtc.last_time), put(s, c->rtc.s);
    s.insert(s.end(), c->io, c->io + GB_IO_SIZE);
    s.insert(s.end(), c->hram, c->hram + GB_HRAM_SIZE);
    const auto* ppu = reinterpret_cast<const uint8_t*>(c->ppu);
    s.insert(s.end(), ppu, ppu + sizeof(GBPPU));
    if (c->apu) {
        std::vector<uint8_t> apu(gb_audio_state_size());
        gb_audio_save_state(c->apu, apu.data(), apu.size());
        s.insert(s.end(), apu.begin(), apu.end());
    }
    return s;
}

// The halted passes of the run loop, either 4 cycles at a time or with the skip.
void halted_passes(GBContext* c, uint32_t budget, bool skip) {
    const uint32_t start = c->cycles;
    c->run_budget = budget;
    c->run_budget_start = start;
    while (!c->frame_done && c->cycles - start < budget && !(c->io[IF] & c->io[IE] & 0x1F)) {
        c->stopped = 0;
        gb_tick(c, skip ? gb_halt_cycles(c, c->cycles - start, budget) : 4);
    }
    c->run_budget = 0;
    c->run_budget_start = 0;
}

const PpuPosition kPositions[] = {
    {0, 0, 10, 10, 204, 172},  {0, 0, 143, 100, 204, 172}, kVblankLine150,          {1, 1, 153, 0, 204, 172},
    {2, 0, 1, 0, 204, 172},    {2, 2, 0, 8, 204, 172},     {3, 3, 5, 30, 204, 172},
};

}  // namespace

TEST_F(Tick, HaltSkipGivesTheSameMachineAsTickingFourCyclesAtATime) {
    for (const PpuPosition& at : kPositions) {
        for (uint32_t budget : {1000u, 1003u, 70224u}) {
            for (uint8_t ie : {0x1F, 0x01}) {
                ContextPtr a = halted_dmg(at), b = halted_dmg(at);
                for (GBContext* c : {a.get(), b.get()}) {
                    gb_write8(c, 0xFF41, 0x78);  // every STAT source on
                    c->io[IE] = ie;
                }
                halted_passes(a.get(), budget, false);
                halted_passes(b.get(), budget, true);
                EXPECT_TRUE(snapshot(a.get()) == snapshot(b.get()))
                    << "mode " << int(at.mode) << " line " << int(at.line) << " dot " << at.mode_cycles
                    << " budget " << budget << " ie " << int(ie) << ": cycles " << a->cycles << " vs "
                    << b->cycles;
            }
        }
    }
}

TEST_F(Tick, RunLoopHaltSkipEndsWhereFourCycleTicksEnd) {
    for (const PpuPosition& at : kPositions) {
        for (uint32_t budget : {1000u, 1003u, 70224u}) {
            ContextPtr a = halted_dmg(at), b = halted_dmg(at);
            halted_passes(a.get(), budget, false);
            const uint32_t start = b->cycles;
            const uint32_t elapsed = gb_run_cycles(b.get(), budget);
            EXPECT_EQ(elapsed, b->cycles - start);
            EXPECT_TRUE(snapshot(a.get()) == snapshot(b.get()))
                << "mode " << int(at.mode) << " dot " << at.mode_cycles << " budget " << budget << ": cycles "
                << a->cycles << " vs " << b->cycles;
        }
    }
}

// Inside a run the engine reads WRAM and HRAM without the bus; the bytes must
// be the ones the bus gives, whatever a restored state left in the bank
// register.
TEST_F(Tick, RunReadsWramBanksAsTheBusDoes) {
    const uint8_t program[] = {
        0x7E,        // C100 ld a, (hl)   (the RAM subset)
        0xE0, 0x90,  // C101 ldh (90), a
        0xC1,        // C103 pop bc       (the interpreter's timed stack read)
        0x79,        // C104 ld a, c
        0xE0, 0x91,  // C105 ldh (91), a
        0x78,        // C107 ld a, b
        0xE0, 0x92,  // C108 ldh (92), a
        0x18, 0xFE,  // C10A jr C10A
    };
    for (uint8_t bank : {0, 1, 2, 7, 9}) {
        auto c = make(GB_MODEL_CGB);
        for (uint32_t b = 0; b < 8; ++b) {
            c->wram[b * 0x1000 + 0x123] = static_cast<uint8_t>(0x10 + b);
            c->wram[b * 0x1000 + 0x124] = static_cast<uint8_t>(0x20 + b);
        }
        memcpy(&c->wram[0x100], program, sizeof program);
        c->wram_bank = bank;
        const uint8_t at_d123 = gb_read8(c.get(), 0xD123), at_d124 = gb_read8(c.get(), 0xD124);
        c->hl = 0xD123;
        c->sp = 0xD123;
        c->pc = 0xC100;
        gb_run_cycles(c.get(), 200);
        EXPECT_EQ(c->pc, 0xC10A) << "bank " << int(bank);
        EXPECT_EQ(c->hram[0x10], at_d123) << "bank " << int(bank);
        EXPECT_EQ(c->hram[0x11], at_d123) << "bank " << int(bank);
        EXPECT_EQ(c->hram[0x12], at_d124) << "bank " << int(bank);
    }
}

// The ROM, too, is read straight from the image inside a run; a bank switch
// by code that never leaves RAM must still be seen by the next data read.
TEST_F(Tick, RunReadsTheRomBankJustSwitchedTo) {
    const uint8_t program[] = {
        0x3E, 0x02,        // C100 ld a, 2
        0xEA, 0x00, 0x20,  // C102 ld (2000), a   (MBC1: bank 2 at 4000-7FFF)
        0x7E,              // C105 ld a, (hl)     (6000: the bank's number)
        0xE0, 0x90,        // C106 ldh (90), a
        0x3E, 0x03,        // C108 ld a, 3
        0xEA, 0x00, 0x20,  // C10A ld (2000), a
        0x2A,              // C10D ld a, (hl+)
        0xE0, 0x91,        // C10E ldh (91), a
        0x3E, 0x01,        // C110 ld a, 1
        0xEA, 0x00, 0x20,  // C112 ld (2000), a
        0xC1,              // C115 pop bc         (sp = 6000)
        0x79,              // C116 ld a, c
        0xE0, 0x92,        // C117 ldh (92), a
        0x18, 0xFE,        // C119 jr C119
    };
    for (int fast : {0, 1}) {
        rizu_benchmark_fast_tick_enabled = fast;
        ContextPtr c = silent_dmg();
        testrom::Header h;
        h.cart_type = 0x01;  // MBC1
        const auto rom = testrom::make(4, h);
        gb_context_load_rom(c.get(), rom.data(), rom.size());
        gb_context_reset(c.get(), true);
        c->io[IE] = 0;
        memcpy(&c->wram[0x100], program, sizeof program);
        c->hl = 0x6000;
        c->sp = 0x6000;
        c->pc = 0xC100;
        gb_run_cycles(c.get(), 400);
        EXPECT_EQ(c->pc, 0xC119) << "fast " << fast;
        EXPECT_EQ(c->hram[0x10], 2) << "fast " << fast;
        EXPECT_EQ(c->hram[0x11], 3) << "fast " << fast;
        EXPECT_EQ(c->hram[0x12], 1) << "fast " << fast;
    }
}

// MBC1's mode register alone moves 0000-3FFF (to bank 20 with the upper bits
// at 1) while the 4000-7FFF bank stays: the next instruction fetched there,
// in the same interpreter run, comes from the bank now mapped.
TEST_F(Tick, RunFetchesFromTheLowBankTheModeJustMapped) {
    ContextPtr c = silent_dmg();
    testrom::Header h;
    h.cart_type = 0x01;  // MBC1, 1 MiB
    auto rom = testrom::make(64, h);
    const uint8_t code[] = {
        0x3E, 0x01,        // 0150 ld a, 1
        0xEA, 0x00, 0x60,  // 0152 ld (6000), a   (mode 1: bank 20 at 0000-3FFF)
        0x04,              // 0155 inc b          (bank 0)
        0x18, 0xFE,        // 0156 jr 0156
    };
    memcpy(&rom[0x150], code, sizeof code);
    const uint8_t moved[] = {0x0C, 0x18, 0xFE};  // bank 20: 0155 inc c; jr 0156
    memcpy(&rom[0x20 * 0x4000 + 0x155], moved, sizeof moved);
    gb_context_load_rom(c.get(), rom.data(), rom.size());
    gb_context_reset(c.get(), true);
    c->io[IE] = 0;
    gb_write8(c.get(), 0x4000, 0x01);  // upper bits 1, still mode 0
    c->b = c->c = 0;
    c->pc = 0x0150;
    gb_run_cycles(c.get(), 200);
    EXPECT_EQ(c->b, 0);
    EXPECT_EQ(c->c, 1);
}

// On DMG an OAM DMA from WRAM blocks the cartridge bus: an opcode fetched
// from ROM meanwhile is the byte the transfer puts on the bus (0xFF, RST 38,
// before its first byte), whether the transfer began inside the run or was
// under way when the run began (as a restored state leaves it). The ROM
// holds INC C where the CPU would run on, WRAM INC B.
struct DmaFetchCase {
    const char* name;
    bool restored;  // the transfer is set up before the run, not started by it
};

TEST_F(Tick, RunFetchesTheBusByteWhileOamDmaBlocksTheRom) {
    const DmaFetchCase cases[] = {{"started_in_the_run", false}, {"under_way_at_the_start", true}};
    for (const DmaFetchCase& k : cases) {
        for (int fast : {0, 1}) {
            rizu_benchmark_fast_tick_enabled = fast;
            ContextPtr c = silent_dmg();
            auto rom = testrom::make(2);
            const uint8_t code[] = {
                0x3E, 0xC0,  // 0150 ld a, C0
                0xE0, 0x46,  // 0152 ldh (46), a   (OAM DMA from C000)
                0x00,        // 0154 nop          (fetched before the bus is blocked)
            };
            memcpy(&rom[0x150], code, sizeof code);
            memset(&rom[0x155], 0x0C, 0x100);  // inc c
            memset(&rom[0x38], 0x0C, 0x100);
            rom[0x300] = 0x18;  // 0300 jr 0300
            rom[0x301] = 0xFE;
            gb_context_load_rom(c.get(), rom.data(), rom.size());
            gb_context_reset(c.get(), true);
            c->io[IE] = 0;
            memset(c->wram, 0x04, 0x100);  // inc b
            c->b = c->c = 0;
            c->sp = 0xFFFE;
            c->pc = 0x0300;
            gb_run_cycles(c.get(), 100);  // ROM code first: the run's window onto the ROM is open
            if (k.restored) {
                c->dma.active = 1;
                c->dma.active_source_high = 0xC0;
                c->dma.progress = 10;
                c->dma.cycles_remaining = 400;
                c->pc = 0x0155;
            } else {
                c->pc = 0x0150;
            }
            gb_run_cycles(c.get(), 200);  // ends before the transfer
            EXPECT_EQ(c->c, 0) << k.name << " fast " << fast;
            EXPECT_GT(c->b, 0) << k.name << " fast " << fast;
        }
    }
}

// ---------------------------------------------------------------------------
// Run loop and budget
// ---------------------------------------------------------------------------

TEST_F(Tick, RunWithFrameDoneDoesNothing) {
    auto c = make(GB_MODEL_CGB);
    c->frame_done = 1;
    c->halted = 1;
    const uint32_t start = c->cycles;
    EXPECT_EQ(gb_run_cycles(c.get(), 70224), 0u);
    EXPECT_EQ(c->cycles, start);
}

TEST_F(Tick, BudgetEndsTheRunAndIsRestoredAfterIt) {
    struct Case {
        uint32_t first_cycles, budget, elapsed;
    };
    const Case cases[] = {
        {0, 70224, 70224},
        {0, 1001, 1004},  // whole machine cycles
        {0xFFFFFF00, 1000, 1000},
        {0xFFFFFFFC, 70224, 70224},
    };
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_CGB);
        gb_write8(c.get(), 0xFF40, 0x00);  // LCD off: no frame ends the run before the budget
        c->cycles = c->last_sync_cycles = k.first_cycles;
        c->halted = 1;
        c->run_budget = 1234;
        c->run_budget_start = 77;
        const uint64_t total = c->total_cycles;
        EXPECT_EQ(gb_run_cycles(c.get(), k.budget), k.elapsed) << k.first_cycles << " " << k.budget;
        EXPECT_EQ(c->total_cycles - total, k.elapsed);
        EXPECT_EQ(c->run_budget, 1234u);
        EXPECT_EQ(c->run_budget_start, 77u);
        EXPECT_EQ(c->halted, 1);
    }
}

struct FrameCase {
    uint8_t frame_done;
    uint32_t frame_cycles;
    uint64_t completed_after;
};

TEST_F(Tick, ResetFrameCountsFramesAndClearsPerFrameStatistics) {
    const FrameCase cases[] = {{1, 0, 6}, {0, 500, 6}, {1, 70224, 6}, {0, 0, 5}};
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_DMG);
        c->completed_frames = 5;
        c->frame_done = k.frame_done;
        c->frame_cycles = k.frame_cycles;
        c->frame_fallbacks = 3;
        c->frame_first_fallback = {1, 0x4000};
        c->frame_last_fallback = {2, 0x4100};
        c->frame_interpreter_instructions = 9;
        c->frame_interpreter_cycles = 90;
        c->lcd_off_cycles = 100;
        c->lcd_transitions = 2;
        c->lcd_spans = 1;
        c->total_fallbacks = 3;
        c->ppu->frame_ready = 1;
        gb_reset_frame(c.get());
        EXPECT_EQ(c->completed_frames, k.completed_after);
        EXPECT_EQ(c->frame_done, 0);
        EXPECT_EQ(c->frame_cycles, 0u);
        EXPECT_EQ(c->frame_fallbacks, 0u);
        EXPECT_EQ(c->frame_first_fallback.pc, 0);
        EXPECT_EQ(c->frame_last_fallback.bank, 0);
        EXPECT_EQ(c->frame_interpreter_instructions, 0u);
        EXPECT_EQ(c->frame_interpreter_cycles, 0u);
        EXPECT_EQ(c->lcd_off_cycles, 0u);
        EXPECT_EQ(c->lcd_transitions, 0u);
        EXPECT_EQ(c->lcd_spans, 0u);
        EXPECT_EQ(c->total_fallbacks, 3u);
        EXPECT_EQ(c->ppu->frame_ready, 0);
    }
}

// ---------------------------------------------------------------------------
// STOP and the speed switch
// ---------------------------------------------------------------------------

TEST_F(Tick, StopSwitchesSpeedOnlyOnArmedCgbNative) {
    struct Case {
        const char* name;
        uint32_t model;
        uint8_t compat;
        bool armed;
        bool switches;
    };
    const Case cases[] = {
        {"cgb native armed", GB_MODEL_CGB, 0, true, true},
        {"cgb native unarmed", GB_MODEL_CGB, 0, false, false},
        {"cgb compatibility", GB_MODEL_CGB, 1, true, false},
        {"dmg", GB_MODEL_DMG, 0, true, false},
    };
    for (const auto& k : cases) {
        auto c = make(k.model, k.compat);
        if (k.armed) c->io[KEY1] |= 0x01;
        c->audio_pending_cycles = 40;  // an open sound span
        c->audio_cycles_to_sample = 20;
        gb_stop(c.get());
        EXPECT_EQ(c->stopped, 1) << k.name;
        EXPECT_EQ(c->cgb_double_speed, k.switches ? 1 : 0) << k.name;
        EXPECT_EQ(c->stop_mode_active, k.switches ? 0 : 1) << k.name;
        if (k.switches) {
            EXPECT_EQ(c->io[KEY1] & 0x01, 0) << k.name;
            EXPECT_EQ(c->audio_pending_cycles, 0u) << "span not flushed before the switch";
        }
    }
}

TEST_F(Tick, SpeedSwitchThereAndBack) {
    auto c = make(GB_MODEL_CGB);
    gb_write8(c.get(), 0xFF4D, 0x01);
    EXPECT_EQ(gb_read8(c.get(), 0xFF4D), 0x7F);
    gb_stop(c.get());
    EXPECT_EQ(gb_read8(c.get(), 0xFF4D), 0xFE);
    uint32_t start = c->cycles;
    gb_tick(c.get(), 4);
    EXPECT_EQ(c->cycles - start, 2u);

    gb_write8(c.get(), 0xFF4D, 0x01);
    gb_stop(c.get());
    EXPECT_EQ(gb_read8(c.get(), 0xFF4D), 0x7E);
    EXPECT_EQ(c->stop_mode_active, 0);
    start = c->cycles;
    gb_tick(c.get(), 4);
    EXPECT_EQ(c->cycles - start, 4u);
}

TEST_F(Tick, StopModeEndsOnAnEnabledRequestOrASelectedLowJoypadLine) {
    struct Case {
        const char* name;
        uint8_t stop_mode, ie, iflag, p1, dpad, buttons;
        bool resume;
    };
    const Case cases[] = {
        {"not in stop mode", 0, 0x01, 0x01, 0x10, 0xFF, 0xFE, false},
        {"enabled request", 1, 0x10, 0x10, 0x30, 0xFF, 0xFF, true},
        {"request not enabled", 1, 0x00, 0x10, 0x30, 0xFF, 0xFF, false},
        {"buttons selected, A held", 1, 0, 0, 0x10, 0xFF, 0xFE, true},
        {"directions selected, only A held", 1, 0, 0, 0x20, 0xFF, 0xFE, false},
        {"directions selected, Down held", 1, 0, 0, 0x20, 0xF7, 0xFF, true},
        {"nothing selected", 1, 0, 0, 0x30, 0x00, 0x00, false},
        {"nothing held", 1, 0, 0, 0x00, 0xFF, 0xFF, false},
    };
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_DMG);
        c->stop_mode_active = k.stop_mode;
        c->io[IE] = k.ie;
        c->io[IF] = k.iflag;
        gb_write8(c.get(), 0xFF00, k.p1);
        g_joypad_dpad = k.dpad;
        g_joypad_buttons = k.buttons;
        EXPECT_EQ(gb_stop_should_resume(c.get()), k.resume) << k.name;
    }
    EXPECT_FALSE(gb_stop_should_resume(nullptr));
}

TEST_F(Tick, StopModeTicksUntilAButtonOfASelectedGroupIsHeld) {
    auto c = make(GB_MODEL_DMG);
    gb_write8(c.get(), 0xFF00, 0x10);
    c->pc = 0x0202;
    gb_stop(c.get());
    ASSERT_EQ(c->stop_mode_active, 1);
    EXPECT_EQ(gb_run_cycles(c.get(), 400), 400u);
    EXPECT_EQ(c->stop_mode_active, 1);
    EXPECT_EQ(c->pc, 0x0202);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);

    EXPECT_EQ(gb_debug_step(c.get(), true), 4u);
    EXPECT_EQ(c->stop_mode_active, 1);
    g_joypad_buttons = 0xF7;  // Start
    gb_debug_step(c.get(), true);
    EXPECT_EQ(c->stop_mode_active, 0);
}

// ---------------------------------------------------------------------------
// Deferred sound span (opened by hand, so each case knows its counts)
// ---------------------------------------------------------------------------

namespace {

void open_span(GBContext* c, uint32_t pending, uint32_t to_sample, uint8_t double_speed) {
    c->audio_pending_cycles = pending;
    c->audio_cycles_to_sample = to_sample;
    c->audio_span_double_speed = double_speed;
}

}  // namespace

TEST_F(Tick, DeferredSpanCollectsClocksUntilTheSamplePoint) {
    auto c = make(GB_MODEL_CGB);
    open_span(c.get(), 8, 10, 0);
    gb_tick(c.get(), 4);
    EXPECT_EQ(c->audio_pending_cycles, 12u);
    EXPECT_EQ(c->audio_cycles_to_sample, 6u);
    gb_tick(c.get(), 4);
    EXPECT_EQ(c->audio_pending_cycles, 16u);
    EXPECT_EQ(c->audio_cycles_to_sample, 2u);
    gb_tick(c.get(), 4);  // reaches the sample point: handed over
    EXPECT_EQ(c->audio_pending_cycles, 0u);
    EXPECT_EQ(c->audio_cycles_to_sample, 0u);
    gb_write8(c.get(), 0xFF26, 0x00);
    gb_tick(c.get(), 4);  // powered off: nothing deferred
    EXPECT_EQ(c->audio_pending_cycles, 0u);

    // Zero ticks change nothing.
    open_span(c.get(), 8, 10, 0);
    gb_tick(c.get(), 0);
    EXPECT_EQ(c->audio_pending_cycles, 8u);
    EXPECT_EQ(c->audio_cycles_to_sample, 10u);
}

TEST_F(Tick, DeferredSpanInDoubleSpeedCollectsCpuClocksAndCountsCycles) {
    auto c = make(GB_MODEL_CGB);
    c->cgb_double_speed = 1;
    open_span(c.get(), 8, 10, 1);
    gb_tick(c.get(), 4);
    gb_tick(c.get(), 4);
    EXPECT_EQ(c->audio_pending_cycles, 16u);
    EXPECT_EQ(c->audio_cycles_to_sample, 6u);
}

TEST_F(Tick, DeferredSpanIsFlushed) {
    struct Case {
        const char* name;
        void (*apply)(GBContext*);
    };
    const Case cases[] = {
        {"span of the other speed", [](GBContext* c) {
             c->apu->nr52 &= 0x7F;  // powered off, so no new span opens behind the flushed one
             c->cgb_double_speed = 1;
             gb_tick(c, 4);
         }},
        {"eager sound", [](GBContext* c) {
             rizu_force_eager_audio = 1;
             gb_tick(c, 4);
         }},
        {"DIV write", [](GBContext* c) { gb_write8(c, 0xFF04, 0); }},
        {"sound register access", [](GBContext* c) { gb_read8(c, 0xFF26); }},
        {"explicit sync", [](GBContext* c) { rizu_audio_sync(c); }},
    };
    for (const auto& k : cases) {
        reset_switches();
        auto c = make(GB_MODEL_CGB);
        open_span(c.get(), 8, 50, 0);
        k.apply(c.get());
        EXPECT_EQ(c->audio_pending_cycles, 0u) << k.name;
        EXPECT_EQ(c->audio_cycles_to_sample, 0u) << k.name;
    }
}

TEST_F(Tick, NoSoundUnitNoSpan) {
    auto c = make(GB_MODEL_CGB, 0, 0);
    ASSERT_EQ(c->apu, nullptr);
    open_span(c.get(), 8, 2, 0);
    gb_tick(c.get(), 4);
    rizu_audio_sync(c.get());
    EXPECT_EQ(c->audio_pending_cycles, 8u);
    EXPECT_EQ(c->audio_cycles_to_sample, 2u);
}

// ---------------------------------------------------------------------------
// Benchmark fast path
// ---------------------------------------------------------------------------

TEST_F(Tick, BenchmarkTicksCatchThePpuUpEvery1024Cycles) {
    auto normal = make(GB_MODEL_DMG);
    auto bench = make(GB_MODEL_DMG);
    for (GBContext* c : {normal.get(), bench.get()}) c->cycles = c->last_sync_cycles = 0;
    for (int i = 0; i < 255; ++i) {
        gb_tick(normal.get(), 4);
        rizu_benchmark_fast_tick_enabled = 1;
        gb_tick(bench.get(), 4);
        rizu_benchmark_fast_tick_enabled = 0;
    }
    EXPECT_EQ(bench->cycles, 1020u);
    EXPECT_EQ(bench->last_sync_cycles, 0u);
    EXPECT_EQ(bench->div_counter, normal->div_counter);
    EXPECT_EQ(bench->io[DIV], normal->io[DIV]);
    EXPECT_EQ(bench->total_cycles, normal->total_cycles);
    EXPECT_EQ(bench->frame_cycles, normal->frame_cycles);
    rizu_benchmark_fast_tick_enabled = 1;
    gb_tick(bench.get(), 4);  // lands on 1024
    EXPECT_EQ(bench->last_sync_cycles, 1024u);
    gb_tick(bench.get(), 8);  // not a plain tick, no boundary
    EXPECT_EQ(bench->last_sync_cycles, 1024u);
    EXPECT_EQ(bench->cycles, 1032u);
}

TEST_F(Tick, BenchmarkTicksTakeTheFullPathWhenSomethingNeedsIt) {
    struct Case {
        const char* name;
        void (*apply)(GBContext*);
        bool caught_up;
    };
    const Case cases[] = {
        {"double speed", [](GBContext* c) { c->cgb_double_speed = 1; }, true},
        {"pending interrupt with ime", [](GBContext* c) {
             c->ime = 1;
             c->io[IE] = c->io[IF] = 0x04;
         }, true},
        {"timer on", [](GBContext* c) { c->io[TAC] = 0x05; }, false},
    };
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_CGB);
        c->cycles = c->last_sync_cycles = 100;
        k.apply(c.get());
        rizu_benchmark_fast_tick_enabled = 1;
        gb_tick(c.get(), 4);
        rizu_benchmark_fast_tick_enabled = 0;
        EXPECT_EQ(c->last_sync_cycles == c->cycles, k.caught_up) << k.name;
    }

    // A running timer still counts in benchmark ticks.
    auto normal = make(GB_MODEL_DMG);
    auto bench = make(GB_MODEL_DMG);
    for (GBContext* c : {normal.get(), bench.get()}) c->io[TAC] = 0x05;
    for (int i = 0; i < 1000; ++i) {
        gb_tick(normal.get(), 4);
        rizu_benchmark_fast_tick_enabled = 1;
        gb_tick(bench.get(), 4);
        rizu_benchmark_fast_tick_enabled = 0;
    }
    EXPECT_EQ(bench->io[TIMA], normal->io[TIMA]);
    EXPECT_EQ(bench->io[IF], normal->io[IF]);

    // The budget still stops a run.
    rizu_benchmark_fast_tick_enabled = 1;
    auto c = make(GB_MODEL_DMG);
    c->run_budget = 8;
    c->run_budget_start = c->cycles;
    gb_tick(c.get(), 4);
    EXPECT_EQ(c->stopped, 0);
    gb_tick(c.get(), 4);
    EXPECT_EQ(c->stopped, 1);
}

// ---------------------------------------------------------------------------
// Trace
// ---------------------------------------------------------------------------

// One "[TICK]" line when 10,000 cycles have passed since the last one, with
// the cycles counted before the tick.
TEST_F(Tick, TraceLineEveryTenThousandCycles) {
    auto c = make(GB_MODEL_DMG);
    const uint32_t start = 0x9E3779B0;  // far from any count an earlier test traced at
    c->cycles = c->last_sync_cycles = start;  // the PPU stays where it is
    c->pc = 0xABCD;
    c->ime = 1;
    c->io[IE] = 0xE0;  // no request is enabled: the ticks are not stopped
    rizu_trace_enabled = 1;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 25000 / 4; ++i) gb_tick(c.get(), 4);
    const std::string err = testing::internal::GetCapturedStderr();
    rizu_trace_enabled = 0;
    std::vector<uint32_t> at;
    for (size_t p = 0; (p = err.find("[TICK] Cycles: ", p)) != std::string::npos; ++p)
        at.push_back(static_cast<uint32_t>(strtoul(err.c_str() + p + 15, nullptr, 10)));
    EXPECT_EQ(at, (std::vector<uint32_t>{start, start + 10000, start + 20000}));
    char first[96];
    snprintf(first, sizeof first, "[TICK] Cycles: %u, PC: 0xABCD, IME: 1, IF: 0x00, IE: 0xE0\n", start);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), first);
}

// ---------------------------------------------------------------------------
// Instruction limit
// ---------------------------------------------------------------------------

TEST(TickDeathTest, InstructionLimitCountsTicksAndStepsThenEndsTheProcess) {
    EXPECT_EXIT(
        {
            auto c = make(GB_MODEL_DMG);
            c->halted = 1;  // keeps gb_step away from guest code
            rizu_instruction_limit = 1000;
            rizu_instruction_count = 998;
            rizu_instruction_limit_callback = [] { fprintf(stderr, "limit callback\n"); };
            gb_tick(c.get(), 4);
            fprintf(stderr, "999 counted\n");
            gb_step(c.get());
            fprintf(stderr, "not reached\n");
            exit(3);
        },
        ::testing::ExitedWithCode(0), "999 counted\nlimit callback\n$");
}
