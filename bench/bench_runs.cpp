// Throughput of many runs at once on the reference data: runs per second of
// one job of RUNS runs (the example's settings) on 1, 8 and all threads, next
// to the same runs as separate processes of odesearch started side by side,
// one per thread (the machine's ceiling); then how often a run finds the
// generating equation, and how many runs make finding it likely.
// Usage: bench_runs DATA_FILE ODESEARCH [RUNS]   (DATA_FILE from odesample)
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

#include "io/data_file.h"
#include "scoring/scorer.h"
#include "scoring/scoring_pool.h"
#include "search/multi_run.h"
#include "timing.h"

#include "core/executor.h"

using namespace odesearch;

namespace {

/// Keeps the outcomes of a job, when it is given where.
struct Outcomes : RunListener {
    explicit Outcomes(std::vector<RunOutcome> *into) : into(into) {}
    void finished(const RunOutcome &o) override
    {
        if (into != nullptr)
            into->push_back(o);
    }
    std::vector<RunOutcome> *into;
};

/// The job of `runs` runs of the example on `threads` threads in this process; the outcomes go to `outcomes` when not null.
void job(int runs, int threads, const MeasuredData &data, std::vector<RunOutcome> *outcomes)
{
    SearchConfig p;
    p.depth = 3;
    p.seed = 1;
    Outcomes listener(outcomes);
    Executor executor(threads);
    run_searches(p, runs, data, executor, StopRequest(), listener);
}

#ifndef _WIN32
/// Runs 1 ... runs as processes of `program`, `threads` of them at a time, each on one thread.
void processes(const std::string &program, const std::string &data_file, int runs, int threads)
{
    std::atomic<int> next{1};
    std::vector<std::thread> team;
    for (int k = 0; k < threads; k++)
        team.emplace_back([&] {
            for (int run = next++; run <= runs; run = next++) {
                const std::string seed = std::to_string(run);
                const char *argv[] = {program.c_str(), data_file.c_str(), "2", "3", "ne", "0.8", "0.2", "100", "100",
                                      "CTVERCE", "-s", seed.c_str(), "-j", "1", nullptr};
                posix_spawn_file_actions_t quiet;
                posix_spawn_file_actions_init(&quiet);
                posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", 1, 0);
                posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", 0, 0);
                pid_t pid;
                if (posix_spawn(&pid, program.c_str(), &quiet, nullptr, const_cast<char **>(argv), environ) == 0)
                    waitpid(pid, nullptr, 0);
                posix_spawn_file_actions_destroy(&quiet);
            }
        });
    for (std::thread &t : team)
        t.join();
}
#endif

/// Runs needed for `certainty` of at least one success when each run succeeds with `share`.
int runs_for(double certainty, double share)
{
    return static_cast<int>(std::ceil(std::log(1 - certainty) / std::log(1 - share)));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA_FILE ODESEARCH [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 60;
    MeasuredData data;
    if (load_data(argv[1], 2, data, std::cerr) != 0)
        return 1;
    const int cores = default_threads();
    std::printf("%d cores; %d runs of odesearch DATA 2 3 ne 0.8 0.2 100 100 CTVERCE -s 1 -r %d\n\n", cores, runs, runs);

    std::vector<RunOutcome> outcomes;
    std::vector<std::function<void()>> works = {
        [&] { job(runs, 1, data, nullptr); },
        [&] { job(runs, 8, data, nullptr); },
        [&] { job(runs, cores, data, &outcomes); },
    };
#ifndef _WIN32
    works.push_back([&] { processes(argv[2], argv[1], runs, 8); });
    works.push_back([&] { processes(argv[2], argv[1], runs, cores); });
#endif
    const std::vector<double> t = side_by_side(3, works);
    const auto rate = [&](size_t k) { return runs / t[k]; };
    std::printf("-j 1:                      %7.1f runs/s\n", rate(0));
    std::printf("-j 8:                      %7.1f runs/s   %.2f x -j 1\n", rate(1), rate(1) / rate(0));
    std::printf("-j %-2d (all cores):         %7.1f runs/s   %.2f x -j 1\n", cores, rate(2), rate(2) / rate(0));
#ifndef _WIN32
    std::printf("8 processes side by side:  %7.1f runs/s   -j 8 reaches %.0f %% of them\n", rate(3),
                100 * rate(1) / rate(3));
    std::printf("%2d processes side by side: %7.1f runs/s   -j %d reaches %.0f %% of them\n", cores, rate(4), cores,
                100 * rate(2) / rate(4));
#endif

    // y'' = (cos t - 13.2) y reproduces the data to rounding; y'' = -13.2 y stays 0.18 away.
    int exact = 0, near = 0;
    outcomes.resize(static_cast<size_t>(runs));
    for (const RunOutcome &o : outcomes) {
        const double ls = o.result.best_fitness.hodn_nejmensi_ctverce;
        exact += ls < 1e-6;
        near += ls >= 1e-6 && ls < 0.2;
    }
    const double share = static_cast<double>(exact) / runs;
    std::printf("\nruns that found the generating equation: %d of %d (%.1f %%); %d more ended at least squares < 0.2\n",
                exact, runs, 100 * share, near);
    if (exact > 0 && exact < runs)
        std::printf("runs for 90 %% certainty: %d, for 99 %%: %d (one run takes %.2f s on one thread)\n",
                    runs_for(0.9, share), runs_for(0.99, share), t[0] / runs);
    return 0;
}
