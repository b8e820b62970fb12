// The -o file: the measured samples and the solution as CSV.
#ifndef ODESEARCH_RESULT_CSV_H
#define ODESEARCH_RESULT_CSV_H

#include <iostream>
#include <string>

#include "app/shown_result.h"
#include "io/data_file.h"

namespace odesearch {

/// Writes the file `name`: the header, then t, the measured value and the
/// solution result.y_best (and result.y_refined as a fourth column when there
/// is one) for every sample up to where the solution stops being finite; in
/// full or not at all, leaving an older file as it was, except that a file
/// that is standard output or standard error is written into that stream as
/// it stands. Returns false when it was not written. When it was, a solution
/// that is not finite (or ends) from sample time T on is said on `err`
/// ("Reseni nejlepsi rovnice neni konecne od casu T, soubor NAME obsahuje jen
/// K radku.").
bool write_table(const std::string &name, const MeasuredData &data, const ShownResult &result, std::ostream &err);

} // namespace odesearch

#endif
