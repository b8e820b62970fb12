// Whole generations scored on several threads, each distinct candidate once.
#ifndef ODESEARCH_SCORING_POOL_H
#define ODESEARCH_SCORING_POOL_H

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/dif_rce.h"
#include "core/fitness.h"
#include "scoring/scorer.h"

namespace odesearch {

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
    /// Scores the batches of `dealt` on all threads.
    void run_jobs();
    /// Deals `jobs` into batches of at most `size`.
    void deal_batches(int size);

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
    /// The jobs in batches of candidates scored together: batch b is
    /// dealt[batch_start[b] ... batch_start[b+1]-1]. `next` and `job_n` count batches.
    std::vector<int> dealt, batch_start;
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

} // namespace odesearch

#endif
