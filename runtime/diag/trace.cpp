// Trace outputs. The line formats land with the diagnostics; until then every
// logger is a no-op, as it is whenever its file is not open.
#include "diag/trace.h"

#include <cstdlib>
#include <cstring>

#include "gb.h"

static char* g_trace_name = nullptr;

void rizu_set_trace_file(const char* path) {
    free(g_trace_name);
    g_trace_name = path ? strdup(path) : nullptr;
    rizu_trace_filename = g_trace_name;
}

void rizu_log_trace(GBContext*, uint16_t, uint16_t) {}
void rizu_log_ppu_scanline(GBContext*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                           uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void rizu_log_oam_snapshot(GBContext*, const char*) {}
void rizu_log_ppu_register_write(GBContext*, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void rizu_log_stat_irq_check(GBContext*, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                             uint8_t, uint8_t) {}
void rizu_log_stat_irq_request(GBContext*, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void rizu_log_interrupt_service(GBContext*, const char*, uint16_t, uint8_t, uint8_t, uint8_t, uint16_t,
                                uint16_t) {}
void rizu_log_vram_write(GBContext*, uint16_t, uint8_t, uint8_t, const char*) {}
void rizu_log_oam_write(GBContext*, uint16_t, uint8_t, uint8_t, const char*) {}
void rizu_log_dma_start(GBContext*, uint8_t) {}
void rizu_note_lcd_transition(GBContext*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
