// How often the recommended job (-a) answers with the law on the linear
// equations of the textbooks and handbooks: Bessel, Euler-Cauchy, Legendre,
// Chebyshev, Hermite, Laguerre, Kummer, the hypergeometric equation, Airy,
// Mathieu, forced oscillators and other rational coefficients, of orders
// 1 ... 3, homogeneous and forced, their data from exact solutions (GSL's
// special functions) or a fine integration (rk8pd at 1e-13), clear of
// singular points, and noisy copies; and two whose terms lie beyond the
// library of the weak form (-w), which only the search's growth writes.
//
//   bench_textbook data DIR
//       writes each case's data into DIR (line 1: t0 and the exact initial
//       values; 10 digits), and DIR/index.tsv: case, file, order, g, the law.
//   bench_textbook stage
//       the proposals of the weak form alone (-w) on each case: how many, the
//       rank of the first that is the law within the case's tolerance, and
//       the milliseconds they took.
//   bench_textbook check
//       the ground of the tolerances: how far the law refined on its own
//       data lands from itself, and the analytic solution from a fine
//       integration where there is one.
//   bench_textbook compare DIR SECONDS SEEDS BEFORE AFTER [-j N] [-v] [CASES...]
//       runs the programs BEFORE and AFTER in turns on every case (or those
//       named): `FILE ORDER 3 ne|ano 0.8 0.2 100 100 CTVERCE -a SECONDS -s SEED
//       [-j N]` for seeds 1 ... SEEDS, `ano` where the law has g; counts the
//       answers that are the law: each coefficient and g within the case's
//       tolerance of the law's at every sample time, relative to its largest
//       magnitude there (a coefficient the law does not have, relative to the
//       largest of those it has), however the answer writes them. -v prints
//       each answer.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gsl/gsl_sf_airy.h>
#include <gsl/gsl_sf_bessel.h>
#include <gsl/gsl_sf_hyperg.h>

#include <algorithm>
#include <chrono>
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
#include "fit/proposals.h"
#include "fit/refine.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "known_equations.h"
#include "scoring/kernels/rk4_kernel.h"

using namespace odesearch;

