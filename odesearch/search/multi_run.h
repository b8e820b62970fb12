// Many independent searches of one data set at once, each reproducible alone.
#ifndef ODESEARCH_MULTI_RUN_H
#define ODESEARCH_MULTI_RUN_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/executor.h"
#include "io/data_file.h"
#include "scoring/scoring_pool.h"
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

/// Whether run `run` (1-based) of a job of `config` carries g: as
/// config.prava_strana says, but the other way in an even run when
/// config.alternate_g. Run k is thus the search of run_seed(config.seed, k)
/// with that g alone, wherever it is made; run 1 is the job's single search.
bool run_right_side(const SearchConfig &config, int run);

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
class RunListener {
public:
    virtual ~RunListener() = default;
    /// Each run once, as soon as it has finished.
    virtual void arrived(const RunOutcome &outcome) { (void)outcome; }
    /// Each run once, in run order, as soon as it and every run before it
    /// have finished (after a stop, the runs that ran, in order).
    virtual void finished(const RunOutcome &outcome) { (void)outcome; }
    /// Now and then while runs go, to show progress.
    virtual void waiting() {}
    /// What a search of the job said (SearchListener::warning), once per job.
    virtual void warning(const char *message) { (void)message; }
};

/// The best of the runs shown to it in run order, under one comparison: the
/// lowest run among equals, as the best of a generation is chosen.
class BestRun {
public:
    explicit BestRun(const Comparison &comparison) : comparison(comparison) {}
    /// Takes `outcome` when it is better than every run before it.
    void offer(const RunOutcome &outcome);
    /// The best so far; empty before the first run.
    const std::optional<RunOutcome> &best() const { return best_run; }

private:
    Comparison comparison;
    std::optional<RunOutcome> best_run;
};

/// Hands finished runs, which come in any order, to a listener: each to
/// `arrived` at once, and to `finished` in run order, as soon as every run
/// before it has been handed on.
class InOrder {
public:
    explicit InOrder(RunListener &listener);
    /// Takes a finished run.
    void take(RunOutcome outcome);
    /// Hands on what still waits (runs after a run that never started), in order.
    void flush();
    /// Runs handed to `finished` so far.
    int reported() const { return count; }

private:
    void report(std::map<int, RunOutcome>::iterator it);

    RunListener &listener;
    std::map<int, RunOutcome> waiting;
    int next = 1;
    int count = 0;
};

/// The runs of one job and what has become of them: which run goes next,
/// and the finished ones handed on in order.
class RunJob {
public:
    /// Runs 1 ... `runs`, run k seeded run_seed(first_seed, k).
    RunJob(int runs, unsigned first_seed, const StopRequest &stop, RunListener &listener);

    /// Whether the runs that go are to stop, and no more are to start.
    bool halting() const { return failed || forwarded || stop.requested(); }
    /// The run that a free place gets next, or 0 for none. The first run
    /// always goes, as a single search always scores generation 0.
    int next_run();
    unsigned seed_of(int run) const { return run_seed(first_seed, run); }
    /// The stop request of the job.
    const StopRequest &stop_request() const { return stop; }
    /// Takes a finished run; one that ran out of memory still shows what it
    /// found, and the job ends with it.
    void take(RunOutcome outcome);
    /// A run threw `failure` (null: it failed on another process, out of memory).
    void fail(std::exception_ptr failure);
    /// Another process took a signal: the job stops as if it had come here.
    void forward_stop() { forwarded = true; }
    /// A search found that the vector integration differs from GSL's stepper: said once.
    void kernel_mismatched();
    /// The end of the job: rethrows a failure (std::bad_alloc for a run out
    /// of memory), else hands on what still waits; returns how many runs were
    /// reported to the listener.
    int finish();
    RunListener &listener() { return listener_; }

private:
    const int runs;
    const unsigned first_seed;
    const StopRequest &stop;
    RunListener &listener_;
    InOrder in_order;
    int next = 1;
    bool failed = false;
    std::exception_ptr failure;
    bool forwarded = false;
    bool mismatch_told = false;
};

/// A run that has ended on this process.
struct LocalEnd {
    /// What the run threw (memory ran out before its generation 0 was
    /// scored), or null; with one, `outcome` holds only its number and seed.
    std::exception_ptr failure;
    RunOutcome outcome;
};

