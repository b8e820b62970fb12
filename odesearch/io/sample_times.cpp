/*
 * Checks sample times against an even grid and splits uneven gaps into integration sub-steps.
 * longest_substep takes one step from typical_step for the whole series, then has substeps divide
 * each gap by it.
 */
#include "io/sample_times.h"

#include <algorithm>
#include <cmath>

namespace odesearch {

size_t first_off_grid(const std::vector<double> &t_dane, double origin)
{
    if (t_dane.size() < 2)
        return t_dane.size();
    // With the origin 0 the differences are the times themselves, bit for bit.
    const double h = t_dane[1] - origin;
    // Sample 1 defines h, so the check starts at 2.
    for (size_t k = 2; k < t_dane.size(); k++)
        if (std::fabs((t_dane[k] - origin) - static_cast<double>(k) * h) > h / 100)
            return k;
    return t_dane.size();
}

bool on_step_grid(const std::vector<double> &t_dane)
{
    return t_dane.size() >= 2 && t_dane[0] == 0.0 && t_dane[1] > 0 && first_off_grid(t_dane) == t_dane.size();
}

double typical_step(const std::vector<double> &t_dane)
{
    std::vector<double> gaps;
    for (size_t k = 1; k < t_dane.size() && t_dane[k] > t_dane[k - 1]; k++)
        gaps.push_back(t_dane[k] - t_dane[k - 1]);
    if (gaps.empty())
        return 0;
    // The gaps stop at the first time that does not increase, so gaps.size() indexes the last time
    // used. Gaps 1, 1, 1, 97 have median 1 but quarter mean 6.25, which wins.
    const double quarter_mean = (t_dane[gaps.size()] - t_dane[0]) / (4.0 * static_cast<double>(gaps.size()));
    const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>((gaps.size() - 1) / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    return std::max(*middle, quarter_mean);
}

size_t substeps(double gap, double typical)
{
    // A typical step of 0 gives infinity or NaN, and both end as 1 below.
    const double q = gap / typical;
    // A step of the data's own size stays one step; a missing sample makes two of them.
    if (!(q >= 1.5) || !std::isfinite(q))
        return 1;
    // Halves round up: 1.5 gives 2, 2.4 gives 2. The cap keeps the cast in range.
    return static_cast<size_t>(std::floor(std::min(q, 0x1p53) + 0.5));
}

double longest_substep(const std::vector<double> &t_dane)
{
    const double typical = typical_step(t_dane);
    double longest = 0;
    for (size_t k = 1; k < t_dane.size() && t_dane[k] > t_dane[k - 1]; k++) {
        const double gap = t_dane[k] - t_dane[k - 1];
        longest = std::max(longest, gap / static_cast<double>(substeps(gap, typical)));
    }
    return longest;
}

} // namespace odesearch
