// Data of known equations for the benchmarks, and how close an equation
// found comes to the one that made them.
#ifndef ODESEARCH_BENCH_KNOWN_EQUATIONS_H
#define ODESEARCH_BENCH_KNOWN_EQUATIONS_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "core/equation.h"
#include "core/gp.h"
#include "io/data_file.h"
#include "scoring/scoring.h"

/// A number as the data file holds it (odesample's %.5e).
inline double printed(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.5e", v);
    return std::strtod(text, nullptr);
}

/// Data of `truth` from `y0` at the step `h` up to `t1` as odesample would
/// write them (RK4, numbers with %.5e), for the search of order truth.degree.
inline odesearch::MeasuredData sampled(const odesearch::Equation &truth, const std::vector<double> &y0, double t1,
                                       double h = 0.1)
{
    odesearch::MeasuredData d;
    d.y_poc = y0;
    d.t_dane.push_back(0.0);
    for (int k = 1; k * h < t1 + h / 2; k++)
        d.t_dane.push_back(printed(k * h));
    std::vector<double> y_res;
    odesearch::score_equation(truth, d, y_res);
    d.y_dane.clear();
    for (size_t k = 0; k < d.t_dane.size(); k++)
        d.y_dane.push_back(printed(y_res[k]));
    for (double &v : d.y_poc)
        v = printed(v);
    return d;
}

/// A uniform deviate in (0, 1) from `random`, the same on every platform.
inline double uniform(std::mt19937 &random)
{
    return (random() + 0.5) / 4294967296.0;
}

/// A standard normal deviate by Box-Muller from `random`, the same on every platform.
inline double gaussian(std::mt19937 &random)
{
    const double u = uniform(random);
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * uniform(random));
}

/// `d` with Gaussian noise of standard deviation `share` of the signal's
/// largest magnitude added to every sample after the first (which is y(0)),
/// drawn by Box-Muller from a Mersenne twister seeded with `seed`, so the
/// same on every platform.
inline odesearch::MeasuredData with_noise(odesearch::MeasuredData d, double share, unsigned seed)
{
    double largest = 0;
    for (double v : d.y_dane)
        largest = std::max(largest, std::fabs(v));
    std::mt19937 random(seed);
    for (size_t k = 1; k < d.y_dane.size(); k++)
        d.y_dane[k] = printed(d.y_dane[k] + share * largest * gaussian(random));
    return d;
}

/// An equation whose tree i has the code trees[i], numbers in reading order.
inline odesearch::Equation equation_of(int degree, std::vector<std::vector<int>> trees, std::vector<double> params,
                                       bool right_side = false)
{
    odesearch::Equation e;
    e.degree = degree;
    e.right_side = right_side;
    e.trees = std::move(trees);
    e.params = std::move(params);
    return e;
}

/// Largest difference of a coefficient (and g) of `e` from that of `truth` over the sample times.
inline double coefficient_error(const odesearch::Equation &e, const odesearch::Equation &truth,
                                const odesearch::MeasuredData &data)
{
    double worst = 0;
    const int trees = e.degree + (e.right_side ? 1 : 0);
    for (int i = 0; i < trees; i++)
        for (double t : data.t_dane) {
            const std::vector<int> &a = e.trees[static_cast<size_t>(i)];
            const std::vector<int> &b = truth.trees[static_cast<size_t>(i)];
            const double d = odesearch::evaluate_code(a.data(), static_cast<int>(a.size()), t, e.params.data()) -
                             odesearch::evaluate_code(b.data(), static_cast<int>(b.size()), t, truth.params.data());
            worst = std::max(worst, std::isnan(d) ? HUGE_VAL : std::fabs(d));
        }
    return worst;
}

/// printf of one number.
inline std::string formatted(const char *format, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

/// The value of tree i of `e` at t.
inline double tree_value(const odesearch::Equation &e, int i, double t)
{
    const std::vector<int> &code = e.trees[static_cast<size_t>(i)];
    return odesearch::evaluate_code(code.data(), static_cast<int>(code.size()), t, e.params.data());
}

/// The right-hand side of the law `params` (an Equation) for GSL's odeiv2.
inline int law_derivatives(double t, const double y[], double dydt[], void *params)
{
    const odesearch::Equation &e = *static_cast<const odesearch::Equation *>(params);
    double highest = e.right_side ? tree_value(e, e.degree, t) : 0.0;
    for (int i = 0; i < e.degree; i++) {
        highest += tree_value(e, i, t) * y[i];
        dydt[i] = i + 1 < e.degree ? y[i + 1] : 0.0;
    }
    dydt[e.degree - 1] = highest;
    return GSL_SUCCESS;
}

/// y of `law` from the values `start` at t0 at each of `times` (increasing,
/// from t0), by rk8pd to 1e-13: the law's own solution, far finer than RK4's.
inline std::vector<double> integrated_law(odesearch::Equation law, double t0, std::vector<double> start,
                                          const std::vector<double> &times)
{
    gsl_odeiv2_system system{law_derivatives, nullptr, static_cast<size_t>(law.degree), &law};
    gsl_odeiv2_driver *driver = gsl_odeiv2_driver_alloc_y_new(&system, gsl_odeiv2_step_rk8pd, 1e-4, 1e-13, 1e-13);
    std::vector<double> values;
    double t = t0;
    for (double to : times) {
        if (to > t)
            gsl_odeiv2_driver_apply(driver, &t, to, start.data());
        values.push_back(start[0]);
    }
    gsl_odeiv2_driver_free(driver);
    return values;
}

#endif
