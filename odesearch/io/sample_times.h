// Where the samples of a measured signal lie in time, and the steps of an
// integration that reaches each of them.
#ifndef ODESEARCH_SAMPLE_TIMES_H
#define ODESEARCH_SAMPLE_TIMES_H

#include <cstddef>
#include <vector>

namespace odesearch {

/// The index k >= 2 of the first time of `t_dane` that lies more than a
/// hundredth of h = t_dane[1] - origin away from origin + k * h, or
/// t_dane.size() when none does.
size_t first_off_grid(const std::vector<double> &t_dane, double origin = 0.0);

/// Whether `t_dane` holds at least two times, starts at 0, has its first
/// sample after 0 and no time off the grid k * h (first_off_grid): the data
/// that the integration steps
/// through with the one step h from 0, pairing the solution after k steps
/// with sample k.
bool on_step_grid(const std::vector<double> &t_dane);

/// The typical step of an integration that lands on every time of `t_dane`:
/// the median of the gaps between successive times (over the times that
/// increase from t_dane[0]), but no less than a quarter of their mean gap, so
/// that a few long gaps cannot make more than about five steps per sample.
/// 0 when the times do not increase at all.
double typical_step(const std::vector<double> &t_dane);

/// The equal sub-steps that cross `gap` at the typical step `typical`: the
/// gap over the typical step rounded, at least 1, so that no sub-step is
/// longer than one and a half typical steps; 1 when the quotient is not a
/// finite number, and never above 2^53 (typical_step of the same times keeps
/// it below four times their number).
size_t substeps(double gap, double typical);

/// The longest of the sub-steps (substeps at typical_step) between the
/// successive times of `t_dane` while they increase; 0 when they do not.
double longest_substep(const std::vector<double> &t_dane);

/// The time from which the integration of `t_dane` starts (see
/// for_each_step): 0 on the grid of one step, else the first time.
inline double integration_origin(const std::vector<double> &t_dane, double typical = 0)
{
    return typical <= 0 && on_step_grid(t_dane) ? 0.0 : t_dane.front();
}

/// The steps of the integration of `t_dane`, in order: step(t, h) for the
/// step from t by h, sample() after the last step before each sample that the
/// solution holds beyond the first. Data on the grid of its step
/// (on_step_grid), without `typical`: from 0 by that step while t lies below
/// the last time, at most one step per time, the time accumulated step by
/// step, every step a sample. Any other data: from t_dane[0] to each later
/// time in turn while they increase, a gap longer than the typical step
/// (`typical`, or typical_step's when it is not above 0) crossed in the equal
/// sub-steps of substeps, the last of which ends on the sample's time itself.
/// With `parts` above 1 each of these steps is made as that many equal ones:
/// the same samples at a finer step. Ends as soon as step or sample returns
/// false, and returns false then.
template <class Step, class Sample>
bool for_each_step(const std::vector<double> &t_dane, double typical, Step &&step, Sample &&sample,
                   size_t parts = 1)
{
    if (typical <= 0 && on_step_grid(t_dane)) {
        const double t1 = t_dane.back();
        const double h = t_dane[1] - t_dane[0];
        // On data sampled at h, 2h, ... the loop ends after one step per sample at
        // most; the bound keeps a step tiny against the last time from running on.
        double t = 0.0;
        for (size_t steps = 0; t1 > t && steps < t_dane.size(); steps++) {
            // One part is the step itself to the bit: t + h * 0 / 1 is t, h / 1 is h.
            for (size_t j = 0; j < parts; j++)
                if (!step(t + h * static_cast<double>(j) / static_cast<double>(parts), h / static_cast<double>(parts)))
                    return false;
            t = t + h;
            if (!sample())
                return false;
        }
        return true;
    }
    if (typical <= 0)
        typical = typical_step(t_dane);
    for (size_t k = 1; k < t_dane.size() && t_dane[k] > t_dane[k - 1]; k++) {
        const double from = t_dane[k - 1];
        const double gap = t_dane[k] - from;
        const size_t n = substeps(gap, typical) * parts;
        double t = from;
        for (size_t j = 1; j <= n; j++) {
            const double next = j == n ? t_dane[k] : from + gap * static_cast<double>(j) / static_cast<double>(n);
            if (!step(t, next - t))
                return false;
            t = next;
        }
        if (!sample())
            return false;
    }
    return true;
}

} // namespace odesearch

#endif
