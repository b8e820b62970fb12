// How often the recommended job (-a) answers with the law, on data of known
// equations as people measure them: tables with a noisy first row, counts,
// jittered and uneven times, origins far from 0, coarse steps, few samples.
//
//   bench_measured data DIR
//       writes the data sets into DIR, each as a user would have it, and
//       DIR/index.tsv: case, file, order, the law, its terms, the tolerance.
//   bench_measured check DIR
//       the ground of the tolerances: how far from the law the law itself
//       lands, refined on each data set as the answer refines it and fitted
//       with y(t0) free too where it is a noisy sample; that fit on 20 other
//       draws of the noise (what the data allow) and on noise-free samples
//       (the bias of RK4 at the samples' steps); the analytic solution
//       against a fine integration of the law.
//   bench_measured selftest
//       judges answers of known verdicts: the judge of `compare` checked.
//   bench_measured compare DIR SECONDS SEEDS BEFORE AFTER [-j N] [-v] [CASES...]
//       runs the odesearch programs BEFORE and AFTER in turns on every case
//       (or those named), `FILE ORDER 3 ne 0.8 0.2 100 100 CTVERCE -a SECONDS
//       -s SEED [-j N]` for seeds 1 ... SEEDS, and `ano` in place of `ne` as
//       a second row where the law has g; counts how often the answer is the
//       law, is written with the law's terms and summands (numbers aside),
//       and holds the law's summands (within the tolerance) among others;
//       with the wall times. -v prints each answer.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "answer_check.h"
#include "core/equation.h"
#include "core/gp.h"
#include "fit/refine.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "known_equations.h"
#include "scoring/kernels/rk4_kernel.h"

using namespace odesearch;

