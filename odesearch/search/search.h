// The search driver: the generational loop, the progress table and the report.
#ifndef ODESEARCH_SEARCH_H
#define ODESEARCH_SEARCH_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/options.h"
#include "core/dif_rce.h"
#include "core/fitness.h"
#include "core/gp.h"
#include "core/random.h"
#include "io/data_file.h"
#include "scoring/kernels/rk4_kernel.h"
#include "search/search_result.h"

namespace odesearch {

/// Everything one search draws from and decides by, owned by that search:
/// its random sequence, its trees' constants and settings, its comparison.
struct SearchContext {
    /// The context of a search seeded with `seed` that compares by `metoda`.
    SearchContext(unsigned seed, TMetoda metoda);
    SearchContext(const SearchContext &) = delete;
    SearchContext &operator=(const SearchContext &) = delete;

    Random random;
    GPContext trees;
    Comparison comparison;
};

/// Draws max(n, 2) candidates of fitness[0 ... popul_size-1] from `random` and
/// returns the worst of them under `c` with probability p, else the second
/// worst. `gener` is not read.
int Tournament(Diff_R *const *gener, const Fitness *fitness, int popul_size, int n, float p, Random &random,
               const Comparison &c);


/// What tests, benchmarks and jobs of many searches may add to a search.
struct SearchHooks {
    /// Called after every scoring with the generation number, the scored
    /// candidates, their fitness and the context of their trees.
    std::function<void(int iter, Diff_R *const *generation, const Fitness *fitness, int n, const GPContext &trees)>
        observer;
    /// Score with Calc_all_fitness, one candidate after the other: the reference for the fast scoring.
    bool plain_scoring = false;
    /// The widest vector unit that the fast scoring may integrate with (`gsl`: GSL's stepper).
    VectorUnit widest_unit = VectorUnit::avx512;
    /// Says that the vector integration differs from GSL's stepper; null: the Scorer's own message.
    std::function<void()> on_kernel_mismatch;
    /// For tests: the Scorer's probe sees a difference that is not there.
    bool spoil_probe = false;
};

/// What ends searches before their last generation; it is looked at before
/// every generation after generation 0.
struct StopRequest {
    /// A non-zero value (the number of a signal) asks to stop.
    const std::atomic<int> &flag;
    /// The clock reaching it asks to stop too.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    /// Whether the flag or the clock asks to stop now.
    bool requested() const { return flag.load() != 0 || std::chrono::steady_clock::now() >= deadline; }
};

/// Runs the generational loop on `data` with the parameters `p`, seeded with
/// p.seed, printing the banners and the progress table to `out` and the table
/// to `log` (each only when not null). It ends early after the generation in
/// which its best least squares reaches p.target (with p.has_target), and
/// when `stop` asks it to. When memory runs out after generation 0 has been
/// scored, the result is the best found before, with out_of_memory set;
/// before that, std::bad_alloc is thrown.
SearchResult run_search(const RunParams &p, const MeasuredData &data, FILE *out, FILE *log,
                        const StopRequest &stop, const SearchHooks &hooks = {});

/// Writes the closing report (run time, best equation, fitness) to `fo`.
void print_report(FILE *fo, const SearchResult &result);

} // namespace odesearch

#endif
