/*
 * Blocking saves the thread's old mask, which the destructor restores; on Windows both are empty.
 */
#include "core/signals.h"

namespace odesearch {

#ifdef _WIN32

InterruptsHeld::InterruptsHeld() {}

InterruptsHeld::~InterruptsHeld() {}

#else

InterruptsHeld::InterruptsHeld()
{
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &both, &previous);
}

InterruptsHeld::~InterruptsHeld()
{
    // Restoring instead of unblocking keeps an outer holder's block.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

#endif

} // namespace odesearch
