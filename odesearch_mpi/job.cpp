#include "job.h"

#include <cstdio>
#include <new>

#include <mpi.h>

#include "app/driver.h"
#include "core/exit_codes.h"
#include "dealer.h"
#include "start.h"
#include "worker.h"

namespace odesearch {

namespace {

/// odesearch itself, with the runs of -r dealt by `dealer`, its streams mpirun's.
int odesearch_dealing(int argc, char **argv, Dealer &dealer)
{
    const int rc = odesearch_main(argc, argv,
                                  [&dealer](const SearchConfig &config, int runs, const MeasuredData &data,
                                            Executor &executor, const StopRequest &stop, RunListener &listener,
                                            const ScorerFactory &scoring) {
                                      dealer.run(config, runs, data, executor, stop, listener, scoring);
                                  },
                                  Console::forwarded);
    dealer.release();
    return rc;
}

int lead(int argc, char **argv, int processes)
{
    const QuietStart start = read_quietly(argc, argv);
    // A single search, or none, is process 0's alone; the others end by themselves.
    if (start.parse_rc != 0 || start.p.runs == 1) {
        Dealer alone(0);
        return odesearch_dealing(argc, argv, alone);
    }
    const StartVerdict verdict = agree_on_start(start);
    if (verdict.process > 0) {
        std::fputs(verdict.message.c_str(), stderr);
        return verdict.rc;
    }
    // When its own data failed, odesearch says why; the others have ended.
    Dealer dealer(verdict.rc == 0 ? processes - 1 : 0);
    return odesearch_dealing(argc, argv, dealer);
}

int follow(int argc, char **argv, int processes)
{
    const QuietStart start = read_quietly(argc, argv);
    if (start.parse_rc != 0)
        return start.parse_rc;
    if (start.p.runs == 1)
        return start.load_rc;
    const StartVerdict verdict = agree_on_start(start);
    if (verdict.rc != 0)
        return verdict.rc;
    try {
        make_runs_for_dealer(start.p, start.data, processes);
    } catch (const std::exception &) {
        // Out of memory, or no thread could start.
        // Process 0 waits for this one's runs: only the end of the whole job frees it.
        std::fputs("Nedostatek pameti!\n", stderr);
        MPI_Abort(MPI_COMM_WORLD, EXIT_NO_MEMORY);
    }
    return 0;
}

} // namespace

int run_process(int argc, char **argv, int rank, int processes)
{
    // The help is process 0's to print; the others have nothing to do.
    if (help_asked(argc, argv))
        return rank == 0 ? odesearch_main(argc, argv) : EXIT_DONE;
    return rank == 0 ? lead(argc, argv, processes) : follow(argc, argv, processes);
}

} // namespace odesearch
