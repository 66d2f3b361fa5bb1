// The state files named on the command line: the save state loaded at
// start-up and the snapshot and save state written at exit.
#pragma once

#include "options.h"

struct GBContext;

// "--load-state-file": true when none was named or it loaded.
bool launcher_load_start_state(GBContext* ctx, const LauncherOptions& options);

// "--dump-state", then "--save-state-file": 1 when either write failed,
// else 0. Both are tried whatever the first gave.
int launcher_write_exit_states(GBContext* ctx, const LauncherOptions& options);
