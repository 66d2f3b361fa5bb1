// Guest frames per second of the PPU alone on a busy CGB scene: tall sprites
// on every line, the window over the lower right, random tiles and palettes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "gb.h"
#include "ppu/ppu.h"

namespace {

constexpr uint32_t kFrameDots = 70224;

struct Scene {
    GBContext* ctx;
    Scene(uint32_t model, bool sprites) {
        GBConfig cfg = *Quorvath_default_config();
        cfg.model = model;
        cfg.audio_enabled = 0;
        ctx = gb_context_create(&cfg);
        std::mt19937 rng(7);
        for (size_t i = 0; i < GB_VRAM_SIZE; ++i) ctx->vram[i] = static_cast<uint8_t>(rng());
        if (!sprites) memset(ctx->oam, 0, GB_OAM_SIZE);
        for (uint32_t i = 0; sprites && i < 40; ++i) {
            uint8_t* e = ctx->oam + i * 4;
            e[0] = static_cast<uint8_t>(i * 144 / 40);  // 16-line sprites: four or five on every line
            e[1] = static_cast<uint8_t>(8 + (i * 37) % 160);
            e[2] = static_cast<uint8_t>(rng());
            e[3] = static_cast<uint8_t>(rng());
        }
        GBPPU* p = ctx->ppu;
        for (int i = 0; i < 64; ++i) {
            ppu_write_register(p, ctx, 0xFF68, static_cast<uint8_t>(i));
            ppu_write_register(p, ctx, 0xFF69, static_cast<uint8_t>(rng()));
            ppu_write_register(p, ctx, 0xFF6A, static_cast<uint8_t>(i));
            ppu_write_register(p, ctx, 0xFF6B, static_cast<uint8_t>(rng()));
        }
        ppu_write_register(p, ctx, 0xFF43, 3);
        ppu_write_register(p, ctx, 0xFF4A, 40);
        ppu_write_register(p, ctx, 0xFF4B, 87);
        ppu_write_register(p, ctx, 0xFF40, 0xF7);  // LCD, window (high map), 8x16 sprites, BG
    }
    ~Scene() { gb_context_destroy(ctx); }
};

// `chunk` dots per call: 4 is the catch-up after one machine cycle, a whole
// frame the largest call.
void run_frames(benchmark::State& state, uint32_t model, uint32_t chunk, bool sprites = true) {
    rizu_rgb_framebuffer_enabled = 1;
    Scene scene(model, sprites);
    uint64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t done = 0; done < kFrameDots; done += chunk) ppu_tick(scene.ctx->ppu, scene.ctx, chunk);
        ppu_clear_frame_ready(scene.ctx->ppu);
        benchmark::DoNotOptimize(scene.ctx->ppu->rgb_framebuffer[0]);
        ++frames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_PpuBusyFrame_Cgb_4Dots(benchmark::State& s) { run_frames(s, GB_MODEL_CGB, 4); }
void BM_PpuBusyFrame_Cgb_WholeFrame(benchmark::State& s) { run_frames(s, GB_MODEL_CGB, kFrameDots); }
void BM_PpuBusyFrame_Dmg_4Dots(benchmark::State& s) { run_frames(s, GB_MODEL_DMG, 4); }
// For comparison: the same scene without sprites, where background spans apply.
void BM_PpuNoSprites_Cgb_4Dots(benchmark::State& s) { run_frames(s, GB_MODEL_CGB, 4, false); }

}  // namespace

BENCHMARK(BM_PpuBusyFrame_Cgb_4Dots)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PpuBusyFrame_Cgb_WholeFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PpuBusyFrame_Dmg_4Dots)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PpuNoSprites_Cgb_4Dots)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
