#include "fit/weak_form.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_spline.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace odesearch {

namespace {

/// Fewer samples than these hold no test function worth its integral.
const int FEWEST_SAMPLES = 20;
/// The steps of the shortest support: with fewer, the sums of exact data
/// stray from the integrals by far more than a law's residual.
const int SHORTEST_SUPPORT = 40;
/// The points of a grid that data are resampled onto when they are uneven or
/// too few for that support (a tenth of them), and at most.
const int FEWEST_POINTS = 10 * SHORTEST_SUPPORT + 1;
const int MOST_POINTS = 2001;

/// A uniform grid of times and the signal on it.
struct Grid {
    std::vector<double> t, y;
    double h = 0;
};

/// Whether the times lie on a uniform grid within a thousandth of its step.
bool uniform(const std::vector<double> &t, double h)
{
    for (size_t k = 0; k < t.size(); k++)
        if (std::fabs(t[k] - (t[0] + static_cast<double>(k) * h)) > 1e-3 * h)
            return false;
    return true;
}

/// The data on a uniform grid: the samples themselves where they lie on one
/// and are enough, else a cubic spline through them at FEWEST_POINTS ...
/// MOST_POINTS points (trapezoids on uneven times would not vanish at the
/// supports' ends as the integrals do). Empty when there are too few.
Grid uniform_grid(const MeasuredData &d)
{
    Grid g;
    const int count = static_cast<int>(std::min(d.t_dane.size(), d.y_dane.size()));
    if (count < FEWEST_SAMPLES)
        return g;
    const std::vector<double> t(d.t_dane.begin(), d.t_dane.begin() + count);
    const std::vector<double> y(d.y_dane.begin(), d.y_dane.begin() + count);
    const double span = t.back() - t.front();
    if (!(span > 0) || !std::isfinite(span))
        return g;
    g.h = span / (count - 1);
    if (count >= FEWEST_POINTS && count <= MOST_POINTS && uniform(t, g.h)) {
        g.y = y;
        for (int k = 0; k < count; k++)
            g.t.push_back(t[0] + k * g.h);
        return g;
    }
    const int points = std::clamp(count, FEWEST_POINTS, MOST_POINTS);
    g.h = span / (points - 1);
    gsl_error_handler_t *old = gsl_set_error_handler_off();
    std::unique_ptr<gsl_interp_accel, void (*)(gsl_interp_accel *)> accel(gsl_interp_accel_alloc(),
                                                                          gsl_interp_accel_free);
    std::unique_ptr<gsl_spline, void (*)(gsl_spline *)> spline(
        gsl_spline_alloc(gsl_interp_cspline, static_cast<size_t>(count)), gsl_spline_free);
    const bool made = accel && spline && gsl_spline_init(spline.get(), t.data(), y.data(), t.size()) == GSL_SUCCESS;
    gsl_set_error_handler(old);
    if (!made)
        return g;
    for (int k = 0; k < points; k++) {
        const double at = std::min(t[0] + k * g.h, t.back());
        g.t.push_back(at);
        g.y.push_back(gsl_spline_eval(spline.get(), at, accel.get()));
    }
    return g;
}

/// The standard deviation of the noise of the samples `y`, from their fourth
/// differences, in which a smooth signal sampled finely all but vanishes and
/// a noise of deviation s has 70 s^2 of variance; the median makes a few
/// steps of the signal count for nothing.
double noise_deviation(const std::vector<double> &y)
{
    std::vector<double> d;
    for (size_t k = 4; k < y.size(); k++)
        d.push_back(std::fabs(y[k] - 4 * y[k - 1] + 6 * y[k - 2] - 4 * y[k - 3] + y[k - 4]));
    if (d.empty())
        return 0;
    std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
    // The median of |x| of a normal x of deviation 1 is 0.6745.
    return d[d.size() / 2] / 0.6745 / std::sqrt(70.0);
}

/// n choose k.
double binomial(int n, int k)
{
    double b = 1;
    for (int i = 1; i <= k; i++)
        b = b * (n - k + i) / i;
    return b;
}

/// The coefficients of (1 - u^2)^power in u, and of its derivatives
/// 0 ... order: derivative m at [m][j] for u^j.
std::vector<std::vector<double>> bump_polynomials(int power, int order)
{
    std::vector<std::vector<double>> p(static_cast<size_t>(order) + 1);
    p[0].assign(static_cast<size_t>(2 * power) + 1, 0.0);
    for (int m = 0; m <= power; m++)
        p[0][static_cast<size_t>(2 * m)] = binomial(power, m) * (m % 2 == 0 ? 1 : -1);
    for (size_t m = 1; m < p.size(); m++)
        for (size_t j = 1; j < p[m - 1].size(); j++)
            p[m].push_back(p[m - 1][j] * static_cast<double>(j));
    return p;
}

double horner(const std::vector<double> &c, double u)
{
    double v = 0;
    for (size_t j = c.size(); j-- > 0;)
        v = v * u + c[j];
    return v;
}

/// The derivative `k` of wave(frequency * t).
double wave_derivative(Wave wave, double frequency, int k, double t)
{
    if (wave == Wave::none)
        return k == 0 ? 1.0 : 0.0;
    // Each derivative turns the wave a quarter forward and multiplies by the frequency.
    const double phase = frequency * t + k * M_PI / 2;
    return std::pow(frequency, k) * (wave == Wave::sine ? std::sin(phase) : std::cos(phase));
}

/// The derivative `l` of `term` at `t`, by Leibniz's rule.
double term_derivative(const WeakTerm &term, int l, double t)
{
    double sum = 0;
    for (int a = 0; a <= l && a <= term.power; a++) {
        double falling = 1;
        for (int i = 0; i < a; i++)
            falling *= term.power - i;
        sum += binomial(l, a) * falling * std::pow(t, term.power - a) *
               wave_derivative(term.wave, term.frequency, l - a, t);
    }
    return sum;
}

/// The starts of the supports of `length` steps on a grid of `points`:
/// about four to a length, the first at the grid's start, the last at its end.
std::vector<int> support_starts(int length, int points)
{
    const int room = points - 1 - length;
    if (room < 0)
        return {};
    const int count = room / std::max(1, length / 4) + 1;
    std::vector<int> starts;
    for (int r = 0; r < count; r++)
        starts.push_back(count == 1 ? 0 : static_cast<int>(std::lround(static_cast<double>(r) * room / (count - 1))));
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

/// The smallest eigenvalue of the symmetric k x k matrix `a` and its
/// eigenvector of unit length, by cyclic Jacobi rotations.
double smallest_eigenpair(std::vector<double> a, int k, std::vector<double> &vector)
{
    std::vector<double> v(static_cast<size_t>(k * k), 0.0);
    for (int i = 0; i < k; i++)
        v[static_cast<size_t>(i * k + i)] = 1;
    const auto at = [k](std::vector<double> &m, int r, int c) -> double & { return m[static_cast<size_t>(r * k + c)]; };
    for (int sweep = 0; sweep < 60; sweep++) {
        double off = 0, diagonal = 0;
        for (int p = 0; p < k; p++) {
            diagonal += at(a, p, p) * at(a, p, p);
            for (int q = p + 1; q < k; q++)
                off += at(a, p, q) * at(a, p, q);
        }
        if (off <= 1e-32 * diagonal)
            break;
        for (int p = 0; p < k; p++)
            for (int q = p + 1; q < k; q++) {
                const double apq = at(a, p, q);
                if (apq == 0)
                    continue;
                const double theta = (at(a, q, q) - at(a, p, p)) / (2 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int r = 0; r < k; r++) {
                    const double arp = at(a, r, p), arq = at(a, r, q);
                    at(a, r, p) = c * arp - s * arq;
                    at(a, r, q) = s * arp + c * arq;
                }
                for (int r = 0; r < k; r++) {
                    const double apr = at(a, p, r), aqr = at(a, q, r);
                    at(a, p, r) = c * apr - s * aqr;
                    at(a, q, r) = s * apr + c * aqr;
                }
                for (int r = 0; r < k; r++) {
                    const double vrp = at(v, r, p), vrq = at(v, r, q);
                    at(v, r, p) = c * vrp - s * vrq;
                    at(v, r, q) = s * vrp + c * vrq;
                }
            }
    }
    int smallest = 0;
    for (int i = 1; i < k; i++)
        if (at(a, i, i) < at(a, smallest, smallest))
            smallest = i;
    vector.resize(static_cast<size_t>(k));
    for (int r = 0; r < k; r++)
        vector[static_cast<size_t>(r)] = at(v, r, smallest);
    return at(a, smallest, smallest);
}

} // namespace

double term_value(const WeakTerm &term, double t)
{
    return term_derivative(term, 0, t);
}

namespace {

/// The derivatives 0 ... n of each of `terms` at each point of `grid`:
/// derivative l of term k at point j at [(k * (n + 1) + l) * points + j].
std::vector<double> term_derivatives(const std::vector<WeakTerm> &terms, int n, const Grid &grid)
{
    const size_t points = grid.t.size();
    std::vector<double> d(terms.size() * static_cast<size_t>(n + 1) * points);
    for (size_t k = 0; k < terms.size(); k++)
        for (int l = 0; l <= n; l++)
            for (size_t j = 0; j < points; j++)
                d[(k * static_cast<size_t>(n + 1) + static_cast<size_t>(l)) * points + j] =
                    term_derivative(terms[k], l, grid.t[j]);
    return d;
}

/// What the rows of one data set share: the grid, the terms' derivatives on
/// it, the test function's polynomials, the noise of the samples.
struct RowMaker {
    const Grid &grid;
    const std::vector<WeakTerm> &terms;
    int n;
    std::vector<double> derivative;
    std::vector<std::vector<double>> bump;
    double noise;

