// Cost of scoring on the reference data: the plain scoring, the fast scoring
// with GSL's stepper and with the lane kernel, and the floor (GSL's stepper
// alone, with a right-hand side that costs nothing), per candidate on
// populations of an early and a late generation; the kernel's integration
// alone; the same populations and runs on the data moved to start at t = 50
// and at jittered times; the pool on all cores against what independent
// threads reach on this machine; then whole seeded runs, plain and fast, on one thread, on the
// default threads and on all cores; then a large single search on one thread
// and on all cores.
// Usage: bench_scoring DATA_FILE [THREADS [UNIT]]   (DATA_FILE from odesample;
// UNIT: the widest vector unit, AVX-512, AVX2, SSE2 or portable)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <gsl/gsl_errno.h>

#include "io/data_file.h"
#include "scoring/integration.h"
#include "scoring/scorer.h"
#include "scoring/scoring.h"
#include "scoring/scoring_pool.h"
#include "search/search.h"
#include "searches.h"
#include "timing.h"

using namespace odesearch;

namespace {

/// `work` `times` times over, as one work to time.
std::function<void()> repeated(int times, std::function<void()> work)
{
    return [times, work] {
        for (int k = 0; k < times; k++)
            work();
    };
}

SearchConfig example_params(int iter_num)
{
    SearchConfig p;
    p.depth = 3;
    p.iter_num = iter_num;
    p.seed = 7;
    return p;
}

/// A copy of one scored generation.
struct Snapshot {
    std::vector<std::unique_ptr<Diff_R>> members;
    std::vector<Diff_R *> slots;
    double mean_length = 0;
};

void take_snapshot(Snapshot &s, Diff_R *const *gener, int n)
{
    long codes = 0, trees = 0;
    for (int k = 0; k < n; k++) {
        s.members.push_back(std::make_unique<Diff_R>(gener[k]->get_degree(), gener[k]->has_right_side()));
        *s.members.back() = *gener[k];
        s.slots.push_back(s.members.back().get());
        for (int i = 0; i < gener[k]->get_f_count(); i++, trees++)
            codes += gener[k]->tree(i).get_length();
    }
    s.mean_length = static_cast<double>(codes) / static_cast<double>(trees);
}

int free_rhs(double, const double y[], double f[], void *)
{
    f[0] = y[1];
    f[1] = 0.0;
    return GSL_SUCCESS;
}

/// y'' = -13.2 y: the cheapest right-hand side that, like every real
/// equation, makes each stage of a step wait for the state of the one before.
int linear_rhs(double, const double y[], double f[], void *)
{
    f[0] = y[1];
    f[1] = 0.0 + -13.2 * y[0];
    return GSL_SUCCESS;
}

/// `data` with every time moved on by `origin`, and each time after the
/// first by up to `jitter` of the step (a fixed sequence), the signal the same.
MeasuredData moved(const MeasuredData &data, double origin, double jitter)
{
    MeasuredData m = data;
    std::mt19937 engine(34);
    std::uniform_real_distribution<double> shift(-jitter, jitter);
    const double h = data.t_dane[1] - data.t_dane[0];
    m.t_dane[0] = origin + data.t_dane[0];
    for (size_t k = 1; k < m.t_dane.size(); k++)
        m.t_dane[k] = origin + data.t_dane[k] + shift(engine) * h;
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATA_FILE [THREADS [UNIT]]\n", argv[0]);
        return 2;
    }
    const int all_threads = argc > 2 ? std::atoi(argv[2]) : default_threads();
    // The widest vector unit the fast scoring may use, by its name (AVX-512, AVX2, SSE2, portable).
    VectorUnit unit = VectorUnit::avx512;
    for (VectorUnit u : {VectorUnit::portable, VectorUnit::sse2, VectorUnit::avx2, VectorUnit::avx512})
        if (argc > 3 && std::strcmp(argv[3], vector_unit_name(u)) == 0)
            unit = u;
    const ScorerFactory fast = fast_scoring(unit);
    MeasuredData data;
    if (load_data(argv[1], 2, data, std::cerr) != 0)
        return 1;

