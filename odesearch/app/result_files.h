// Files that show the result of a search: the best solution as CSV and as a picture.
#ifndef ODESEARCH_RESULT_FILES_H
#define ODESEARCH_RESULT_FILES_H

#include <cstddef>
#include <iostream>
#include <utility>
#include <vector>

#include "app/options.h"
#include "io/data_file.h"

namespace odesearch {

/// Whether this build draws pictures (it was built with PLplot); without it
/// -g only says on the error stream that the picture is not made.
bool pictures_available();

/// The points of the convergence curve as the picture draws them: the
/// generations of `convergence` with a finite value, and those values, at most
/// `max_points` (> 0) of them. When there are more generations, they are cut
/// into runs of equal length (the last may be shorter), and each run gives its
/// lowest value (the first of equals), so that no improvement disappears.
std::vector<std::pair<size_t, double>> convergence_points(const std::vector<double> &convergence, size_t max_points);

/// The samples of a signal as the picture draws them: every index 0 ... n-1
/// of `values` when n is at most `max_points` (>= 2); otherwise the indices
/// are cut into runs of equal length (the last may be shorter) and each run
/// gives the index of its lowest and of its highest value (the first of
/// equals), in index order, so that no peak of a long signal disappears.
std::vector<size_t> signal_points(const std::vector<double> &values, size_t n, size_t max_points);

/// What the result files show of a job's best run.
struct ShownResult {
    /// The best equation's solution at the sample times (ends early when it failed).
    std::vector<double> y_best;
    /// The refined equation's solution at the sample times (-p), or empty.
    std::vector<double> y_refined;
    /// The least squares of the best candidate of every generation.
    std::vector<double> convergence;
};

/// Writes the files asked for with -o (p.csv_file) and -g (p.plot_file) from
/// `data` and result.y_best / result.convergence, with result.y_refined as a
/// fourth column and a third curve when it is there (-p), and the convergence
/// of the other runs of a job thin below the best's; each is written in full or
/// not at all, leaving an older file as it was, except that a file that is
/// standard output or standard error (by another name, or the file either was
/// redirected to) is written into that stream as it stands. Returns false when a file
/// asked for was not written. Every problem goes to `err` as one line:
///   "Soubor NAME nelze zapsat!" when a file cannot be written (PLplot's
///   errors included);
///   "Reseni nejlepsi rovnice neni konecne od casu T, soubor NAME obsahuje jen K radku."
///   when the solution is not finite (or ends) from sample time T on, so that
///   the CSV holds only the K rows before it;
///   "Obrazky nejsou v tomto sestaveni k dispozici, soubor NAME nevznikne."
///   for -g in a build without pictures.
bool write_result_files(const RunParams &p, const MeasuredData &data, const ShownResult &result,
                        std::ostream &err = std::cerr, const std::vector<std::vector<double>> &other_runs = {});

} // namespace odesearch

#endif
