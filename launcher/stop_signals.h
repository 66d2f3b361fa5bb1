// SIGINT, SIGTERM and SIGHUP ask the run to end: the loops see the request
// between two runs of guest code and leave through their exit sequence. A
// second signal ends the process at once.
#pragma once

// Installs the handlers, before the host starts (SDL then keeps its own
// out). A signal the process inherited as ignored stays ignored.
void install_stop_signal_handlers(void);

// 128 + the number of the signal that asked the run to end, 0 without one.
int stop_signal_status(void);
