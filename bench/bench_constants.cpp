// How often a search finds a known equation, and at what cost, with and
// without the refinement of constants inside the search (-c), the restart
// on stagnation (-n), growth of every tree to the depth (-h) and the
// subtree-replacing mutation (-b). Every run's best equation is simplified
// and refined as -p refines it, and the run counts as a success when the
// refined equation's coefficients (and g) lie within the tolerance of the
// true ones at every sample time: 1e-4, or on noisy data ten times what the
// refinement of the true equation itself reaches. The cost of a run is the
// processor time of its thread, the final refinement included. Each share
// comes with its 95 % Wilson interval, each rate of successes per
// core-second with its standard error, each ratio to the first setting with
// its 95 % interval, so that a difference can be told from the noise of the count.
// Usage: bench_constants [RUNS [THREADS [PROBLEM[:RUNS]|SETTING|failures ...]]]
//   RUNS seeds 1 ... RUNS per problem and setting (default 20; PROBLEM:RUNS
//   for that problem), on THREADS threads (default 4), each run on one;
//   names choose problems and settings (see read_setting); the first setting
//   is the one the ratios are against; `failures` prints the equation of
//   every run that failed, refined and as the search left it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "app/options.h"
#include "core/equation.h"
#include "fit/refine.h"
#include "fit/simplify.h"
#include "scoring/kernels/rk4_kernel.h"
#include "scoring/scoring.h"
#include "search/search.h"

#include "known_equations.h"
#include "searches.h"

using namespace odesearch;

