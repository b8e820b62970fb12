// Refinement of an equation's numbers by nonlinear least squares against the
// measured signal, with the residuals of the search itself.
#ifndef ODESEARCH_REFINE_H
#define ODESEARCH_REFINE_H

#include <cstddef>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/fitness.h"
#include "core/stop_request.h"
#include "io/data_file.h"

namespace odesearch {

/// Bounds of the work of one refinement.
struct RefineLimits {
    /// Iterations of the trust-region solver.
    int max_iterations = 100;
    /// Work of all integrations together, those of the finite-difference
    /// Jacobian included: samples times (codes of the equation + 1) for each.
    /// A unit costs some 75 ns on a current core, so the default stays below a second.
    long max_work = 10000000;
    /// Whether the initial values that the data measured or estimated (y(t0)
    /// when MeasuredData::initial_value_measured, y'(t0), ... when
    /// MeasuredData::derivatives_estimated) are refined with the numbers.
    bool initial_values = false;
};

/// `limits` that refine the initial values too.
inline RefineLimits with_initial_values(RefineLimits limits)
{
    limits.initial_values = true;
    return limits;
}

/// What a refinement leaves.
struct Refinement {
    /// The refined equation when the refinement lowered the least squares, else the start.
    Equation equation;
    bool accepted = false;
    /// The scores of `equation` as Calc_fitness computes them.
    Fitness fitness;
    /// The solution of `equation` at the sample times, as Calc_fitness computes it.
    std::vector<double> y_res;
    /// The initial values of that solution: those it started from, refined
    /// where RefineLimits::initial_values freed them.
    std::vector<double> y_poc;
    int iterations = 0;
    int integrations = 0;
    /// The stop request ended the solver before it converged.
    bool stopped = false;
    /// Standard errors of the parameters of `equation` (standard_errors), when known.
    std::vector<double> standard_errors;
};

/// The initial values that a refinement by `limits` moves with the numbers:
/// their indices into data.y_poc, in order.
std::vector<int> free_initial_values(const MeasuredData &data, const RefineLimits &limits);

/// The initial values to start from: `y_poc`, or the data's when it is empty.
const std::vector<double> &start_values(const MeasuredData &data, const std::vector<double> &y_poc);

/// `e` with its scores and solution from the initial values `y_poc` (the
/// data's when empty), as Calc_fitness computes them; unrefined.
Refinement scored(const Equation &e, const MeasuredData &data, const std::vector<double> &y_poc = {});

/// Refines the free parameters (free_parameters) of `start`, and the initial
/// values that `limits` frees (free_initial_values) from `y_poc` (the data's
/// when empty), so that its RK4 solution comes closer to `data` in least
/// squares, with GSL's trust-region solver and a finite-difference Jacobian.
/// The result is the best point reached if its least squares, as the search
/// computes them, lie below those of `start` from `y_poc`; otherwise `start`
/// itself from `y_poc`. Deterministic. `stop` is looked at first and before
/// every iteration and integration of the solver: once it asks, the
/// refinement ends at the best point reached (`start` if it asks first),
/// marked stopped.
Refinement refine(const Equation &start, const MeasuredData &data, const RefineLimits &limits = {},
                  const StopRequest &stop = {}, const std::vector<double> &y_poc = {});

/// The standard errors of the free parameters of `e` (free_parameters) as
/// the least squares at `e` from the initial values `y_poc` (the data's when
/// empty) estimate them, the initial values that `limits` frees counting
/// among the parameters as they do in refine: the residual variance times the
/// diagonal of the inverse of J^T J, J the finite-difference Jacobian of the
/// residuals there; 0 for the other parameters. Empty when they cannot be
/// estimated: no free parameter, no more samples than parameters, or a
/// solution that blows up.
std::vector<double> standard_errors(const Equation &e, const MeasuredData &data, const RefineLimits &limits = {},
                                    const std::vector<double> &y_poc = {});

/// The change of the free numbers of `e` (free_parameters) that explains
/// the change `change` of its solution from the initial values `y_poc` at
/// the samples of `data` in least squares, the initial values that `limits`
/// frees moving with them as in standard_errors: (J^T J)^-1 J^T change with
/// the Jacobian of standard_errors; 0 for the other parameters. Empty where
/// standard_errors is.
std::vector<double> explaining_change(const Equation &e, const MeasuredData &data, const RefineLimits &limits,
                                      const std::vector<double> &y_poc, const std::vector<double> &change);

/// Residuals of `e` against `data`, r[k] = y_dane[k] - the solution after k
/// steps: the differences whose squares least_squared sums. A difference
/// beyond a bound far above the signal grows only logarithmically, and a
/// sample that is not finite or not reached counts more than any finite one,
/// so a trial point whose solution blows up is merely a bad one. Returns
/// whether every difference was taken as it is (then the sum of the squares
/// in order is least_squared of the solution).
bool residuals(const Equation &e, const MeasuredData &data, std::vector<double> &r);

/// The text of `refined`'s equation, each number written to half its
/// standard error: the digits that the data determine.
std::string refined_text(const Refinement &refined);

/// The lines the report adds: the simplified equation, the refined one and
/// the refined one's scores in the form of the Fitness line. A refinement
/// that was not accepted shows the simplified equation and its scores again.
/// The refined numbers are written to half their standard errors, when known.
std::string refinement_report(const Equation &simplified, const Refinement &refined);

/// The lines of refinement_report with the refined equation's text `refined`
/// and its scores `fitness`.
std::string refinement_lines(const Equation &simplified, const std::string &refined, const Fitness &fitness);

} // namespace odesearch

#endif
