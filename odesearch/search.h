// The search driver: the generational loop, the progress table and the report.
#ifndef ODESEARCH_SEARCH_H
#define ODESEARCH_SEARCH_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "data_file.h"
#include "dif_rce.h"
#include "fitness.h"
#include "options.h"
#include "rk4_kernel.h"

/// Draws max(n, 2) candidates of fitness[0 ... popul_size-1] and returns the
/// worst of them with probability p, else the second worst. `gener` is not read.
int Tournament(Diff_R *const *gener, const Fitness *fitness, int popul_size, int n, float p);

/// What a search leaves for the report.
struct SearchResult {
    Fitness best_fitness;
    /// Infix text of the best equation found.
    std::string rovnice;
    /// Whole seconds of the measured part of the run.
    long run_time;
    /// Least squares of the best candidate of every generation, from generation 0 on.
    std::vector<double> convergence;
    /// The best equation's solution at the sample times (ends early when it failed).
    std::vector<double> y_best;
    /// Generations run after generation 0 (fewer than asked when a signal stopped the search).
    int generations = 0;
};

/// What tests and benchmarks may add to a search.
struct SearchHooks {
    /// Called after every scoring with the generation number, the scored candidates and their fitness.
    std::function<void(int iter, Diff_R *const *generation, const Fitness *fitness, int n)> observer;
    /// Score with Calc_all_fitness, one candidate after the other: the reference for the fast scoring.
    bool plain_scoring = false;
    /// The widest vector unit that the fast scoring may integrate with (`gsl`: GSL's stepper).
    VectorUnit widest_unit = VectorUnit::avx512;
};

/// Runs the generational loop on `data` with the parameters `p`, printing the
/// banners and the progress table to `out` and the table to `log` (if not null).
SearchResult run_search(const RunParams &p, const MeasuredData &data, FILE *out, FILE *log,
                        const SearchHooks &hooks = {});

/// Writes the closing report (run time, best equation, fitness) to `fo`.
void print_report(FILE *fo, const SearchResult &result);

/// The whole program: command line, data file, parameter block, search,
/// report. Returns the exit code: 128 + the signal when SIGINT or SIGTERM
/// stopped the search early, EXIT_NO_MEMORY when memory ran out.
int odesearch_main(int argc, char **argv);

#endif
