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

// Both take ownership of the context and the ROM buffer and give the exit
// status.
int run_normal_mode(LauncherRun* run);
int run_benchmark_mode(LauncherRun* run);
