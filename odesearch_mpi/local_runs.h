// The runs that one process of a job makes on its own threads, as they are
// dealt to it one by one.
#ifndef ODESEARCH_MPI_LOCAL_RUNS_H
#define ODESEARCH_MPI_LOCAL_RUNS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/options.h"
#include "io/data_file.h"
#include "search/multi_run.h"
#include "search/search.h"

namespace odesearch {

/// A run that has ended on this process.
struct LocalEnd {
    /// The run threw (memory ran out before its generation 0 was scored): `outcome` holds only its number and seed.
    bool failed;
    RunOutcome outcome;
};

/// Places that each make one search at a time, every one on a thread of its
/// own with its scoring threads. SIGINT and SIGTERM never go to them.
class LocalRuns {
public:
    /// Places for searches of `p` on `data` (which outlives the object) as
    /// `plan` says: plan.concurrent places, the one at k scored by
    /// plan.scoring[k] threads; fewer when threads cannot start, and
    /// std::bad_alloc when not even one can. The searches take `hooks`, but
    /// for the message that the vector integration differs from GSL's
    /// stepper, which kernel_mismatched() tells instead.
    LocalRuns(const RunParams &p, const MeasuredData &data, const ThreadPlan &plan, const SearchHooks &hooks = {});
    /// Stops the searches that go after their generation and joins the threads.
    ~LocalRuns();
    LocalRuns(const LocalRuns &) = delete;
    LocalRuns &operator=(const LocalRuns &) = delete;

    /// How many places there are.
    int places() const { return static_cast<int>(threads.size()); }
    /// Makes run `run` with seed `seed` on a free place (the caller keeps one
    /// free for it: at most places() runs go at once); it stops after the
    /// generation in which `deadline` passes.
    void start(int run, unsigned seed, std::chrono::steady_clock::time_point deadline);
    /// From now on every search here stops after its generation.
    void halt() { halting = 1; }
    /// Waits up to `timeout` for a run to end and moves the ended ones into `ended`.
    void collect(std::chrono::milliseconds timeout, std::vector<LocalEnd> &ended);
    /// Whether a search here found that the vector integration differs from
    /// GSL's stepper; it is set before the search's outcome is collected.
    bool kernel_mismatched() const { return mismatched.load(); }

private:
    struct Job {
        int run;
        unsigned seed;
        std::chrono::steady_clock::time_point deadline;
    };
    void serve(size_t place);

    const MeasuredData &data;
    /// The parameters of the searches at each place.
    std::vector<RunParams> params;
    SearchHooks hooks;
    std::atomic<int> halting{0};
    std::atomic<bool> mismatched{false};
    std::mutex mutex;
    std::condition_variable dealt;
    std::condition_variable done;
    /// The run each place is to make next, when it has one.
    std::vector<std::optional<Job>> jobs;
    std::vector<bool> busy;
    /// Ended runs not collected yet; room for one a place, so that a thread never allocates here.
    std::vector<LocalEnd> ends;
    bool closing = false;
    std::vector<std::thread> threads;
};

} // namespace odesearch

#endif
