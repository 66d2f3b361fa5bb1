#include "os/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

GBOpenStatus os_open_regular_file(const char* path, FILE** out) {
    *out = nullptr;
    struct stat st;
    if (stat(path, &st) != 0) return GB_OPEN_FAILED;
    if (!S_ISREG(st.st_mode)) return GB_OPEN_NOT_REGULAR;
    // The name may be swapped for a FIFO after the check: opening without
    // blocking and looking again at what was opened covers that.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return GB_OPEN_FAILED;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return GB_OPEN_NOT_REGULAR;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return GB_OPEN_FAILED;
    }
    *out = f;
    return GB_OPEN_OK;
}
