// Staged write, fsync and rename over the target.
#include "os/file_replace.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

GBReplaceResult result(GBReplaceStatus status, size_t written, int error) { return {status, written, error}; }

// Makes the rename itself durable. A folder that cannot be opened or synced
// (some file systems refuse) still holds the new file; nothing to undo.
void sync_parent_folder(const char* target) {
    const std::string path(target);
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool os_replace_begin(GBReplaceStream* stream, const char* stage) {
    *stream = {-1, stage, 0, 0};
    stream->fd = open(stage, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (stream->fd < 0) {
        stream->error = errno;
        return false;
    }
    return true;
}

bool os_replace_write(GBReplaceStream* stream, const void* data, size_t size) {
    if (stream->fd < 0 || stream->error != 0) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (bytes && done < size) {
        const ssize_t n = write(stream->fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stream->error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
        stream->written += static_cast<size_t>(n);
    }
    return stream->error == 0;
}

GBReplaceResult os_replace_commit(GBReplaceStream* stream, const char* target) {
    if (stream->fd < 0) return result(GB_REPLACE_STAGE_FAILED, 0, stream->error);
    int error = stream->error;
    if (error == 0 && fsync(stream->fd) != 0) error = errno;
    const bool closed = close(stream->fd) == 0;
    if (!closed && error == 0) error = errno;
    stream->fd = -1;
    if (error != 0) {
        unlink(stream->stage);
        return result(GB_REPLACE_WRITE_FAILED, stream->written, error);
    }
    if (rename(stream->stage, target) != 0) {
        error = errno;
        unlink(stream->stage);
        return result(GB_REPLACE_MOVE_FAILED, stream->written, error);
    }
    sync_parent_folder(target);
    return result(GB_REPLACE_OK, stream->written, 0);
}

void os_replace_abandon(GBReplaceStream* stream) {
    if (stream->fd < 0) return;
    close(stream->fd);
    stream->fd = -1;
    unlink(stream->stage);
}

GBReplaceResult os_replace_file(const char* target, const char* stage, const void* data, size_t size) {
    GBReplaceStream stream;
    if (!os_replace_begin(&stream, stage)) return result(GB_REPLACE_STAGE_FAILED, 0, stream.error);
    os_replace_write(&stream, data, size);
    return os_replace_commit(&stream, target);
}