namespace {

/// Processor seconds of the calling thread.
double thread_seconds()
{
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    const auto seconds = [](const FILETIME &f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32 | f.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
#endif
}

struct Problem {
    const char *name;
    Equation truth;
    std::vector<double> y0;
    double t1;
    double h;
    /// Standard deviation of the noise, as a share of the signal's largest magnitude.
    double noise;
    int depth;
    /// Seeds per setting; 0: the number given for all.
    int runs = 0;
};

/// A setting of the search by its name: "plain", or items separated by
/// commas: c=K (refinement every K generations), r=R (candidates refined
/// each time), f=0 (the best and the next best of other structures instead
/// of the front of least squares and size), s=0 (no factors for trees
/// without a number), n=G (restart after G generations without a better
/// best; -c brings DEFAULT_RESTART_AFTER), i=IT and w=WORK (the bounds of
/// each refinement), h (-h), b (-b), p=K (K proposals of the weak form, -w),
/// k=P (P percent grown deep, -k). "c=20,r=1,f=0,s=0" is the -c 20 that
/// came before the front and the factors.
struct Setting {
    std::string name;
    SearchConfig config;
};

/// The setting that `name` describes, or false.
bool read_setting(const std::string &name, Setting &out)
{
    out.name = name;
    SearchConfig &p = out.config;
    if (name == "plain")
        return true;
    bool restart_given = false;
    size_t at = 0;
    while (at <= name.size()) {
        const size_t end = std::min(name.find(',', at), name.size());
        const std::string item = name.substr(at, end - at);
        at = end + 1;
        const long value = item.size() > 2 && item[1] == '=' ? std::atol(item.c_str() + 2) : -1;
        if (item == "h")
            p.grow_all = true;
        else if (item == "b")
            p.subtree_mutation = true;
        else if (value < 0)
            return false;
        else if (item[0] == 'c')
            p.refinement.every = static_cast<int>(value);
        else if (item[0] == 'r')
            p.refinement.count = static_cast<int>(value);
        else if (item[0] == 'f')
            p.refinement.front = value != 0;
        else if (item[0] == 's')
            p.refinement.factors = value != 0;
        else if (item[0] == 'n')
            p.restart_after = static_cast<int>(value), restart_given = true;
        else if (item[0] == 'i')
            p.refinement.limits.max_iterations = static_cast<int>(value);
        else if (item[0] == 'w')
            p.refinement.limits.max_work = value;
        else if (item[0] == 'p')
            p.proposals = static_cast<int>(value);
        else if (item[0] == 'k')
            p.deep_share = static_cast<int>(value);
        else
            return false;
    }
    if (p.refinement.every > 0 && !restart_given)
        p.restart_after = DEFAULT_RESTART_AFTER;
    return true;
}

std::vector<Problem> problems()
{
    const Equation reference = equation_of(2, {{SUB, SUB, COS, 0, 2, 3}, {1}}, {0.0, 4.4, 8.8});
    return {
        {"reference", reference, {0.0, 1.0}, 40, 0.1, 0, 3},
        {"reference-noise", reference, {0.0, 1.0}, 40, 0.1, 0.01, 3},
        {"damped", equation_of(2, {{2}, {1}}, {-0.23, -3.7}), {0.0, 1.0}, 40, 0.1, 0, 3},
        {"order3", equation_of(3, {{3}, {2}, {1}}, {-0.7, -2.3, -1.1}), {0.0, 1.0, 0.0}, 40, 0.1, 0, 3},
        {"mathieu-sin", equation_of(2, {{SUB, 2, MUL, 3, SIN, 0}, {1}}, {0.0, -1.7, 0.6}), {0.0, 1.0}, 40, 0.1, 0, 3},
        {"bessel", equation_of(2, {{2}, {DIV, 1, 0}}, {-1.0, -1.0}), {1.0, 0.0}, 40, 0.1, 0, 3},
        {"chebyshev", equation_of(2, {{DIV, 2, SUB, 3, MUL, 0, 0}, {DIV, 0, SUB, 1, MUL, 0, 0}}, {1.0, -6.25, 1.0}),
         {1.0, 0.0}, 0.95, 0.005, 0, 3},
        {"mathieu-cos2t", equation_of(2, {{SUB, MUL, 2, COS, ADD, 0, 0, 3}, {1}}, {0.0, 0.8, 2.2}), {0.0, 1.0}, 40, 0.1,
         0, 4},
        {"forced", equation_of(2, {{2}, {1}, {MUL, 3, COS, 0}}, {-0.4, -1.9, 0.8}, true), {0.0, 1.0}, 40, 0.1, 0, 3},
    };
}

/// The settings compared when none is named.
const char *const DEFAULT_SETTINGS[] = {"plain", "c=20,r=1,f=0,s=0", "c=20", "c=20,n=0", "c=20,h"};

/// The data of `problem`, noise included.
MeasuredData data_of(const Problem &problem)
{
    const MeasuredData clean = sampled(problem.truth, problem.y0, problem.t1, problem.h);
    return problem.noise > 0 ? with_noise(clean, problem.noise, 1) : clean;
}

/// What one run left.
struct RunCost {
    bool success = false;
    double seconds = 0;
    /// The part of `seconds` that the final refinement took.
    double final_seconds = 0;
    /// The least squares and the text of the refined best equation, and of the one the search left.
    double least_squares = 0;
    std::string text;
    double searched_least_squares = 0;
    std::string searched_text;
};

/// Runs seeds 1 ... runs of every setting on `threads` threads, the
/// settings of a seed side by side, so that they share the machine's load.
std::vector<std::vector<RunCost>> measure(const Problem &problem, const MeasuredData &data, double tolerance,
                                          const std::vector<Setting> &chosen, int runs, int threads)
{
    std::vector<std::vector<RunCost>> costs(chosen.size(), std::vector<RunCost>(static_cast<size_t>(runs)));
    const int tasks = runs * static_cast<int>(chosen.size());
    std::atomic<int> next{0};
    const bool finite = times_finite(data);
    const auto work = [&] {
        for (int task = next++; task < tasks; task = next++) {
            const size_t s = static_cast<size_t>(task) % chosen.size();
            const int seed = task / static_cast<int>(chosen.size()) + 1;
            SearchConfig p = chosen[s].config;
            p.rad = problem.truth.degree;
            p.depth = problem.depth;
            p.prava_strana = problem.truth.right_side;
            p.seed = static_cast<unsigned>(seed);
            const double start = thread_seconds();
            const SearchResult result = quiet_search(p, data, 1);
            const double searched = thread_seconds();
            const Refinement refined = refine(simplify(result.best_equation, finite), data);
            RunCost &c = costs[s][static_cast<size_t>(seed - 1)];
            c.seconds = thread_seconds() - start;
            c.final_seconds = c.seconds - (searched - start);
            c.success = coefficient_error(refined.equation, problem.truth, data) <= tolerance;
            c.text = equation_text(refined.equation);
            c.searched_text = equation_text(simplify(result.best_equation, finite));
            c.searched_least_squares = result.best_fitness.hodn_nejmensi_ctverce;
            c.least_squares = refined.fitness.hodn_nejmensi_ctverce;
        }
    };
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; k++)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    return costs;
}

/// Wall seconds for 99 % certainty of a success on `cores` cores: rounds of
/// `cores` runs of `seconds` each until that many runs are made.
double certain_seconds(double share, double seconds, unsigned cores)
{
    if (share <= 0)
        return HUGE_VAL;
    const double needed = share >= 1 ? 1 : std::ceil(std::log(0.01) / std::log(1 - share));
    return std::ceil(needed / cores) * seconds;
}

/// z of a two-sided 95 % interval.
const double Z95 = 1.959964;

/// What the runs of one problem and setting show, with their uncertainty.
struct Cell {
    int runs = 0;
    int successes = 0;
    double seconds = 0;
    double final_seconds = 0;
    /// The Wilson score interval (95 %) of the share of successes.
    double share_low = 0, share_high = 0;
    /// Successes per core-second and its standard error, that of a ratio
    /// of two sums (successes over seconds) from runs drawn alike.
    double rate = 0, rate_error = 0;
    double share() const { return static_cast<double>(successes) / runs; }
    double per_run() const { return seconds / runs; }
};

Cell cell_of(const std::vector<RunCost> &costs)
{
    Cell c;
    c.runs = static_cast<int>(costs.size());
    for (const RunCost &r : costs) {
        c.successes += r.success;
        c.seconds += r.seconds;
        c.final_seconds += r.final_seconds;
    }
    const double n = c.runs, p = c.share();
    const double centre = (p + Z95 * Z95 / (2 * n)) / (1 + Z95 * Z95 / n);
    const double half = Z95 / (1 + Z95 * Z95 / n) * std::sqrt(p * (1 - p) / n + Z95 * Z95 / (4 * n * n));
    c.share_low = std::max(0.0, centre - half);
    c.share_high = std::min(1.0, centre + half);
    c.rate = c.successes / c.seconds;
    double spread = 0;
    for (const RunCost &r : costs) {
        const double d = (r.success ? 1.0 : 0.0) - c.rate * r.seconds;
        spread += d * d;
    }
    if (c.runs > 1)
        c.rate_error = std::sqrt(spread / (n - 1) / n) / c.per_run();
    return c;
}

/// `c`'s rate over that of `base` with its 95 % interval (normal in the
/// logarithm of the ratio); with no success in one of them, the bound that
/// the Wilson interval of the shares gives.
std::string ratio_text(const Cell &c, const Cell &base)
{
    char text[64];
    if (c.successes > 0 && base.successes > 0) {
        const double ratio = c.rate / base.rate;
        const double sigma = std::hypot(c.rate_error / c.rate, base.rate_error / base.rate);
        std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", ratio, ratio * std::exp(-Z95 * sigma),
                      ratio * std::exp(Z95 * sigma));
    } else if (c.successes > 0) {
        std::snprintf(text, sizeof text, "> %.2f", c.share_low / c.per_run() / (base.share_high / base.per_run()));
    } else if (base.successes > 0) {
        std::snprintf(text, sizeof text, "< %.2f", c.share_high / c.per_run() / (base.share_low / base.per_run()));
    } else {
        std::snprintf(text, sizeof text, "-");
    }
    return text;
}

