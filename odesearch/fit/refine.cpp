#include "fit/refine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit_nlinear.h>

#include "fit/simplify.h"
#include "scoring/integration.h"
#include "scoring/library.h"
#include "scoring/scoring.h"

namespace odesearch {

namespace {

/// Differences are taken as they are up to this multiple of the signal's
/// largest magnitude (at least 1): far beyond any fit worth refining.
const double EXACT_RANGE = 1e8;
/// A sample that is not finite or not reached counts as this multiple of the
/// bound, more than the largest finite difference after compression (about 711).
const double FAILED_SAMPLE = 1000;
/// Convergence: the step is below 1e-10 of the parameters, or the gradient vanishes.
const double XTOL = 1e-10;
const double GTOL = 1e-10;

/// Keeps the failed residuals, their differences over a step and the
/// solver's products of them finite whatever the signal.
const double LARGEST_BOUND = 1e140;

double residual_bound(const MeasuredData &data)
{
    double largest = 1;
    for (double v : data.y_dane)
        largest = std::max(largest, std::fabs(v));
    return std::min(largest * EXACT_RANGE, LARGEST_BOUND);
}

/// r from the solution `y_res` (possibly shorter than the data); true when every difference is taken as it is.
bool fill_residuals(const std::vector<double> &y_dane, const std::vector<double> &y_res, double bound,
                    std::vector<double> &r)
{
    r.resize(y_dane.size());
    bool exact = true;
    for (size_t k = 0; k < y_dane.size(); k++) {
        double d = k < y_res.size() ? y_dane[k] - y_res[k] : std::numeric_limits<double>::quiet_NaN();
        if (!std::isfinite(d)) {
            d = FAILED_SAMPLE * bound;
            exact = false;
        } else if (std::fabs(d) > bound) {
            // Continuous with a continuous slope at the bound.
            d = std::copysign(bound * (1 + std::log(std::fabs(d) / bound)), d);
            exact = false;
        }
        r[k] = d;
    }
    return exact;
}

/// The residuals of `e` from the initial values `y_poc`, the integration
/// giving up at the first compared sample that is not finite, since the rest
/// can no longer count.
bool residuals_into(const Equation &e, const MeasuredData &data, const double *y_poc, double bound,
                    std::vector<double> &y_res, std::vector<double> &r)
{
    try {
        integrate_rk4(equation_system(&e), data.t_dane, y_poc, y_res, data.y_dane.size());
    } catch (const ERR_evolve &) {
        // y_res holds the samples before the failed step.
    }
    return fill_residuals(data.y_dane, y_res, bound, r);
}

/// The work of one integration of `e` in the units of RefineLimits::max_work.
long integration_work(const Equation &e, const MeasuredData &data)
{
    const long codes = 1 + static_cast<long>(code_count(e));
    return std::max(1L, static_cast<long>(data.y_dane.size()) * codes);
}

/// The state of one refinement, shared by the callbacks of the solver.
struct Problem {
    Problem(const Equation &start, const MeasuredData &data, std::vector<double> y_poc, std::vector<int> free,
            std::vector<int> free_initial, long max_work, const StopRequest &stop)
        : equation(start), data(data), y_poc(std::move(y_poc)), free(std::move(free)),
          free_initial(std::move(free_initial)), bound(residual_bound(data)),
          max_integrations(max_work / integration_work(start, data)), stop(stop)
    {
    }

    /// The parameters of the solver: the free numbers, then the free initial values.
    std::vector<double> point() const
    {
        std::vector<double> x;
        for (int j : free)
            x.push_back(equation.params[static_cast<size_t>(j)]);
        for (int i : free_initial)
            x.push_back(y_poc[static_cast<size_t>(i)]);
        return x;
    }

    /// Moves the equation and the initial values to the point `x`.
    void move_to(const std::vector<double> &x)
    {
        for (size_t j = 0; j < free.size(); j++)
            equation.params[static_cast<size_t>(free[j])] = x[j];
        for (size_t j = 0; j < free_initial.size(); j++)
            y_poc[static_cast<size_t>(free_initial[j])] = x[free.size() + j];
    }

