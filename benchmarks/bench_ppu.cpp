// Guest frames per second of the PPU alone. Scenes: background only,
// background with the window, a busy CGB-style scene (tall sprites on every
// line, the window over the lower right) and the LCD switched off; each
// driven in 4-dot catch-up calls (as gb_tick makes them) and in whole-frame
// calls, with the ARGB conversion on and off (off as in benchmark mode).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "gb.h"
#include "ppu/ppu.h"

namespace {

constexpr uint32_t kFrameDots = 70224;

enum class Kind { Background, BackgroundWindow, BusySprites, LcdOff };

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Background: return "background";
        case Kind::BackgroundWindow: return "background_window";
        case Kind::BusySprites: return "busy_sprites";
        case Kind::LcdOff: return "lcd_off";
    }
    return "?";
}

struct Scene {
    GBContext* ctx;
    Scene(uint32_t model, Kind kind) {
        GBConfig cfg = *Quorvath_default_config();
        cfg.model = model;
        cfg.audio_enabled = 0;
        ctx = gb_context_create(&cfg);
        std::mt19937 rng(7);
        for (size_t i = 0; i < GB_VRAM_SIZE; ++i) ctx->vram[i] = static_cast<uint8_t>(rng());
        memset(ctx->oam, 0, GB_OAM_SIZE);
        for (uint32_t i = 0; kind == Kind::BusySprites && i < 40; ++i) {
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
        uint8_t lcdc = 0xF7;  // LCD, window (high map), 8x16 sprites, BG
        switch (kind) {
            case Kind::Background: lcdc = 0x93; break;
            case Kind::BackgroundWindow: lcdc = 0xF3; break;
            case Kind::BusySprites: break;
            case Kind::LcdOff: lcdc = 0x73; break;
        }
        ppu_write_register(p, ctx, 0xFF40, lcdc);
    }
    ~Scene() { gb_context_destroy(ctx); }
};

// `chunk` dots per call: 4 is the catch-up after one machine cycle, a whole
// frame the largest call.
void run_frames(benchmark::State& state, uint32_t model, Kind kind, uint32_t chunk, int argb) {
    const int saved = rizu_rgb_framebuffer_enabled;
    rizu_rgb_framebuffer_enabled = argb;
    Scene scene(model, kind);
    GBPPU* ppu = scene.ctx->ppu;
    uint64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t done = 0; done < kFrameDots; done += chunk) ppu_tick(ppu, scene.ctx, chunk);
        ppu_clear_frame_ready(ppu);
        scene.ctx->frame_done = 0;
        benchmark::DoNotOptimize(ppu->rgb_framebuffer[0]);
        benchmark::ClobberMemory();
        ++frames;
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    rizu_rgb_framebuffer_enabled = saved;
}

void register_all() {
    const Kind kinds[] = {Kind::Background, Kind::BackgroundWindow, Kind::BusySprites, Kind::LcdOff};
    const uint32_t models[] = {GB_MODEL_CGB, GB_MODEL_DMG};
    const uint32_t chunks[] = {4, kFrameDots};
    for (Kind kind : kinds)
        for (uint32_t model : models)
            for (uint32_t chunk : chunks)
                for (int argb : {1, 0}) {
                    const std::string name = std::string("Ppu/") + kind_name(kind) + "/" +
                                             (model == GB_MODEL_CGB ? "cgb" : "dmg") + "/" +
                                             (chunk == 4 ? "4dots" : "frame") + "/" + (argb ? "argb" : "no_argb");
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
                        run_frames(s, model, kind, chunk, argb);
                    })->Unit(benchmark::kMicrosecond);
                }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
