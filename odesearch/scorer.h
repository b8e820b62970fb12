// Fast scoring: the same fitness values as Calc_fitness, bit for bit, at a
// fraction of its cost, and on several threads.
#ifndef ODESEARCH_SCORER_H
#define ODESEARCH_SCORER_H

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>
#include <thread>
#include <utility>
#include <vector>

#include "dif_rce.h"
#include "fitness.h"

/// Values at every distinct time of the subtrees sin(...) and cos(...) that
/// depend on t, by their code: many candidates share such subtrees (sin(t),
/// cos(t) above all), and sin and cos are the dearest part of an evaluation.
/// Its values hold for the times and the constant table of one Scorer; the
/// table must not change while a Scorer is in use.
class SubtreeCache {
public:
    /// Forgets everything unless the values were computed for the Scorer `scorer_id`.
    void serve(unsigned long scorer_id);
    /// The values stored for `key`, or null.
    const std::vector<double> *find(const std::string &key) const;
    /// Stores values[0 ... n-1] for `key`; what find returned stays valid.
    void insert(std::string key, const double *values, size_t n);
    /// Forgets everything when the cache is full, which ends what find returned.
    void make_room();

private:
    std::unordered_map<std::string, std::vector<double>> entries;
    unsigned long owner = 0;
};

/// One entry of the evaluation stack: a value that is the same at every time
/// (no t below it), or one value per time in the entry's own block of storage.
struct EvaluationSlot {
    bool varies;
    double value;
};

/// A cached subtree found in a tree about to be evaluated: codes start ... last.
struct SubtreeHit {
    int start;
    int last;
    const std::vector<double> *values;
};

/// Scratch memory of one scoring thread; reused from candidate to candidate,
/// also with different Scorers.
/// Aligned to a cache line: the threads write their own ones all the time.
struct alignas(64) ScoringWorkspace {
    std::vector<double> coefficients;
    std::vector<double> stack;
    /// What each level of `stack` holds: one value, or one per time.
    std::vector<EvaluationSlot> slots;
    /// (end, has t) of the subtrees on the stack of index_subtrees.
    std::vector<std::pair<int, char>> subtrees;
    std::vector<int> subtree_end;
    std::vector<char> has_t;
    std::vector<SubtreeHit> hits;
    SubtreeCache cache;
    std::vector<double> y_res, y_norm_res;
};

/// Scores candidates of order `rad` against one measured signal. The RK4
/// stepper calls the right-hand side at times that depend on the data alone,
/// so they are recorded once; each candidate's trees are then evaluated once
/// per distinct time, in one pass over their code, and the integration reads
/// the values back. A candidate whose solution stops being finite within the
/// compared samples is abandoned: its scores can then only be +inf and -inf.
class Scorer {
public:
    /// Records the call times of the stepper for `t_dane` and order `rad`; the
    /// candidates' constants are those of `ctx`.
    Scorer(const std::vector<double> &t_dane, const std::vector<double> &y_dane, const double *y_poc, int rad,
           const GPContext &ctx);

    /// Writes into `fitn` exactly what Calc_fitness writes.
    void score(const Diff_R *dr, Fitness &fitn, ScoringWorkspace &ws) const;

    /// Number of distinct times at which the trees are evaluated.
    size_t distinct_times() const { return times.size(); }

    /// The trees' context of the candidates.
    const GPContext &context() const { return ctx; }

private:
    const std::vector<double> &t_dane;
    const std::vector<double> &y_dane;
    const double *y_poc;
    int rad;
    const GPContext &ctx;
    /// The distinct call times, ascending.
    std::vector<double> times;
    /// For each call of the right-hand side in order, its time and the index of that time in `times`.
    std::vector<double> call_times;
    std::vector<int> call_slots;
    /// The measured signal scaled to a largest magnitude of 1, the same for every candidate.
    std::vector<double> y_norm_dane;
    /// Tells the subtree caches of workspaces whose times they hold; never 0.
    const unsigned long id;
};

/// Scores whole generations with a Scorer on `threads` threads (the calling
/// one included, the only one of them that takes SIGINT and SIGTERM); the
/// result is the same as scoring them in index order. A constructor that
/// throws has ended the threads it started.
/// Scores are a function of the code alone, so a candidate whose code equals
/// one already scored in this or the previous generation (elite copies, plain
/// copies, mutations that changed nothing) takes that score without integrating.
class ScoringPool {
public:
    /// A pool of `threads` threads that finds the best under `comparison`.
    ScoringPool(const Scorer &scorer, int threads, const Comparison &comparison);
    ~ScoringPool();
    ScoringPool(const ScoringPool &) = delete;
    ScoringPool &operator=(const ScoringPool &) = delete;

    /// Scores gener[0 ... n-1] into fitness[0 ... n-1] and returns the index of
    /// the best under the pool's comparison, the lowest among equals.
    int score_all(Diff_R *const *gener, Fitness *fitness, int n);

    /// Integrations made so far (candidates not found among those already scored).
    long integrations() const { return integrated; }

    /// Number of threads that score, the calling one included.
    int threads() const { return static_cast<int>(workers.size()) + 1; }

private:
    void work(ScoringWorkspace &ws);
    void worker_loop(size_t id);
    /// Ends and joins every worker.
    void stop_workers();
    /// Scores the slots of `jobs` on all threads.
    void run_jobs();

    const Scorer &scorer;
    const Comparison &comparison;
    std::vector<ScoringWorkspace> workspaces;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, done;
    // The job of the current generation, written under `mutex` before `generation` moves on.
    Diff_R *const *job_gener = nullptr;
    Fitness *job_fitness = nullptr;
    std::vector<int> jobs;
    int job_n = 0;
    std::atomic<int> next{0};
    std::atomic<unsigned long> generation{0};
    std::atomic<int> busy{0};
    bool stopping = false;
    /// The first exception a thread met while scoring (out of memory), rethrown by score_all.
    std::exception_ptr failure;
    /// Scores of the distinct candidates of the previous generation, by code.
    std::unordered_map<std::string, Fitness> previous;
    long integrated = 0;
};

/// The code of `dr` as a string of bytes: equal strings, equal candidates.
std::string candidate_key(const Diff_R &dr);

/// Threads to use when none were asked for: one per core.
int default_threads();

#endif
