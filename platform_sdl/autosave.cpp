// Saves made while playing. The bus only counts the game's writes to
// cartridge RAM and the clock registers; a few times a second the count is
// looked at, and once it has stood still for a while the RAM is written. A
// game that keeps writing is saved once it stops, and always at exit.
#include "autosave.h"

#include <SDL.h>

#include "gb.h"
#include "rtc.h"

namespace {

const GBContext* g_autosave_ctx = nullptr;
uint32_t g_autosave_writes_seen = 0;  // the context's count at the last look
bool g_autosave_pending = false;      // written to since the last save
bool g_autosave_saved = false;
uint64_t g_autosave_changed_ms = 0;
uint64_t g_autosave_saved_ms = 0;
uint64_t g_autosave_next_look_ms = 0;

}  // namespace

void reset_autosave(void) {
    g_autosave_ctx = nullptr;
    g_autosave_writes_seen = 0;
    g_autosave_pending = g_autosave_saved = false;
    g_autosave_changed_ms = g_autosave_saved_ms = g_autosave_next_look_ms = 0;
}

void autosave_step(GBContext* ctx, uint64_t now_ms) {
    if (!ctx || !ctx->eram || !ctx->callbacks.save_battery_ram || ctx->persistence_rejected ||
        rizu_instruction_limit != 0)
        return;
    if (ctx != g_autosave_ctx) {
        // Counted from the context's start, so writes made before the first
        // look count too.
        reset_autosave();
        g_autosave_ctx = ctx;
    }
    if (now_ms < g_autosave_next_look_ms) return;
    g_autosave_next_look_ms = now_ms + GB_AUTOSAVE_CHECK_MS;
    if (ctx->cart_ram_writes != g_autosave_writes_seen) {
        g_autosave_writes_seen = ctx->cart_ram_writes;
        g_autosave_pending = true;
        g_autosave_changed_ms = now_ms;
        return;
    }
    if (!g_autosave_pending || now_ms - g_autosave_changed_ms < GB_AUTOSAVE_QUIET_MS) return;
    if (g_autosave_saved && now_ms - g_autosave_saved_ms < GB_AUTOSAVE_MIN_GAP_MS) return;
    // A failed write has said so; the next change, and the exit, try again.
    g_autosave_pending = false;
    g_autosave_saved = true;
    g_autosave_saved_ms = now_ms;
    gb_context_save_ram(ctx);
}

void run_autosave_step(GBContext* ctx) { autosave_step(ctx, SDL_GetTicks64()); }