    // Populations of generations 0 and 50 of the seeded example run.
    Snapshot early, late;
    Random random;
    GPContext trees(random, 500);
    const Comparison comparison;
    ScoredObserver capture([&](int iter, Diff_R *const *gener, int n, const GPContext &run_trees) {
        if (iter == 0) {
            take_snapshot(early, gener, n);
            trees.set_constants(std::vector<double>(run_trees.get_constants(),
                                                    run_trees.get_constants() + run_trees.num_const));
        }
        if (iter == 50)
            take_snapshot(late, gener, n);
    });
    quiet_search(example_params(50), data, 1, &capture);

    const int reps = 15;
    const Scorer scorer(data.t_dane, data.y_dane, data.y_poc.data(), 2, trees, {unit});
    const Scorer stepper_scorer(data.t_dane, data.y_dane, data.y_poc.data(), 2, trees, {VectorUnit::gsl});
    if (scorer.vector_unit() == VectorUnit::gsl) {
        std::fprintf(stderr, "no lane kernel agrees with GSL's stepper here\n");
        return 1;
    }
    const int lanes = scorer.batch_size(1000, 1);
    std::printf("%u cores; the kernel integrates with %s, %d candidates a batch\n\n",
                std::thread::hardware_concurrency(), vector_unit_name(scorer.vector_unit()), lanes);
    gsl_odeiv_system free_system = {free_rhs, nullptr, 2, nullptr};
    gsl_odeiv_system linear_system = {linear_rhs, nullptr, 2, nullptr};
    std::vector<double> y_res;
    const int stepper_runs = 20; // a run of the stepper alone is too short to time on its own

    // Floor, chain, and per population the plain and the fast scoring, in turns.
    std::vector<std::function<void()>> works = {
        repeated(stepper_runs, [&] { integrate_rk4(free_system, data.t_dane, data.y_poc.data(), y_res); }),
        repeated(stepper_runs, [&] { integrate_rk4(linear_system, data.t_dane, data.y_poc.data(), y_res); }),
    };
    // The kernel's integration alone: one full batch of candidates of
    // generation 50 without t whose solutions stay finite, so that it runs
    // every step, with their coefficients in registers and read from a table.
    std::vector<Fitness> late_fitness(late.slots.size());
    Calc_all_fitness(late.slots.data(), data.t_dane, data.y_dane, data.y_poc.data(), late_fitness.data(),
                     static_cast<int>(late.slots.size()), trees, comparison);
    const LaneKernels &kernels = *lane_kernels(scorer.vector_unit());
    const int steps = static_cast<int>(data.t_dane.size()) - 1;
    std::vector<double> constants(2 * static_cast<size_t>(lanes));
    int batch = 0;
    for (size_t k = 0; k < late.slots.size() && batch < lanes; k++)
        if (std::isfinite(late_fitness[k].hodn_nejmensi_ctverce) && Scorer::batch_kind(*late.slots[k]) == 0) {
            for (int i = 0; i < 2; i++)
                constants[static_cast<size_t>(i * lanes + batch)] = late.slots[k]->tree(i).evaluate(0.0, trees);
            batch++;
        }
    // A table of a block of 256 time slots, read as the calls of the steps cycle through it.
    const size_t table_slots = 256;
    std::vector<double> table(table_slots * 2 * static_cast<size_t>(lanes));
    for (size_t s = 0; s < table_slots; s++)
        for (size_t v = 0; v < 2 * static_cast<size_t>(lanes); v++)
            table[s * 2 * static_cast<size_t>(lanes) + v] = constants[v];
    std::vector<int> slots(1 + static_cast<size_t>(KERNEL_CALLS_PER_STEP) * static_cast<size_t>(steps));
    for (size_t c = 0; c < slots.size(); c++)
        slots[c] = static_cast<int>(c % table_slots);
    std::vector<double> kernel_samples(static_cast<size_t>(steps) * static_cast<size_t>(lanes));
    LaneState state;
    const double *from_registers[] = {constants.data(), constants.data() + lanes};
    const double *from_table[] = {table.data(), table.data() + lanes};
    const size_t register_strides[] = {0, 0};
    const size_t table_strides[] = {2 * static_cast<size_t>(lanes), 2 * static_cast<size_t>(lanes)};
    const StepFactors factors = step_factors(data.t_dane[1] - data.t_dane[0]);
    const auto kernel_alone = [&](bool in_registers) {
        return repeated(stepper_runs, [&, in_registers] {
            state.alive = (1ULL << batch) - 1;
            kernels.integrate({2, false, lanes / kernels.width, batch, in_registers ? from_registers : from_table,
                               in_registers ? register_strides : table_strides, 0, slots.data(), 0, steps, &factors,
                               0, nullptr, 1, data.y_poc.data(), data.y_dane.size(), kernel_samples.data(), &state});
        });
    };
    works.push_back(kernel_alone(true));
    works.push_back(kernel_alone(false));

