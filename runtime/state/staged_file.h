// A file written beside its target and moved over it only once it is
// complete and on disk, so a failed write leaves the old file in place.
#pragma once

#include <cstddef>
#include <cstdio>

struct GBStagedFile {
    FILE* file;
    char* stage_path;  // target + ".tmp", owned
};

// Creates (or empties) the stage. False when it cannot be opened; nothing
// is left behind then.
bool staged_file_open(GBStagedFile* staged, const char* target);
// False on a short write.
bool staged_file_write(GBStagedFile* staged, const void* data, size_t size);
// Flushes, syncs and closes the stage, then puts it in the target's place.
// On any failure the stage is removed and the target is untouched.
bool staged_file_commit(GBStagedFile* staged, const char* target);
// Closes and removes the stage.
void staged_file_abandon(GBStagedFile* staged);
