// Stand-ins until the preferences file unit is linked in: its real
// definitions replace these weak ones.
#include "preferences.h"

__attribute__((weak)) void save_runtime_preferences(void) {}
__attribute__((weak)) void save_preferences(void) { save_runtime_preferences(); }
