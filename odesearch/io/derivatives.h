// Initial derivatives that nobody measured, estimated from the first samples.
#ifndef ODESEARCH_DERIVATIVES_H
#define ODESEARCH_DERIVATIVES_H

#include <vector>

namespace odesearch {

/// Estimates y', y'', ..., the derivative of order `count` (>= 1) of the
/// signal y_dane at the time t_dane[0] (times increasing): the least-squares
/// polynomial through (t_dane[0], y_dane[0]) of degree count + 2 over the
/// first 2 * (count + 2) samples after it (all of them when there are fewer,
/// the degree then at most their number). Returns the estimates in order, or
/// nothing when there are fewer than `count` samples or an estimate is not
/// finite.
std::vector<double> estimate_derivatives(const std::vector<double> &t_dane, const std::vector<double> &y_dane,
                                         int count);

} // namespace odesearch

#endif
