// Battery RAM and the clock written while the game runs, so that a crash or
// a killed process loses at most the last few seconds of saved progress.
#pragma once

#include <cstdint>

struct GBContext;

// Host time, in milliseconds: a game at fast forward or in a headless run
// writes its files no more often than one at normal speed.
enum : uint64_t {
    GB_AUTOSAVE_CHECK_MS = 250,    // the write count is looked at this often
    GB_AUTOSAVE_QUIET_MS = 1000,   // unchanged this long: the game has saved
    GB_AUTOSAVE_MIN_GAP_MS = 5000  // at most one write in this long
};

// Between two runs of guest code. Writes through the core's save (the same
// staging transaction as at exit) once the game wrote cartridge RAM or the
// clock registers and then left them alone; never after a rejected load,
// and never in a run with an instruction limit, which saves nothing.
void autosave_step(GBContext* ctx, uint64_t now_ms);
void run_autosave_step(GBContext* ctx);  // at SDL's clock
// Forgets what was seen (a new context is registered).
void reset_autosave(void);