    Equation equation;
    const MeasuredData &data;
    std::vector<double> y_poc;
    std::vector<int> free;
    std::vector<int> free_initial;
    double bound;
    long max_integrations;
    StopRequest stop;
    int integrations = 0;
    std::vector<double> y_res;
    /// The last point evaluated and its residuals: the base of the next Jacobian.
    std::vector<double> last_x, last_r;
    std::vector<double> trial_x, trial_r;
    /// The best point whose residuals were all taken as they are, and its sum of squares.
    std::vector<double> best_x;
    double best_cost = std::numeric_limits<double>::infinity();
};

/// Residuals at `x` into `r`; false when the integrations are spent or a stop was asked for.
bool evaluate_at(Problem &p, const std::vector<double> &x, std::vector<double> &r)
{
    if (p.integrations >= p.max_integrations || p.stop.requested())
        return false;
    p.integrations++;
    p.move_to(x);
    if (residuals_into(p.equation, p.data, p.y_poc.data(), p.bound, p.y_res, r)) {
        // Summed in least_squared's order, so the cost is its value.
        double cost = 0.0;
        for (double d : r)
            cost += d * d;
        if (cost < p.best_cost) {
            p.best_cost = cost;
            p.best_x = x;
        }
    }
    return true;
}

void read_vector(const gsl_vector *v, std::vector<double> &out)
{
    out.resize(v->size);
    for (size_t j = 0; j < v->size; j++)
        out[j] = gsl_vector_get(v, j);
}

int residual_callback(const gsl_vector *x, void *params, gsl_vector *f)
{
    Problem &p = *static_cast<Problem *>(params);
    read_vector(x, p.last_x);
    if (!evaluate_at(p, p.last_x, p.last_r)) {
        p.last_x.clear();
        return GSL_EMAXITER;
    }
    for (size_t k = 0; k < p.last_r.size(); k++)
        gsl_vector_set(f, k, p.last_r[k]);
    return GSL_SUCCESS;
}

/// Forward differences from the residuals at `x`, which the solver has
/// always just evaluated. The step is relative to the parameter, but never
/// below that of a parameter of 1, so that a parameter near 0 does not divide
/// a blown-up trial point's residuals by almost nothing.
int jacobian_callback(const gsl_vector *x, void *params, gsl_matrix *J)
{
    Problem &p = *static_cast<Problem *>(params);
    read_vector(x, p.trial_x);
    if (p.trial_x != p.last_x) {
        p.last_x = p.trial_x;
        if (!evaluate_at(p, p.last_x, p.last_r)) {
            p.last_x.clear();
            return GSL_EMAXITER;
        }
    }
    const double h = std::sqrt(std::numeric_limits<double>::epsilon());
    bool moves = false;
    for (size_t j = 0; j < p.last_x.size(); j++) {
        p.trial_x = p.last_x;
        p.trial_x[j] += h * std::max(std::fabs(p.last_x[j]), 1.0);
        const double step = p.trial_x[j] - p.last_x[j];
        if (!evaluate_at(p, p.trial_x, p.trial_r))
            return GSL_EMAXITER;
        for (size_t k = 0; k < p.trial_r.size(); k++) {
            const double slope = (p.trial_r[k] - p.last_r[k]) / step;
            gsl_matrix_set(J, k, j, slope);
            moves = moves || slope != 0;
        }
    }
    // Nowhere to go: the solver would take a Gauss-Newton step of rank 0.
    return moves ? GSL_SUCCESS : GSL_ENOPROG;
}

struct WorkspaceFree {
    void operator()(gsl_multifit_nlinear_workspace *w) const { gsl_multifit_nlinear_free(w); }
};
struct MatrixFree {
    void operator()(gsl_matrix *m) const { gsl_matrix_free(m); }
};
struct VectorFree {
    void operator()(gsl_vector *v) const { gsl_vector_free(v); }
};

/// Runs the trust-region solver from the parameters of p.equation until
/// p.stop asks (then sets `stopped`); returns the iterations made.
int run_solver(Problem &p, int max_iterations, bool &stopped)
{
    prepare_library();
    const size_t n = p.data.y_dane.size();
    std::vector<double> start = p.point();
    const size_t np = start.size();
    gsl_multifit_nlinear_parameters settings = gsl_multifit_nlinear_default_parameters();
    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = residual_callback;
    fdf.df = jacobian_callback;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = np;
    fdf.params = &p;
    std::unique_ptr<gsl_multifit_nlinear_workspace, WorkspaceFree> w(
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &settings, n, np));
    if (!w)
        throw std::bad_alloc();

