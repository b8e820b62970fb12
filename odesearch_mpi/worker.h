// The part of every process but 0 in a job of many runs.
#ifndef ODESEARCH_MPI_WORKER_H
#define ODESEARCH_MPI_WORKER_H

#include "app/options.h"
#include "io/data_file.h"

namespace odesearch {

/// Makes runs of `p` on `data` for process 0 until it has no more: greets it
/// with the places planned for this process's share of the runs among
/// `processes` processes, makes each run dealt to a place, sends back each
/// outcome (or the failure of a run), stops the searches when process 0 says
/// so, and tells it of a signal taken here and of a vector integration that
/// differs from GSL's stepper. When its threads cannot start (memory or
/// threads run out), every run dealt to it fails, as a run that ran out of
/// memory does. Its handlers of SIGINT and SIGTERM stay once it returns, so
/// that a first signal while it waits for the end of the job does not end it.
void make_runs_for_dealer(const RunParams &p, const MeasuredData &data, int processes);

} // namespace odesearch

#endif
