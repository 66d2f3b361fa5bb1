// DMG OAM corruption (stub until the timing unit lands).
#include "core_internal.h"

void rizu_trigger_oam_bug_write(GBContext*, uint16_t) {}
void rizu_trigger_oam_bug_read(GBContext*, uint16_t) {}
bool rizu_dmg_accessed_oam_row(GBContext*, int*) { return false; }
