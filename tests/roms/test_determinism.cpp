// The run loop's shortcuts change nothing a ROM can see. Inside gb_run_cycles
// the clock takes a quick path and the PPU may wait for its next event; the
// reference below drives the same machine with the run loop's own steps from
// outside gb_run_cycles, where every tick takes the full path and catches the
// PPU up. Both must leave the very same machine at every frame. A second
// check runs one machine with frame-sized budgets and one with budgets of a
// few hundred cycles, which ends a run (and catches the PPU up) at many more
// places, and compares the machines at every frame the PPU finishes (on the
// full-accuracy path only: the benchmark tick catches the PPU up on its own
// schedule, so there where a run ends does matter). Besides the test ROMs,
// small CGB scenes built here write VRAM and OAM outside the CPU's bus
// accesses (HDMA of both kinds, OAM DMA) while the LCD draws.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core_internal.h"
#include "halt_rom.h"
#include "ppu/ppu.h"
#include "rom_builder.h"

namespace {

constexpr uint32_t kFrameCycles = 70224;

struct RomCase {
    const char* path;  // below the blargg folder, or kHaltWaker
    uint32_t frames;
};

// testrom::halt_waker(), built in memory.
constexpr const char* kHaltWaker = "halt waker";

const RomCase kRoms[] = {
    {"cpu_instrs/individual/02-interrupts.gb", 40},
    {"cpu_instrs/individual/03-op sp,hl.gb", 120},
    {"cpu_instrs/individual/07-jr,jp,call,ret,rst.gb", 50},
    {"cpu_instrs/individual/11-op a,(hl).gb", 150},
    {"halt_bug.gb", 120},
    {"mem_timing/mem_timing.gb", 100},
    {"instr_timing/instr_timing.gb", 60},
    {"oam_bug/oam_bug.gb", 120},
    {"interrupt_time/interrupt_time.gb", 60},
    {kHaltWaker, 60},
};

enum class Model { DMG, CGB };

struct Param {
    RomCase rom;
    Model model;
    bool fast_tick;  // rizu_benchmark_fast_tick_enabled
};

void PrintTo(const Param& p, std::ostream* os) {
    *os << p.rom.path << (p.model == Model::DMG ? " DMG" : " CGB") << (p.fast_tick ? " fast tick" : "");
}

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    std::string out;
    for (const char* c = info.param.rom.path; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) out += *c;
        else if (!out.empty() && out.back() != '_') out += '_';
    }
    return out + (info.param.model == Model::DMG ? "DMG" : "CGB") + (info.param.fast_tick ? "_fast" : "");
}

std::vector<Param> params(std::initializer_list<bool> fast_ticks) {
    std::vector<Param> out;
    for (const RomCase& r : kRoms)
        for (Model m : {Model::DMG, Model::CGB})
            for (bool fast : fast_ticks) out.push_back({r, m, fast});
    return out;
}

void ignore_serial(GBContext*, uint8_t) {}

