// Runs a machine frame by frame, as the launcher's loop does between two
// polls: each run ends at the frame's end or after one frame's cycles.
#pragma once

#include "gb.h"

inline void run_machine_frames(GBContext* ctx, int frames) {
    for (int i = 0; i < frames; ++i) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        gb_run_cycles(ctx, 70224);
    }
}
