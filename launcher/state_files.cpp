// Start-up and exit state files of the normal and benchmark modes.
#include "state_files.h"

#include <cstdio>

#include "gb.h"

bool launcher_load_start_state(GBContext* ctx, const LauncherOptions& o) {
    if (o.load_state_file.empty()) return true;
    if (!gb_context_load_state_file(ctx, o.load_state_file.c_str())) return false;
    fprintf(stderr, "[RIZU] Loaded execution state\n");
    return true;
}

int launcher_write_exit_states(GBContext* ctx, const LauncherOptions& o) {
    int status = 0;
    if (!o.dump_state.empty() && !gb_context_write_state_json(ctx, o.dump_state.c_str())) {
        fprintf(stderr, "Failed to write state snapshot: %s\n", o.dump_state.c_str());
        status = 1;
    }
    // The state writer has said why it failed.
    if (!o.save_state_file.empty() && !gb_context_save_state_file(ctx, o.save_state_file.c_str())) status = 1;
    return status;
}
