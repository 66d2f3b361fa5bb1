// "--data-mod": loading the named mod into the machine after the ROM.
#pragma once

struct GBContext;

// Loads the mod and reports it; false after the failure line.
bool apply_data_mod(GBContext* ctx, const char* path);

// Differential start: loads the mod into both machines (the second load is
// made whatever the first answered); false after the failure line.
bool apply_data_mod_to_pair(GBContext* generated, GBContext* interpreted, const char* path);
