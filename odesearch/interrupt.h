// Ending a search early on Ctrl-C or SIGTERM without losing its result.
#ifndef ODESEARCH_INTERRUPT_H
#define ODESEARCH_INTERRUPT_H

#include <atomic>

/// Installs the handlers of SIGINT and SIGTERM: the first of them asks the
/// search to stop after the generation that is running, a second one ends the
/// process at once.
void install_interrupt_handlers();

/// The signal that asked the search to stop, or 0.
int stop_signal();

/// The flag that the handlers set, to hand to the searches of the program.
const std::atomic<int> &stop_flag();

/// Asks the search to stop as if signal `sig` had arrived (for tests).
void request_stop(int sig);

/// Forgets an earlier request to stop.
void clear_stop();

#endif
