// The stop-signal handlers: which signals are taken over at start-up.
#include <gtest/gtest.h>

#include <csignal>

#include "stop_signals.h"

namespace {

bool handled(int signal_number) {
    struct sigaction now = {};
    sigaction(signal_number, nullptr, &now);
    return now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

// A signal the process was started with ignored (nohup) stays ignored; the
// others are answered by the run.
TEST(StopSignals, InheritedIgnoredSignalsStayIgnored) {
    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved[3] = {};
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], nullptr, &saved[i]);
    const struct {
        int ignored;  // the signal the process starts with ignored, 0: none
    } cases[] = {{0}, {SIGHUP}, {SIGINT}};
    for (const auto& c : cases) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int s : kSignals) sigaction(s, &dfl, nullptr);
        if (c.ignored) signal(c.ignored, SIG_IGN);
        install_stop_signal_handlers();
        for (int s : kSignals) EXPECT_EQ(handled(s), s != c.ignored) << "signal " << s << ", ignored " << c.ignored;
    }
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved[i], nullptr);
}

}  // namespace