    const std::vector<Snapshot *> populations = {&early, &late};
    const std::vector<const Scorer *> fast_scorers = {&stepper_scorer, &scorer};
    std::vector<std::vector<Fitness>> plain_fitness(2);
    std::vector<std::vector<std::vector<Fitness>>> fast_fitness(2, std::vector<std::vector<Fitness>>(2));
    std::vector<long> distinct(2);
    for (size_t p = 0; p < populations.size(); p++) {
        Snapshot &s = *populations[p];
        const int n = static_cast<int>(s.slots.size());
        plain_fitness[p].resize(s.slots.size());
        works.push_back([&, p, n] {
            Calc_all_fitness(s.slots.data(), data.t_dane, data.y_dane, data.y_poc.data(), plain_fitness[p].data(), n,
                             trees, comparison);
        });
        // A fresh pool each time, so nothing is known from an earlier scoring.
        for (size_t f = 0; f < fast_scorers.size(); f++) {
            fast_fitness[p][f].resize(s.slots.size());
            works.push_back([&, p, f, n] {
                ScoringPool single(*fast_scorers[f], Team(), comparison);
                single.score_all(s.slots.data(), fast_fitness[p][f].data(), n);
                distinct[p] = single.integrations();
            });
        }
    }
    const std::vector<double> t = side_by_side(reps, works);
    const double floor = t[0] / stepper_runs, chain = t[1] / stepper_runs;
    const double kernel = t[2] / stepper_runs / batch, kernel_table = t[3] / stepper_runs / batch;
    std::printf("floor: %.1f us per candidate: %zu steps of GSL's stepper with a right-hand side that costs nothing\n",
                floor * 1e6, y_res.size() - 1);
    std::printf("       %.1f us (%.2f x floor) with y'' = -13.2 y, the cheapest that depends on y\n", chain * 1e6,
                chain / floor);
    std::printf("the kernel's integration alone: %.2f us per candidate (%.3f x floor), a batch of %d, coefficients\n"
                "       without t in registers; %.2f us (%.3f x floor) read from a table by time\n",
                kernel * 1e6, kernel / floor, batch, kernel_table * 1e6, kernel_table / floor);
    std::printf("the trees are evaluated at %zu distinct times\n\n", scorer.distinct_times());
    std::printf("%-14s %11s %9s %14s %14s %14s %11s %11s\n", "population", "mean length", "distinct",
                "plain us/cand", "GSL's stepper", "kernel", "kernel/floor", "plain/kernel");
    for (size_t p = 0; p < populations.size(); p++) {
        const double n = static_cast<double>(populations[p]->slots.size());
        const double plain = t[4 + 3 * p] / n, stepper = t[5 + 3 * p] / n, fast = t[6 + 3 * p] / n;
        for (size_t f = 0; f < fast_scorers.size(); f++)
            for (size_t k = 0; k < plain_fitness[p].size(); k++)
                if (std::memcmp(&fast_fitness[p][f][k], &plain_fitness[p][k], sizeof(Fitness)) != 0)
                    std::printf("MISMATCH at slot %zu\n", k);
        std::printf("%-14s %11.1f %9ld %14.1f %14.1f %14.1f %11.2f %11.2f\n", p == 0 ? "generation 0" : "generation 50",
                    populations[p]->mean_length, distinct[p], plain * 1e6, stepper * 1e6, fast * 1e6, fast / floor,
                    plain / fast);
    }

