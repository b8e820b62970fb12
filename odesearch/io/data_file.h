// The measured-data file: a line of initial conditions, then "t y" per sample.
#ifndef ODESEARCH_DATA_FILE_H
#define ODESEARCH_DATA_FILE_H

#include <iosfwd>
#include <string>
#include <vector>

namespace odesearch {

/// The measured signal of a run.
struct MeasuredData {
    /// y, y', ... at time 0: `rad` values.
    std::vector<double> y_poc;
    /// 0.0, then the time of every sample line.
    std::vector<double> t_dane;
    /// y_poc[0], then the value of every sample line.
    std::vector<double> y_dane;
};

/// Reads the data of an equation of order `rad` from `in` (the file `name`)
/// into `data`. Returns 0, or EXIT_BAD_INITIAL, EXIT_BAD_SAMPLE or
/// EXIT_NO_SAMPLES after writing its message to `err` (EXIT_BAD_SAMPLE also
/// when reading `in` fails before its end); a sample off the uniform grid of
/// the first sample time is reported on `err` as a warning and read all the
/// same; `data` is empty after a failure. Throws std::bad_alloc when memory
/// runs out.
int read_data(std::istream &in, const std::string &name, int rad, MeasuredData &data, std::ostream &err);

/// Opens the file `name` and reads it with read_data; EXIT_NO_FILE when it
/// cannot be opened or is a folder.
int load_data(const std::string &name, int rad, MeasuredData &data, std::ostream &err);

} // namespace odesearch

#endif
