// Run modes: the normal frame loop (windowed or headless), the benchmark
// loop, and their exit sequences.
#pragma once

#include <cstdint>

#include "options.h"

struct GBContext;

struct LauncherRun {
    GBContext* ctx;
    const LauncherOptions* options;
    uint8_t* rom;  // owned; freed by the exit sequence
    bool ended_by_verdict;
    int stop_status;  // 128 + the signal that ended the run, else 0
};

// What the normal frame loop asks of the host and the clock; the platform's
// functions unless a test puts its own in.
struct GBPlatformTimingInfo;
struct GBFrameLoopHost {
    uint64_t (*counter)(void);
    uint64_t (*frequency)(void);
    bool (*smooth_frames)(void);
    bool (*poll_events)(GBContext* ctx);
    void (*render_frame)(const uint32_t* frame);
    void (*present_framebuffer)(const uint32_t* frame);
    void (*vsync)(uint32_t cycles);
    void (*timing_info)(GBPlatformTimingInfo* out);
};
extern const GBFrameLoopHost kPlatformFrameLoopHost;
extern GBFrameLoopHost g_frame_loop_host;

// Both take ownership of the context and the ROM buffer and give the exit
// status.
int run_normal_mode(LauncherRun* run);
int run_benchmark_mode(LauncherRun* run);
