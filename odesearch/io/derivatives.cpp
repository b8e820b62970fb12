#include "io/derivatives.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace odesearch {

namespace {

/// The least-squares solution x of A x = b, A of `rows` x `cols` (by rows,
/// rows >= cols) of full rank, by Householder reflections: the powers of the
/// scaled times are far from orthogonal, and normal equations would square
/// their condition. Empty when a column is 0 within what the rest leaves.
std::vector<double> least_squares(std::vector<double> a, std::vector<double> b, size_t rows, size_t cols)
{
    const auto at = [&](size_t i, size_t j) -> double & { return a[i * cols + j]; };
    for (size_t j = 0; j < cols; j++) {
        // The columns are powers of times in (0, 1]: their squares cannot overflow.
        double sum = 0;
        for (size_t i = j; i < rows; i++)
            sum += at(i, j) * at(i, j);
        const double norm = std::sqrt(sum);
        if (!(norm > 0))
            return {};
        const double alpha = at(j, j) > 0 ? -norm : norm;
        std::vector<double> v(rows - j);
        for (size_t i = j; i < rows; i++)
            v[i - j] = at(i, j);
        v[0] -= alpha;
        double vv = 0;
        for (double x : v)
            vv += x * x;
        const auto reflect = [&](const auto &element) {
            double dot = 0;
            for (size_t i = j; i < rows; i++)
                dot += v[i - j] * element(i);
            const double f = 2 * dot / vv;
            for (size_t i = j; i < rows; i++)
                element(i) -= f * v[i - j];
        };
        for (size_t k = j; k < cols; k++)
            reflect([&](size_t i) -> double & { return at(i, k); });
        reflect([&](size_t i) -> double & { return b[i]; });
    }
    std::vector<double> x(cols);
    for (size_t j = cols; j-- > 0;) {
        double sum = b[j];
        for (size_t k = j + 1; k < cols; k++)
            sum -= at(j, k) * x[k];
        x[j] = sum / at(j, j);
    }
    return x;
}

} // namespace

std::vector<double> estimate_derivatives(const std::vector<double> &t_dane, const std::vector<double> &y_dane,
                                         int count)
{
    // Two degrees above the highest derivative wanted keep the curvature of
    // the next orders out of it; twice as many samples as coefficients
    // average their noise over a window that is still short.
    if (count < 1 || t_dane.size() < 2 || y_dane.size() != t_dane.size())
        return {};
    const size_t wanted = static_cast<size_t>(count);
    const size_t samples = std::min(t_dane.size() - 1, 2 * (wanted + 2));
    const size_t degree = std::min(wanted + 2, samples);
    if (samples < wanted)
        return {};
    // Times scaled to (0, 1] by the window, so that the powers stay comparable.
    const double t0 = t_dane[0];
    const double width = t_dane[samples] - t0;
    std::vector<double> a, b;
    for (size_t i = 1; i <= samples; i++) {
        const double s = (t_dane[i] - t0) / width;
        double power = 1;
        for (size_t j = 0; j < degree; j++)
            a.push_back(power *= s);
        b.push_back(y_dane[i] - y_dane[0]);
    }
    const std::vector<double> c = least_squares(a, b, samples, degree);
    if (c.empty())
        return {};
    std::vector<double> derivatives;
    double factorial = 1, power = 1;
    for (size_t j = 1; j <= wanted; j++) {
        factorial *= static_cast<double>(j);
        power *= width;
        const double d = factorial * c[j - 1] / power;
        if (!std::isfinite(d))
            return {};
        derivatives.push_back(d);
    }
    return derivatives;
}

} // namespace odesearch