    gsl_vector_view x0 = gsl_vector_view_array(start.data(), np);
    if (gsl_multifit_nlinear_init(&x0.vector, &fdf, w.get()) != GSL_SUCCESS)
        return 0;
    int iterations = 0;
    while (iterations < max_iterations) {
        if (p.stop.requested()) {
            stopped = true;
            break;
        }
        // A failed status (no progress, integrations spent) ends the search
        // at the best point reached so far.
        const int status = gsl_multifit_nlinear_iterate(w.get());
        iterations++;
        int info = 0;
        if (status != GSL_SUCCESS || gsl_multifit_nlinear_test(XTOL, GTOL, 0.0, &info, w.get()) == GSL_SUCCESS)
            break;
    }
    return iterations;
}

std::string fitness_line(const Fitness &f)
{
    char line[200];
    std::snprintf(line, sizeof line, "Fitness: ctverce = %f, korelace = %f\n", f.hodn_nejmensi_ctverce,
                  f.hodn_korelace);
    return line;
}

} // namespace

const std::vector<double> &start_values(const MeasuredData &data, const std::vector<double> &y_poc)
{
    return y_poc.empty() ? data.y_poc : y_poc;
}

bool residuals(const Equation &e, const MeasuredData &data, std::vector<double> &r)
{
    std::vector<double> y_res;
    return residuals_into(e, data, data.y_poc.data(), residual_bound(data), y_res, r);
}

std::vector<int> free_initial_values(const MeasuredData &data, const RefineLimits &limits)
{
    std::vector<int> free;
    if (!limits.initial_values)
        return free;
    if (data.initial_value_measured && !data.y_poc.empty())
        free.push_back(0);
    for (size_t i = 1; data.derivatives_estimated && i < data.y_poc.size(); i++)
        free.push_back(static_cast<int>(i));
    return free;
}

Refinement scored(const Equation &e, const MeasuredData &data, const std::vector<double> &y_poc)
{
    Refinement r;
    r.equation = e;
    r.y_poc = start_values(data, y_poc);
    score_system(equation_system(&r.equation), data.t_dane, data.y_dane, r.y_poc.data(), r.fitness, r.y_res);
    return r;
}

Refinement refine(const Equation &start, const MeasuredData &data, const RefineLimits &limits,
                  const StopRequest &stop, const std::vector<double> &y_poc)
{
    Refinement out = scored(start, data, y_poc);
    const std::vector<int> free = free_parameters(start);
    const std::vector<int> free_initial = free_initial_values(data, limits);
    // The solver needs at least as many samples as parameters.
    const size_t parameters = free.size() + free_initial.size();
    if (parameters == 0 || parameters > data.y_dane.size() || limits.max_iterations <= 0)
        return out;

    if (stop.requested()) {
        out.stopped = true;
        return out;
    }
    Problem p(start, data, out.y_poc, free, free_initial, limits.max_work, stop);
    out.iterations = run_solver(p, limits.max_iterations, out.stopped);
    out.integrations = p.integrations;
    if (p.best_x.empty())
        return out;
    p.move_to(p.best_x);
    std::vector<double> y_res;
    Fitness f;
    score_system(equation_system(&p.equation), data.t_dane, data.y_dane, p.y_poc.data(), f, y_res);
    if (!(f.hodn_nejmensi_ctverce < out.fitness.hodn_nejmensi_ctverce))
        return out;
    out.equation = std::move(p.equation);
    out.y_poc = std::move(p.y_poc);
    out.accepted = true;
    out.fitness = f;
    out.y_res = std::move(y_res);
    return out;
}

