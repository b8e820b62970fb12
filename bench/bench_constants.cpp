// How often a search finds a known equation, and at what cost, with and
// without the refinement of constants inside the search (-c), the restart
// on stagnation (-n), growth of every tree to the depth (-h) and the
// subtree-replacing mutation (-b). Every run's best equation is simplified
// and refined as -p refines it, and the run counts as a success when the
// refined equation's coefficients (and g) lie within the tolerance of the
// true ones at every sample time: 1e-4, or on noisy data ten times what the
// refinement of the true equation itself reaches. The cost of a run is the
// processor time of its thread, the final refinement included.
// Usage: bench_constants [RUNS [THREADS [PROBLEM|SETTING ...]]]
//   RUNS seeds 1 ... RUNS per problem and setting (default 20), on THREADS
//   threads (default 4), each run on one; names choose problems and settings
//   (see read_setting); the first setting is the one the ratios are against.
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
};

/// A setting of the search by its name: "plain", or items separated by
/// commas: c=K (refinement every K generations), r=R (candidates refined
/// each time), n=G (restart after G generations without a better best; -c
/// brings DEFAULT_RESTART_AFTER), i=IT and w=WORK (the bounds of each
/// refinement), h (-h), b (-b).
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
        else if (item[0] == 'n')
            p.restart_after = static_cast<int>(value), restart_given = true;
        else if (item[0] == 'i')
            p.refinement.limits.max_iterations = static_cast<int>(value);
        else if (item[0] == 'w')
            p.refinement.limits.max_work = value;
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
const char *const DEFAULT_SETTINGS[] = {"plain", "n=10", "c=10,n=0", "c=10", "c=5", "c=20", "c=10,r=1", "c=10,r=4",
                                        "c=10,i=5", "c=10,h", "c=10,b", "c=10,h,b", "h,b"};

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

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    std::vector<Problem> chosen_problems;
    std::vector<Setting> chosen;
    for (int k = 3; k < argc; k++) {
        Setting setting;
        bool problem = false;
        for (const Problem &pr : problems())
            if (std::strcmp(argv[k], pr.name) == 0) {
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
    std::printf("%u cores, vector unit %s; %d runs per problem and setting on %d threads, each run on one; "
                "N 100, I 100, Pc 0.8, Pm 0.2, CTVERCE\n",
                cores, vector_unit_name(widest_vector_unit()), runs, threads);
    std::printf("%-16s %-14s %9s %7s %9s %9s %10s %8s %12s\n", "problem", "setting", "successes", "share", "s/run",
                "final s", "succ/core-s", "ratio", "99% wall s");
    for (const Problem &problem : chosen_problems) {
        const MeasuredData data = data_of(problem);
        const double tolerance =
            std::max(1e-4, 10 * coefficient_error(refine(problem.truth, data).equation, problem.truth, data));
        const std::vector<std::vector<RunCost>> costs = measure(problem, data, tolerance, chosen, runs, threads);
        double baseline = -1;
        for (size_t s = 0; s < chosen.size(); s++) {
            int successes = 0;
            double seconds = 0, final_seconds = 0;
            for (const RunCost &c : costs[s]) {
                successes += c.success;
                seconds += c.seconds;
                final_seconds += c.final_seconds;
            }
            const double share = static_cast<double>(successes) / runs;
            const double per_run = seconds / runs;
            const double rate = successes / seconds;
            if (s == 0)
                baseline = rate;
            char ratio[32] = "-";
            if (s > 0 && baseline > 0)
                std::snprintf(ratio, sizeof ratio, "%.1f", rate / baseline);
            else if (s > 0 && rate > 0)
                std::snprintf(ratio, sizeof ratio, "inf");
            char wall[32] = "never";
            const double w = certain_seconds(share, per_run, cores);
            if (std::isfinite(w))
                std::snprintf(wall, sizeof wall, "%.2f", w);
            std::printf("%-16s %-14s %5d/%-3d %7.3f %9.3f %9.3f %10.3f %8s %12s\n", problem.name, chosen[s].name.c_str(),
                        successes, runs, share, per_run, final_seconds / runs, rate, ratio, wall);
        }
        std::printf("%-16s (tolerance %.2g)\n", problem.name, tolerance);
        std::fflush(stdout);
    }
    return 0;
}
