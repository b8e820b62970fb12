#include "result_files.h"

void write_result_files(const RunParams &, const MeasuredData &, const SearchResult &) {}
