// Guest frames per second of the interpreter on cpu_instrs.gb (DMG), frame
// budget by frame budget, without the sound unit: once as the benchmark mode
// runs (the fast tick path) and once on the full-accuracy path that the
// headless and windowed runs take.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "gb.h"

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr int kFrames = 600;

std::vector<uint8_t> load_rom() {
    std::ifstream in(GB_ROMS_DIR "/blargg/cpu_instrs/cpu_instrs.gb", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run_frames(benchmark::State& state, int fast_tick) {
    std::vector<uint8_t> rom = load_rom();
    if (rom.empty()) {
        state.SkipWithError("cpu_instrs.gb not found");
        return;
    }
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = GB_MODEL_DMG;
    cfg.audio_enabled = 0;
    rizu_benchmark_fast_tick_enabled = fast_tick;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GBContext* ctx = gb_context_create(&cfg);
        gb_context_load_rom(ctx, rom.data(), rom.size());
        gb_context_reset(ctx, true);
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f) {
            gb_reset_frame(ctx);
            ctx->stopped = 0;
            gb_run_cycles(ctx, kFrameCycles);
        }
        frames += kFrames;
        state.PauseTiming();
        benchmark::DoNotOptimize(ctx->pc);
        gb_context_destroy(ctx);
        state.ResumeTiming();
    }
    rizu_benchmark_fast_tick_enabled = 0;
    state.counters["guest_frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_InterpreterFrames(benchmark::State& state) { run_frames(state, 1); }
void BM_InterpreterFramesFullAccuracy(benchmark::State& state) { run_frames(state, 0); }

BENCHMARK(BM_InterpreterFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterpreterFramesFullAccuracy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
