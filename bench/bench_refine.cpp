// Cost and reach of the refinement of a search's best equation: the cost of
// refining the final equations of seeded runs on the reference data and on
// 5000 samples, against the cost of the run itself; then, on off-grid data of
// known equations, how often the search finds the right structure and the
// refinement the true constants (within 1e-4 at every sample time), and for
// jobs of several runs whether refining only the best run's equation reaches
// them as often as refining every distinct final equation, at what cost.
// Usage: bench_refine DATA_FILE [SEEDS]   (DATA_FILE from odesample)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gsl/gsl_errno.h>

#include "core/equation.h"
#include "core/gp.h"
#include "fit/refine.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "scoring/scoring.h"
#include "search/search.h"

#include "known_equations.h"
#include "searches.h"

using namespace odesearch;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The README's example settings, of order `rad`, on one thread.
SearchConfig example_params(int rad)
{
    SearchConfig p;
    p.rad = rad;
    p.depth = 3;
    return p;
}

struct Run {
    Equation simplified;
    double seconds;
};

/// A seeded search on `data`; its best equation simplified.
Run search(SearchConfig p, const MeasuredData &data, unsigned seed)
{
    p.seed = seed;
    const auto start = Clock::now();
    const SearchResult result = quiet_search(p, data, 1);
    const double s = seconds_since(start);
    return {simplify(result.best_equation, times_finite(data)), s};
}

/// Whether every coefficient of `e` is a single number (vanished or not).
bool constant_coefficients(const Equation &e)
{
    for (int i = 0; i < e.degree; i++) {
        const std::vector<int> &tree = e.trees[static_cast<size_t>(i)];
        if (tree.size() != 1 || tree[0] == 0)
            return false;
    }
    return true;
}

bool is_number(const std::vector<int> &code, size_t at)
{
    return code[at] >= 1 && code[at] < FCE_START;
}

/// Whether `code` is cos(t), a number times cos(t) or cos(t) divided by a number.
bool scaled_cos(const std::vector<int> &code, size_t at, size_t end)
{
    const auto cos_t = [&](size_t k) { return end - k == 2 && code[k] == COS && code[k + 1] == 0; };
    if (cos_t(at))
        return true;
    if (end - at != 4)
        return false;
    return (code[at] == MUL && is_number(code, at + 1) && cos_t(at + 2)) ||
           ((code[at] == MUL || code[at] == DIV) && cos_t(at + 1) && is_number(code, at + 3));
}

/// Whether `e` is y'' = c*y' + (a + b*cos t)*y in one of the ways the trees write it.
bool cos_structure(const Equation &e)
{
    const std::vector<int> &f1 = e.trees[1], &f0 = e.trees[0];
    if (f1.size() != 1 || f1[0] == 0 || f0.size() < 4 || (f0[0] != ADD && f0[0] != SUB))
        return false;
    return (is_number(f0, 1) && scaled_cos(f0, 2, f0.size())) ||
           (is_number(f0, f0.size() - 1) && scaled_cos(f0, 1, f0.size() - 1));
}

/// Cost of refining the final equations of `seeds` runs of order 2 on `data`.
void cost_on(const char *name, const MeasuredData &data, int seeds)
{
    std::printf("\n%s (%zu samples): refinement of each seed's final equation, against its run (1 thread)\n", name,
                data.y_dane.size());
    std::printf("%4s %9s %9s %7s %6s %5s  %s\n", "seed", "run s", "refine s", "ratio", "integ", "iter", "equation");
    std::set<std::string> distinct;
    double sum_run = 0, sum_refine = 0, worst = 0;
    for (int seed = 1; seed <= seeds; seed++) {
        const Run run = search(example_params(2), data, static_cast<unsigned>(seed));
        const auto start = Clock::now();
        const Refinement r = refine(run.simplified, data);
        const double s = seconds_since(start);
        sum_run += run.seconds;
        sum_refine += s;
        worst = std::max(worst, s);
        distinct.insert(equation_text(run.simplified));
        std::printf("%4d %9.3f %9.4f %7.3f %6d %5d  %s\n", seed, run.seconds, s, s / run.seconds, r.integrations,
                    r.iterations, equation_text(run.simplified).c_str());
    }
    std::printf("mean: run %.3f s, refinement %.4f s (%.3f of a run), slowest refinement %.4f s; %zu distinct "
                "final equations\n",
                sum_run / seeds, sum_refine / seeds, sum_refine / sum_run, worst, distinct.size());
}

struct Truth {
    const char *name;
    Equation equation;
    std::vector<double> y0;
    /// Whether a simplified equation has the structure of the truth.
    std::function<bool(const Equation &)> structure;
};

