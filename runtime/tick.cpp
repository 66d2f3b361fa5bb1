// Cycle accounting and run loop (stub until the timing unit lands).
#include "core_internal.h"

void gb_tick(GBContext* ctx, uint32_t n) { gb_add_cycles(ctx, n); }
void gb_add_cycles(GBContext* ctx, uint32_t units) {
    ctx->cycles += units;
    ctx->total_cycles += units;
    ctx->frame_cycles += units;
}
void gb_sync(GBContext*) {}
void rizu_audio_sync(GBContext*) {}
uint32_t gb_run_cycles(GBContext*, uint32_t) { return 0; }
uint32_t gb_step(GBContext*) { return 0; }
uint32_t gb_debug_step(GBContext*, bool) { return 0; }
void gb_reset_frame(GBContext*) {}
void gb_handle_interrupts(GBContext*) {}
void rizu_execute_halt(GBContext*, uint16_t, uint32_t) {}
void gb_stop(GBContext*) {}
bool gb_stop_should_resume(GBContext*) { return false; }
