#include "app/interrupt.h"

#include <csignal>
#include <cstddef>

#ifdef _WIN32
#include <io.h>
#define ODE_ISATTY _isatty
#define ODE_WRITE _write
#else
#include <unistd.h>
#define ODE_ISATTY isatty
#define ODE_WRITE write
#endif

namespace odesearch {

namespace {

/// A line that the handler writes with one call of write (no stdio in a handler).
struct Notice {
    const char *text;
    unsigned length;
};

template <unsigned N> constexpr Notice notice(const char (&text)[N])
{
    return {text, N - 1};
}

constexpr Notice SEARCH_ENDS = notice("Vypocet skonci po dokonceni bezici generace, dalsi Ctrl-C ukonci program ihned.\n");
constexpr Notice REFINEMENT_ENDS = notice("Zpresnovani konci s dosud nejlepsim vysledkem, dalsi Ctrl-C ukonci program ihned.\n");
constexpr Notice ENDED_AT_ONCE = notice("Program ukoncen ihned.\n");

// Written by the handler, read by the search: they must need no lock.
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is written by a signal handler");
static_assert(std::atomic<const Notice *>::is_always_lock_free, "the notice is read by a signal handler");
std::atomic<int> requested{0};
/// After the work every signal ends the process at once.
std::atomic<bool> at_once{false};
/// What the first signal says, on a terminal only (null elsewhere).
std::atomic<const Notice *> first_notice{nullptr};
std::atomic<bool> on_terminal{false};

/// Writes `n` to standard error when it is a terminal.
void tell(const Notice &n)
{
    if (!on_terminal.load())
        return;
    // Nothing can be done about a notice that cannot be written.
    [[maybe_unused]] const auto written = ODE_WRITE(2, n.text, n.length);
}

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
    // The second signal, or one after the work: the user does not want to wait.
    if (at_once.load() || !requested.compare_exchange_strong(none, sig)) {
        tell(ENDED_AT_ONCE);
        die_by(sig);
        return;
    }
    if (const Notice *n = first_notice.load())
        tell(*n);
#ifdef _WIN32
    // signal() resets the handler before calling it.
    std::signal(sig, on_signal);
#endif
}

/// Sets `handler` for SIGINT and SIGTERM; each blocks the other while it runs.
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
    on_terminal = ODE_ISATTY(2) != 0;
    first_notice = &SEARCH_ENDS;
    at_once = false;
    set_interrupt_action(on_signal);
}

void refinement_started()
{
    first_notice = &REFINEMENT_ENDS;
}

void end_at_once_on_interrupt()
{
    at_once = true;
    set_interrupt_action(on_signal);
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
