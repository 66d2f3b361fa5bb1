// The preferences file "runtime_prefs.ini": the audio settings, the active
// save-state slot and every binding, read once at start-up over the
// built-in defaults and rewritten whole after each change of one of them.
#pragma once

#include <cstddef>
#include <string>

#include "input.h"

enum : size_t { GB_BINDING_CONFIG_VALUE_SIZE = 64 };

// SDL's per-user folder of "vedaviri"/"runtime" joined with the file name,
// or the bare file name (the working directory) when SDL has no folder.
// Creates the folder when it is missing.
std::string runtime_preferences_path(void);

// Defaults first, then every accepted line of the file; a missing file
// leaves the defaults. Applies nothing to the audio device.
void load_runtime_preferences(void);
// Rewrites the whole file from memory, crash-safely. False when it could
// not be written; the old file then stays as it was.
bool save_runtime_preferences(void);
// The settings menu's name for the rewrite.
void save_preferences(void);

// Skips leading white space and cuts trailing white space in place.
char* trim_ascii(char* text);
bool parse_input_action_name(const char* text, GBInputAction* out);
// "key:%u", "button:%u", "axis:%u:+", "axis:%u:-" or "none".
void binding_to_config_value(const GBInputBinding& binding, char* out, size_t size);