struct Machine {
    GBContext* ctx = nullptr;
    Machine(const std::vector<uint8_t>& rom, Model model) {
        GBConfig cfg = *Quorvath_default_config();
        const uint8_t flag = rom[0x143];
        cfg.rom_supports_cgb = (flag == 0x80 || flag == 0xC0) ? 1 : 0;
        cfg.rom_cgb_only = flag == 0xC0 ? 1 : 0;
        cfg.model = model == Model::CGB ? GB_MODEL_CGB : GB_MODEL_DMG;
        cfg.cgb_compatibility_mode = (model == Model::CGB && !cfg.rom_supports_cgb) ? 1 : 0;
        cfg.audio_enabled = 1;
        cfg.serial_enabled = 1;
        ctx = gb_context_create(&cfg);
        GBPlatformCallbacks callbacks{};
        callbacks.serial_byte = ignore_serial;
        gb_set_platform_callbacks(ctx, &callbacks);
        gb_context_load_rom(ctx, rom.data(), rom.size());
        gb_context_reset(ctx, true);
    }
    ~Machine() { gb_context_destroy(ctx); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
};

// The run loop's steps, taken from outside gb_run_cycles.
uint32_t reference_run(GBContext* ctx, uint32_t budget) {
    const uint32_t start = ctx->cycles;
    const uint32_t saved_budget = ctx->run_budget, saved_start = ctx->run_budget_start;
    ctx->run_budget = budget;
    ctx->run_budget_start = start;
    auto pending = [ctx] { return ctx->io[0x0F] & ctx->io[GB_IO_IE] & 0x1F; };
    while (!ctx->frame_done) {
        if (ctx->cycles - start >= budget) break;
        if (ctx->ime && pending()) gb_handle_interrupts(ctx);
        if (ctx->halted && pending()) ctx->halted = 0;
        ctx->stopped = 0;
        if (ctx->stop_mode_active) {
            if (!gb_stop_should_resume(ctx)) {
                gb_tick(ctx, 4);
                gb_sync(ctx);
                continue;
            }
            ctx->stop_mode_active = 0;
        }
        if (!ctx->halted) gb_step(ctx);
        else gb_tick(ctx, gb_halt_cycles(ctx, ctx->cycles - start, budget));
    }
    if (rizu_benchmark_fast_tick_enabled && !ctx->frame_done) gb_sync(ctx);
    ctx->run_budget = saved_budget;
    ctx->run_budget_start = saved_start;
    return ctx->cycles - start;
}

template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// The whole machine. Frame and run statistics only when both runs were cut
// into the same runs and frames.
std::vector<uint8_t> snapshot(const GBContext* c, bool run_structure) {
    std::vector<uint8_t> s;
    put(s, c->af), put(s, c->bc), put(s, c->de), put(s, c->hl), put(s, c->sp), put(s, c->pc);
    put(s, c->f_z), put(s, c->f_n), put(s, c->f_h), put(s, c->f_c);
    put(s, c->ime), put(s, c->ime_pending), put(s, c->halted), put(s, c->stop_mode_active), put(s, c->halt_bug);
    put(s, c->cgb_double_speed), put(s, c->cgb_system_cycle_remainder);
    put(s, c->dma.active), put(s, c->dma.starting), put(s, c->dma.active_source_high), put(s, c->dma.progress);
    put(s, c->dma.cycles_remaining), put(s, c->dma.start_delay);
    put(s, c->hdma.source), put(s, c->hdma.dest), put(s, c->hdma.blocks_remaining), put(s, c->hdma.active);
    put(s, c->pending_stall_cycles), put(s, c->stall_in_progress);
    put(s, c->rom_bank), put(s, c->ram_bank), put(s, c->wram_bank), put(s, c->vram_bank);
    put(s, c->ram_enabled), put(s, c->mbc_mode), put(s, c->rom_bank_low), put(s, c->rom_bank_upper);
    put(s, c->cycles), put(s, c->total_cycles), put(s, c->last_sync_cycles), put(s, c->frame_done);
    put(s, c->lcd_off), put(s, c->total_lcd_off_cycles), put(s, c->total_lcd_transitions);
    put(s, c->div_counter), put(s, c->timer_reload_state);
    put(s, c->audio_pending_cycles), put(s, c->audio_cycles_to_sample), put(s, c->audio_span_div);
    put(s, c->serial_active), put(s, c->serial_cycles_remaining);
    if (run_structure) {
        put(s, c->stopped), put(s, c->frame_cycles), put(s, c->completed_frames), put(s, c->lcd_off_cycles);
        put(s, c->interpreter_entries), put(s, c->interpreter_instructions), put(s, c->interpreter_cycles);
        put(s, c->hotspots);
    }
    s.insert(s.end(), c->io, c->io + GB_IO_SIZE);
    s.insert(s.end(), c->wram, c->wram + GB_WRAM_SIZE);
    s.insert(s.end(), c->vram, c->vram + GB_VRAM_SIZE);
    s.insert(s.end(), c->oam, c->oam + GB_OAM_SIZE);
    s.insert(s.end(), c->hram, c->hram + GB_HRAM_SIZE);
    if (c->eram) s.insert(s.end(), c->eram, c->eram + c->eram_size);
    const auto* ppu = reinterpret_cast<const uint8_t*>(c->ppu);
    s.insert(s.end(), ppu, ppu + sizeof(GBPPU));
    return s;
}

// First differing byte, for the failure message.
size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

std::vector<uint8_t> load(const char* path) {
    if (std::strcmp(path, kHaltWaker) == 0) return testrom::halt_waker();
    std::ifstream in(std::string(GB_ROMS_DIR) + "/blargg/" + path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Determinism : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override {
        rom = load(GetParam().rom.path);
        ASSERT_GT(rom.size(), 0x150u) << GetParam().rom.path;
        rizu_benchmark_fast_tick_enabled = GetParam().fast_tick ? 1 : 0;
    }
    void TearDown() override { rizu_benchmark_fast_tick_enabled = 0; }
    std::vector<uint8_t> rom;
};

// One frame as the launcher runs it: budgets until the PPU finishes the frame
// or a frame's worth of cycles (LCD off) has passed.
template <class Run>
void frame(GBContext* ctx, uint32_t budget, Run run) {
    gb_reset_frame(ctx);
    ctx->stopped = 0;
    do run(ctx, budget);
    while (!ctx->frame_done && ctx->frame_cycles < kFrameCycles);
}

void expect_run_matches_reference(const std::vector<uint8_t>& rom, Model model, uint32_t frames) {
    for (uint32_t budget : {kFrameCycles, 456u}) {
        Machine run(rom, model), reference(rom, model);
        for (uint32_t f = 0; f < frames; ++f) {
            frame(run.ctx, budget, gb_run_cycles);
            frame(reference.ctx, budget, reference_run);
            std::vector<uint8_t> a = snapshot(run.ctx, true), b = snapshot(reference.ctx, true);
            ASSERT_EQ(a.size(), b.size());
            ASSERT_TRUE(a == b) << "budget " << budget << ", frame " << f << ": first difference at byte "
                                << first_difference(a, b) << " of the snapshot";
            EXPECT_EQ(run.ctx->run_mode, 0) << "a run leaves the quick modes behind it";
        }
    }
}

void expect_budget_splits_match(const std::vector<uint8_t>& rom, Model model, uint32_t frames) {
    Machine whole(rom, model), cut(rom, model);
    uint32_t compared = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        frame(whole.ctx, kFrameCycles, gb_run_cycles);
        if (!whole.ctx->frame_done) continue;
        // The same frame end on the other machine, however many frames of
        // LCD-off time it takes to get there.
        for (uint32_t guard = 0; guard < 1000 && !cut.ctx->frame_done; ++guard) frame(cut.ctx, 456, gb_run_cycles);
        ASSERT_TRUE(cut.ctx->frame_done) << "frame " << f;
        std::vector<uint8_t> a = snapshot(whole.ctx, false), b = snapshot(cut.ctx, false);
        ASSERT_TRUE(a == b) << "frame " << f << ": first difference at byte " << first_difference(a, b);
        cut.ctx->frame_done = 0;  // the next frame() starts a new frame
        ++compared;
    }
    EXPECT_GT(compared, frames / 2);
}

TEST_P(Determinism, RunLoopMatchesTheFullPathEveryFrame) {
    expect_run_matches_reference(rom, GetParam().model, GetParam().rom.frames);
}

class BudgetSplits : public Determinism {};

TEST_P(BudgetSplits, SmallBudgetsGiveTheSameFrames) {
    expect_budget_splits_match(rom, GetParam().model, GetParam().rom.frames);
}

// ---------------------------------------------------------------------------
// CGB scenes that write what the PPU draws from while it draws.
// ---------------------------------------------------------------------------

// Common start at 0150: in VBlank, LCD off; BG map rows of tiles 0-15
// (column & 0F); tile data 8000-8FFF with bytes L ^ H ^ 5A; WRAM C000-C0FF
// with bytes L; the two sprite tables at 4000 and 4100 copied to C100 and
// C200; both palette RAMs with distinct colours; LCD on with BG and sprites
// from 8000; then JP 0200.
const std::vector<uint8_t> kSceneStart = {
    0xF3,                                // 0150 di
    0xF0, 0x44, 0xFE, 0x90, 0x38, 0xFA,  // 0151 wait for LY 144
    0xAF, 0xE0, 0x40,                    // 0157 LCD off
    0x21, 0x00, 0x98,                    // 015A ld hl,9800
    0x7D, 0xE6, 0x0F, 0x22,              // 015D ld a,l; and 0f; ld (hl+),a
    0x7C, 0xFE, 0x9C, 0x20, 0xF7,        // 0161 until hl = 9C00
    0x21, 0x00, 0x80,                    // 0166 ld hl,8000
    0x7D, 0xAC, 0xEE, 0x5A, 0x22,        // 0169 ld a,l; xor h; xor 5a; ld (hl+),a
    0x7C, 0xFE, 0x90, 0x20, 0xF6,        // 016E until hl = 9000
    0x21, 0x00, 0xC0,                    // 0173 ld hl,c000
    0x7D, 0x22,                          // 0176 ld a,l; ld (hl+),a
    0x7C, 0xFE, 0xC1, 0x20, 0xF9,        // 0178 until hl = C100
    0x21, 0x00, 0x40, 0x11, 0x00, 0xC1,  // 017D ld hl,4000; ld de,c100
    0x2A, 0x12, 0x13,                    // 0183 ld a,(hl+); ld (de),a; inc de
    0x7A, 0xFE, 0xC3, 0x20, 0xF8,        // 0186 until de = C300
    0x3E, 0x80, 0xE0, 0x68,              // 018B ld a,80; ldh (68),a
    0xE0, 0x6A, 0x06, 0x40,              // 018F ldh (6a),a; ld b,40
    0x78, 0x07, 0xA8,                    // 0193 ld a,b; rlca; xor b
    0xE0, 0x69, 0xE0, 0x6B,              // 0196 ldh (69),a; ldh (6b),a
    0x05, 0x20, 0xF6,                    // 019A dec b; jr nz,0193
    0x3E, 0x93, 0xE0, 0x40,              // 019D ld a,93; ldh (40),a
    0xC3, 0x00, 0x02,                    // 01A1 jp 0200
};

// Once a frame: at LY `line`, an HDMA of sixteen blocks from C000 to tiles
// 0-15 (FF55 = `mode_and_length`), then every source byte incremented, in an
// HBlank transfer while it is still being copied.
std::vector<uint8_t> hdma_scene(uint8_t line, uint8_t mode_and_length) {
    return {
        0xF0, 0x44, 0xFE, line, 0x20, 0xFA,        // 0200 wait for LY line
        0x3E, 0xC0, 0xE0, 0x51, 0xAF, 0xE0, 0x52,  // 0206 source C000
        0xE0, 0x53, 0xE0, 0x54,                    // 020D destination 8000
        0x3E, mode_and_length, 0xE0, 0x55,         // 0211 start
        0x21, 0x00, 0xC0,                          // 0215 ld hl,c000
        0x34, 0x2C, 0x20, 0xFC,                    // 0218 inc (hl); inc l; jr nz,0218
        0xF0, 0x44, 0xFE, line, 0x28, 0xFA,        // 021C wait while LY line
        0x18, 0xDC,                                // 0222 jr 0200
    };
}

// Once a frame, in mode 3 of line 20: OAM DMA from the other sprite table
// (C100 and C200 by turns). Ten sprites a line on lines 20-51, spread across
// the screen; the tables differ in tiles and palettes, which the PPU reads
// from OAM as it draws.
const std::vector<uint8_t> kOamDmaScene = {
    0x3E, 0xC2, 0xE0, 0x80,              // 0200 ldh (80),c2
    0xF0, 0x44, 0xFE, 0x14, 0x20, 0xFA,  // 0204 wait for LY 20
    0xF0, 0x41, 0xE6, 0x03, 0xFE, 0x03,  // 020A and for mode 3
    0x20, 0xF8,                          //      (jr nz,020A)
    0xF0, 0x80, 0xEE, 0x03, 0xE0, 0x80,  // 0212 the other table: C1 <-> C2
    0xE0, 0x46,                          // 0218 OAM DMA
    0x06, 0x28, 0x05, 0x20, 0xFD,        // 021A wait 160 machine cycles
    0xF0, 0x44, 0xFE, 0x14, 0x28, 0xFA,  // 021F wait while LY 20
    0x18, 0xDD,                          // 0225 jr 0204
};

// Every frame from LY 48 to LY 100 in double speed: a general HDMA of sixteen
// blocks from C000 to tiles 0-15, then an HBlank HDMA of sixteen more blocks
// while its source bytes change, and SCX moved as fast as the CPU can; then
// back to single speed.
const std::vector<uint8_t> kDoubleSpeedScene = {
    0xF0, 0x44, 0xFE, 0x30, 0x20, 0xFA,  // 0200 wait for LY 48
    0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00,  // 0206 arm KEY1; stop (double speed)
    0x3E, 0xC0, 0xE0, 0x51, 0xAF,        // 020C source C000
    0xE0, 0x52, 0xE0, 0x53, 0xE0, 0x54,  // 0211 destination 8000
    0x3E, 0x0F, 0xE0, 0x55,              // 0217 general HDMA, 16 blocks
    0x3E, 0x8F, 0xE0, 0x55,              // 021B HBlank HDMA, 16 blocks (from C100)
    0x21, 0x00, 0xC1,                    // 021F ld hl,c100
    0x34, 0x2C, 0x20, 0xFC,              // 0222 inc (hl); inc l; jr nz,0222
    0xF0, 0x43, 0x3C, 0xE0, 0x43,        // 0226 SCX + 1
    0xF0, 0x44, 0xFE, 0x64, 0x20, 0xF5,  // 022B until LY 100
    0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00,  // 0231 arm KEY1; stop (single speed)
    0xF0, 0x44, 0xFE, 0x64, 0x28, 0xFA,  // 0237 wait while LY 100
    0x18, 0xC1,                          // 023D jr 0200
};

// Speed switches all through the frame, each after a wait of another length
// and each followed at once by an SCX write, which the PPU draws with from
// the dot it lands on.
const std::vector<uint8_t> kSpeedSwitchScene = {
    0x44, 0x05, 0x20, 0xFD,              // 0200 ld b,h; dec b; jr nz,0201
    0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00,  // 0204 arm KEY1; stop (the other speed)
    0x7C, 0xE0, 0x43,                    // 020A SCX = h
    0x24, 0x18, 0xF0,                    // 020D inc h; jr 0200
};

// Sprite tables at 4000 (table 0) and 4100 (table 1).
void put_sprite_tables(std::vector<uint8_t>& rom) {
    for (int table = 0; table < 2; ++table) {
        for (int i = 0; i < 40; ++i) {
            uint8_t* e = &rom[0x4000 + 0x100 * table + 4 * i];
            e[0] = static_cast<uint8_t>(16 + 20 + 8 * (i / 10));
            e[1] = static_cast<uint8_t>(8 + 16 * (i % 10));
            e[2] = static_cast<uint8_t>(i + 40 * table);
            e[3] = static_cast<uint8_t>((i + 3 * table) & 7);
        }
    }
}

std::vector<uint8_t> scene_rom(const std::vector<uint8_t>& scene) {
    testrom::Header h;
    h.cgb_flag = 0x80;
    std::vector<uint8_t> rom = testrom::make(2, h);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    std::copy(std::begin(entry), std::end(entry), rom.begin() + 0x100);
    std::copy(kSceneStart.begin(), kSceneStart.end(), rom.begin() + 0x150);
    std::copy(scene.begin(), scene.end(), rom.begin() + 0x200);
    put_sprite_tables(rom);
    return rom;
}

struct Scene {
    const char* name;
    std::vector<uint8_t> code;
    bool fast_tick;
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name << (s.fast_tick ? " fast tick" : ""); }

class Scenes : public ::testing::TestWithParam<Scene> {
  protected:
    void SetUp() override { rizu_benchmark_fast_tick_enabled = GetParam().fast_tick ? 1 : 0; }
    void TearDown() override { rizu_benchmark_fast_tick_enabled = 0; }
};

constexpr uint32_t kSceneFrames = 30;

TEST_P(Scenes, RunLoopMatchesTheFullPathEveryFrame) {
    expect_run_matches_reference(scene_rom(GetParam().code), Model::CGB, kSceneFrames);
}

class SceneBudgetSplits : public Scenes {};

TEST_P(SceneBudgetSplits, SmallBudgetsGiveTheSameFrames) {
    expect_budget_splits_match(scene_rom(GetParam().code), Model::CGB, kSceneFrames);
}

std::vector<Scene> scenes(std::initializer_list<bool> fast_ticks) {
    std::vector<Scene> out;
    for (bool fast : fast_ticks) {
        out.push_back({"GeneralHdmaAcrossModeThree", hdma_scene(10, 0x0F), fast});
        out.push_back({"HblankHdmaFromAChangingSource", hdma_scene(5, 0x8F), fast});
        out.push_back({"OamDmaInModeThree", kOamDmaScene, fast});
        out.push_back({"DoubleSpeedForPartOfEachFrame", kDoubleSpeedScene, fast});
        out.push_back({"SpeedSwitchesThenScrollWrites", kSpeedSwitchScene, fast});
    }
    return out;
}

std::string scene_name(const ::testing::TestParamInfo<Scene>& info) {
    return std::string(info.param.name) + (info.param.fast_tick ? "_fast" : "");
}

INSTANTIATE_TEST_SUITE_P(Cgb, Scenes, ::testing::ValuesIn(scenes({false, true})), scene_name);
INSTANTIATE_TEST_SUITE_P(Cgb, SceneBudgetSplits, ::testing::ValuesIn(scenes({false})), scene_name);

// The benchmark tick sees the PPU only every 1,024 cycles. A frame run that
// ends on its budget just before it sees VBlank must still count that VBlank,
// or the next frame ends at once with no work in it and frames per second
// count frames that never ran.
TEST(BenchmarkFrames, EveryFrameRunsAWholeFrame) {
    std::vector<uint8_t> rom = load("cpu_instrs/cpu_instrs.gb");
    ASSERT_GT(rom.size(), 0x150u);
    rizu_benchmark_fast_tick_enabled = 1;
    Machine m(rom, Model::DMG);
    uint32_t empty_frames = 0;
    for (uint32_t f = 0; f < 400; ++f) {
        gb_reset_frame(m.ctx);
        m.ctx->stopped = 0;
        const uint32_t ran = gb_run_cycles(m.ctx, kFrameCycles);
        if (ran < 1024) ++empty_frames;
    }
    rizu_benchmark_fast_tick_enabled = 0;
    EXPECT_EQ(empty_frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Roms, Determinism, ::testing::ValuesIn(params({false, true})), param_name);
INSTANTIATE_TEST_SUITE_P(Roms, BudgetSplits, ::testing::ValuesIn(params({false})), param_name);

}  // namespace
