/*
 * Thins long curves by cutting their indices into runs and keeping the extremes of each run. Both
 * functions make one pass and return their points in ascending index order; one pairs indices with
 * values, the other gives indices alone.
 */
#include "app/decimation.h"

#include <algorithm>
#include <cmath>

namespace odesearch {

std::vector<std::pair<size_t, double>> convergence_points(const std::vector<double> &convergence, size_t max_points)
{
    const size_t n = convergence.size();
    // Rounded up to keep the limit: 1000 generations and 300 points give runs of 4, so 250 points.
    // At least 1, or the loop would not advance.
    const size_t run = std::max<size_t>(1, (n + max_points - 1) / std::max<size_t>(max_points, 1));
    std::vector<std::pair<size_t, double>> points;
    for (size_t start = 0; start < n; start += run) {
        const size_t end = std::min(n, start + run);
        // `end` means that no finite value has been found yet.
        size_t lowest = end;
        for (size_t g = start; g < end; g++)
            if (std::isfinite(convergence[g]) && (lowest == end || convergence[g] < convergence[lowest]))
                lowest = g;
        if (lowest != end)
            points.emplace_back(lowest, convergence[lowest]);
    }
    return points;
}

std::vector<size_t> signal_points(const std::vector<double> &values, size_t n, size_t max_points)
{
    std::vector<size_t> points;
    // A run can give two points, so only half as many runs fit.
    const size_t runs = std::max<size_t>(1, max_points / 2);
    const size_t run = n <= max_points ? 1 : (n + runs - 1) / runs;
    for (size_t start = 0; start < n; start += run) {
        const size_t end = std::min(n, start + run);
        size_t lowest = start, highest = start;
        for (size_t k = start + 1; k < end; k++) {
            if (values[k] < values[lowest])
                lowest = k;
            if (values[k] > values[highest])
                highest = k;
        }
        points.push_back(std::min(lowest, highest));
        if (lowest != highest)
            points.push_back(std::max(lowest, highest));
    }
    return points;
}

} // namespace odesearch
