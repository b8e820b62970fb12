#include <mpi.h>

#include "job.h"
#include "protocol.h"

int main(int argc, char **argv)
{
    // Only the main thread of each process talks to the others.
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0, processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    const int rc = odesearch::run_process(argc, argv, rank, processes);
    odesearch::end_together();
    MPI_Finalize();
    return rc;
}
