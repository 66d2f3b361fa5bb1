// Divider and timer (stub until the timing unit lands).
#include "core_internal.h"

void gb_timer_tick(GBContext*, uint32_t) {}
void gb_timer_tick_scalar(GBContext*, uint32_t) {}
void gb_timer_write_div(GBContext* ctx) { ctx->div_counter = 0; }
void gb_timer_write_tac(GBContext* ctx, uint8_t value) { ctx->io[0x07] = value; }
void gb_timer_write_tima(GBContext* ctx, uint8_t value) { ctx->io[0x05] = value; }
void gb_timer_write_tma(GBContext* ctx, uint8_t value) { ctx->io[0x06] = value; }
