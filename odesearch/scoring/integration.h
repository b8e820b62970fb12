// The RK4 integration that every scoring of a candidate shares.
#ifndef ODESEARCH_INTEGRATION_H
#define ODESEARCH_INTEGRATION_H

#include <cstddef>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv.h>

#include "core/fitness.h"

namespace odesearch {

/// Thrown when a step of one candidate's integration fails; caught by whoever scores it.
class ERR_evolve {};

/// Integrates `sys` with GSL's RK4 stepper from `y_poc`, handing the
/// derivative at the end of a step on as the start of the next, and writes y
/// at the start and after every sample's steps into `y_res`. Data on the
/// grid of its step (on_step_grid), without `typical`, is stepped as it always was: from t = 0
/// with the step t_dane[1] - t_dane[0] while t lies below the last time, at
/// most one step per entry of `t_dane`, the solution after k steps being
/// sample k. Any other data is integrated from t_dane[0] to each later time
/// in turn, while the times increase, with the last step landing on the time
/// itself and a gap longer than the typical step (typical_step) crossed in
/// equal sub-steps (substeps); the solution then ends at the first time that
/// does not increase; `typical`, when given, is the typical step instead of
/// typical_step's (a solution at other times than the data's keeps the
/// data's step). Returns false when it gave up early because a sample with an
/// index below `finite_below` was not finite; throws ERR_evolve when a step
/// fails.
bool integrate_rk4(const gsl_odeiv_system &sys, const std::vector<double> &t_dane, const double *y_poc,
                   std::vector<double> &y_res, size_t finite_below = 0, double typical = 0);

/// Fills `fitn` from the solution `y_res` against `y_dane`, whose normalised
/// form is `y_norm_dane`; `y_norm_res` is scratch. A solution shorter than the
/// data scores as failed.
void compare_solution(const std::vector<double> &y_dane, const std::vector<double> &y_norm_dane,
                      const std::vector<double> &y_res, std::vector<double> &y_norm_res, Fitness &fitn);

/// The least squares of the sum of squared differences: +inf when it is NaN.
double squares_score(double sum);
/// The correlation of the sum of products: -inf when it is NaN.
double products_score(double sum);

/// The scores of a candidate whose integration failed: +inf and -inf.
void set_failed(Fitness &fitn);

/// Right-hand side of the first-order system of the equation `params`, a
/// const E* with get_degree() and evaluate(t, y): f[i] = y[i+1], f[n-1] = the
/// equation's highest derivative; never fails.
template <class E> int equation_rhs(double t, const double y[], double f[], void *params)
{
    const E *e = static_cast<const E *>(params);
    const int rad_rce = e->get_degree();
    for (int i = 0; i < rad_rce - 1; i++)
        f[i] = y[i + 1];
    f[rad_rce - 1] = e->evaluate(t, y);
    return GSL_SUCCESS;
}

/// The GSL system of the equation `e` (a type as for equation_rhs).
template <class E> gsl_odeiv_system equation_system(const E *e)
{
    return {equation_rhs<E>, nullptr, static_cast<size_t>(e->get_degree()), const_cast<E *>(e)};
}

/// Scores the solution of `sys` from `y_poc` against `y_dane`, what
/// Calc_fitness does for a candidate, and leaves the solution in `y_res`
/// (ending before the step that failed, if one did).
void score_system(const gsl_odeiv_system &sys, const std::vector<double> &t_dane, const std::vector<double> &y_dane,
                  const double *y_poc, Fitness &fitn, std::vector<double> &y_res);

} // namespace odesearch

#endif
