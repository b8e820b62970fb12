// The program odesearch as a whole: the command line and the data file, the
// outputs, the search, the report and the end of the run.
#ifndef ODESEARCH_DRIVER_H
#define ODESEARCH_DRIVER_H

#include <cstdio>

#include "app/options.h"
#include "io/data_file.h"
#include "search/job.h"
#include "search/search.h"

namespace odesearch {

/// What a run writes besides standard output, as far as it is open.
struct RunOutputs {
    /// The statistics log, or null; standard output or error when it is their file.
    FILE *log = nullptr;
    /// An output was refused, could not be opened or could not be written:
    /// a run that ends otherwise well ends with EXIT_UNWRITTEN.
    bool lost = false;
};

/// Everything before the search: takes the seed from the clock (or -s), reads the command line and the data file, drops the outputs that
/// would overwrite the data file or one another (clearing their names in `p`),
/// opens the log (locked against other processes, or standard output or error
/// as it stands when it is their file) and prints the parameter block on
/// standard output and into the log. Returns 0 to go on, else the exit code; no file is created before
/// the data file has been read, so nothing is open after a failure.
int prepare_run(int argc, char **argv, RunParams &p, MeasuredData &data, RunOutputs &outputs);

/// The settings of the searches that `p` asks for, within the ranges that
/// the library takes and drawing as `p`'s do: Pc and Pm within [0, 1] (at 1
/// and above every pair is crossed and every code mutated, at 0 and below
/// none), fewer than 0 generations as 0 (generation 0 alone).
SearchConfig search_config(const RunParams &p);

/// Where the program's standard streams lead: to its own terminal or files,
/// or forwarded by a launcher (mpirun), whose streams a person may have led
/// anywhere, so that a terminal here says nothing of where the text goes.
enum class Console { own, forwarded };

/// The whole program: command line, data file, parameter block, search,
/// report, result files and the wait for a key, with the runs of -r made by
/// `engine`; or, when the command line asks for it (help_asked), the help
/// alone. Returns the exit code: 128 + the signal when SIGINT or SIGTERM
/// stopped the search or the refinements early, EXIT_NO_MEMORY when memory ran out (after the
/// report of the best found, if any), EXIT_UNWRITTEN when an output was lost
/// (or standard output was closed) in a run that ended otherwise well.
/// With a `console` forwarded the table of runs is always printed, never the
/// progress line in its place.
int odesearch_main(int argc, char **argv, const RunEngine &engine = run_searches, Console console = Console::own);

} // namespace odesearch

#endif
