// How the answer of -p weighs a refined equation: the integrator's check of
// its solution at finer steps, the noise of the data, and the information
// criterion that counts the samples and the numbers.
#ifndef ODESEARCH_CRITERION_H
#define ODESEARCH_CRITERION_H

#include <cstddef>
#include <vector>

#include "core/equation.h"
#include "fit/refine.h"
#include "io/data_file.h"

namespace odesearch {

/// What the answer knows of the data before any fit.
struct DataFloors {
    /// Samples compared (MeasuredData::y_dane).
    size_t samples = 0;
    /// The least squares that rounding alone gives the true solution (rounding_floor).
    double rounding = 0;
    /// The variance of the noise of one sample, from the data alone (sample_noise).
    double noise = 0;
    /// Below this, least squares are the doubles' rounding of the signal: n * (eps * largest |y|)^2.
    double precision = 0;
    /// The initial values that the answer refines with each equation's numbers.
    int initial_values = 0;
};

/// The floors of `data`, whose answer refines `initial_values` initial values with the numbers.
DataFloors data_floors(const MeasuredData &data, int initial_values);

/// The variance of the noise of one sample, from the samples alone: for
/// each order m = 1 ... NOISE_ORDERS, the mean over every m + 1 successive
/// samples (times increasing) of the square of their m-th divided difference
/// over the sum of the squares of its weights, which is the variance itself
/// for noise alone (the residual of a polynomial of degree m - 1 through
/// m + 1 samples, whatever their spacing) and adds the signal's own m-th
/// derivative, smaller at each order where the samples resolve the signal;
/// the least of them. 0 for fewer than 3 samples.
double sample_noise(const std::vector<double> &t, const std::vector<double> &y);

/// The orders of sample_noise.
const int NOISE_ORDERS = 8;

/// The noise of the data's quietest and loudest stretch: of the windows of
/// at least NOISE_WINDOW successive samples (a sixth of them where that is
/// more; the last window takes the rest), the ones of the least and the
/// largest root mean square of the values, with that and their noise (as
/// sample_noise estimates it, of orders up to a third of the window).
/// Costs about as much as sample_noise of all the samples.
struct NoiseSpread {
    double quiet_noise = 0, loud_noise = 0;
    double quiet_values = 0, loud_values = 0;
    /// The noise grows with the signal: the loud values are at least
    /// NOISE_GROWTH times the quiet ones, their noise at least the root of
    /// that ratio times the quiet noise (halfway, in the logarithms, between
    /// noise of its own and noise a share of each value), and at least
    /// NOISE_SHARE of the loud values (more than rounding to a share of each
    /// value leaves). The criterion weighs every sample alike, so on such
    /// data a fit of the loud samples' noise can beat the law.
    bool grows = false;
};

/// Samples of a window of NoiseSpread at least.
const size_t NOISE_WINDOW = 12;
/// How far apart the loud values must lie from the quiet ones.
const double NOISE_GROWTH = 4;
/// The share of the loud values below which noise is none to speak of.
const double NOISE_SHARE = 1e-3;

/// The spread of the noise of the samples `y` at the times `t` (grows false
/// for fewer than two windows).
NoiseSpread noise_spread(const std::vector<double> &t, const std::vector<double> &y);

/// What the integrator says of a refined equation's solution.
struct IntegratorCheck {
    /// D: the sum over the samples of the squared difference between the
    /// solution as scored (step h) and that at steps of h/2: the integrator's
    /// floor, below which two fits are equal.
    double floor = 0;
    /// ||y_h - y_h/2|| / ||y_h/2 - y_h/4||: 16 where RK4's error shrinks as
    /// h^4; 16 unless D lies above the resolution (then alone it is measured).
    double convergence = 16;
    /// The solution is RK4's and not the equation's: it does not converge as
    /// RK4 does, and moves between the steps by more than changes the
    /// criterion by ARTEFACT_RESOLUTION.
    bool artefact = false;
    /// The least squares of the solution at h/4, the equation's own as near
    /// as this check sees it; those at h when D lies below the resolution.
    double finest_least_squares = 0;
    /// The solution at h/2 (empty when it failed).
    std::vector<double> finer;
};

/// A change of the solution that moves the criterion by less than this
/// (D below this share of the least squares, of at least the rounding floor,
/// over the samples) tells nothing of the fit: BIC's "positive" evidence.
const double ARTEFACT_RESOLUTION = 2;

/// The convergence ratios within which a solution that moves by more than
/// the noise is still RK4's converging error: odesample's data of y'' =
/// (cos(t) - 13.2)*y give 16.00 at D = 8e-6, far above their noise.
const double CONVERGENCE_LOW = 6, CONVERGENCE_HIGH = 40;

/// The check of `r` (its equation from its initial values, or the data's when
/// it has none; its solution as scored) on `data`.
IntegratorCheck integrator_check(const Refinement &r, const MeasuredData &data, const DataFloors &floors);

/// How many integrator floors no fit can tell apart: on exact data the true
/// law's own least squares at the data's step are (16/15)^2 D (RK4's error
/// is 16/15 of what halving the step takes away), and D is measured by one
/// halving of the step; twice D holds them.
const double INTEGRATOR_FLOOR_SHARE = 2;

/// The least squares below which no fit tells two equations apart: the
/// largest of the rounding floor, INTEGRATOR_FLOOR_SHARE times the
/// integrator's floor `integrator_floor` and the doubles' precision.
double fit_floor(const DataFloors &floors, double integrator_floor);

/// BIC = n ln(max(RSS, F) / n) + k ln n, with F the largest of the rounding
/// floor, INTEGRATOR_FLOOR_SHARE times the integrator's floor
/// `integrator_floor` and the doubles' precision: fits below the floors are
/// equal; k = `parameters`.
double criterion(double least_squares, double integrator_floor, int parameters, const DataFloors &floors);

/// A refined equation weighed.
struct Assessment {
    IntegratorCheck check;
    /// Free numbers (free_parameters) and the initial values refined with them.
    int parameters = 0;
    /// The least squares it is judged by: its own, or those at h/4 for an artefact.
    double least_squares = 0;
    /// The criterion of them with its own floors.
    double value = 0;
};

/// `r` weighed on `data`.
Assessment assess(const Refinement &r, const MeasuredData &data, const DataFloors &floors);

/// The criterion of `a` beside `b`: with the larger of their integrator
/// floors, below which neither fit tells them apart (a row's own floor
/// alone would make a difference of the integrator's error of two like
/// solutions a difference of their fits).
double criterion_beside(const Assessment &a, const Assessment &b, const DataFloors &floors);

/// By how much the criterion of `a` exceeds that of `b`, both beside each other.
double excess(const Assessment &a, const Assessment &b, const DataFloors &floors);

} // namespace odesearch

#endif