/// Places on the workers of an executor that each make one search at a
/// time, as they are dealt to them one by one. Place k is led by a worker of
/// its own, helped in its scoring by plan.scoring[k] - 1 more; the calling
/// thread only deals and collects. The workers never take SIGINT and SIGTERM.
class LocalRuns {
public:
    /// Places for searches of `config` on `data` (both outlive the object)
    /// as `plan` says, on the workers of `executor`, which has at least the
    /// plan's threads. The searches score with what `scoring` makes.
    /// Settings that check_config refuses throw its std::invalid_argument.
    LocalRuns(const SearchConfig &config, const MeasuredData &data, Executor &executor, const ThreadPlan &plan,
              const ScorerFactory &scoring = fast_scoring());
    /// Stops the searches that go after their generation and waits for the places to end.
    ~LocalRuns();
    LocalRuns(const LocalRuns &) = delete;
    LocalRuns &operator=(const LocalRuns &) = delete;

    /// How many places there are.
    int places() const { return static_cast<int>(slots.size()); }
    /// Makes run `run` with seed `seed`, and g as run_right_side says, on a
    /// free place (the caller keeps one free for it: at most places() runs go
    /// at once); it stops after the generation in which `deadline` passes.
    void start(int run, unsigned seed, std::chrono::steady_clock::time_point deadline);
    /// Starts the next run of `job` on a free place, halted when the job is; how many started (0 or 1).
    int start_next(RunJob &job);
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
    /// One place: the worker that leads it, its scoring team, what it is to do.
    struct Slot {
        int worker;
        Team team;
        std::optional<Job> job;
        bool busy = false;
        LocalRuns *owner;
        void operator()() { owner->serve(*this); }
    };
    void serve(Slot &slot);

    const SearchConfig config;
    const MeasuredData &data;
    Executor &executor;
    ScorerFactory scoring;
    std::atomic<int> halting{0};
    std::atomic<bool> mismatched{false};
    std::mutex mutex;
    std::condition_variable dealt;
    std::condition_variable done;
    std::vector<Slot> slots;
    /// Ended runs not collected yet; room for one a place, so that a place never allocates here.
    std::vector<LocalEnd> ends;
    bool closing = false;
};

/// The places of a job on other processes, which the loop of runs serves
/// between its rounds; this base has none.
class OtherPlaces {
public:
    virtual ~OtherPlaces() = default;
    /// Takes into `job` what the places elsewhere sent (ended runs, asks for
    /// runs) without waiting; whether anything came.
    virtual bool serve(RunJob &job)
    {
        (void)job;
        return false;
    }
    /// The job halts: the searches elsewhere are asked to stop.
    virtual void halt() {}
    /// Whether every place elsewhere has closed: none has a run or will ask for one.
    virtual bool closed() const { return true; }
};

/// The loop of the runs of `job`: starts a run on every place of `here`
/// (null: no place here), hands each run that ends to `job` and starts the
/// next on the place it freed, serves `elsewhere` between, halts every place
/// once the job halts, and tells the job's listener `waiting` after each
/// round in which something came and at least every tenth of a second,
/// until no place here has a run and every place elsewhere has closed. It waits for a run here up to `poll` at a time, none when
/// something came from elsewhere.
void serve_runs(RunJob &job, LocalRuns *here, OtherPlaces &elsewhere, std::chrono::milliseconds poll);

/// Runs the searches 1 ... `runs` of `config` on `data`, search k seeded
/// with run_seed(config.seed, k) and with g as run_right_side says, on the
/// workers of `executor` (at least one); each finds exactly what a search of
/// `config` with that seed and that g finds alone. When `stop` asks, the runs that go end after their generation and
/// the rest are skipped, but for run 1, which always goes. Returns how many
/// runs were reported to `listener.finished`. Rethrows what a run threw (out
/// of memory) once every run has ended.
int run_searches(const SearchConfig &config, int runs, const MeasuredData &data, Executor &executor,
                 const StopRequest &stop, RunListener &listener, const ScorerFactory &scoring = fast_scoring());

} // namespace odesearch

#endif
