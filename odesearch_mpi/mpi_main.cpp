#include <cstdio>

#include <mpi.h>

#include "app/standard_streams.h"
#include "core/signals.h"
#include "job.h"
#include "protocol.h"

namespace odesearch {

namespace {

/// The exit code of every process of a job that MPI cannot give the thread
/// support it needs. The processes end it together after MPI_Finalize rather
/// than through MPI_Abort, whose report would bury the message.
constexpr int EXIT_NO_THREAD_SUPPORT = 1;

/// MPI_Init_thread with SIGINT and SIGTERM held back: the threads that MPI
/// starts in it inherit the mask, so these signals reach the main thread
/// alone, whose handlers (installed later) stop the search. Returns the
/// thread support that MPI provides.
int init_holding_interrupts(int &argc, char **&argv)
{
    const InterruptsHeld held;
    int provided = 0;
    // Only the main thread of each process talks to the others.
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    return provided;
}

/// Collective: whether every process has the thread support `provided` that
/// the job needs; process `rank` 0 says so when one has not.
bool threads_supported(int provided, int rank)
{
    int least = provided;
    MPI_Allreduce(&provided, &least, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (least >= MPI_THREAD_FUNNELED)
        return true;
    if (rank == 0)
        std::fputs("MPI neposkytuje potrebnou podporu vlaken!\n", stderr);
    return false;
}

} // namespace

} // namespace odesearch

int main(int argc, char **argv)
{
    using namespace odesearch;
    // Before MPI opens anything that a closed standard descriptor would lend its number to;
    // and again after, for the handlers MPI may have set.
    prepare_standard_streams();
    const int provided = init_holding_interrupts(argc, argv);
    prepare_standard_streams();
    int rank = 0, processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    if (!threads_supported(provided, rank)) {
        MPI_Finalize();
        return EXIT_NO_THREAD_SUPPORT;
    }
    const int rc = run_process(argc, argv, rank, processes);
    end_together();
    MPI_Finalize();
    return rc;
}
