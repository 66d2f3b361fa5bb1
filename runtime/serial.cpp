// Serial port (stub until the timing unit lands).
#include "core_internal.h"

void gb_serial_tick(GBContext*, uint32_t) {}
void gb_serial_write_sc(GBContext* ctx, uint8_t value) { ctx->io[0x02] = value; }
