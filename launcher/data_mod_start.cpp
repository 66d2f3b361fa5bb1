// "--data-mod" at start-up.
#include "data_mod_start.h"

#include <cstdio>

#include "mods/data_mod.h"

// Activates a data mod on one machine or on a pair, turning the loader's status into a bool with
// one stderr line for either outcome. Neither function destroys a context, so on false the caller
// still owns what it passed in.
bool apply_data_mod(GBContext* ctx, const char* path) {
    const GBDataModStatus status = rizu_data_mod_load_file(ctx, path);
    if (status != GB_DATA_MOD_OK) {
        fprintf(stderr, "Data-mod activation failed: %s\n", rizu_data_mod_status_string(status));
        return false;
    }
    fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", rizu_data_mod_entry_count(ctx));
    return true;
}

bool apply_data_mod_to_pair(GBContext* generated, GBContext* interpreted, const char* path) {
    const GBDataModStatus first = rizu_data_mod_load_file(generated, path);
    const GBDataModStatus second = rizu_data_mod_load_file(interpreted, path);
    if (first != GB_DATA_MOD_OK || second != GB_DATA_MOD_OK) {
        fprintf(stderr, "Data-mod activation failed: generated=%s interpreted=%s\n", rizu_data_mod_status_string(first),
                rizu_data_mod_status_string(second));
        return false;
    }
    // Both loads used the same path and both answered OK by now, so only the first machine's count
    // is printed.
    fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", rizu_data_mod_entry_count(generated));
    return true;
}
