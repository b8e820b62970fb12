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

} // namespace odesearch

#endif
