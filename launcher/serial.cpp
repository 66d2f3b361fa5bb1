// Serial bytes to standard output, one flushed write per byte; test ROMs end
// their report with "Passed" or "Failed".
#include "serial.h"

#include <cstdio>
#include <cstring>

uint8_t rizu_serial_verdict_window[6] = {0, 0, 0, 0, 0, 0};
bool rizu_serial_verdict_seen = false;
bool rizu_serial_verdict_failed = false;

void rizu_serial_stdout(GBContext*, uint8_t byte) {
    fputc(byte, stdout);
    fflush(stdout);
    memmove(rizu_serial_verdict_window, rizu_serial_verdict_window + 1, 5);
    rizu_serial_verdict_window[5] = byte;
    if (rizu_serial_verdict_seen) return;
    if (memcmp(rizu_serial_verdict_window, "Passed", 6) == 0) {
        rizu_serial_verdict_seen = true;
    } else if (memcmp(rizu_serial_verdict_window, "Failed", 6) == 0) {
        rizu_serial_verdict_seen = true;
        rizu_serial_verdict_failed = true;
    }
}