/// A line for each setting of `problem`: its runs' successes, cost and rate, against those of the first setting.
void print_cells(const Problem &problem, const std::vector<Setting> &chosen,
                 const std::vector<std::vector<RunCost>> &costs, unsigned cores)
{
    std::vector<Cell> cells;
    for (const std::vector<RunCost> &c : costs)
        cells.push_back(cell_of(c));
    for (size_t s = 0; s < chosen.size(); s++) {
        const Cell &c = cells[s];
        char share[32], rate[32], wall[32] = "never";
        std::snprintf(share, sizeof share, "%.3f [%.3f-%.3f]", c.share(), c.share_low, c.share_high);
        std::snprintf(rate, sizeof rate, "%.3f +- %.3f", c.rate, c.rate_error);
        const double w = certain_seconds(c.share(), c.per_run(), cores);
        if (std::isfinite(w))
            std::snprintf(wall, sizeof wall, "%.2f", w);
        std::printf("%-16s %-17s %5d/%-4d %-21s %7.3f %7.3f %-15s %-19s %10s\n", problem.name,
                    chosen[s].name.c_str(), c.successes, c.runs, share, c.per_run(), c.final_seconds / c.runs, rate,
                    s == 0 ? "-" : ratio_text(c, cells[0]).c_str(), wall);
    }
}

