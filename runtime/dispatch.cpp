// Dispatch loop (stub until the execution engine lands).
#include "gb.h"

void gb_dispatch(GBContext* ctx, uint16_t pc) { ctx->pc = pc; }
void rizu_execute_dispatch_fallback(GBContext* ctx, uint16_t, uint16_t address, GBDispatchFallbackReason,
                                    uint16_t) {
    gb_interpret(ctx, address);
}
const char* rizu_dispatch_fallback_reason_name(uint32_t) { return "unknown"; }
