// The measured-data file: a line of initial conditions, then "t y" per
// sample; or a table of columns separated by semicolons, commas or tabs.
#ifndef ODESEARCH_DATA_FILE_H
#define ODESEARCH_DATA_FILE_H

#include <iosfwd>
#include <string>
#include <vector>

namespace odesearch {

/// The measured signal of a run.
struct MeasuredData {
    /// y, y', ... at the initial time t_dane[0]: `rad` values.
    std::vector<double> y_poc;
    /// The initial time, then the time of every sample line. The initial
    /// time is 0 unless the samples lie off the grid of the first sample time
    /// and start after the time of line 1 (or of a table's first row).
    std::vector<double> t_dane;
    /// y_poc[0], then the value of every sample line.
    std::vector<double> y_dane;
    /// Whether y_poc[1], y_poc[2], ... were estimated from the first samples
    /// (-i, or a table) rather than read.
    bool derivatives_estimated = false;
    /// The names of the columns of the time and of the signal in a table's
    /// header (a '#' before a name left out); empty without a header.
    std::string t_name{}, y_name{};
};

/// How a data file is read beyond what its text says.
struct DataChoices {
    /// The columns of the time and of the signal in a table (-x, -y): a name
    /// of its header or a number from 1; empty: the first two columns.
    std::string x_column, y_column;
    /// Whether y'(t0), y''(t0), ... are estimated from the first samples
    /// instead of read from line 1 (-i).
    bool estimate = false;
};

/// Reads the data of an equation of order `rad` from `in` (the file `name`)
/// into `data`, as `choices` say. A file whose line 1 holds a time and `rad`
/// numbers (only y(0) with choices.estimate) is read as a line of initial
/// conditions and sample lines "t y"; otherwise a file whose line 1 is a row
/// of names or of numbers separated by ';' (where a decimal comma may stand
/// for the point), by ',' or by tabs (numbers only with a column chosen; a
/// decimal comma as with ';') is read as a table, its first row of numbers
/// being the initial sample. Lines end with LF, CR LF, or CR alone in a file
/// without LF. A UTF-8 byte-order mark is skipped, and so are comments (lines
/// that start with '#') but where they were read before: a line 1 that names
/// the columns of a table whose next row holds a sample, and a row of a table
/// that holds a sample in its columns. A row of a table whose time or signal
/// is an empty field is skipped with a warning on `err`. Returns 0,
/// or EXIT_BAD_INITIAL, EXIT_BAD_SAMPLE or EXIT_NO_SAMPLES after writing its
/// message to `err` (EXIT_BAD_SAMPLE also when reading `in` fails before its
/// end, when a sample's time does not lie after the one before it and when
/// a column asked for is not there); samples off the uniform grid of the
/// first sample time are reported on `err` with how they are integrated;
/// `data` is empty after a failure. Throws std::bad_alloc when memory runs out.
int read_data(std::istream &in, const std::string &name, int rad, MeasuredData &data, std::ostream &err,
              const DataChoices &choices = {});

/// Opens the file `name` and reads it with read_data; EXIT_NO_FILE when it
/// cannot be opened or is a folder.
int load_data(const std::string &name, int rad, MeasuredData &data, std::ostream &err,
              const DataChoices &choices = {});

} // namespace odesearch

#endif
