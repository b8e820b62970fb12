#include "app/interrupt.h"

#include <csignal>

namespace odesearch {

namespace {

// Written by the handler, read by the search: it must need no lock.
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is written by a signal handler");
std::atomic<int> requested{0};

/// Ends the process by `sig` as if no handler had been installed.
void die_by(int sig)
{
#ifdef _WIN32
    std::signal(sig, SIG_DFL);
#else
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
#endif
    // Taken when the handler returns, as the signal is blocked while it runs.
    std::raise(sig);
}

extern "C" void on_signal(int sig)
{
    int none = 0;
    // The second signal: the user does not want to wait for the report.
    if (!requested.compare_exchange_strong(none, sig)) {
        die_by(sig);
        return;
    }
#ifdef _WIN32
    // signal() resets the handler before calling it.
    std::signal(sig, on_signal);
#endif
}

/// Sets `handler` (a function or SIG_DFL) for SIGINT and SIGTERM; each blocks
/// the other while it runs.
void set_interrupt_action(void (*handler)(int))
{
#ifdef _WIN32
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
#else
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace

const std::atomic<int> &stop_flag()
{
    return requested;
}

void install_interrupt_handlers()
{
    set_interrupt_action(on_signal);
}

void end_at_once_on_interrupt()
{
    set_interrupt_action(SIG_DFL);
}

void request_stop(int sig)
{
    requested = sig;
}

void clear_stop()
{
    requested = 0;
}

} // namespace odesearch