/// One seeded search and the refinement of its best equation.
struct Outcome {
    std::string text;
    double search_lsq;
    Refinement refined;
    double refine_seconds;
    bool structure;
    bool reached;
};

/// How often seeded searches of `truth`'s data reach the truth after
/// refinement; and for -r with `group` runs each, refining only the best
/// run's equation against refining every distinct final equation.
void reach(const Truth &truth, int seeds, int group)
{
    const MeasuredData data = sampled(truth.equation, truth.y0, 40.0);
    std::vector<Outcome> runs;
    for (int seed = 1; seed <= seeds; seed++) {
        const Run run = search(example_params(truth.equation.degree), data, static_cast<unsigned>(seed));
        std::vector<double> y_res;
        const double lsq = score_equation(run.simplified, data, y_res).hodn_nejmensi_ctverce;
        const auto start = Clock::now();
        Refinement r = refine(run.simplified, data);
        const double s = seconds_since(start);
        const bool hit = coefficient_error(r.equation, truth.equation, data) <= 1e-4;
        runs.push_back({equation_text(run.simplified), lsq, std::move(r), s, truth.structure(run.simplified), hit});
    }
    int structure = 0, reached = 0, reached_with_structure = 0;
    for (const Outcome &o : runs) {
        structure += o.structure;
        reached += o.reached;
        reached_with_structure += o.reached && o.structure;
    }
    std::printf("\n%s: right structure in %d/%d runs, true coefficients reached (within 1e-4 at every sample time) "
                "in %d/%d runs, %d of them with the right structure\n",
                truth.name, structure, seeds, reached, seeds, reached_with_structure);
    for (const Outcome &o : runs)
        if (!o.reached)
            std::printf("  missed: %s  ->  %s\n", o.text.c_str(), equation_text(o.refined.equation).c_str());

    int groups = 0, best_only = 0, every_distinct = 0;
    double best_only_seconds = 0, every_distinct_seconds = 0;
    for (size_t first = 0; first + static_cast<size_t>(group) <= runs.size(); first += static_cast<size_t>(group)) {
        groups++;
        size_t best = first, best_refined = first;
        std::set<std::string> seen;
        for (size_t k = first; k < first + static_cast<size_t>(group); k++) {
            if (runs[k].search_lsq < runs[best].search_lsq)
                best = k;
            const double refined_lsq = runs[k].refined.fitness.hodn_nejmensi_ctverce;
            if (refined_lsq < runs[best_refined].refined.fitness.hodn_nejmensi_ctverce)
                best_refined = k;
            if (seen.insert(runs[k].text).second)
                every_distinct_seconds += runs[k].refine_seconds;
        }
        best_only += runs[best].reached;
        every_distinct += runs[best_refined].reached;
        best_only_seconds += runs[best].refine_seconds;
    }
    std::printf("  -r %d, %d groups: truth reached refining the best run only in %d, refining every distinct final "
                "equation in %d; refinement %.4f s against %.4f s a group\n",
                group, groups, best_only, every_distinct, best_only_seconds / groups, every_distinct_seconds / groups);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATA_FILE [SEEDS]\n", argv[0]);
        return 2;
    }
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 20;
    MeasuredData reference;
    if (load_data(argv[1], 2, reference, std::cerr) != 0)
        return 1;
    std::printf("%u cores; searches with the README's settings (2 3 ne 0.8 0.2 100 100 CTVERCE) on 1 thread\n",
                std::thread::hardware_concurrency());

    // odesample's own equation, y'' = (cos t - 4.4 - 8.8) y, up to t = 500.
    const Equation reference_equation =
        equation_of(2, {{SUB, SUB, COS, 0, 2, 3}, {1}}, {0.0, 4.4, 8.8});
    const MeasuredData long_data = sampled(reference_equation, {0.0, 1.0}, 500.0);
    cost_on("reference data", reference, seeds);
    cost_on("odesample's equation up to t = 500", long_data, seeds);

    const Truth truths[] = {
        {"y'' = -3.7*y - 0.23*y'", equation_of(2, {{2}, {1}}, {-0.23, -3.7}), {0.0, 1.0}, constant_coefficients},
        {"y'' = -2.1*y", equation_of(2, {{2}, {1}}, {0.0, -2.1}), {0.0, 1.0}, constant_coefficients},
        {"y' = -0.7*y", equation_of(1, {{1}}, {-0.7}), {1.0}, constant_coefficients},
        {"y'' = -(1.3 + 0.5*cos t)*y", equation_of(2, {{SUB, MUL, 2, COS, 0, 3}, {1}}, {0.0, -0.5, 1.3}),
         {0.0, 1.0}, cos_structure},
    };
    for (const Truth &truth : truths)
        reach(truth, seeds, 5);
    return 0;
}
