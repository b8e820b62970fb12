// Files that show the result of a search: the best solution as CSV and as a picture.
#ifndef ODESEARCH_RESULT_FILES_H
#define ODESEARCH_RESULT_FILES_H

#include "data_file.h"
#include "options.h"
#include "search.h"

/// Writes the files asked for with -o and -g; a file that cannot be written
/// is reported on standard error and the run goes on.
void write_result_files(const RunParams &p, const MeasuredData &data, const SearchResult &result);

#endif