    // The same populations and whole runs on the data moved to start at
    // t = 50, and at jittered times: the lanes integrate them as the grid.
    const MeasuredData from_50 = moved(data, 50, 0), jittered = moved(data, 0, 0.2);
    const std::vector<const MeasuredData *> forms = {&data, &from_50, &jittered};
    const char *const form_names[] = {"on the grid from 0", "from t = 50", "jittered by 20 %"};
    std::vector<std::unique_ptr<Scorer>> form_scorers;
    std::vector<std::function<void()>> form_works;
    for (const MeasuredData *d : forms) {
        form_scorers.push_back(std::make_unique<Scorer>(d->t_dane, d->y_dane, d->y_poc.data(), 2, trees, ScorerOptions(unit)));
        const Scorer &s = *form_scorers.back();
        form_works.push_back([&] {
            std::vector<Fitness> f(early.slots.size() + late.slots.size());
            ScoringPool single(s, Team(), comparison);
            single.score_all(early.slots.data(), f.data(), static_cast<int>(early.slots.size()));
            single.score_all(late.slots.data(), f.data() + early.slots.size(), static_cast<int>(late.slots.size()));
        });
    }
    for (const MeasuredData *d : forms)
        form_works.push_back([&, d] { quiet_search(example_params(100), *d, 1, nullptr, fast); });
    const int seeds = 10;
    for (const MeasuredData *d : forms)
        form_works.push_back([&, d] {
            for (int seed = 1; seed <= seeds; seed++) {
                SearchConfig p = example_params(100);
                p.seed = seed;
                quiet_search(p, *d, 1, nullptr, fast);
            }
        });
    const std::vector<double> f = side_by_side(reps, form_works);
    // What a run of -s 7 searches: its candidates with t in a coefficient.
    std::vector<long> with_t(forms.size(), 0);
    for (size_t k = 0; k < forms.size(); k++) {
        ScoredObserver count([&](int, Diff_R *const *gener, int n, const GPContext &) {
            for (int j = 0; j < n; j++)
                with_t[k] += Scorer::batch_kind(*gener[j]) & 1;
        });
        quiet_search(example_params(100), *forms[k], 1, &count, fast);
    }
    std::printf("\nthe same signal at other times, one thread:\n");
    std::printf("%-20s %-9s %16s %7s %12s %7s %8s %18s %7s\n", "times", "unit", "gen. 0 and 50", "x grid", "run, -s 7",
                "x grid", "with t", "runs, -s 1 ... 10", "x grid");
    const double candidates = static_cast<double>(early.slots.size() + late.slots.size());
    for (size_t k = 0; k < forms.size(); k++)
        std::printf("%-20s %-9s %13.2f us %7.2f %10.3f s %7.2f %8ld %16.3f s %7.2f\n", form_names[k],
                    vector_unit_name(form_scorers[k]->vector_unit()), f[k] / candidates * 1e6, f[k] / f[0], f[3 + k],
                    f[3 + k] / f[3], with_t[k], f[6 + k], f[6 + k] / f[6]);

    // The scoring alone on many threads, without the search's serial part.
    // Generations 0 and 50 in turn: a pool knows the scores of the generation
    // before, and the two hardly share a candidate.
    const size_t both = early.slots.size() + late.slots.size();
    Executor executor(all_threads - 1);
    ScoringPool pool_one(scorer, Team(), comparison), pool_all(scorer, executor.team(), comparison);
    std::vector<Fitness> pooled_fitness(both);
    const auto pooled = [&](ScoringPool &pool) {
        return [&] {
            pool.score_all(early.slots.data(), pooled_fitness.data(), static_cast<int>(early.slots.size()));
            pool.score_all(late.slots.data(), pooled_fitness.data() + early.slots.size(),
                           static_cast<int>(late.slots.size()));
        };
    };
    // What the machine allows: every thread scores both populations on its
    // own, with nothing shared but the data; the ideal is `threads` times.
    std::vector<ScoringWorkspace> spaces(static_cast<size_t>(all_threads));
    std::vector<Fitness> own(both * static_cast<size_t>(all_threads));
    const auto independent = [&](int threads) {
        return [&, threads] {
            std::vector<std::thread> team;
            for (int k = 0; k < threads; k++)
                team.emplace_back([&, k] {
                    Fitness *f = own.data() + both * static_cast<size_t>(k);
                    for (const Snapshot *s : populations) {
                        std::vector<int> all(s->slots.size());
                        std::iota(all.begin(), all.end(), 0);
                        scorer.score_batch(s->slots.data(), f, all.data(), static_cast<int>(all.size()),
                                           spaces[static_cast<size_t>(k)]);
                        f += all.size();
                    }
                });
            for (std::thread &member : team)
                member.join();
        };
    };
    const std::vector<double> m =
        side_by_side(reps, {pooled(pool_one), pooled(pool_all), independent(1), independent(all_threads)});
    std::printf("\ngenerations 0 and 50 scored on %d threads: %.2f x faster than on 1;\n", all_threads, m[0] / m[1]);
    std::printf("the machine's ceiling, %d threads scoring on their own: %.2f x the throughput of 1\n", all_threads,
                m[2] / (m[3] / all_threads));

