#include "interrupt.h"

#include <csignal>

namespace {

// Set in a signal handler and read by the search: only a lock-free atomic
// is safe for both.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be lock-free");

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

const std::atomic<int> &stop_flag()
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
