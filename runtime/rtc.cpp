// MBC3 clock and battery persistence (stub until the clock lands).
#include "core_internal.h"

void gb_rtc_tick(GBContext*, uint32_t) {}
uint8_t gb_rtc_read_register(GBContext*) { return 0xFF; }
void gb_rtc_write_register(GBContext*, uint8_t) {}
void gb_rtc_latch_write(GBContext*, uint8_t) {}
void gb_rtc_advance_seconds(GBContext*, uint64_t) {}
void gb_context_try_load_battery_ram(GBContext*) {}
void gb_context_try_load_rtc(GBContext*) {}
bool gb_context_save_ram(GBContext*) { return false; }
