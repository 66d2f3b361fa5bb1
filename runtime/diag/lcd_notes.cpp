// LCD switch notes: every switch of LCDC bit 7 is counted, the time the LCD
// stays off is measured per frame and in total (the cycle accounting adds
// to it while lcd_off is set), and each switch may print an "[LCD]" line.
#include <cstdio>

#include "diag/reports.h"
#include "diag/trace.h"
#include "gb.h"

bool rizu_log_lcd_transitions = false;

namespace {

const char* mode_name(uint8_t mode) {
    switch (mode) {
        case 0: return "HBLANK";
        case 1: return "VBLANK";
        case 2: return "OAM";
        case 3: return "DRAW";
        default: return "UNKNOWN";
    }
}

}  // namespace

void rizu_note_lcd_transition(GBContext* ctx, uint8_t on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly,
                              uint8_t mode) {
    if (!ctx) return;
    ctx->lcd_transitions += 1;
    ctx->total_lcd_transitions += 1;
    if (!on) {
        ctx->lcd_off = 1;
        ctx->lcd_off_start_cycles = ctx->cycles;
        ctx->lcd_off_start_frame_cycles = ctx->frame_cycles;
        if (rizu_log_lcd_transitions)
            fprintf(stderr, "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%llu\n",
                    ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc,
                    static_cast<unsigned long long>(ctx->total_lcd_transitions));
        return;
    }
    // Both spans wrap with the 32-bit counters they come from.
    uint32_t span = 0, frame_span = 0;
    if (ctx->lcd_off) {
        span = ctx->cycles - ctx->lcd_off_start_cycles;
        frame_span = ctx->frame_cycles - ctx->lcd_off_start_frame_cycles;
        ctx->lcd_off = 0;
        ctx->last_lcd_off_span = span;
        ctx->lcd_spans += 1;
        ctx->total_lcd_spans += 1;
    }
    if (rizu_log_lcd_transitions)
        fprintf(stderr,
                "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%llu\n",
                ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc, span, frame_span,
                ctx->lcd_off_cycles, static_cast<unsigned long long>(ctx->total_lcd_spans));
}