namespace {

/// The residuals of a problem linearised at its point: J, their
/// finite-difference Jacobian there, (J^T J)^-1, and their sum of squares.
struct Linearised {
    std::unique_ptr<gsl_matrix, MatrixFree> jacobian, covariance;
    double cost = 0;
};

/// Linearises the `n` residuals of `p` at its point (p.point()); false when
/// the solution blows up there or J^T J is singular.
bool linearise(Problem &p, size_t n, Linearised &out)
{
    std::vector<double> x = p.point();
    const size_t np = x.size();
    const gsl_vector_view xv = gsl_vector_view_array(x.data(), np);
    out.jacobian.reset(gsl_matrix_alloc(n, np));
    out.covariance.reset(gsl_matrix_alloc(np, np));
    std::unique_ptr<gsl_vector, VectorFree> f(gsl_vector_alloc(n));
    if (!out.jacobian || !out.covariance || !f)
        throw std::bad_alloc();
    if (residual_callback(&xv.vector, &p, f.get()) != GSL_SUCCESS || p.best_x.empty())
        return false;
    // The trial points of the Jacobian may lower p.best_cost; the cost is that at the point.
    out.cost = p.best_cost;
    return jacobian_callback(&xv.vector, &p, out.jacobian.get()) == GSL_SUCCESS &&
           gsl_multifit_nlinear_covar(out.jacobian.get(), 0.0, out.covariance.get()) == GSL_SUCCESS;
}

/// The problem of the free numbers of `e` and the initial values that
/// `limits` frees, at `e` from `y_poc` (the data's when empty), linearised;
/// false (and nothing) when there are no free numbers, no more samples than
/// parameters, or linearise fails. `free` gets the free numbers, which lead the parameters.
bool linearised_at(const Equation &e, const MeasuredData &data, const RefineLimits &limits,
                   const std::vector<double> &y_poc, std::vector<int> &free, Linearised &out)
{
    free = free_parameters(e);
    const std::vector<int> free_initial = free_initial_values(data, limits);
    const size_t n = data.y_dane.size();
    if (free.empty() || free.size() + free_initial.size() >= n)
        return false;
    prepare_library();
    Problem p(e, data, start_values(data, y_poc), free, free_initial, std::numeric_limits<long>::max(), StopRequest());
    return linearise(p, n, out);
}

} // namespace

std::vector<double> standard_errors(const Equation &e, const MeasuredData &data, const RefineLimits &limits,
                                    const std::vector<double> &y_poc)
{
    std::vector<int> free;
    Linearised l;
    if (!linearised_at(e, data, limits, y_poc, free, l))
        return {};
    const size_t np = l.covariance->size1;
    const double variance = l.cost / static_cast<double>(data.y_dane.size() - np);
    std::vector<double> se(e.params.size(), 0.0);
    for (size_t j = 0; j < free.size(); j++)
        se[static_cast<size_t>(free[j])] = std::sqrt(variance * gsl_matrix_get(l.covariance.get(), j, j));
    return se;
}

std::vector<double> explaining_change(const Equation &e, const MeasuredData &data, const RefineLimits &limits,
                                      const std::vector<double> &y_poc, const std::vector<double> &change)
{
    std::vector<int> free;
    Linearised l;
    const size_t n = data.y_dane.size();
    if (change.size() < n || !linearised_at(e, data, limits, y_poc, free, l))
        return {};
    const size_t np = l.covariance->size1;
    // J is that of the residuals, the data less the solution: the solution moves by -J.
    std::vector<double> projected(np, 0.0);
    for (size_t j = 0; j < np; j++)
        for (size_t k = 0; k < n; k++)
            projected[j] -= gsl_matrix_get(l.jacobian.get(), k, j) * change[k];
    std::vector<double> shift(e.params.size(), 0.0);
    for (size_t j = 0; j < free.size(); j++) {
        double s = 0;
        for (size_t i = 0; i < np; i++)
            s += gsl_matrix_get(l.covariance.get(), j, i) * projected[i];
        shift[static_cast<size_t>(free[j])] = s;
    }
    return shift;
}

std::string refined_text(const Refinement &refined)
{
    std::vector<double> allowed = refined.standard_errors;
    for (double &a : allowed)
        a /= 2;
    return equation_text(refined.equation, allowed);
}

std::string refinement_report(const Equation &simplified, const Refinement &refined)
{
    return refinement_lines(simplified, refined_text(refined), refined.fitness);
}

std::string refinement_lines(const Equation &simplified, const std::string &refined, const Fitness &fitness)
{
    return "\nZjednodusene reseni:\n" + equation_text(simplified) + "\n\nZpresnene reseni:\n" + refined + "\n\n" +
           fitness_line(fitness);
}

} // namespace odesearch