    /// The row of the test function on grid points start ... start + length,
    /// weighted.
    std::vector<double> row(int start, int length) const
    {
        const size_t points = grid.t.size();
        const double a = grid.t[static_cast<size_t>(start)], b = grid.t[static_cast<size_t>(start + length)];
        const double centre = (a + b) / 2, half = (b - a) / 2;
        std::vector<double> values(terms.size(), 0.0), w(static_cast<size_t>(n) + 1);
        double highest = 0, signal = 0;
        for (int j = start + 1; j < start + length; j++) {
            const double u = (grid.t[static_cast<size_t>(j)] - centre) / half;
            for (int m = 0; m <= n; m++)
                w[static_cast<size_t>(m)] = horner(bump[static_cast<size_t>(m)], u) / std::pow(half, m);
            const double y = grid.y[static_cast<size_t>(j)];
            highest += w[static_cast<size_t>(n)] * w[static_cast<size_t>(n)];
            signal += y * y;
            for (size_t k = 0; k < terms.size(); k++)
                values[k] += integrand(k, &derivative[k * static_cast<size_t>(n + 1) * points + static_cast<size_t>(j)],
                                    points, w, y);
        }
        // The highest derivative of a law with a constant coefficient weighs
        // alike in every row, whatever its support and the signal's size
        // there, but for a signal lost in the noise.
        const double size = std::sqrt(signal / (length - 1) + noise * noise);
        const double weight = 1 / (std::sqrt(highest) * (size > 0 ? size : 1.0));
        for (double &v : values)
            v *= weight;
        return values;
    }

