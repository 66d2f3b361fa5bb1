#include "stop_signals.h"

#include <SDL.h>

#include <csignal>

#include <unistd.h>

#include "gb.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_stop_signal(int signal_number) {
    // The first request is answered between two runs; a second one means
    // that answer is not coming.
    if (rizu_stop_signal != 0) _exit(128 + signal_number);
    rizu_stop_signal = signal_number;
}

}  // namespace

void install_stop_signal_handlers(void) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    for (int s : kStopSignals) {
        struct sigaction old = {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup and the like
        sigaction(s, &action, nullptr);
    }
}

int stop_signal_status(void) { return rizu_stop_signal != 0 ? 128 + rizu_stop_signal : 0; }
