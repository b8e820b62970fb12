// Refinement of an equation's numbers by nonlinear least squares against the
// measured signal, with the residuals of the search itself.
#ifndef ODESEARCH_REFINE_H
#define ODESEARCH_REFINE_H

#include <cstddef>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/executor.h"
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
    /// Whether the initial values that the data estimated (y'(t0), ... when
    /// MeasuredData::derivatives_estimated) are refined with the numbers.
    bool initial_values = false;
    /// Ends the refinement early, at the best point reached; looked at before every integration.
    StopRequest stop;
};

/// What a refinement leaves.
struct Refinement {
    /// The refined equation when the refinement lowered the least squares, else the start.
    Equation equation;
    bool accepted = false;
    /// The scores of `equation` as Calc_fitness computes them.
    Fitness fitness;
    /// The solution of `equation` at the sample times, as Calc_fitness computes it.
    std::vector<double> y_res;
    /// The initial values of that solution: the data's, refined where RefineLimits::initial_values freed them.
    std::vector<double> y_poc;
    int iterations = 0;
    int integrations = 0;
};

/// Refines the free parameters (free_parameters) of `start` so that its RK4
/// solution comes closer to `data` in least squares, with GSL's trust-region
/// solver and a finite-difference Jacobian. The result is the best point
/// reached if its least squares, as the search computes them, lie below those
/// of `start`; otherwise `start` itself. Deterministic.
Refinement refine(const Equation &start, const MeasuredData &data, const RefineLimits &limits = {});

/// Residuals of `e` against `data`, r[k] = y_dane[k] - the solution after k
/// steps: the differences whose squares least_squared sums. A difference
/// beyond a bound far above the signal grows only logarithmically, and a
/// sample that is not finite or not reached counts more than any finite one,
/// so a trial point whose solution blows up is merely a bad one. Returns
/// whether every difference was taken as it is (then the sum of the squares
/// in order is least_squared of the solution).
bool residuals(const Equation &e, const MeasuredData &data, std::vector<double> &r);

/// The best of the refinements of `starts`: the lowest least squares, the first among equals.
struct BestRefinement {
    /// Which of the starts it refines.
    size_t start;
    Refinement refinement;
};

/// Refines each of `starts` (at least one) within `limits` on the threads of
/// `team` and returns the best; the same whatever the threads. Once
/// limits.stop asks to stop, the refinements going end at the best point they
/// reached and those not begun are left out, all but that of the first
/// start, which is then only scored.
BestRefinement refine_best(const std::vector<Equation> &starts, const MeasuredData &data, Team team,
                           const RefineLimits &limits = {});

/// The lines the report adds: the simplified equation, the refined one and
/// the refined one's scores in the form of the Fitness line. A refinement
/// that was not accepted shows the simplified equation and its scores again.
std::string refinement_report(const Equation &simplified, const Refinement &refined);

} // namespace odesearch

#endif
