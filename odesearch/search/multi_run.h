// Many independent searches of one data set at once, each reproducible alone.
#ifndef ODESEARCH_MULTI_RUN_H
#define ODESEARCH_MULTI_RUN_H

#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "app/options.h"
#include "io/data_file.h"
#include "search/search.h"

namespace odesearch {

/// One finished search of a multi-run job.
struct RunOutcome {
    /// 1 ... RUNS.
    int run;
    /// The seed it ran with: the first seed + run - 1.
    unsigned seed;
    SearchResult result;
};

/// The seed of run `run` (1-based) of a job whose first seed is `first`; wraps around.
unsigned run_seed(unsigned first, int run);

/// How `threads` threads serve `runs` runs: whole runs go to threads, and
/// spare threads help the runs score.
struct ThreadPlan {
    /// Runs that go at once.
    int concurrent;
    /// Scoring threads of the run at each of the `concurrent` places.
    std::vector<int> scoring;
};

/// The plan for `runs` runs on `threads` threads (both at least 1): never
/// more than `threads` threads busy.
ThreadPlan plan_threads(int runs, int threads);

/// What a multi-run job tells its caller, always on the calling thread.
struct RunListener {
    /// Each run once, as soon as it has finished.
    std::function<void(const RunOutcome &outcome)> arrived;
    /// Each run once, in run order, as soon as it and every run before it
    /// have finished (after a stop, the runs that ran, in order).
    std::function<void(const RunOutcome &outcome)> finished;
    /// Now and then while runs go, to show progress.
    std::function<void()> waiting;
};

/// Hands finished runs, which come in any order, to a listener: each to
/// `arrived` at once, and to `finished` in run order, as soon as every run
/// before it has been handed on.
class InOrder {
public:
    explicit InOrder(const RunListener &listener);
    /// Takes a finished run.
    void take(RunOutcome outcome);
    /// Hands on what still waits (runs after a run that never started), in order.
    void flush();
    /// Runs handed to `finished` so far.
    int reported() const { return count; }

private:
    void report(std::map<int, RunOutcome>::iterator it);

    const RunListener &listener;
    std::map<int, RunOutcome> waiting;
    int next = 1;
    int count = 0;
};

/// Runs the searches 1 ... p.runs of `p` on `data`, search k seeded with
/// run_seed(p.seed, k), on p.threads threads in all (0: one per core); each
/// finds exactly what a search of p with that seed finds alone. When `stop`
/// asks, the runs that go end after their generation and the rest are
/// skipped, but for run 1, which always goes. Returns how many runs were reported to `listener.finished`.
/// Rethrows what a run threw (out of memory) once every run has ended. The
/// runs take `hooks`, but for the message that the vector integration
/// differs from GSL's stepper: the job says that once (through
/// hooks.on_kernel_mismatch when it is set).
int run_searches(const RunParams &p, const MeasuredData &data, const StopRequest &stop, const RunListener &listener,
                 const SearchHooks &hooks = {});

} // namespace odesearch

#endif
