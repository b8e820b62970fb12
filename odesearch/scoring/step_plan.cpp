/*
 * Walks a data set's times once and records each step's factors and whether it ends at a sample,
 * leaving out what would only repeat itself.
 */
#include "scoring/step_plan.h"

#include <cstring>

#include "io/sample_times.h"

namespace odesearch {

StepPlan plan_steps(const std::vector<double> &t_dane)
{
    StepPlan plan;
    if (t_dane.empty())
        return plan;
    // One record while every step has the first one's h: the data on a grid.
    double first = 0;
    bool alike = true;
    for_each_step(
        t_dane, 0.0,
        [&](double, double h) {
            if (plan.steps == 0) {
                first = h;
                plan.factors.push_back(step_factors(h));
            } else if (alike && std::memcmp(&h, &first, sizeof h) != 0) {
                // With steps of 0.1, 0.1 and 0.2, the third finds plan.steps at 2: two copies of
                // the first record go in ahead of its own.
                alike = false;
                plan.factors.assign(plan.steps, step_factors(first));
            }
            if (!alike)
                plan.factors.push_back(step_factors(h));
            plan.ends.push_back(0);
            plan.steps++;
            return true;
        },
        [&] {
            plan.ends.back() = 1;
            plan.samples++;
            return true;
        });
    // samples counts the start too, hence one more than the steps.
    if (plan.samples == plan.steps + 1)
        plan.ends.clear();
    plan.factors.shrink_to_fit();
    plan.ends.shrink_to_fit();
    return plan;
}

} // namespace odesearch
