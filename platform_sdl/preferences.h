// The preferences file: audio settings, the active save-state slot and the
// input bindings, rewritten whole after each change.
#pragma once

void save_runtime_preferences(void);
// The menu's name for the same rewrite.
void save_preferences(void);
