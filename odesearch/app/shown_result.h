// What the result files (-o, -g) show of a job's best run.
#ifndef ODESEARCH_SHOWN_RESULT_H
#define ODESEARCH_SHOWN_RESULT_H

#include <cstddef>
#include <string>
#include <vector>

#include "io/data_file.h"

namespace odesearch {

/// What the result files show of a job's best run.
struct ShownResult {
    /// The best equation's solution at the sample times (ends early when it failed).
    std::vector<double> y_best;
    /// The refined equation's solution at the sample times (-p), or empty.
    std::vector<double> y_refined;
    /// The refined equation as -p prints it, and its least squares (-p).
    std::string refined_text;
    double refined_least_squares = 0;
    /// The least squares of the best candidate of every generation.
    std::vector<double> convergence;
};

/// How many leading samples of the solution `y` are finite, one per measured
/// sample of `data` at most: the part of it that the files show.
size_t finite_samples(const MeasuredData &data, const std::vector<double> &y);

} // namespace odesearch

#endif
