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
#include "search_result.h"

/// Draws max(n, 2) candidates of fitness[0 ... popul_size-1] and returns the
/// worst of them with probability p, else the second worst. `gener` is not read.
int Tournament(Diff_R *const *gener, const Fitness *fitness, int popul_size, int n, float p);


/// What tests and benchmarks may add to a search.
struct SearchHooks {
    /// Called after every scoring with the generation number, the scored candidates and their fitness.
    std::function<void(int iter, Diff_R *const *generation, const Fitness *fitness, int n)> observer;
    /// Score with Calc_all_fitness, one candidate after the other: the reference for the fast scoring.
    bool plain_scoring = false;
};

/// Runs the generational loop on `data` with the parameters `p`, printing the
/// banners and the progress table to `out` and the table to `log` (if not
/// null), until p.iter_num generations have run or the stop flag is set. When
/// memory runs out after generation 0 has been scored, the result is the best
/// found before, with out_of_memory set; before that, std::bad_alloc is thrown.
SearchResult run_search(const RunParams &p, const MeasuredData &data, FILE *out, FILE *log,
                        const SearchHooks &hooks = {});

/// Writes the closing report (run time, best equation, fitness) to `fo`.
void print_report(FILE *fo, const SearchResult &result);

#endif
