// Crash-safe replacement of one file: the new bytes go to a staging file,
// reach the device, and then take the target's place in one rename, so the
// target is always either the old file or the complete new one.
//
// A target that is a symbolic link stays one: the file it leads to is
// replaced, staged in that file's folder. The replaced file keeps its
// permission bits. A device or pipe (/dev/null, /dev/stdout) is no file to
// protect and is never replaced: the bytes are written straight into it.
#pragma once

#include <cstddef>
#include <string>

enum GBReplaceStatus {
    GB_REPLACE_OK = 0,
    GB_REPLACE_STAGE_FAILED,  // the staging file could not be created
    GB_REPLACE_WRITE_FAILED,  // short write, or the bytes could not be forced to the device
    GB_REPLACE_MOVE_FAILED,   // the stage could not take the target's place
};

struct GBReplaceResult {
    GBReplaceStatus status;
    size_t written;     // bytes that reached the stage
    int error;          // errno of the failing call, 0 when none applies
    std::string stage;  // the staging file used: the replaced file + the suffix
};

// On every failure the stage is removed and the target is untouched.
GBReplaceResult os_replace_file(const char* target, const char* stage_suffix, const void* data, size_t size);

// The same in pieces, for a file written block by block. After a false
// begin nothing is left behind; after begin, either commit or abandon.
struct GBReplaceStream {
    int fd = -1;
    std::string target;  // resolved
    std::string stage;  // the target itself when writing straight into a device or pipe
    bool direct = false;
    size_t written = 0;
    int error = 0;
};
bool os_replace_begin(GBReplaceStream* stream, const char* target, const char* stage_suffix);
// False once any write has failed; later writes then do nothing.
bool os_replace_write(GBReplaceStream* stream, const void* data, size_t size);
GBReplaceResult os_replace_commit(GBReplaceStream* stream);
void os_replace_abandon(GBReplaceStream* stream);