namespace {

/// How the sample times are spaced.
struct Sampling {
    double t0, step;
    /// Samples: the rows of a table, or the lines after line 1 of a plain file.
    int count;
    /// Each time moved by a uniform draw of up to this share of the step.
    double jitter = 0;
    /// Gaps drawn uniformly between a quarter and 1.75 steps.
    bool uneven = false;
};

/// The noise added to every sample (in a table the first row too).
enum class Noise { none, of_value, of_largest, absolute };

/// A case: the law, its exact start and how its data are taken and written.
struct Case {
    const char *name;
    const char *about;
    Equation law;
    /// y(t0), y'(t0), ... exactly.
    std::vector<double> start;
    Sampling sampling;
    Noise noise;
    double level;
    /// A table "t;y" (its first row is a sample, derivatives estimated), else a
    /// plain file whose line 1 holds t0 and the exact initial values.
    bool table;
    /// printf format of a table's signal (times are %.6g); plain files use %.10g.
    const char *value_format;
    /// The exact solution of `start`; empty: a fine integration of the law.
    std::function<double(double)> analytic;
    /// Largest error allowed of each coefficient (and g) over the sample
    /// times, relative to its largest magnitude there.
    double tolerance;
    /// Seed of the times' draws; the noise's is seed + 1.
    unsigned seed;
};

std::string file_of(const Case &c)
{
    return std::string(c.name) + (c.table ? ".csv" : ".dat");
}

std::string law_text(const Case &c)
{
    return equation_text(c.law);
}

bool has_g(const Case &c)
{
    return c.law.right_side && !vanishes(c.law, c.law.degree);
}

/// y' = k*y + g from y(t0) = y0.
std::function<double(double)> exponential(double k, double g, double t0, double y0)
{
    const double rest = -g / k;
    return [=](double t) { return rest + (y0 - rest) * std::exp(k * (t - t0)); };
}

/// y'' = a1*y' + a0*y + g, underdamped, from y(t0) = y0, y'(t0) = v0.
std::function<double(double)> oscillator(double a1, double a0, double g, double t0, double y0, double v0)
{
    const double rest = -g / a0, decay = a1 / 2, omega = std::sqrt(-a0 - decay * decay);
    const double u0 = y0 - rest, s0 = (v0 - decay * u0) / omega;
    return [=](double t) {
        const double tau = t - t0;
        return rest + std::exp(decay * tau) * (u0 * std::cos(omega * tau) + s0 * std::sin(omega * tau));
    };
}

/// y' = -4*t^2*y from y(t0) = y0.
std::function<double(double)> cubic_decay(double t0, double y0)
{
    return [=](double t) { return y0 * std::exp(-4.0 / 3 * (t * t * t - t0 * t0 * t0)); };
}

/// The law of `c` from its start, integrated by GSL's rk8pd with errors of
/// 1e-13 (absolute and relative) to each of `times` in turn.
std::vector<double> integrated(const Case &c, const std::vector<double> &times)
{
    return integrated_law(c.law, c.sampling.t0, c.start, times);
}

std::vector<double> exact_values(const Case &c, const std::vector<double> &times)
{
    if (!c.analytic)
        return integrated(c, times);
    std::vector<double> values;
    for (double t : times)
        values.push_back(c.analytic(t));
    return values;
}

/// The times of the samples (a plain file's line 1 not among them).
std::vector<double> sample_times(const Case &c)
{
    const Sampling &s = c.sampling;
    std::mt19937 random(c.seed);
    std::vector<double> times;
    double t = s.t0;
    for (int k = c.table ? 0 : 1; static_cast<int>(times.size()) < s.count; k++) {
        if (s.uneven)
            t = k == 0 ? s.t0 : t + s.step * (0.25 + 1.5 * uniform(random));
        else
            t = s.t0 + k * s.step + (k == 0 ? 0.0 : s.jitter * s.step * (2 * uniform(random) - 1));
        times.push_back(t);
    }
    return times;
}

std::vector<double> noisy(const Case &c, std::vector<double> values, double level, unsigned seed)
{
    double largest = 0;
    for (double v : values)
        largest = std::max(largest, std::fabs(v));
    std::mt19937 random(seed);
    for (double &v : values) {
        const double g = gaussian(random);
        switch (c.noise) {
        case Noise::none: break;
        case Noise::of_value: v += level * v * g; break;
        case Noise::of_largest: v += level * largest * g; break;
        case Noise::absolute: v += level * g; break;
        }
    }
    return values;
}

/// The data of `c` as a user has them, with the noise `level` drawn from `seed`.
std::string data_text(const Case &c, double level, unsigned seed)
{
    const std::vector<double> times = sample_times(c);
    const std::vector<double> values = noisy(c, exact_values(c, times), level, seed);
    std::string text;
    if (c.table) {
        text = "t;y\n";
        for (size_t k = 0; k < times.size(); k++)
            text += formatted("%.6g", times[k]) + ";" + formatted(c.value_format, values[k]) + "\n";
        return text;
    }
    text = formatted("%.10g", c.sampling.t0);
    for (double v : c.start)
        text += " " + formatted("%.10g", v);
    text += "\n";
    for (size_t k = 0; k < times.size(); k++)
        text += formatted("%.10g", times[k]) + " " + formatted("%.10g", values[k]) + "\n";
    return text;
}

std::string data_text(const Case &c)
{
    return data_text(c, c.level, c.seed + 1);
}

std::vector<Case> cases()
{
    const auto law = [](int degree, std::vector<std::vector<int>> trees, std::vector<double> params, bool g = false) {
        return equation_of(degree, std::move(trees), std::move(params), g);
    };
    const Equation damped = law(2, {{1}, {2}}, {-4.0, -0.4});
    const auto damped_from = [](double t0) { return oscillator(-0.4, -4, 0, t0, 1, 0); };
    // Tolerances: what the data allow, from `check`: the largest deviation of
    // the law fitted to 20 other draws of the noise (y(t0) free where it is a
    // noisy sample), rounded up; 1e-4 for noise-free data, about 30 times the fits there.
    return {
        {"hourly_counts", "cell counts every hour from hour 8, 5 % noise of each value, whole counts",
         law(1, {{1}}, {-0.25}), {2000}, {8, 1, 30}, Noise::of_value, 0.05, true, "%.0f",
         exponential(-0.25, 0, 8, 2000), 0.07, 11},
        {"growth", "growth every half hour, 3 % noise of each value", law(1, {{1}}, {0.15}), {50}, {0, 0.5, 40},
         Noise::of_value, 0.03, true, "%.6g", exponential(0.15, 0, 0, 50), 0.04, 21},
        {"spring_phone", "a spring by a phone: 1500 samples every 0.01 s, each time jittered by up to 20 % of "
                         "the step, noise 0.06 (absolute), rest at 4.2",
         law(2, {{1}, {2}, {3}}, {-25, -0.3, 105}, true), {5.2, 0}, {0, 0.01, 1500, 0.2}, Noise::absolute, 0.06,
         true, "%.6g", oscillator(-0.3, -25, 105, 0, 5.2, 0), 0.03, 31},
        {"ringing", "ringing every 0.05, 1 % noise of the largest value, the first row as noisy",
         law(2, {{1}, {2}}, {-9, -0.2}), {1, 0}, {0, 0.05, 400}, Noise::of_largest, 0.01, true, "%.6g",
         oscillator(-0.2, -9, 0, 0, 1, 0), 0.01, 41},
        {"late_start", "noise-free from t = 50, exact initial values, 400 samples every 0.1, 10 digits",
         law(2, {{1}, {2}}, {-3, -0.25}), {1, 0}, {50, 0.1, 400}, Noise::none, 0, false, nullptr,
         oscillator(-0.25, -3, 0, 50, 1, 0), 1e-4, 51},
        {"airy", "y'' = -2*t*y noise-free from 0, every 0.05 up to 10 (fine integration)",
         law(2, {{MUL, 1, 0}, {2}}, {-2, 0}), {1, 0}, {0, 0.05, 200}, Noise::none, 0, false, nullptr, {}, 1e-4, 61},
        {"t2_decay", "y' = -4*t*t*y noise-free from 0, every 0.02 up to 1.5", law(1, {{MUL, MUL, 1, 0, 0}}, {-4}),
         {1}, {0, 0.02, 75}, Noise::none, 0, false, nullptr, cubic_decay(0, 1), 1e-4, 71},
        {"damped_clean", "noise-free, 200 samples every 0.1, exact initial values", damped, {1, 0}, {0, 0.1, 200},
         Noise::none, 0, false, nullptr, damped_from(0), 1e-4, 81},
        {"damped_1pct", "table, 400 samples every 0.05, 1 % noise of the largest value", damped, {1, 0},
         {0, 0.05, 400}, Noise::of_largest, 0.01, true, "%.6g", damped_from(0), 0.01, 91},
        {"damped_5pct", "table, 2000 samples every 0.01, 5 % noise of the largest value", damped, {1, 0},
         {0, 0.01, 2000}, Noise::of_largest, 0.05, true, "%.6g", damped_from(0), 0.025, 101},
        {"damped_30", "table, 30 samples every 0.5, 1 % noise of the largest value", damped, {1, 0}, {0, 0.5, 30},
         Noise::of_largest, 0.01, true, "%.6g", damped_from(0), 0.03, 111},
        {"damped_uneven", "table, 300 samples at uneven gaps of 0.025 ... 0.175, 1 % noise of the largest value",
         damped, {1, 0}, {0, 0.1, 300, 0, true}, Noise::of_largest, 0.01, true, "%.6g", damped_from(0), 0.015, 121},
        {"damped_t1000", "table from t = 1000, 300 samples every 0.1, 1 % noise of the largest value", damped,
         {1, 0}, {1000, 0.1, 300}, Noise::of_largest, 0.01, true, "%.6g", damped_from(1000), 0.015, 131},
        {"order3", "y''' = -1.4*y'' - 4.4*y' - 4*y noise-free, exact initial values, 400 samples every 0.05 (fine "
                   "integration)",
         law(3, {{1}, {2}, {3}}, {-4, -4.4, -1.4}), {1, 0, 0}, {0, 0.05, 400}, Noise::none, 0, false, nullptr, {},
         1e-4, 141},
        {"forced_decay", "y' = -0.5*y + 2 from 10, table, 60 samples every 0.2, 1 % noise of the largest value",
         law(1, {{1}, {2}}, {-0.5, 2}, true), {10}, {0, 0.2, 60}, Noise::of_largest, 0.01, true, "%.6g",
         exponential(-0.5, 2, 0, 10), 0.08, 151},
    };
}

/// The terms of the law of `c` as a person names them: "y', y, g".
std::string terms_of(const Case &c)
{
    std::string terms;
    for (int i : reading_order(c.law))
        if (!vanishes(c.law, i))
            terms += (terms.empty() ? "" : ", ") + (i == c.law.degree ? std::string("g") : derivative_name(i));
    return terms;
}

int write_data(const std::string &dir)
{
    std::ofstream index(dir + "/index.tsv");
    index << "case\tfile\torder\tlaw\tterms\ttolerance\tdata\n";
    for (const Case &c : cases()) {
        std::ofstream out(dir + "/" + file_of(c));
        out << data_text(c);
        index << c.name << '\t' << file_of(c) << '\t' << c.law.degree << '\t' << law_text(c) << '\t' << terms_of(c)
              << '\t' << c.tolerance << '\t' << c.about << '\n';
        if (!out)
            return 1;
    }
    return index ? 0 : 1;
}

/// How an answer compares with the law.
struct Verdict {
    /// The law: its terms, each coefficient's summands and t where it has t,
    /// and each coefficient within the tolerance.
    bool law = false;
    /// Written with the law's terms and summands, whatever the numbers.
    bool terms = false;
    /// Each summand of the law's coefficients among the answer's, with its t
    /// and within the tolerance, other terms and summands beside them.
    bool contains = false;
    /// Largest error of the law's coefficients over the times, relative to
    /// each one's largest magnitude (HUGE_VAL when the shape differs).
    double deviation = HUGE_VAL;
};

/// The largest difference of `f` from `g` over `times`, relative to g's largest magnitude.
double relative_error(const std::function<double(double)> &f, const std::function<double(double)> &g,
                      const std::vector<double> &times)
{
    double error = 0, scale = 0;
    for (double t : times) {
        const double a = f(t), b = g(t);
        error = std::max(error, std::isfinite(a) ? std::fabs(a - b) : HUGE_VAL);
        scale = std::max(scale, std::fabs(b));
    }
    return error / scale;
}

double summand_value(const Summand &s, double t)
{
    return s.sign * value_of(*s.node, t, {});
}

/// Whether every summand of `law`'s coefficients is matched by one of its own
/// among `answer`'s: as often t, and within `tolerance` (relative_error).
bool holds(const std::vector<std::vector<Summand>> &answer, const std::vector<std::vector<Summand>> &law,
           const std::vector<double> &times, double tolerance)
{
    for (size_t slot = 0; slot < law.size(); slot++) {
        std::vector<bool> used(answer[slot].size(), false);
        for (const Summand &want : law[slot]) {
            bool found = false;
            for (size_t k = 0; k < answer[slot].size() && !found; k++) {
                const Summand &got = answer[slot][k];
                found = !used[k] && times_of(*got.node) == times_of(*want.node) &&
                        relative_error([&](double t) { return summand_value(got, t); },
                                       [&](double t) { return summand_value(want, t); }, times) <= tolerance;
                used[k] = found;
            }
            if (!found)
                return false;
        }
    }
    return true;
}

Verdict judge(const std::string &answer, const Case &c, const std::vector<double> &times)
{
    Verdict v;
    Node rhs, truth;
    const int n = c.law.degree;
    std::vector<std::vector<Summand>> got, want;
    if (!parse_equation(answer, rhs) || !parse_equation(law_text(c), truth) || !coefficient_summands(rhs, n, got) ||
        !coefficient_summands(truth, n, want))
        return v;
    v.terms = shape_of(rhs, n) == shape_of(truth, n);
    v.contains = holds(got, want, times, c.tolerance);
    if (!v.terms)
        return v;
    v.deviation = 0;
    for (int i = 0; i <= n; i++)
        if (!want[static_cast<size_t>(i)].empty())
            v.deviation = std::max(v.deviation, relative_error([&](double t) { return coefficient_at(rhs, n, i, t); },
                                                               [&](double t) { return coefficient_at(truth, n, i, t); },
                                                               times));
    v.law = v.deviation <= c.tolerance;
    return v;
}

bool read_text(const std::string &text, const Case &c, MeasuredData &data)
{
    std::istringstream in(text);
    std::ostringstream quiet;
    return read_data(in, file_of(c), c.law.degree, data, quiet) == 0;
}

/// The law of `c` refined on `data` as the answer refines, its initial values
/// too where they were measured or estimated.
Refinement refined_law(const Case &c, const MeasuredData &data)
{
    return refine(c.law, data, with_initial_values({}));
}

/// The standard deviation of the noise of the sample `y` of `data`.
double noise_deviation(const Case &c, const MeasuredData &data, double y)
{
    double largest = 0;
    for (double v : data.y_dane)
        largest = std::max(largest, std::fabs(v));
    switch (c.noise) {
    case Noise::of_value: return c.level * std::fabs(y);
    case Noise::of_largest: return c.level * largest;
    case Noise::absolute: return c.level;
    default: return 0;
    }
}

/// What the data allow: the law of `c` refined with y(t0) free as well where
/// it is a sample as noisy as the others (a table's first row), by a golden
/// section over y(t0) within five deviations of the noise, each point refined.
Refinement fitted_law(const Case &c, MeasuredData data)
{
    const double deviation = noise_deviation(c, data, data.y_poc[0]);
    if (!c.table || deviation == 0)
        return refined_law(c, data);
    const auto at = [&](double y0) {
        data.y_poc[0] = data.y_dane[0] = y0;
        return refined_law(c, data);
    };
    const double ratio = (std::sqrt(5.0) - 1) / 2;
    double low = data.y_poc[0] - 5 * deviation, high = data.y_poc[0] + 5 * deviation;
    for (int i = 0; i < 40; i++) {
        const double a = high - ratio * (high - low), b = low + ratio * (high - low);
        if (at(a).fitness.hodn_nejmensi_ctverce < at(b).fitness.hodn_nejmensi_ctverce)
            high = b;
        else
            low = a;
    }
    return at((low + high) / 2);
}

/// The deviation of the law fitted (fitted_law) to the data `text`.
double deviation_of_fit(const Case &c, const std::string &text)
{
    MeasuredData data;
    if (!read_text(text, c, data))
        return HUGE_VAL;
    return judge(equation_text(fitted_law(c, data).equation), c, data.t_dane).deviation;
}

int check(const std::string &dir)
{
    std::printf("deviation: largest error of a coefficient (and g) from the law's, relative to its largest magnitude "
                "over the times\n");
    std::printf("%-14s %9s | %9s | %-44s %9s | %9s %9s | %9s | %9s\n", "case", "tolerance", "refined",
                "fitted: the law with y(t0) free too", "deviation", "20 draws:", "largest", "no noise", "exact-fine");
    for (const Case &c : cases()) {
        std::ifstream in(dir + "/" + file_of(c));
        std::stringstream text;
        text << in.rdbuf();
        MeasuredData data;
        if (!read_text(text.str(), c, data)) {
            std::fprintf(stderr, "%s/%s cannot be read: run `data %s` first\n", dir.c_str(), file_of(c).c_str(),
                         dir.c_str());
            return 1;
        }
        const std::string refined = equation_text(refined_law(c, data).equation);
        const std::string fitted = equation_text(fitted_law(c, data).equation);
        std::vector<double> draws;
        for (unsigned s = 1; c.level > 0 && s <= 20; s++)
            draws.push_back(deviation_of_fit(c, data_text(c, c.level, c.seed + 1 + 1000 * s)));
        std::sort(draws.begin(), draws.end());
        double exact_fine = 0;
        if (c.analytic) {
            const std::vector<double> times = sample_times(c), fine = integrated(c, times);
            for (size_t k = 0; k < times.size(); k++)
                exact_fine = std::max(exact_fine, std::fabs(fine[k] - c.analytic(times[k])));
        }
        std::printf("%-14s %9.2g | %9.2e | %-44s %9.2e | %9.2e %9.2e | %9.2e | %9.2e\n", c.name, c.tolerance,
                    judge(refined, c, data.t_dane).deviation, fitted.c_str(), judge(fitted, c, data.t_dane).deviation,
                    draws.empty() ? 0 : draws[draws.size() / 2], draws.empty() ? 0 : draws.back(),
                    deviation_of_fit(c, data_text(c, 0, 0)), exact_fine);
        std::fflush(stdout);
    }
    std::printf("refined: the law refined on the file as the answer is (y(t0) with it where it is a measurement); "
                "fitted: with y(t0) sought too where it is a noisy sample; 20 draws: the median and the largest deviation of the fit over "
                "20 other draws of the noise; no noise: the fit on the noise-free samples (the bias of RK4 at the "
                "samples' steps); exact-fine: largest difference of the analytic solution from rk8pd at 1e-13\n");
    return 0;
}

/// A verdict in a word.
const char *verdict_word(const Verdict &v)
{
    return v.law ? "law" : v.terms ? "terms" : v.contains ? "contains" : "-";
}

/// A verdict the judge must give: an answer to a case, and what it is.
struct Judged {
    const char *name, *answer, *verdict;
};

/// Judges answers of known verdicts, every form equation_text writes among
/// them: the benchmark's figures are only as right as its judge.
int selftest()
{
    const Judged table[] = {
        {"damped_1pct", "y'' = -0.4*y' - 4*y", "law"},
        {"damped_1pct", "y'' = -0.401*y' - 4.01*y", "law"},
        {"damped_1pct", "y'' = -4*y - 0.4*y'", "law"},
        {"damped_1pct", "y'' = -0.4*y' - 4*exp(log(1))*y", "law"},
        {"damped_1pct", "y'' = -0.4*y' - 1.273239545*PI*y", "law"},
        {"damped_1pct", "y'' = -0.4*y' - 8/2*y", "law"},
        {"damped_1pct", "y'' = -0.45*y' - 4*y", "terms"},
        {"damped_1pct", "y'' = -0.4*y' + 4*y", "terms"},
        {"damped_1pct", "y'' = -0.4*y' - 4*cos(0*t)*y", "-"},
        {"damped_1pct", "y'' = (1e-09*t - 0.4)*y' - 4*y", "contains"},
        {"damped_1pct", "y'' = -0.4*y' - (3 + 1)*y", "-"},
        {"damped_1pct", "y'' = -0.45*y' - 4*y + 0.01", "-"},
        {"damped_1pct", "y'' = -(0.4 - 1e-09*t)*y' - 4*y", "contains"},
        {"damped_1pct", "y'' = -0.4*y' - 4*y + 0.001", "contains"},
        {"damped_1pct", "y'' = -4*y", "-"},
        {"damped_1pct", "y'' = -0.4*y' - 4*y'", "-"},
        {"damped_1pct", "", "-"},
        {"damped_1pct", "y'' = -0.4*y' - 4*", "-"},
        {"spring_phone", "y'' = -0.3*y' - 25*y + 105", "law"},
        {"spring_phone", "y'' = -0.31*y' - 25*y + 105", "terms"},
        {"spring_phone", "y'' = -0.3*y' - 25*y", "-"},
        {"spring_phone", "y'' = -0.3*y' - 25*y + 105 + 0.1*t", "contains"},
        {"airy", "y'' = -2*t*y", "law"},
        {"airy", "y'' = -2*sin(t)*y", "terms"},
        {"airy", "y'' = -2*y", "-"},
        {"airy", "y'' = (-2.0000024*t + 2.3e-06)*y", "contains"},
        {"airy", "y'' = 1e-06*y' - 2*t*y", "contains"},
        {"t2_decay", "y' = -4.0001*t*t*y", "law"},
        {"t2_decay", "y' = -4*t*y", "-"},
        {"order3", "y''' = -1.4*y'' - 4.4*y' - 4*y", "law"},
        {"order3", "y''' = -1.4*y'' - 4*y", "-"},
        {"forced_decay", "y' = -0.51*y + 2.04", "law"},
        {"forced_decay", "y' = -0.5*y + 2*exp(-0.1*t)", "-"},
        {"forced_decay", "y' = -0.5*y + 2 + 0.0001*sin(t)", "contains"},
        {"growth", "y' = sin((t*cos(9.34*t*t/t - sin(t)) + 13)/80)*y", "-"},
        {"growth", "y' = -11.24*y", "terms"},
    };
    int wrong = 0;
    for (const Judged &j : table)
        for (const Case &c : cases())
            if (std::string(c.name) == j.name) {
                const char *got = verdict_word(judge(j.answer, c, sample_times(c)));
                if (std::string(got) != j.verdict) {
                    std::printf("%s: \"%s\" judged %s, not %s\n", j.name, j.answer, got, j.verdict);
                    wrong++;
                }
            }
    std::printf("%d passed, %d failed\n", static_cast<int>(sizeof table / sizeof table[0]) - wrong, wrong);
    return wrong == 0 ? 0 : 1;
}

/// What the jobs of one program on one row did.
struct Tally {
    int jobs = 0, law = 0, terms = 0, contains = 0;
    double seconds = 0, slowest = 0;
    void add(const Verdict &v, const Job &j)
    {
        jobs++;
        law += v.law;
        terms += v.terms;
        contains += v.contains;
        seconds += j.seconds;
        slowest = std::max(slowest, j.seconds);
    }
    void add(const Tally &o)
    {
        jobs += o.jobs;
        law += o.law;
        terms += o.terms;
        contains += o.contains;
        seconds += o.seconds;
        slowest = std::max(slowest, o.slowest);
    }
    std::string line(int cores) const
    {
        char text[120];
        std::snprintf(text, sizeof text, "%3d %3d %3d of %-3d %6.2f %6.2f %8.4f", law, terms, contains, jobs,
                      seconds / jobs, slowest, law / (seconds * cores));
        return text;
    }
};

/// The rows of case `c` (ne, and ano where the law has g), printed; their tallies added to `all`.
bool compare_case(const Case &c, const CompareOptions &o, int cores, Tally all[2])
{
    const std::string file = o.dir + "/" + file_of(c);
    std::ifstream in(file);
    std::stringstream held;
    held << in.rdbuf();
    MeasuredData data;
    if (held.str() != data_text(c) || !read_text(held.str(), c, data)) {
        std::fprintf(stderr, "%s is not this benchmark's data: run `data %s` first\n", file.c_str(), o.dir.c_str());
        return false;
    }
    const std::string programs[2] = {o.before, o.after};
    for (const char *g : {"ne", "ano"}) {
        if (g[0] == 'a' && !has_g(c))
            continue;
        Tally t[2];
        for (int seed = 1; seed <= o.seeds; seed++)
            for (int p = 0; p < 2; p++) {
                const std::string command = programs[p] + " " + file + " " + std::to_string(c.law.degree) + " 3 " + g +
                                            " 0.8 0.2 100 100 CTVERCE -a " + o.seconds + " -s " + std::to_string(seed) +
                                            (o.threads.empty() ? "" : " -j " + o.threads);
                const Job j = run_job(command);
                if (!j.ok)
                    std::fprintf(stderr, "failed (no answer, or an exit code but 0): %s\n", command.c_str());
                const Verdict v = judge(j.refined, c, data.t_dane);
                t[p].add(v, j);
                if (o.verbose)
                    std::printf("    seed %d %-6s %-8s %9s %5.2f s  %s\n", seed, p == 0 ? "before" : "after",
                                verdict_word(v), v.terms ? formatted("%.2e", v.deviation).c_str() : "-", j.seconds,
                                j.refined.c_str());
            }
        std::printf("%-14s %-3s | %s | %s\n", c.name, g, t[0].line(cores).c_str(), t[1].line(cores).c_str());
        std::fflush(stdout);
        all[0].add(t[0]);
        all[1].add(t[1]);
    }
    return true;
}

int compare(const CompareOptions &o)
{
    std::vector<Case> chosen;
    for (const Case &c : cases())
        if (o.only.empty() || std::find(o.only.begin(), o.only.end(), c.name) != o.only.end())
            chosen.push_back(c);
    for (const std::string &name : o.only)
        if (std::none_of(chosen.begin(), chosen.end(), [&](const Case &c) { return name == c.name; })) {
            std::fprintf(stderr, "%s is none of this benchmark's cases (see DIR/index.tsv)\n", name.c_str());
            return 2;
        }
    const int cores = o.threads.empty() ? static_cast<int>(std::thread::hardware_concurrency()) : std::atoi(o.threads.c_str());
    std::printf("%u cores, vector unit %s, load average %.2f at the start\n", std::thread::hardware_concurrency(),
                vector_unit_name(widest_vector_unit()), load_average());
    std::printf("jobs: odesearch FILE ORDER 3 ne|ano 0.8 0.2 100 100 CTVERCE -a %s -s SEED%s, seeds 1 ... %d, before "
                "and after in turns\n",
                o.seconds.c_str(), o.threads.empty() ? "" : (" -j " + o.threads).c_str(), o.seeds);
    std::printf("law: the answer is the law (its terms and summands, t where it has t, each coefficient within the "
                "case's tolerance); terms: its terms and summands, numbers aside; has: the law's summands (within the tolerance) among others; "
                "mean and largest wall seconds; law per core-second (%d cores)\n\n",
                cores);
    std::printf("%-14s %-3s | %-44s | %-44s\n", "case", "g", "before: law terms has of jobs  mean    max  law/core-s",
                "after: law terms has of jobs  mean    max  law/core-s");
    const auto start = std::chrono::steady_clock::now();
    Tally all[2];
    for (const Case &c : chosen)
        if (!compare_case(c, o, cores, all))
            return 1;
    std::printf("%-18s | %s | %s\n", "all", all[0].line(cores).c_str(), all[1].line(cores).c_str());
    std::printf("load average %.2f at the end; the comparison took %.0f s\n", load_average(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    gsl_set_error_handler_off();
    const std::string mode = argc > 1 ? argv[1] : "";
    CompareOptions options;
    if (mode == "data" && argc == 3)
        return write_data(argv[2]);
    if (mode == "selftest" && argc == 2)
        return selftest();
    if (mode == "check" && argc == 3)
        return check(argv[2]);
    if (mode == "compare" && parse_compare(argc, argv, options))
        return compare(options);
    std::fprintf(stderr, "usage: %s data DIR | check DIR | selftest | compare DIR SECONDS SEEDS BEFORE AFTER [-j N] [-v] [CASES...]\n",
                 argv[0]);
    return 2;
}
