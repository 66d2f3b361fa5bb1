// Opening a file that must be a regular one (a ROM, a state file, a battery
// file) without ever blocking on a FIFO or a device put in its place.
#pragma once

#include <cstdio>

enum GBOpenStatus {
    GB_OPEN_OK = 0,
    GB_OPEN_FAILED,       // missing or unreadable; errno tells why
    GB_OPEN_NOT_REGULAR,  // a folder, FIFO, device or socket
};

// On success `*out` is the file, open for reading as raw bytes.
GBOpenStatus os_open_regular_file(const char* path, FILE** out);
