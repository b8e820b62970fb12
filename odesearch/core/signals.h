// Signals held back from threads that must never take them.
#ifndef ODESEARCH_SIGNALS_H
#define ODESEARCH_SIGNALS_H

#ifndef _WIN32
#include <signal.h>
#endif

namespace odesearch {

/// Holds SIGINT and SIGTERM back from the calling thread while it lives: a
/// thread started meanwhile never takes them, and one that arrives meanwhile
/// is taken when the object goes. Where signals cannot be held it does nothing.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

private:
#ifndef _WIN32
    sigset_t previous;
#endif
};

} // namespace odesearch

#endif
