#include "interrupt.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t requested = 0;

extern "C" void on_signal(int sig)
{
    if (requested != 0) {
        // The second signal: the user does not want to wait for the report.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    requested = sig;
}

} // namespace

void install_interrupt_handlers()
{
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
}

int stop_signal()
{
    return requested;
}

void request_stop(int sig)
{
    requested = sig;
}

void clear_stop()
{
    requested = 0;
}