namespace {

/// The prefix code of a parsed expression, its numbers parameters of their own.
void append_code(const Node &n, std::vector<int> &code, std::vector<double> &params)
{
    switch (n.kind) {
    case Node::number:
        params.push_back(n.value);
        code.push_back(static_cast<int>(params.size()));
        return;
    case Node::time: code.push_back(0); return;
    default:
        code.push_back(n.code);
        for (const Node &k : n.kids)
            append_code(k, code, params);
    }
}

/// The law of order `order` whose coefficient of y^(i) is coefficients[i] and
/// whose g is `g` (none when empty), each written as equation_text writes.
Equation law_of(int order, const std::vector<std::string> &coefficients, const std::string &g = "")
{
    Equation e;
    e.degree = order;
    e.right_side = !g.empty();
    std::vector<double> values;
    std::vector<std::string> texts = coefficients;
    if (e.right_side)
        texts.push_back(g);
    for (const std::string &text : texts) {
        Node n;
        if (!Parser(text).parse(n)) {
            std::fprintf(stderr, "cannot read the coefficient %s\n", text.c_str());
            std::exit(2);
        }
        e.trees.emplace_back();
        append_code(n, e.trees.back(), values);
    }
    number_parameters(e, values);
    return e;
}

/// A case: the law, where its data lie and what they hold.
struct Case {
    std::string name;
    const char *family;
    Equation law;
    double t0, step;
    /// y(t0), y'(t0), ... exactly.
    std::vector<double> start;
    /// The exact solution; empty: a fine integration of the law.
    std::function<double(double)> exact;
    /// Noise of the samples (not of line 1), a share of the largest magnitude.
    double noise = 0;
};

const int SAMPLES = 400;

std::vector<double> sample_times(const Case &c)
{
    std::vector<double> times;
    for (int k = 1; k <= SAMPLES; k++)
        times.push_back(c.t0 + k * c.step);
    return times;
}

/// The law of `c` from its start by rk8pd with errors of 1e-13, to each of `times`.
std::vector<double> integrated(const Case &c, const std::vector<double> &times)
{
    return integrated_law(c.law, c.t0, c.start, times);
}

std::vector<double> exact_values(const Case &c, const std::vector<double> &times)
{
    if (!c.exact)
        return integrated(c, times);
    std::vector<double> values;
    for (double t : times)
        values.push_back(c.exact(t));
    return values;
}

/// The data file of `c`: line 1 the start, then the samples, noisy as the case says.
std::string data_text(const Case &c)
{
    const std::vector<double> times = sample_times(c);
    std::vector<double> values = exact_values(c, times);
    double largest = 0;
    for (double v : values)
        largest = std::max(largest, std::fabs(v));
    std::mt19937 random(7);
    for (double &v : values)
        v += c.noise * largest * gaussian(random);
    std::string text = formatted("%.10g", c.t0);
    for (double v : c.start)
        text += " " + formatted("%.10g", v);
    text += "\n";
    for (size_t k = 0; k < times.size(); k++)
        text += formatted("%.10g", times[k]) + " " + formatted("%.10g", values[k]) + "\n";
    return text;
}

std::string file_of(const Case &c)
{
    return c.name + ".dat";
}

bool read_text(const std::string &text, const Case &c, MeasuredData &data)
{
    std::istringstream in(text);
    std::ostringstream quiet;
    return read_data(in, file_of(c), c.law.degree, data, quiet) == 0;
}

/// The cases: each family with a few of its parameters, and noisy copies of some.
std::vector<Case> cases()
{
    using std::cos;
    using std::sin;
    std::vector<Case> all;
    const auto bessel = [&](const char *name, int n) {
        const double nn = n * n;
        const Equation law = law_of(2, {formatted("%g", nn) + "/(t*t) - 1", "-1/t"});
        const auto j = [n](double t) { return gsl_sf_bessel_Jn(n, t); };
        // J_n' = J_{n-1} - n J_n / t.
        const double t0 = 1;
        all.push_back({name, "Bessel", law, t0, 0.05, {j(t0), gsl_sf_bessel_Jn(n - 1, t0) - n * j(t0) / t0}, j});
    };
    all.push_back({"bessel_j0", "Bessel", law_of(2, {"-1", "-1/t"}), 1, 0.05,
                   {gsl_sf_bessel_J0(1), -gsl_sf_bessel_J1(1)}, [](double t) { return gsl_sf_bessel_J0(t); }});
    bessel("bessel_j1", 1);
    bessel("bessel_j2", 2);
    bessel("bessel_j3", 3);
    // t^2 y'' + t y' + 4 y = 0: cos(2 log t).
    all.push_back({"euler_cauchy_2", "Euler-Cauchy", law_of(2, {"-4/(t*t)", "-1/t"}), 1, 0.1, {1, 0},
                   [](double t) { return cos(2 * std::log(t)); }});
    // t^2 y'' - 2.5 t y' + 1.5 y = 0: t^0.5 and t^3.
    all.push_back({"euler_cauchy_2b", "Euler-Cauchy", law_of(2, {"-1.5/(t*t)", "2.5/t"}), 1, 0.01, {1.1, 0.8},
                   [](double t) { return std::sqrt(t) + 0.1 * t * t * t; }});
    // t^3 y''' + 2 t^2 y'' + 3 t y' + 5 y = 0: 1/t, t cos(2 log t), t sin(2 log t).
    all.push_back({"euler_cauchy_3", "Euler-Cauchy", law_of(3, {"-5/(t*t*t)", "-3/(t*t)", "-2/t"}), 1, 0.025,
                   {2, 0, -2}, [](double t) { return 1 / t + t * cos(2 * std::log(t)); }});
    // (1 - t^2) y'' - 2 t y' + l (l + 1) y = 0, a solution with the second kind in it.
    all.push_back({"legendre_2", "Legendre", law_of(2, {"-6/(1 - t*t)", "2*t/(1 - t*t)"}), 0, 0.00225, {1, 0.5}, {}});
    all.push_back({"legendre_3", "Legendre", law_of(2, {"-12/(1 - t*t)", "2*t/(1 - t*t)"}), 0, 0.00225, {0.5, 1}, {}});
    // (1 - t^2) y'' - t y' + n^2 y = 0, n = 2.5: cos(n acos t).
    all.push_back({"chebyshev", "Chebyshev", law_of(2, {"-6.25/(1 - t*t)", "t/(1 - t*t)"}), -0.9, 0.0045,
                   {cos(2.5 * std::acos(-0.9)), 2.5 * sin(2.5 * std::acos(-0.9)) / std::sqrt(1 - 0.81)},
                   [](double t) { return cos(2.5 * std::acos(t)); }});
    // y'' - 2 t y' + 2 nu y = 0, nu = 1.5.
    all.push_back({"hermite", "Hermite", law_of(2, {"-3", "2*t"}), 0, 0.005, {1, 0.3}, {}});
    // t y'' + (1 - t) y' + nu y = 0, nu = 2.5.
    all.push_back({"laguerre", "Laguerre", law_of(2, {"-2.5/t", "(t - 1)/t"}), 0.5, 0.015, {1, 0}, {}});
    // t y'' + (b - t) y' - a y = 0: M(a, b, t), M' = a/b M(a + 1, b + 1, t).
    {
        const double a = -0.5, b = 1.5, t0 = 0.5;
        all.push_back({"kummer", "Kummer", law_of(2, {"-0.5/t", "(t - 1.5)/t"}), t0, 0.02,
                       {gsl_sf_hyperg_1F1(a, b, t0), a / b * gsl_sf_hyperg_1F1(a + 1, b + 1, t0)},
                       [=](double t) { return gsl_sf_hyperg_1F1(a, b, t); }});
    }
    // t (1 - t) y'' + (c - (a + b + 1) t) y' - a b y = 0: 2F1(a, b; c; t).
    {
        const double a = 0.5, b = 1.5, c = 2.5, t0 = 0.05;
        all.push_back({"hypergeometric", "hypergeometric", law_of(2, {"0.75/(t - t*t)", "(3*t - 2.5)/(t - t*t)"}), t0,
                       0.002125,
                       {gsl_sf_hyperg_2F1(a, b, c, t0), a * b / c * gsl_sf_hyperg_2F1(a + 1, b + 1, c + 1, t0)},
                       [=](double t) { return gsl_sf_hyperg_2F1(a, b, c, t); }});
    }
    // y'' = t y: Ai(t) + Bi(t) / 2.
    {
        const auto airy = [](double t) {
            return gsl_sf_airy_Ai(t, GSL_PREC_DOUBLE) + 0.5 * gsl_sf_airy_Bi(t, GSL_PREC_DOUBLE);
        };
        const double t0 = -8;
        all.push_back({"airy", "Airy", law_of(2, {"t", "0"}), t0, 0.025,
                       {airy(t0), gsl_sf_airy_Ai_deriv(t0, GSL_PREC_DOUBLE) +
                                      0.5 * gsl_sf_airy_Bi_deriv(t0, GSL_PREC_DOUBLE)},
                       airy});
    }
    // y'' = -(a - 2 q cos 2t) y.
    all.push_back({"mathieu", "Mathieu", law_of(2, {"1.2*cos(2*t) - 3", "0"}), 0, 0.05, {1, 0}, {}});
    all.push_back({"mathieu_b", "Mathieu", law_of(2, {"3*cos(2*t) - 1.5", "0"}), 0, 0.05, {0, 1}, {}});
    // Forced oscillators.
    all.push_back({"forced_t4", "forced", law_of(2, {"-2", "-0.5"}, "0.01*t*t*t*t*sin(t - 1)"), 0, 0.025, {0, 0}, {}});
    all.push_back({"forced_sin3", "forced", law_of(2, {"-2", "-0.3"}, "sin(3*t)"), 0, 0.05, {1, 0}, {}});
    all.push_back({"forced_poly", "forced", law_of(1, {"-0.5"}, "t*t - 1"), 0, 0.02, {1}, {}});
    all.push_back({"forced_order3", "forced", law_of(3, {"-2", "-3", "-1"}, "cos(t)"), 0, 0.05, {1, 0, 0}, {}});
    // Other denominators.
    all.push_back({"over_t_plus_3", "rational", law_of(2, {"-1", "-3/(t + 3)"}), 0, 0.05, {1, 0}, {}});
    all.push_back({"over_t_minus_1", "rational", law_of(2, {"-4/(t - 1)", "-0.5"}), 1.5, 0.025, {1, 0}, {}});
    all.push_back({"over_1_plus_t2", "rational", law_of(2, {"-1/(1 + t*t)", "-2*t/(1 + t*t)"}), 0, 0.05, {1, 0}, {}});
    all.push_back({"order1_rational", "rational", law_of(1, {"-2*t/(1 + t*t)"}, "cos(t)"), 0, 0.025, {1}, {}});
    // Beyond the library of the weak form: a frequency that is none of its
    // own, which only the search's growth (or crossover) can write.
    all.push_back({"beyond_forcing", "beyond", law_of(2, {"-2", "-0.3"}, "sin(0.5*t)"), 0, 0.1, {1, 0}, {}});
    all.push_back({"beyond_coefficient", "beyond", law_of(2, {"-2 - sin(0.5*t)", "-0.2"}), 0, 0.1, {1, 0}, {}});
    all.push_back({"beyond_deep_g", "beyond", law_of(2, {"-3", "-0.5"}, "t*cos(2*t)"), 0, 0.05, {1, 0}, {}});
    all.push_back({"beyond_deep_f1", "beyond", law_of(2, {"-2", "-0.3 - 0.2*sin(2*t)"}), 0, 0.05, {1, 0}, {}});
    // Noisy copies: 1 % of the largest magnitude.
    const char *noisy[] = {"bessel_j1", "euler_cauchy_2", "kummer", "airy", "mathieu", "forced_t4", "over_t_plus_3"};
    for (const char *name : noisy)
        for (const Case &c : std::vector<Case>(all))
            if (c.name == name) {
                Case n = c;
                n.name += "_1pct";
                n.noise = 0.01;
                all.push_back(n);
            }
    return all;
}

/// The largest error of the coefficients (and g) of `answer` from those of
/// `law` over `times`, each relative to the law's largest magnitude of it;
/// one the law does not have relative to the largest of those it has.
double deviation(const std::function<double(int, double)> &answer, const Equation &law, const std::vector<double> &times)
{
    const int slots = law.degree + 1;
    std::vector<double> error(static_cast<size_t>(slots), 0.0), scale(static_cast<size_t>(slots), 0.0);
    for (int i = 0; i < slots; i++)
        for (double t : times) {
            const double want = i < law.degree || law.right_side ? tree_value(law, i, t) : 0.0;
            const double got = answer(i, t);
            error[static_cast<size_t>(i)] =
                std::max(error[static_cast<size_t>(i)], std::isfinite(got) ? std::fabs(got - want) : HUGE_VAL);
            scale[static_cast<size_t>(i)] = std::max(scale[static_cast<size_t>(i)], std::fabs(want));
        }
    const double largest = *std::max_element(scale.begin(), scale.end());
    double worst = 0;
    for (int i = 0; i < slots; i++)
        worst = std::max(worst, error[static_cast<size_t>(i)] /
                                    (scale[static_cast<size_t>(i)] > 0 ? scale[static_cast<size_t>(i)] : largest));
    return worst;
}

/// The deviation of the equation `e`.
double deviation_of(const Equation &e, const Equation &law, const std::vector<double> &times)
{
    return deviation(
        [&](int i, double t) { return i < e.degree || e.right_side ? tree_value(e, i, t) : 0.0; }, law, times);
}

/// The deviation of the answer text `answer`, HUGE_VAL when it cannot be read.
double deviation_of(const std::string &answer, const Equation &law, const std::vector<double> &times)
{
    Node rhs;
    if (!parse_equation(answer, rhs))
        return HUGE_VAL;
    return deviation([&](int i, double t) { return coefficient_at(rhs, law.degree, i, t); }, law, times);
}

MeasuredData data_of(const Case &c)
{
    MeasuredData data;
    if (!read_text(data_text(c), c, data)) {
        std::fprintf(stderr, "%s: its data cannot be read\n", c.name.c_str());
        std::exit(1);
    }
    return data;
}

/// How close the law refined on `data` as the answer refines comes to itself.
double refined_law_deviation(const Case &c, const MeasuredData &data)
{
    return deviation_of(refine(c.law, data).equation, c.law, data.t_dane);
}

/// How close an answer must come: 1e-3 for exact data (the law refined on
/// them comes within 2e-7, `check`); for noisy ones 2 %, or twice what the
/// law refined on them comes where that is more.
double tolerance_of(const Case &c, const MeasuredData &data)
{
    return c.noise > 0 ? std::max(0.02, 2 * refined_law_deviation(c, data)) : 1e-3;
}

int write_data(const std::string &dir)
{
    std::ofstream index(dir + "/index.tsv");
    index << "case\tfamily\tfile\torder\tg\tlaw\n";
    for (const Case &c : cases()) {
        std::ofstream out(dir + "/" + file_of(c));
        out << data_text(c);
        index << c.name << '\t' << c.family << '\t' << file_of(c) << '\t' << c.law.degree << '\t'
              << (c.law.right_side ? "ano" : "ne") << '\t' << equation_text(c.law) << '\n';
        if (!out)
            return 1;
    }
    return index ? 0 : 1;
}

int stage()
{
    std::printf("rank: of the first proposal that is the law within the tolerance; refined: of the first that is "
                "after a refinement as -c makes them (of the first 150)\n");
    std::printf("%-20s %3s %9s %6s %8s %9s %10s\n", "case", "n", "proposals", "rank", "refined", "ms", "closest");
    for (const Case &c : cases()) {
        const MeasuredData data = data_of(c);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<Equation> proposals = propose_structures(data, c.law.degree, c.law.right_side);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        int rank = 0, refined = 0;
        double best = HUGE_VAL;
        const bool finite = times_finite(data);
        const double tolerance = tolerance_of(c, data);
        for (size_t k = 0; k < proposals.size(); k++) {
            const double d = deviation_of(proposals[k], c.law, data.t_dane);
            best = std::min(best, d);
            if (rank == 0 && d <= tolerance)
                rank = static_cast<int>(k) + 1;
            if (refined == 0 && k < 150 &&
                deviation_of(refine(simplify(proposals[k], finite), data, {10, 200000, false}).equation, c.law,
                             data.t_dane) <= tolerance)
                refined = static_cast<int>(k) + 1;
        }
        const auto shown = [](int r) { return r > 0 ? std::to_string(r) : std::string("-"); };
        std::printf("%-20s %3d %9zu %6s %8s %9.1f %10.2e\n", c.name.c_str(), c.law.degree, proposals.size(),
                    shown(rank).c_str(), shown(refined).c_str(), ms, best);
        std::fflush(stdout);
    }
    return 0;
}

int check()
{
    std::printf("%-20s %9s %12s %12s\n", "case", "tolerance", "law refined", "exact-fine");
    for (const Case &c : cases()) {
        const MeasuredData data = data_of(c);
        double exact_fine = 0;
        if (c.exact) {
            const std::vector<double> times = sample_times(c), fine = integrated(c, times);
            for (size_t k = 0; k < times.size(); k++)
                exact_fine = std::max(exact_fine, std::fabs(fine[k] - c.exact(times[k])));
        }
        std::printf("%-20s %9.2g %12.2e %12.2e\n", c.name.c_str(), tolerance_of(c, data),
                    refined_law_deviation(c, data), exact_fine);
        std::fflush(stdout);
    }
    return 0;
}

/// What the jobs of one program on one case did.
struct Tally {
    int jobs = 0, law = 0;
    double seconds = 0, worst = 0;
    void add(bool found, double d, double s)
    {
        jobs++;
        law += found;
        seconds += s;
        worst = std::max(worst, std::isfinite(d) ? d : 1.0);
    }
};

int compare(const CompareOptions &o)
{
    std::vector<Case> chosen;
    for (const Case &c : cases())
        if (o.only.empty() || std::find(o.only.begin(), o.only.end(), c.name) != o.only.end())
            chosen.push_back(c);
    std::printf("%u cores, vector unit %s, load average %.2f at the start\n", std::thread::hardware_concurrency(),
                vector_unit_name(widest_vector_unit()), load_average());
    std::printf("jobs: odesearch FILE ORDER 3 ne|ano 0.8 0.2 100 100 CTVERCE -a %s -s SEED%s, seeds 1 ... %d\n",
                o.seconds.c_str(), o.threads.empty() ? "" : (" -j " + o.threads).c_str(), o.seeds);
    std::printf("%-20s %-15s | %-28s | %-28s\n", "case", "family", "before: law of  worst   mean s",
                "after: law of  worst   mean s");
    const auto start = std::chrono::steady_clock::now();
    for (const Case &c : chosen) {
        const std::string file = o.dir + "/" + file_of(c);
        std::ifstream in(file);
        std::stringstream held;
        held << in.rdbuf();
        MeasuredData data;
        if (held.str() != data_text(c) || !read_text(held.str(), c, data)) {
            std::fprintf(stderr, "%s is not this benchmark's data: run `data %s` first\n", file.c_str(), o.dir.c_str());
            return 1;
        }
        const std::string programs[2] = {o.before, o.after};
        const double tolerance = tolerance_of(c, data);
        Tally t[2];
        for (int seed = 1; seed <= o.seeds; seed++)
            for (int p = 0; p < 2; p++) {
                const std::string command = programs[p] + " " + file + " " + std::to_string(c.law.degree) + " 3 " +
                                            (c.law.right_side ? "ano" : "ne") + " 0.8 0.2 100 100 CTVERCE -a " +
                                            o.seconds + " -s " + std::to_string(seed) +
                                            (o.threads.empty() ? "" : " -j " + o.threads);
                const Job j = run_job(command);
                const double d = deviation_of(j.refined, c.law, data.t_dane);
                t[p].add(d <= tolerance, d, j.seconds);
                if (o.verbose)
                    std::printf("    seed %d %-6s %9.2e %5.2f s  %s\n", seed, p == 0 ? "before" : "after", d, j.seconds,
                                j.refined.c_str());
            }
        std::printf("%-20s %-15s | %3d of %-3d %9.2e %6.2f | %3d of %-3d %9.2e %6.2f\n", c.name.c_str(), c.family, t[0].law,
                    t[0].jobs, t[0].worst, t[0].seconds / t[0].jobs, t[1].law, t[1].jobs, t[1].worst,
                    t[1].seconds / t[1].jobs);
        std::fflush(stdout);
    }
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
    if (mode == "stage" && argc == 2)
        return stage();
    if (mode == "check" && argc == 2)
        return check();
    if (mode == "compare" && parse_compare(argc, argv, options))
        return compare(options);
    std::fprintf(stderr, "usage: %s data DIR | stage | check | compare DIR SECONDS SEEDS BEFORE AFTER [-j N] [-v] "
                         "[CASES...]\n",
                 argv[0]);
    return 2;
}