    std::printf("\nwhole run: odesearch <data> 2 3 ne 0.8 0.2 100 100 CTVERCE -s 7\n");
    const int default_run = search_threads(100, data.t_dane.size(), all_threads);
    SearchResult plain_result, one_result, default_result, all_result;
    const std::vector<double> w = side_by_side(5, {
        [&] { plain_result = quiet_search(example_params(100), data, 1, nullptr, plain_scoring()); },
        [&] { one_result = quiet_search(example_params(100), data, 1, nullptr, fast); },
        [&] { default_result = quiet_search(example_params(100), data, default_run, nullptr, fast); },
        [&] { all_result = quiet_search(example_params(100), data, all_threads, nullptr, fast); },
    });
    const double plain_run = w[0], one = w[1], by_default = w[2], all = w[3];
    const bool same = plain_result.rovnice == one_result.rovnice && one_result.rovnice == all_result.rovnice &&
                      default_result.rovnice == all_result.rovnice && plain_result.convergence == all_result.convergence;
    std::printf("plain, 1 thread:   %8.3f s\n", plain_run);
    std::printf("fast, 1 thread:    %8.3f s   %.2f x faster than plain\n", one, plain_run / one);
    std::printf("fast, default (%d): %8.3f s   %.2f x the time of 1 thread\n", default_run, by_default, by_default / one);
    std::printf("fast, %2d threads:  %8.3f s   %.2f x faster than 1 thread, %.2f x faster than plain\n", all_threads,
                all, one / all, plain_run / all);
    std::printf("results identical: %s; best least squares %.6f\n", same ? "yes" : "NO",
                all_result.best_fitness.hodn_nejmensi_ctverce);

    // A large single search: 5000 samples of y'' = -4 y at h = 0.1, 1000
    // candidates, 20 generations; against it, the machine's ceiling: as many
    // such searches side by side, each on one thread, as there are threads.
    MeasuredData large;
    large.y_poc = {1.0, 0.0};
    large.t_dane = {0.0};
    large.y_dane = {1.0};
    for (int k = 1; k <= 5000; k++) {
        large.t_dane.push_back(k * 0.1);
        large.y_dane.push_back(std::cos(0.2 * k));
    }
    SearchConfig big = example_params(20);
    big.popul_size = 1000;
    big.seed = 1;
    std::printf("\nlarge search: 5000 samples, 2 3 ne 0.8 0.2 1000 20 CTVERCE -s 1 (default threads: %d)\n",
                search_threads(big.popul_size, large.t_dane.size(), all_threads));
    const auto side_by_side_searches = [&](int searches) {
        return [&, searches] {
            std::vector<std::thread> team;
            for (int k = 0; k < searches; k++)
                team.emplace_back([&] { quiet_search(big, large, 1, nullptr, fast); });
            for (std::thread &member : team)
                member.join();
        };
    };
    const std::vector<double> l = side_by_side(2, {[&] { quiet_search(big, large, 1, nullptr, fast); },
                                                   [&] { quiet_search(big, large, all_threads, nullptr, fast); },
                                                   side_by_side_searches(all_threads)});
    std::printf("1 thread:          %8.3f s\n", l[0]);
    std::printf("%2d threads:        %8.3f s   %.2f x faster than 1 thread\n", all_threads, l[1], l[0] / l[1]);
    std::printf("the machine's ceiling, %d searches side by side on one thread each: %.2f x the throughput of 1\n",
                all_threads, l[0] / (l[2] / all_threads));
    return same ? 0 : 1;
}
