#include "scoring/scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv.h>

#include "io/sample_times.h"
#include "scoring/integration.h"
#include "scoring/library.h"

namespace odesearch {

namespace {

/// What integrations that nothing stops look at.
const StopRequest never;

struct StepperFree {
    void operator()(gsl_odeiv_step *s) const { gsl_odeiv_step_free(s); }
};

/// GSL's RK4 stepper on one system, the derivative at the end of each step
/// handed on as the start of the next.
class Rk4 {
public:
    Rk4(const gsl_odeiv_system &sys, const double *y_poc, double t0)
        : sys(sys), y(y_poc, y_poc + sys.dimension), y_err(sys.dimension), dydt_in(sys.dimension),
          dydt_out(sys.dimension), s(gsl_odeiv_step_alloc(gsl_odeiv_step_rk4, sys.dimension))
    {
        if (!s)
            throw std::bad_alloc();
        GSL_ODEIV_FN_EVAL(&sys, t0, y.data(), dydt_in.data());
    }

    /// Steps from `t` by `h`; throws ERR_evolve when the step fails.
    void step(double t, double h)
    {
        const int status =
            gsl_odeiv_step_apply(s.get(), t, h, y.data(), y_err.data(), dydt_in.data(), dydt_out.data(), &sys);
        std::swap(dydt_in, dydt_out); // the stepper rewrites dydt_out every step
        if (status != GSL_SUCCESS)
            throw ERR_evolve();
    }

