// The serial byte sink of "--serial-stdout" and its verdict detection.
#pragma once

#include <cstdint>

struct GBContext;

extern uint8_t rizu_serial_verdict_window[6];  // last six bytes, oldest first
extern bool rizu_serial_verdict_seen;          // set once, never cleared
// Whether the first verdict seen was "Failed".
extern bool rizu_serial_verdict_failed;

void rizu_serial_stdout(GBContext* ctx, uint8_t byte);
