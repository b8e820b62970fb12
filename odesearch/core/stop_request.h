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

    /// A non-zero value (the number of a signal) asks to stop.
    const std::atomic<int> *flag;
    /// The clock reaching it asks to stop too.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    /// Whether the flag or the clock asks to stop now.
    bool requested() const { return flag->load() != 0 || std::chrono::steady_clock::now() >= deadline; }
};

} // namespace odesearch

#endif
