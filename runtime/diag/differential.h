// Differential tester: runs the generated code on one context and the
// interpreter on another, one step at a time, and compares the two machines
// after every step.
#pragma once

#include <cstdint>

struct GBContext;

struct GBDiffOptions {
    uint64_t max_steps;   // 0: none when max_frames is set, else 10,000
    uint64_t max_frames;  // 0: none
    uint64_t log_interval;  // progress line every this many steps; 0: none
    uint8_t compare_memory;  // guest memories, PPU pictures and palette RAM
    uint8_t log_fallbacks;
    uint8_t fail_on_fallback;
    uint64_t inject_mismatch_step;  // 0: never
    const char* input_script;       // tester's joypad script; null or empty: none
};

struct GBDiffResult {
    uint8_t matched;
    uint64_t steps;
    uint64_t frames;
    uint64_t failing_step;
    uint16_t pc;
    uint16_t bank;
    char message[256];
};

// Both contexts are prepared alike by the caller and stay its own; they are
// left in the state the run ended in. Options and result may be null.
bool gb_run_differential(GBContext* generated, GBContext* interpreter, const GBDiffOptions* options,
                         GBDiffResult* result);
