// What asks long work (searches, refinements) to end early: a signal's
// flag and a deadline.
#ifndef ODESEARCH_STOP_REQUEST_H
#define ODESEARCH_STOP_REQUEST_H

#include <atomic>
#include <chrono>

namespace odesearch {

/// What ends work before its end: a search looks at it before every
/// generation after generation 0, a refinement before every iteration.
struct StopRequest {
    /// Never asks to stop.
    StopRequest();
    /// Asks when `flag` is not 0 or `deadline` has come.
    explicit StopRequest(const std::atomic<int> &flag,
                         std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max())
        : flag(&flag), deadline(deadline)
    {
    }

    /// A value other than `quiet` (the number of a signal, or a count of them) asks to stop.
    const std::atomic<int> *flag;
    /// The value of the flag that asks nothing: 0, or the one it held when
    /// the work began after a signal that it is not to heed (a further
    /// signal, which changes the flag, asks).
    int quiet = 0;
    /// The clock reaching it asks to stop too.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    /// Whether the flag or the clock asks to stop now.
    bool requested() const { return flag->load() != quiet || std::chrono::steady_clock::now() >= deadline; }
};

} // namespace odesearch

#endif
