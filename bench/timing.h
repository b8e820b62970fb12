// Timing shared by the benchmarks: figures that are compared are measured in turns.
#ifndef ODESEARCH_BENCH_TIMING_H
#define ODESEARCH_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

/// The fastest of `reps` runs of each of `works`, in seconds, measured in
/// turns (one run of each per round), so that the figures that are compared
/// see the same load of the shared machine; the fastest is the least disturbed.
inline std::vector<double> side_by_side(int reps, const std::vector<std::function<void()>> &works)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> best(works.size(), 1e300);
    for (int r = 0; r < reps; r++)
        for (size_t w = 0; w < works.size(); w++) {
            const auto start = Clock::now();
            works[w]();
            best[w] = std::min(best[w], std::chrono::duration<double>(Clock::now() - start).count());
        }
    return best;
}

#endif
