/*
 * Counts the solution values before the first non-finite one.
 */
#include "app/shown_result.h"

#include <algorithm>
#include <cmath>

namespace odesearch {

size_t finite_samples(const MeasuredData &data, const std::vector<double> &y)
{
    const size_t n = std::min(data.y_dane.size(), y.size());
    size_t k = 0;
    // Finite values after a gap don't count: 1, NaN, 3 against three samples gives 1.
    while (k < n && std::isfinite(y[k]))
        k++;
    return k;
}

} // namespace odesearch