    double value() const { return y[0]; }

private:
    const gsl_odeiv_system &sys;
    std::vector<double> y, y_err, dydt_in, dydt_out;
    std::unique_ptr<gsl_odeiv_step, StepperFree> s;
};

/// Appends the stepper's value to `y_res`; false when it is not finite and
/// its index lies below `finite_below`.
bool take_sample(const Rk4 &rk4, std::vector<double> &y_res, size_t finite_below)
{
    y_res.push_back(rk4.value());
    return y_res.size() > finite_below || std::isfinite(rk4.value());
}

/// Whether `stop` asks the integration to end after `steps` steps: it is
/// looked at once in many steps, as a look reads the clock.
bool stop_asked(const StopRequest &stop, size_t steps)
{
    constexpr size_t LOOK_EVERY = 4096;
    return steps % LOOK_EVERY == 0 && stop.requested();
}

/// integrate_rk4 with each step made as `parts` equal ones, ended early
/// (returning false) when `stop` asks.
bool integrate_until(const gsl_odeiv_system &sys, const std::vector<double> &t_dane, const double *y_poc,
                     std::vector<double> &y_res, size_t finite_below, double typical, const StopRequest &stop,
                     size_t parts = 1)
{
    prepare_library();
    y_res.clear();
    if (t_dane.empty()) {
        y_res.push_back(y_poc[0]);
        return true;
    }
    Rk4 rk4(sys, y_poc, integration_origin(t_dane, typical));
    y_res.push_back(rk4.value());
    size_t steps = 0;
    return for_each_step(
        t_dane, typical,
        [&](double t, double h) {
            if (stop_asked(stop, ++steps))
                return false;
            rk4.step(t, h);
            return true;
        },
        [&] { return take_sample(rk4, y_res, finite_below); }, parts);
}

} // namespace

bool integrate_rk4(const gsl_odeiv_system &sys, const std::vector<double> &t_dane, const double *y_poc,
                   std::vector<double> &y_res, size_t finite_below, double typical)
{
    return integrate_until(sys, t_dane, y_poc, y_res, finite_below, typical, never);
}

void set_failed(Fitness &fitn)
{
    fitn.hodn_nejmensi_ctverce = std::numeric_limits<double>::infinity();
    fitn.hodn_korelace = -std::numeric_limits<double>::infinity();
}

void compare_solution(const std::vector<double> &y_dane, const std::vector<double> &y_norm_dane,
                      const std::vector<double> &y_res, std::vector<double> &y_norm_res, Fitness &fitn)
{
    if (y_res.size() < y_dane.size()) {
        set_failed(fitn);
        return;
    }
    fitn.hodn_nejmensi_ctverce = least_squared(y_dane, y_res);
    normalise_signal(y_res, y_norm_res);
    fitn.hodn_korelace = correlation(y_norm_dane, y_norm_res);
}

int func(double t, const double y[], double f[], void *params)
{
    return equation_rhs<TreeEquation>(t, y, f, params);
}

namespace {

/// The solution of `sys`; false when a step failed.
bool solve_system(const gsl_odeiv_system &sys, const std::vector<double> &t_dane, const double *y_poc,
                  std::vector<double> &y_res)
{
    try {
        integrate_rk4(sys, t_dane, y_poc, y_res);
    } catch (const ERR_evolve &) {
        return false;
    }
    return true;
}

} // namespace

bool solve(const Diff_R *dr, const std::vector<double> &t_dane, const double *y_poc, std::vector<double> &y_res,
           const GPContext &ctx)
{
    const TreeEquation candidate{dr, &ctx};
    return solve_system(equation_system(&candidate), t_dane, y_poc, y_res);
}

double integration_step(const MeasuredData &data)
{
    return on_step_grid(data.t_dane) ? data.t_dane[1] - data.t_dane[0] : typical_step(data.t_dane);
}

bool solve_equation_at(const Equation &e, const std::vector<double> &times, const std::vector<double> &y_poc,
                       double step, std::vector<double> &y_res, const StopRequest &stop)
{
    const double typical =
        on_step_grid(times) && times[1] - times[0] <= step ? 0.0 : std::min(typical_step(times), step);
    try {
        return integrate_until(equation_system(&e), times, y_poc.data(), y_res, 0, typical, stop);
    } catch (const ERR_evolve &) {
        return false;
    }
}

bool solve_equation(const Equation &e, const MeasuredData &data, std::vector<double> &y_res)
{
    return solve_system(equation_system(&e), data.t_dane, data.y_poc.data(), y_res);
}

bool solve_equation_finer(const Equation &e, const MeasuredData &data, const std::vector<double> &y_poc, size_t parts,
                          std::vector<double> &y_res)
{
    try {
        integrate_until(equation_system(&e), data.t_dane, y_poc.data(), y_res, 0, 0.0, never, parts);
    } catch (const ERR_evolve &) {
        return false;
    }
    return y_res.size() >= data.y_dane.size();
}

void score_system(const gsl_odeiv_system &sys, const std::vector<double> &t_dane, const std::vector<double> &y_dane,
                  const double *y_poc, Fitness &fitn, std::vector<double> &y_res)
{
    std::vector<double> y_norm_dane, y_norm_res;
    try {
        integrate_rk4(sys, t_dane, y_poc, y_res);
        normalise_signal(y_dane, y_norm_dane);
        compare_solution(y_dane, y_norm_dane, y_res, y_norm_res, fitn);
    } catch (const ERR_evolve &) {
        set_failed(fitn);
    }
}

void Calc_fitness(const Diff_R *dr, const std::vector<double> &t_dane, const std::vector<double> &y_dane,
                  const double *y_poc, Fitness &fitn, const GPContext &ctx)
{
    const TreeEquation candidate{dr, &ctx};
    std::vector<double> y_res;
    score_system(equation_system(&candidate), t_dane, y_dane, y_poc, fitn, y_res);
}

int Calc_all_fitness(Diff_R *const *gener, const std::vector<double> &t_dane, const std::vector<double> &y_dane,
                     const double *y_poc, Fitness *fitness, int n, const GPContext &ctx, const Comparison &c)
{
    for (int i = 0; i < n; i++)
        Calc_fitness(gener[i], t_dane, y_dane, y_poc, fitness[i], ctx);
    return best_of(fitness, n, c);
}

double squares_score(double sum)
{
    return std::isnan(sum) ? std::numeric_limits<double>::infinity() : sum;
}

double products_score(double sum)
{
    return std::isnan(sum) ? -std::numeric_limits<double>::infinity() : sum;
}

double least_squared(const std::vector<double> &y_given, const std::vector<double> &y_solved)
{
    double diff = 0.0;
    for (size_t i = 0; i < y_given.size(); i++) {
        const double d = y_given[i] - y_solved[i];
        diff += d * d;
    }
    return squares_score(diff);
}

double correlation(const std::vector<double> &y_given, const std::vector<double> &y_solved)
{
    double kor = 0.0;
    for (size_t i = 0; i < y_given.size(); i++)
        kor += y_given[i] * y_solved[i];
    return products_score(kor);
}

void normalise_signal(const std::vector<double> &y_origin, std::vector<double> &y_normalised)
{
    y_normalised.clear();
    if (y_origin.empty())
        return;
    double max = std::fabs(y_origin[0]);
    for (size_t i = 1; i < y_origin.size(); i++)
        if (std::fabs(y_origin[i]) > max)
            max = std::fabs(y_origin[i]);
    for (double v : y_origin)
        y_normalised.push_back(v / max);
}

bool times_finite(const MeasuredData &data)
{
    if (on_step_grid(data.t_dane)) {
        // The integration steps from 0 by h while below the last time, and no
        // call within a step lies beyond its start plus h (and a rounding).
        const double h = data.t_dane[1] - data.t_dane[0];
        const double t1 = data.t_dane.back();
        return std::isfinite(h) && std::isfinite((t1 > 0 ? t1 : 0.0) + 2 * h);
    }
    // Every call lies within a step between two of the times, so within three
    // times the largest magnitude L of a time (and a rounding).
    double largest = 0;
    for (double t : data.t_dane)
        largest = std::max(largest, std::fabs(t));
    return std::isfinite(4 * largest);
}

Fitness score_equation(const Equation &e, const MeasuredData &data, std::vector<double> &y_res)
{
    Fitness f;
    score_system(equation_system(&e), data.t_dane, data.y_dane, data.y_poc.data(), f, y_res);
    return f;
}

} // namespace odesearch
