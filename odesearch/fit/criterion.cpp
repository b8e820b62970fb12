#include "fit/criterion.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/answer.h"
#include "fit/simplify.h"
#include "scoring/scoring.h"

namespace odesearch {

namespace {

const double INF = std::numeric_limits<double>::infinity();

/// The square of the m-th divided difference of the m + 1 samples from
/// `first` over the sum of the squares of its weights; NaN where the times
/// do not increase or a value is not finite.
double normalised_difference(const std::vector<double> &t, const std::vector<double> &y, size_t first, int m)
{
    const size_t last = first + static_cast<size_t>(m);
    // Times scaled to [0, 1]: the quotient is the same, the products stay normal.
    const double span = t[last] - t[first];
    if (!(span > 0))
        return std::numeric_limits<double>::quiet_NaN();
    double sum = 0, squares = 0;
    for (size_t j = first; j <= last; j++) {
        double product = 1;
        for (size_t i = first; i <= last; i++)
            if (i != j)
                product *= (t[j] - t[i]) / span;
        const double weight = 1 / product;
        if (!std::isfinite(weight) || !std::isfinite(y[j]))
            return std::numeric_limits<double>::quiet_NaN();
        sum += weight * y[j];
        squares += weight * weight;
    }
    return sum * sum / squares;
}

/// The mean of normalised_difference of order `m` over the samples; NaN when none has one.
double noise_of_order(const std::vector<double> &t, const std::vector<double> &y, int m)
{
    double sum = 0;
    size_t count = 0;
    for (size_t first = 0; first + static_cast<size_t>(m) < y.size(); first++) {
        const double d = normalised_difference(t, y, first, m);
        if (std::isnan(d))
            continue;
        sum += d;
        count++;
    }
    return count == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(count);
}

double sum_of_squared_differences(const std::vector<double> &a, const std::vector<double> &b, size_t n)
{
    double sum = 0;
    for (size_t k = 0; k < n; k++) {
        const double d = a[k] - b[k];
        sum += d * d;
    }
    return std::isnan(sum) ? INF : sum;
}

} // namespace

namespace {

/// The least noise_of_order of `t`, `y` over the orders 1 ... `highest`
/// (those that m + 2 samples allow); INF when none gives one.
double least_noise(const std::vector<double> &t, const std::vector<double> &y, int highest)
{
    double least = INF;
    for (int m = 1; m <= highest && static_cast<size_t>(m) + 2 <= y.size(); m++) {
        const double v = noise_of_order(t, y, m);
        if (!std::isnan(v))
            least = std::min(least, v);
    }
    return least;
}

} // namespace

double sample_noise(const std::vector<double> &t, const std::vector<double> &y)
{
    const size_t n = std::min(t.size(), y.size());
    if (n < 3)
        return 0;
    const auto first = [n](const std::vector<double> &v) {
        return std::vector<double>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    };
    const double least = least_noise(first(t), first(y), NOISE_ORDERS);
    return std::isfinite(least) ? least : 0;
}

namespace {

double root_mean_square(const std::vector<double> &y)
{
    double sum = 0;
    for (double v : y)
        sum += v * v;
    return std::sqrt(sum / static_cast<double>(y.size()));
}

} // namespace

NoiseSpread noise_spread(const std::vector<double> &t, const std::vector<double> &y)
{
    NoiseSpread spread;
    const size_t n = std::min(t.size(), y.size());
    const size_t width = std::max(NOISE_WINDOW, n / 6);
    if (n < 2 * width)
        return spread;
    bool first = true;
    for (size_t from = 0; from + width <= n; from += width) {
        const size_t to = from + 2 * width > n ? n : from + width;
        const auto at = [&](const std::vector<double> &v) {
            return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                       v.begin() + static_cast<std::ptrdiff_t>(to));
        };
        const std::vector<double> times = at(t), values = at(y);
        // Orders of a third of the window at most: the least over orders of
        // a few differences each would be the least of a few noisy estimates.
        const double noise = least_noise(times, values, std::min(NOISE_ORDERS, static_cast<int>(width / 3)));
        const double level = root_mean_square(values);
        if (first || level < spread.quiet_values) {
            spread.quiet_values = level;
            spread.quiet_noise = std::sqrt(noise);
        }
        if (first || level > spread.loud_values) {
            spread.loud_values = level;
            spread.loud_noise = std::sqrt(noise);
        }
        first = false;
    }
    // Noise a share of each value grows as the values do, noise of its own
    // not at all: halfway between (in their logarithms) tells them apart.
    const double values_ratio = spread.loud_values / spread.quiet_values;
    spread.grows = values_ratio >= NOISE_GROWTH && spread.loud_noise >= std::sqrt(values_ratio) * spread.quiet_noise &&
                   spread.loud_noise >= NOISE_SHARE * spread.loud_values && std::isfinite(spread.loud_noise);
    return spread;
}