    /// The integrand of term k at a point: d[l * points] its derivative l
    /// there, w those of the test function, y the signal.
    double integrand(size_t k, const double *d, size_t points, const std::vector<double> &w, double y) const
    {
        const int i = terms[k].slot;
        // q moves to the left: sum p_i y^(i) - q = 0.
        if (i > n)
            return -d[0] * w[0];
        // (term * w)^(i) y, with the sign of i moves by parts.
        double moved = 0;
        for (int l = 0; l <= i; l++)
            moved += binomial(i, l) * d[static_cast<size_t>(l) * points] * w[static_cast<size_t>(i - l)];
        return (i % 2 == 0 ? 1 : -1) * moved * y;
    }
};

/// The lengths of the supports on a grid of `points`: a tenth, a fifth and
/// two fifths of it, none shorter than SHORTEST_SUPPORT.
std::vector<int> support_lengths(int points)
{
    return {std::max(SHORTEST_SUPPORT, (points - 1) / 10), std::max(SHORTEST_SUPPORT, (points - 1) / 5),
            std::max(SHORTEST_SUPPORT, 2 * (points - 1) / 5)};
}

} // namespace

WeakSystem::WeakSystem(const MeasuredData &data, int order, std::vector<WeakTerm> library)
    : n(order), terms(std::move(library))
{
    const Grid grid = uniform_grid(data);
    const int points = static_cast<int>(grid.t.size());
    if (points == 0 || n < 1 || n > 6 || terms.empty())
        return;
    // The bump must vanish at the support's ends with every derivative that
    // the parts move onto it, and a few more, for the sums to be integrals.
    const RowMaker maker{grid, terms, n, term_derivatives(terms, n, grid), bump_polynomials(std::max(8, n + 2), n),
                         noise_deviation(data.y_dane)};
    for (int length : support_lengths(points))
        for (int start : support_starts(length, points)) {
            const std::vector<double> row = maker.row(start, length);
            matrix.insert(matrix.end(), row.begin(), row.end());
            row_count++;
        }
    ok = row_count > 0 && normalise();
}

bool WeakSystem::normalise()
{
    const size_t columns = terms.size();
    scale.assign(columns, 0.0);
    for (int r = 0; r < row_count; r++)
        for (size_t k = 0; k < columns; k++)
            scale[k] += entry(r, static_cast<int>(k)) * entry(r, static_cast<int>(k));
    for (double &s : scale)
        s = std::sqrt(s);
    if (!std::all_of(scale.begin(), scale.end(), [](double s) { return s > 0 && std::isfinite(s); }))
        return false;
    for (int r = 0; r < row_count; r++)
        for (size_t k = 0; k < columns; k++)
            matrix[static_cast<size_t>(r) * columns + k] /= scale[k];
    gram.assign(columns * columns, 0.0);
    for (int r = 0; r < row_count; r++)
        for (size_t a = 0; a < columns; a++)
            for (size_t b = a; b < columns; b++)
                gram[a * columns + b] += entry(r, static_cast<int>(a)) * entry(r, static_cast<int>(b));
    for (size_t a = 0; a < columns; a++)
        for (size_t b = 0; b < a; b++)
            gram[a * columns + b] = gram[b * columns + a];
    return true;
}

namespace {

/// The part of the weighted residual that the highest derivative's terms
/// make with the unit vector `v` of `columns`: its length, from the normal matrix.
double highest_part(const std::vector<double> &gram, size_t stride, const std::vector<WeakTerm> &terms, int n,
                    const std::vector<int> &columns, const std::vector<double> &v)
{
    double sum = 0;
    for (size_t a = 0; a < columns.size(); a++)
        for (size_t b = 0; b < columns.size(); b++)
            if (terms[static_cast<size_t>(columns[a])].slot == n && terms[static_cast<size_t>(columns[b])].slot == n)
                sum += v[a] * v[b] * gram[static_cast<size_t>(columns[a]) * stride + static_cast<size_t>(columns[b])];
    return std::sqrt(std::max(sum, 0.0));
}

/// The residual of a smallest singular value `sigma` against the highest
/// derivative's part `highest`: HUGE_VAL when that part is all but gone (its
/// terms cancel each other, and the others need not explain anything).
double relative_residual(double sigma, double highest)
{
    return highest > 1e-3 ? sigma / highest : HUGE_VAL;
}

} // namespace

double WeakSystem::residual(const std::vector<int> &columns) const
{
    const int k = static_cast<int>(columns.size());
    std::vector<double> sub(static_cast<size_t>(k * k));
    for (int a = 0; a < k; a++)
        for (int b = 0; b < k; b++)
            sub[static_cast<size_t>(a * k + b)] =
                gram[static_cast<size_t>(columns[static_cast<size_t>(a)]) * terms.size() +
                     static_cast<size_t>(columns[static_cast<size_t>(b)])];
    std::vector<double> v;
    const double lambda = smallest_eigenpair(std::move(sub), k, v);
    return relative_residual(std::sqrt(std::max(lambda, 0.0)), highest_part(gram, terms.size(), terms, n, columns, v));
}

WeakFit WeakSystem::fit(const std::vector<int> &columns) const
{
    WeakFit f;
    f.columns = columns;
    const size_t k = columns.size();
    std::vector<double> v(k, 0.0);
    double sigma = 0;
    if (static_cast<size_t>(row_count) >= k) {
        gsl_matrix *a = gsl_matrix_alloc(static_cast<size_t>(row_count), k);
        gsl_matrix *vm = gsl_matrix_alloc(k, k);
        gsl_vector *s = gsl_vector_alloc(k);
        for (int r = 0; r < row_count; r++)
            for (size_t c = 0; c < k; c++)
                gsl_matrix_set(a, static_cast<size_t>(r), c, entry(r, columns[c]));
        gsl_error_handler_t *old = gsl_set_error_handler_off();
        gsl_linalg_SV_decomp_jacobi(a, vm, s);
        gsl_set_error_handler(old);
        // The singular values come in decreasing order.
        sigma = gsl_vector_get(s, k - 1);
        for (size_t c = 0; c < k; c++)
            v[c] = gsl_matrix_get(vm, c, k - 1);
        gsl_vector_free(s);
        gsl_matrix_free(vm);
        gsl_matrix_free(a);
    }
    f.residual = relative_residual(sigma, highest_part(gram, terms.size(), terms, n, columns, v));
    f.weights = v;
    for (size_t c = 0; c < k; c++)
        f.coefficients.push_back(v[c] / scale[static_cast<size_t>(columns[c])]);
    return f;
}

} // namespace odesearch
