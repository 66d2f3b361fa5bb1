// Both output streams into one unbuffered log file.
#include <cstdio>

#include <unistd.h>

#include "os.h"

GBLogRedirectResult os_redirect_output(const char* path) {
    if (!freopen(path, "w", stdout)) return GB_LOG_REDIRECT_STDOUT_FAILED;
    if (dup2(fileno(stdout), fileno(stderr)) < 0) return GB_LOG_REDIRECT_STDERR_FAILED;
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return GB_LOG_REDIRECT_OK;
}
