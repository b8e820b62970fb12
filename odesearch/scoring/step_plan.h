// The steps of an integration of a data set's times, as the lane kernels take them.
#ifndef ODESEARCH_STEP_PLAN_H
#define ODESEARCH_STEP_PLAN_H

#include <cstddef>
#include <vector>

#include "scoring/kernels/rk4_kernel.h"

namespace odesearch {

/// The steps that integrate_rk4 makes through a data set's times (without a
/// typical step given): their factors, and the steps that end at a sample.
struct StepPlan {
    std::size_t steps = 0;
    /// Samples of the solution: the first, then one for each step that ends at one.
    std::size_t samples = 1;
    /// The factors of each step (step_factors of its h), or, when every step
    /// has the same h to the bit, the one record of them all.
    std::vector<StepFactors> factors;
    /// Whether each step ends at a sample; empty when every step does.
    std::vector<unsigned char> ends;

    /// The stride of `factors` for LaneBatch: 0 when one record serves every step.
    std::size_t factor_stride() const { return factors.size() > 1 ? 1 : 0; }
    /// LaneBatch's `ends`: null when every step ends at a sample.
    const unsigned char *sample_ends() const { return ends.empty() ? nullptr : ends.data(); }
};

/// The steps of integrate_rk4 through `t_dane`, found as it finds them
/// (for_each_step).
StepPlan plan_steps(const std::vector<double> &t_dane);

} // namespace odesearch

#endif
