// Save-state file: placeholder until the format lands.
#include "gb.h"

bool gb_context_save_state_file(GBContext*, const char*) { return false; }
bool gb_context_load_state_file(GBContext*, const char*) { return false; }
bool gb_context_write_state_json(GBContext*, const char*) { return false; }
