// Staged write, fsync and rename over the target.
#include "file_replace.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the new content to a stage file, syncs it and renames it over the target, so the target
// keeps its old content until the complete replacement is on disk. A failure at any step before
// the rename succeeds is returned with the byte count and errno, and a stage that was opened is
// removed. The folder is synced last.
GBReplaceResult result(GBReplaceStatus status, size_t written, int error) { return {status, written, error}; }

// Makes the rename itself durable. A folder that cannot be opened or synced
// (some file systems refuse) still holds the new file; nothing to undo.
void sync_parent_folder(const char* target) {
    const std::string path(target);
    const size_t slash = path.find_last_of('/');
    // "a.sav" gives ".", "/a.sav" gives "/" and "/x/a.sav" gives "/x".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

GBReplaceResult os_replace_file(const char* target, const char* stage, const void* data, size_t size) {
    const int fd = open(stage, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return result(GB_REPLACE_STAGE_FAILED, 0, errno);

    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t written = 0;
    int error = 0;
    // A null pointer skips the loop: with size 0 this produces an empty file, with any other size
    // the count check below reports a write failure.
    while (bytes && written < size) {
        const ssize_t n = write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in.
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (written == size && fsync(fd) != 0) error = errno;
    const bool closed = close(fd) == 0;
    // The earliest error wins over a later one from close.
    if (!closed && error == 0) error = errno;
    if (written < size || error != 0) {
        unlink(stage);
        return result(GB_REPLACE_WRITE_FAILED, written, error);
    }

    if (rename(stage, target) != 0) {
        // Saved first because unlink may overwrite errno.
        error = errno;
        unlink(stage);
        return result(GB_REPLACE_MOVE_FAILED, written, error);
    }
    sync_parent_folder(target);
    return result(GB_REPLACE_OK, written, 0);
}