/// The equations of every run that failed, refined and as its search left them.
void print_failures(const std::vector<Setting> &chosen, const std::vector<std::vector<RunCost>> &costs)
{
    for (size_t s = 0; s < chosen.size(); s++)
        for (size_t k = 0; k < costs[s].size(); k++) {
            const RunCost &c = costs[s][k];
            if (!c.success)
                std::printf("  failed: %s seed %zu: %.6g %s; searched %.6g %s\n", chosen[s].name.c_str(), k + 1,
                            c.least_squares, c.text.c_str(), c.searched_least_squares, c.searched_text.c_str());
        }
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    std::vector<Problem> chosen_problems;
    std::vector<Setting> chosen;
    bool show_failures = false;
    for (int k = 3; k < argc; k++) {
        Setting setting;
        if (std::strcmp(argv[k], "failures") == 0) {
            show_failures = true;
            continue;
        }
        bool problem = false;
        const std::string arg = argv[k];
        const size_t colon = arg.find(':');
        const std::string name = arg.substr(0, colon);
        for (Problem pr : problems())
            if (name == pr.name) {
                pr.runs = colon != std::string::npos ? std::max(1, std::atoi(arg.c_str() + colon + 1)) : 0;
                chosen_problems.push_back(pr);
                problem = true;
            }
        if (problem)
            continue;
        if (!read_setting(argv[k], setting)) {
            std::fprintf(stderr, "neither a problem nor a setting: %s\n", argv[k]);
            return 2;
        }
        chosen.push_back(setting);
    }
    if (chosen_problems.empty())
        chosen_problems = problems();
    if (chosen.empty())
        for (const char *name : DEFAULT_SETTINGS) {
            Setting setting;
            read_setting(name, setting);
            chosen.push_back(setting);
        }

    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("%u cores, vector unit %s; %d runs per problem and setting unless PROBLEM:RUNS says otherwise, on %d "
                "threads, each run on one; "
                "N 100, I 100, Pc 0.8, Pm 0.2, CTVERCE\n",
                cores, vector_unit_name(widest_vector_unit()), runs, threads);
    std::printf("%-16s %-17s %10s %-21s %7s %7s %-15s %-19s %10s\n", "problem", "setting", "successes",
                "share [95 %]", "s/run", "final s", "succ/core-s", "ratio [95 %]", "99% wall s");
    for (const Problem &problem : chosen_problems) {
        const MeasuredData data = data_of(problem);
        const double tolerance =
            std::max(1e-4, 10 * coefficient_error(refine(problem.truth, data).equation, problem.truth, data));
        const std::vector<std::vector<RunCost>> costs =
            measure(problem, data, tolerance, chosen, problem.runs > 0 ? problem.runs : runs, threads);
        print_cells(problem, chosen, costs, cores);
        std::printf("%-16s (tolerance %.2g)\n", problem.name, tolerance);
        if (show_failures)
            print_failures(chosen, costs);
        std::fflush(stdout);
    }
    return 0;
}
