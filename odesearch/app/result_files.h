// Files that show the result of a search: the best solution as CSV (-o) and
// as a picture (-g).
#ifndef ODESEARCH_RESULT_FILES_H
#define ODESEARCH_RESULT_FILES_H

#include <iostream>
#include <vector>

#include "app/options.h"
#include "app/shown_result.h"
#include "io/data_file.h"

namespace odesearch {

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
