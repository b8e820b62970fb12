// Ctrl-C and SIGTERM: during the search (and the refinements of -p) they end
// it early without losing its result; afterwards they end the program at once.
#ifndef ODESEARCH_INTERRUPT_H
#define ODESEARCH_INTERRUPT_H

#include <atomic>

namespace odesearch {

/// The program's stop flag: the signal that asked the search to stop, or 0.
const std::atomic<int> &stop_flag();

/// Installs the handlers of SIGINT and SIGTERM for the search: the first of
/// them sets the stop flag, so the search stops after the generation that is
/// running; a second one ends the process at once. When standard error is a
/// terminal, each says so on it at once: the first that the search ends
/// after its generation and a second Ctrl-C ends at once, the second that the
/// program ended at once.
void install_interrupt_handlers();

/// From now on the first signal says on a terminal that the refinements end
/// (they look at the stop flag themselves).
void refinement_started();

/// After the work: SIGINT and SIGTERM end the process at once, as their
/// default action does, whatever it is doing, saying so on a terminal.
void end_at_once_on_interrupt();

/// Sets the stop flag as if signal `sig` had arrived: for tests, and for a
/// signal that another process of the job took.
void request_stop(int sig);

/// Forgets an earlier request to stop.
void clear_stop();

} // namespace odesearch

#endif