DataFloors data_floors(const MeasuredData &data, int initial_values)
{
    DataFloors floors;
    floors.samples = data.y_dane.size();
    floors.rounding = rounding_floor(data);
    floors.noise = sample_noise(data.t_dane, data.y_dane);
    double largest = 0;
    for (double v : data.y_dane)
        if (std::isfinite(v))
            largest = std::max(largest, std::fabs(v));
    const double eps = std::numeric_limits<double>::epsilon();
    floors.precision = static_cast<double>(floors.samples) * (eps * largest) * (eps * largest);
    floors.initial_values = initial_values;
    return floors;
}

IntegratorCheck integrator_check(const Refinement &r, const MeasuredData &data, const DataFloors &floors)
{
    IntegratorCheck check;
    const size_t n = data.y_dane.size();
    if (r.y_res.size() < n || !std::isfinite(r.fitness.hodn_nejmensi_ctverce)) {
        // No solution to check: a failed fit, which the criterion counts as infinite.
        check.floor = check.finest_least_squares = INF;
        return check;
    }
    const std::vector<double> &y_poc = start_values(data, r.y_poc);
    if (!solve_equation_finer(r.equation, data, y_poc, 2, check.finer)) {
        // It solves at h and blows up at a finer step.
        check.finer.clear();
        check.floor = check.finest_least_squares = INF;
        check.artefact = true;
        return check;
    }
    check.floor = sum_of_squared_differences(r.y_res, check.finer, n);
    check.finest_least_squares = r.fitness.hodn_nejmensi_ctverce;
    const double resolution = ARTEFACT_RESOLUTION *
                              std::max({r.fitness.hodn_nejmensi_ctverce, floors.rounding, floors.precision}) /
                              static_cast<double>(n);
    // A change below the resolution is no artefact however it converges.
    if (check.floor <= resolution)
        return check;
    std::vector<double> quarter;
    if (!solve_equation_finer(r.equation, data, y_poc, 4, quarter)) {
        check.floor = check.finest_least_squares = INF;
        check.artefact = true;
        return check;
    }
    const double finer_change = sum_of_squared_differences(check.finer, quarter, n);
    check.finest_least_squares = least_squared(data.y_dane, quarter);
    check.convergence = finer_change > 0 ? std::sqrt(check.floor / finer_change) : INF;
    check.artefact = !(check.convergence >= CONVERGENCE_LOW && check.convergence <= CONVERGENCE_HIGH);
    return check;
}

double fit_floor(const DataFloors &floors, double integrator_floor)
{
    return std::max({floors.rounding, INTEGRATOR_FLOOR_SHARE * integrator_floor, floors.precision});
}

double criterion(double least_squares, double integrator_floor, int parameters, const DataFloors &floors)
{
    if (floors.samples == 0)
        return 0;
    if (!(least_squares < INF))
        return INF;
    const double n = static_cast<double>(floors.samples);
    const double floor = std::max(fit_floor(floors, integrator_floor), std::numeric_limits<double>::min());
    return n * std::log(std::max(least_squares, floor) / n) + parameters * std::log(n);
}

Assessment assess(const Refinement &r, const MeasuredData &data, const DataFloors &floors)
{
    Assessment a;
    a.check = integrator_check(r, data, floors);
    a.parameters = static_cast<int>(free_parameters(r.equation).size()) + floors.initial_values;
    a.least_squares = a.check.artefact ? a.check.finest_least_squares : r.fitness.hodn_nejmensi_ctverce;
    a.value = criterion(a.least_squares, a.check.floor, a.parameters, floors);
    return a;
}

double criterion_beside(const Assessment &a, const Assessment &b, const DataFloors &floors)
{
    // A row without a solution has no floor to lend: its floor is infinite,
    // and would make every row beside it as bad as itself.
    const double lent = std::isfinite(b.check.floor) ? b.check.floor : 0;
    return criterion(a.least_squares, std::max(a.check.floor, lent), a.parameters, floors);
}

double excess(const Assessment &a, const Assessment &b, const DataFloors &floors)
{
    const double ca = criterion_beside(a, b, floors), cb = criterion_beside(b, a, floors);
    // Two infinite criteria are as bad.
    return ca == cb ? 0 : ca - cb;
}

} // namespace odesearch
