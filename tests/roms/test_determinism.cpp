// The run loop's shortcuts change nothing a ROM can see. Inside gb_run_cycles
// the clock takes a quick path and the PPU may wait for its next event; the
// reference below drives the same machine with the run loop's own steps from
// outside gb_run_cycles, where every tick takes the full path and catches the
// PPU up. Both must leave the very same machine at every frame. A second
// check runs one machine with frame-sized budgets and one with budgets of a
// few hundred cycles, which ends a run (and catches the PPU up) at many more
// places, and compares the machines at every frame the PPU finishes (on the
// full-accuracy path only: the benchmark tick catches the PPU up on its own
// schedule, so there where a run ends does matter).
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

TEST_P(Determinism, RunLoopMatchesTheFullPathEveryFrame) {
    for (uint32_t budget : {kFrameCycles, 456u}) {
        Machine run(rom, GetParam().model), reference(rom, GetParam().model);
        for (uint32_t f = 0; f < GetParam().rom.frames; ++f) {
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

class BudgetSplits : public Determinism {};

TEST_P(BudgetSplits, SmallBudgetsGiveTheSameFrames) {
    Machine whole(rom, GetParam().model), cut(rom, GetParam().model);
    uint32_t compared = 0;
    for (uint32_t f = 0; f < GetParam().rom.frames; ++f) {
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
    EXPECT_GT(compared, GetParam().rom.frames / 2);
}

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
