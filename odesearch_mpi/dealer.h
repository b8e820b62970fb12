// Process 0's part of a job of many runs: it deals the run numbers to the
// places of every process as they ask for work, makes runs on its own
// threads too, and hands every finished run to the report in run order.
#ifndef ODESEARCH_MPI_DEALER_H
#define ODESEARCH_MPI_DEALER_H

#include <vector>

#include "core/executor.h"
#include "io/data_file.h"
#include "search/multi_run.h"
#include "scoring/scoring_pool.h"
#include "search/search.h"

namespace odesearch {

struct Message;

/// The dealer serves the places of the other processes in the loop of runs
/// (serve_runs) of process 0.
class Dealer : private OtherPlaces {
public:
    /// A dealer for the processes 1 ... `workers`, each of which greets it
    /// and then asks for runs; with 0, process 0 makes every run alone.
    explicit Dealer(int workers);

    /// The engine of odesearch_main: makes the runs of `config` as
    /// run_searches does (each run equal to its seed's search with its g alone, a stop
    /// skips the runs not started but run 1), here (scored with what
    /// `scoring` makes) and on every other process, each of which plans its
    /// threads for its share of the runs. A signal that another process took
    /// stops the job as one taken here. Returns once every other process has
    /// no place left open.
    void run(const SearchConfig &config, int runs, const MeasuredData &data, Executor &executor,
            const StopRequest &stop, RunListener &listener, const ScorerFactory &scoring);

    /// Closes the places of the other processes that are still open, after
    /// asking their searches to stop: for a job whose runs never started or
    /// ended by an exception. Returns at once when none is open.
    void release();

private:
    /// Answers every message that has come.
    bool serve(RunJob &job) override;
    /// Sends TAG_STOP to every process with a place open.
    void halt() override;
    bool closed() const override;
    void answer(RunJob &job, const Message &m);
    /// Answers a place of process `to` that asked for a run.
    void deal(RunJob &job, int to);

    int workers;
    int greeted = 0;
    /// Places open at each process (index 0 unused).
    std::vector<int> open;
};

} // namespace odesearch

#endif
