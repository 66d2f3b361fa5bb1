// Staged write, fsync and rename over the target.
#include "os/file_replace.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

GBReplaceResult result(const GBReplaceStream& s, GBReplaceStatus status, int error) {
    return {status, s.written, error, s.stage};
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Follows the links at the end of the path, so that the rename replaces the
// file the user keeps and the link stays. A chain too long (or a loop) is
// left where it stopped; the rename then replaces that link.
std::string resolve_links(const char* target) {
    std::string path(target);
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        link[n] = '\0';
        path = link[0] == '/' || path.find('/') == std::string::npos ? std::string(link)
                                                                     : folder_of(path) + "/" + link;
    }
    return path;
}

// Makes the rename itself durable. A folder that cannot be opened or synced
// (some file systems refuse) still holds the new file; nothing to undo.
void sync_parent_folder(const std::string& target) {
    const int fd = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool os_replace_begin(GBReplaceStream* stream, const char* target, const char* stage_suffix) {
    *stream = GBReplaceStream{};
    stream->target = resolve_links(target);
    stream->stage = stream->target + stage_suffix;
    struct stat old;
    const bool exists = stat(stream->target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
        // Renaming over a device node would replace it for every program.
        stream->direct = true;
        stream->stage = stream->target;
        stream->fd = open(stream->target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (stream->fd < 0) stream->error = errno;
        return stream->fd >= 0;
    }
    // The new file gets the old one's permission bits; until it has them it
    // is readable by its owner only.
    const bool replacing = exists && S_ISREG(old.st_mode);
    stream->fd = open(stream->stage.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, replacing ? 0600 : 0666);
    if (stream->fd < 0) {
        stream->error = errno;
        return false;
    }
    struct stat staged;
    // A stage that is no regular file (a device behind a stale link) is
    // left as it is.
    if (replacing && fstat(stream->fd, &staged) == 0 && S_ISREG(staged.st_mode)) fchmod(stream->fd, old.st_mode & 0777);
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

GBReplaceResult os_replace_commit(GBReplaceStream* stream) {
    if (stream->fd < 0) return result(*stream, GB_REPLACE_STAGE_FAILED, stream->error);
    int error = stream->error;
    // Devices and pipes mostly cannot be synced; there is nothing on disk.
    if (error == 0 && !stream->direct && fsync(stream->fd) != 0) error = errno;
    const bool closed = close(stream->fd) == 0;
    if (!closed && error == 0) error = errno;
    stream->fd = -1;
    if (error != 0) {
        if (!stream->direct) unlink(stream->stage.c_str());
        return result(*stream, GB_REPLACE_WRITE_FAILED, error);
    }
    if (stream->direct) return result(*stream, GB_REPLACE_OK, 0);
    if (rename(stream->stage.c_str(), stream->target.c_str()) != 0) {
        error = errno;
        unlink(stream->stage.c_str());
        return result(*stream, GB_REPLACE_MOVE_FAILED, error);
    }
    sync_parent_folder(stream->target);
    return result(*stream, GB_REPLACE_OK, 0);
}

void os_replace_abandon(GBReplaceStream* stream) {
    if (stream->fd < 0) return;
    close(stream->fd);
    stream->fd = -1;
    if (!stream->direct) unlink(stream->stage.c_str());
}

GBReplaceResult os_replace_file(const char* target, const char* stage_suffix, const void* data, size_t size) {
    GBReplaceStream stream;
    if (!os_replace_begin(&stream, target, stage_suffix)) return result(stream, GB_REPLACE_STAGE_FAILED, stream.error);
    os_replace_write(&stream, data, size);
    return os_replace_commit(&stream);
}
