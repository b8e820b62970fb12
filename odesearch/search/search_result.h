// What a search leaves for the report and the result files.
#ifndef ODESEARCH_SEARCH_RESULT_H
#define ODESEARCH_SEARCH_RESULT_H

#include <string>
#include <vector>

#include "core/equation.h"
#include "core/fitness.h"

namespace odesearch {

/// What a search leaves for the report.
struct SearchResult {
    Fitness best_fitness;
    /// Infix text of the best equation found.
    std::string rovnice;
    /// The best equation found with its numbers: its solution, simplification and refinement.
    Equation best_equation;
    /// Whole seconds of the measured part of the run.
    long run_time = 0;
    /// Least squares of the best candidate of every generation, from generation 0 on.
    std::vector<double> convergence;
    /// Generations run after generation 0 (fewer than asked when it stopped early).
    int generations = 0;
    /// Whether a stop request ended the search before its last generation.
    bool stopped = false;
    /// Memory ran out during the search: the result is the best found before.
    bool out_of_memory = false;
};

} // namespace odesearch

#endif
