// Scoring of candidate equations by integrating them against the measured signal.
#ifndef ODESEARCH_SCORING_H
#define ODESEARCH_SCORING_H

#include <vector>

#include "core/dif_rce.h"
#include "core/equation.h"
#include "core/fitness.h"
#include "core/stop_request.h"
#include "io/data_file.h"
#include "scoring/integration.h"

namespace odesearch {

/// A candidate's equation of trees with its trees' context: what the right-hand side of a candidate reads.
struct TreeEquation {
    const Diff_R *dr;
    const GPContext *ctx;

    int get_degree() const { return dr->get_degree(); }
    /// The candidate's y^(n) at `t` for the state `y`.
    double evaluate(double t, const double *y) const { return dr->evaluate(t, y, *ctx); }
};

/// Right-hand side of the first-order system of the candidate `params`
/// (a const TreeEquation*): f[i] = y[i+1], f[n-1] = the equation; returns 0.
int func(double t, const double y[], double f[], void *params);

/// Scores `dr`: integrates it with GSL's RK4 stepper from `y_poc` through the
/// times of `t_dane` as integrate_rk4 does and compares the solution's k-th
/// sample with y_dane[k]. A failed step, or a solution shorter than the data,
/// scores +inf least squares and -inf correlation.
void Calc_fitness(const Diff_R *dr, const std::vector<double> &t_dane, const std::vector<double> &y_dane,
                  const double *y_poc, Fitness &fitn, const GPContext &ctx);

/// The solution of `dr` as Calc_fitness computes it: y(0), then y after every
/// step. Returns false when a step fails; `y_res` then ends before that step.
bool solve(const Diff_R *dr, const std::vector<double> &t_dane, const double *y_poc, std::vector<double> &y_res,
           const GPContext &ctx);

/// The solution of `e` at the sample times of `data`, as solve computes it
/// for a candidate. Returns false when a step fails; `y_res` then ends before that step.
bool solve_equation(const Equation &e, const MeasuredData &data, std::vector<double> &y_res);

/// The solution of `e` from the values `y_poc` at the sample times of
/// `data`, every step of the integration that scores it (solve_equation)
/// made as `parts` equal steps: the same samples at a finer step, whose
/// difference from the scored solution is the integration's own error.
/// Returns false when a step fails or the solution does not reach every
/// sample; `y_res` then ends before that step.
bool solve_equation_finer(const Equation &e, const MeasuredData &data, const std::vector<double> &y_poc, size_t parts,
                          std::vector<double> &y_res);

/// The step of the integration of `data`: its h on the grid of one step from
/// 0 (on_step_grid), else the typical step of its times (typical_step).
double integration_step(const MeasuredData &data);

/// The solution of `e` from the values `y_poc` at times[0] at every one of
/// `times` (increasing), with steps of about `step` at most: as solve_equation
/// solves data with these times when they lie on a grid of a step no longer,
/// else landing on each time in sub-steps of about `step`. Returns false when
/// a step fails, or when `stop` asks (it is looked at every few thousand
/// steps); `y_res` then ends before that step.
bool solve_equation_at(const Equation &e, const std::vector<double> &times, const std::vector<double> &y_poc,
                       double step, std::vector<double> &y_res, const StopRequest &stop = StopRequest());

/// Scores gener[0 ... n-1] into fitness[0 ... n-1] in index order and returns
/// the index of the best under `c`, the lowest among equals.
int Calc_all_fitness(Diff_R *const *gener, const std::vector<double> &t_dane, const std::vector<double> &y_dane,
                     const double *y_poc, Fitness *fitness, int n, const GPContext &ctx, const Comparison &c);

/// Sum over the length of `y_given` of the squared differences; +inf when NaN.
double least_squared(const std::vector<double> &y_given, const std::vector<double> &y_solved);

/// Sum over the length of `y_given` of the products; -inf when NaN.
double correlation(const std::vector<double> &y_given, const std::vector<double> &y_solved);

/// Writes `y_origin` divided by its largest magnitude into `y_normalised`.
void normalise_signal(const std::vector<double> &y_origin, std::vector<double> &y_normalised);

/// Whether every time at which the scoring of `data` evaluates an equation is
/// finite: the steps stay far below the largest double.
bool times_finite(const MeasuredData &data);

/// The scores of `e` against `data` exactly as Calc_fitness scores a
/// candidate; its solution at the sample times is left in `y_res`.
Fitness score_equation(const Equation &e, const MeasuredData &data, std::vector<double> &y_res);

} // namespace odesearch

#endif
