// What every process of a job does before any search: reads the command line
// and the data file without a word, and agrees with the others whether the
// job can go on.
#ifndef ODESEARCH_MPI_START_H
#define ODESEARCH_MPI_START_H

#include <string>

#include "app/options.h"
#include "io/data_file.h"

namespace odesearch {

/// The command line and the data file as one process read them.
struct QuietStart {
    /// 0, or the exit code of a command line that cannot be used.
    int parse_rc = 0;
    RunParams p;
    MeasuredData data;
    /// 0, or the exit code of the data file (read only when the command line can be used).
    int load_rc = 0;
    /// What reading the data file said.
    std::string load_message;
};

/// Reads the command line and the data file as odesearch does, with nothing
/// on standard output or standard error: process 0 says it all later, when it
/// reads them again as odesearch. No file is created or opened for writing.
QuietStart read_quietly(int argc, char **argv);

/// What the processes agreed on.
struct StartVerdict {
    /// 0 to go on, else the exit code of every process.
    int rc = 0;
    /// The first process whose data does not do (0 for process 0 itself), or -1.
    int process = -1;
    /// At process 0, when another process's data does not do: why, as one line to print.
    std::string message;
};

/// Collective over all processes, each handing in what it read: the job goes
/// on when every process read the data file, and read the same data as
/// process 0; else every process ends with the exit code of the first that
/// could not read it (EXIT_BAD_SAMPLE for data that differs).
StartVerdict agree_on_start(const QuietStart &start);

} // namespace odesearch

#endif
