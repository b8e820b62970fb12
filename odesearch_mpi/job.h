// One process's part in a job of odesearch_mpi.
#ifndef ODESEARCH_MPI_JOB_H
#define ODESEARCH_MPI_JOB_H

namespace odesearch {

/// The part of process `rank` of `processes` in the job of odesearch's
/// command line `argv`: process 0 prints and writes everything odesearch
/// does for it, the others only make runs of -r for process 0. Bad input
/// ends every process before any search with odesearch's exit code, said once
/// by process 0, as are the help (-?, --help) and the warnings of the command
/// line. Returns this process's exit code.
int run_process(int argc, char **argv, int rank, int processes);

} // namespace odesearch

#endif
