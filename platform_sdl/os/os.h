// The few operating-system facilities the launcher needs beyond SDL: the
// open-file dialog and the redirection of both output streams into a log.
#pragma once

#include <string>

// Asks for a ROM file with a desktop file chooser (zenity or kdialog, when
// one is installed and a display exists). True with the chosen path of an
// existing file; false when cancelled or when no chooser can be shown.
bool os_open_rom_dialog(std::string* path);

enum GBLogRedirectResult {
    GB_LOG_REDIRECT_OK = 0,
    GB_LOG_REDIRECT_STDOUT_FAILED,
    GB_LOG_REDIRECT_STDERR_FAILED,
};

// Reopens standard output on `path` (truncating), makes standard error a
// duplicate of it and leaves both unbuffered.
GBLogRedirectResult os_redirect_output(const char* path);

// The first executable named `name` on PATH, or empty.
std::string os_find_program(const char* name);
