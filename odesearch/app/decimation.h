// The points of a long curve that a picture draws: few enough for a file
// that a viewer opens, chosen so that no peak and no improvement disappears.
#ifndef ODESEARCH_DECIMATION_H
#define ODESEARCH_DECIMATION_H

#include <cstddef>
#include <utility>
#include <vector>

namespace odesearch {

/// The points of the convergence curve as the picture draws them: the
/// generations of `convergence` with a finite value, and those values, at most
/// `max_points` (> 0) of them. When there are more generations, they are cut
/// into runs of equal length (the last may be shorter), and each run gives its
/// lowest value (the first of equals), so that no improvement disappears.
std::vector<std::pair<size_t, double>> convergence_points(const std::vector<double> &convergence, size_t max_points);

/// The samples of a signal as the picture draws them: every index 0 ... n-1
/// of `values` when n is at most `max_points` (>= 2); otherwise the indices
/// are cut into runs of equal length (the last may be shorter) and each run
/// gives the index of its lowest and of its highest value (the first of
/// equals), in index order, so that no peak of a long signal disappears.
std::vector<size_t> signal_points(const std::vector<double> &values, size_t n, size_t max_points);

} // namespace odesearch

#endif
