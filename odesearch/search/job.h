// A job as one call: one search or many runs of it on the job's threads, its
// time limit shared with the answer of the final equations (-p), the best run.
#ifndef ODESEARCH_JOB_H
#define ODESEARCH_JOB_H

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "core/equation.h"
#include "core/executor.h"
#include "core/stop_request.h"
#include "fit/answer.h"
#include "io/data_file.h"
#include "scoring/scoring_pool.h"
#include "search/multi_run.h"
#include "search/search.h"

namespace odesearch {

/// What a job decides by.
struct JobConfig {
    /// The settings of every search; search.seed seeds run 1, and run k
    /// run_seed(search.seed, k), whose g is run_right_side(search, k).
    SearchConfig search;
    /// Searches of the job, at least 1: one is a single search, more are many runs.
    int runs = 1;
    /// Threads in all, the searches' and the answers'; 0: one per CPU that the
    /// process may use for many runs, as many as a generation pays for
    /// (search_threads) for one.
    int threads = 0;
    /// Seconds after `start` at which the job ends, its searches and answers
    /// together; negative (or beyond a century): none.
    double time_limit = -1;
    /// When the job began: its time limit counts from here.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    /// Whether the final equations are answered (answer_of), as -p does.
    bool answer = false;
    /// Whether the result holds every run (its memory grows with the runs).
    bool keep_runs = false;
    /// The scoring of the searches made on this process (tests put another in).
    ScorerFactory scoring = fast_scoring();
};

/// What a job leaves.
struct JobResult {
    /// The best run, the lowest among equals under the searches' comparison
    /// (run 1 of a single search); result.out_of_memory when memory ran out.
    RunOutcome best{};
    /// The best run's equation as simplify writes it.
    Equation simplified;
    /// Every run told, in run order, with JobConfig::keep_runs; else empty.
    std::vector<RunOutcome> runs;
    /// Runs that ended and were told (fewer than asked when the job stopped early).
    int reported = 0;
    /// Whole seconds that the searches took.
    long run_time = 0;
    /// A stop (the time limit, the share of it that the answers keep, or a
    /// signal) ended a search before its last generation or left runs unmade.
    bool stopped = false;
    /// The interrupt flag as the searches ended: the signal that stopped them, or 0.
    int signal = 0;
    /// Memory ran out in a search; the best is the best found before.
    bool out_of_memory = false;
    /// The answer of the final equations, with JobConfig::answer.
    std::optional<Answer> answer;
    /// The flag as it stood when a signal during the answers ended them with what they reached, or 0.
    int answers_signal = 0;
};

/// What a job tells while it goes, always on the thread that called
/// run_job: a single search tells its banners, generations and warnings (the
/// calls of SearchListener); many runs tell each run and their progress.
class JobListener : public SearchListener {
public:
    /// The job's threads have started; the searches begin.
    virtual void searches_started() {}
    /// Many runs: each run once, as soon as it has ended (in any order).
    virtual void arrived(const RunOutcome &outcome) { (void)outcome; }
    /// Many runs: each run once, in run order (RunListener::finished).
    virtual void finished(const RunOutcome &outcome) { (void)outcome; }
    /// Many runs: after runs ended, and at least every tenth of a second while they go.
    virtual void waiting() {}
    /// The searches have ended: `so_far` is the result but the answer.
    virtual void searches_ended(const JobResult &so_far) { (void)so_far; }
    /// With JobConfig::answer, the answers begin on `threads` threads.
    virtual void answers_started(int threads) { (void)threads; }
};

/// Where the runs of a job of many runs are made, telling `listener` as
/// run_searches does: run_searches itself (this machine's threads), or
/// odesearch_mpi's dealer. The executor is the job's, a worker for each of
/// its threads; the runs made here score with what `scoring` makes.
using RunEngine = std::function<void(const SearchConfig &config, int runs, const MeasuredData &data,
                                     Executor &executor, const StopRequest &stop, RunListener &listener,
                                     const ScorerFactory &scoring)>;

/// Throws std::invalid_argument, naming the setting and what it must be,
/// unless `config` is one that run_job can run: its search's settings as
/// check_config(SearchConfig) wants them, at least 1 run, at least 0 threads,
/// a time limit that is a number.
void check_config(const JobConfig &config);

/// The job of `config` on `data`, telling `listener` how it goes: a single
/// search, or the runs 1 ... config.runs made by `engine`, each of which finds
/// what its seed's search with its g finds alone; with config.answer, the answer of
/// their final equations (the best run's first, then the others', the lowest
/// least squares first), on config.threads in all. A time limit ends the
/// searches early enough for the answers of what they found to fit in (at
/// most half of it); the answers end with the limit. A signal's number in
/// `interrupt` stops the searches after their generation (the runs not begun
/// are skipped, but for run 1) and leaves the answers the time that the
/// limit keeps for them; one that comes during the answers ends them with
/// what they reached, and so does any change of `interrupt` after the one
/// that stopped the searches (a caller that counts its signals there can end
/// the answers with a second). Throws what check_config throws, std::bad_alloc when
/// memory ran out before a search had found anything, and std::system_error
/// when the threads cannot start.
JobResult run_job(const JobConfig &config, const MeasuredData &data, const std::atomic<int> &interrupt,
                  JobListener &listener, const RunEngine &engine = run_searches);

} // namespace odesearch

#endif
