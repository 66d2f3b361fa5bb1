// Staged writes: stage file, flush, sync to the device, then one rename.
#include "staged_file.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Works on the descriptor, beneath the stdio buffer, so the commit has to call fflush first.
bool sync_to_device(FILE* file) {
#if defined(_WIN32)
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// One step that leaves either the old or the new target.
bool replace_target(const char* stage, const char* target) {
#if defined(_WIN32)
    // Without the replace flag the move fails once a target exists.
    return MoveFileExA(stage, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return rename(stage, target) == 0;
#endif
}

// Does not close the file, so callers do that first; the nulls make a later write or commit return
// false and a later abandon do nothing.
void release(GBStagedFile* staged) {
    free(staged->stage_path);
    staged->stage_path = nullptr;
    staged->file = nullptr;
}

}  // namespace

bool staged_file_open(GBStagedFile* staged, const char* target) {
    staged->file = nullptr;
    staged->stage_path = nullptr;
    static const char kSuffix[] = ".tmp";
    const size_t length = strlen(target);
    // sizeof counts the terminator: a 5-character target needs 5 + 5 = 10 bytes.
    staged->stage_path = static_cast<char*>(malloc(length + sizeof kSuffix));
    if (!staged->stage_path) return false;
    memcpy(staged->stage_path, target, length);
    memcpy(staged->stage_path + length, kSuffix, sizeof kSuffix);
    staged->file = fopen(staged->stage_path, "wb");
    if (!staged->file) {
        release(staged);
        return false;
    }
    return true;
}

bool staged_file_write(GBStagedFile* staged, const void* data, size_t size) {
    if (!staged->file) return false;
    // An empty write succeeds without looking at data.
    return size == 0 || fwrite(data, 1, size, staged->file) == size;
}

bool staged_file_commit(GBStagedFile* staged, const char* target) {
    if (!staged->file) return false;
    // ferror still reports an earlier failed write whose result the caller ignored.
    bool ok = fflush(staged->file) == 0 && !ferror(staged->file) && sync_to_device(staged->file);
    // fclose stands left of the && so that the stage is closed even after a failure, and before it
    // is renamed or removed.
    ok = fclose(staged->file) == 0 && ok;
    staged->file = nullptr;
    ok = ok && replace_target(staged->stage_path, target);
    if (!ok) remove(staged->stage_path);
    release(staged);
    return ok;
}

void staged_file_abandon(GBStagedFile* staged) {
    if (staged->file) fclose(staged->file);
    if (staged->stage_path) remove(staged->stage_path);
    release(staged);
}
