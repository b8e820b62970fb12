// Whole generations scored on the threads of a team, each distinct candidate once.
#ifndef ODESEARCH_SCORING_POOL_H
#define ODESEARCH_SCORING_POOL_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "core/dif_rce.h"
#include "core/executor.h"
#include "core/fitness.h"
#include "core/gp.h"
#include "io/data_file.h"
#include "scoring/kernels/rk4_kernel.h"
#include "scoring/scorer.h"

namespace odesearch {

/// Scores the generations of one search.
class GenerationScoring {
public:
    virtual ~GenerationScoring() = default;
    /// Scores gener[0 ... n-1] into fitness[0 ... n-1] and returns the index
    /// of the best under the search's comparison, the lowest among equals.
    virtual int score_all(Diff_R *const *gener, Fitness *fitness, int n) = 0;
};

/// What the scoring of a search is made for.
struct ScoringSetup {
    const MeasuredData &data;
    int rad;
    /// The constants of the candidates' trees.
    const GPContext &trees;
    const Comparison &comparison;
    /// The threads it may use.
    Team team;
    /// Says that the vector integration differs from GSL's stepper.
    std::function<void()> on_mismatch;
};

/// Makes the scoring of a search; the way tests and benchmarks put another in.
using ScorerFactory = std::function<std::unique_ptr<GenerationScoring>(const ScoringSetup &setup)>;

/// The fast scoring (a Scorer on a ScoringPool) that may integrate with
/// vector units up to `widest`; `spoil_probe` (for tests) makes its probe see
/// a difference from GSL's stepper that is not there.
ScorerFactory fast_scoring(VectorUnit widest = VectorUnit::avx512, bool spoil_probe = false);

/// Calc_all_fitness, one candidate after the other on the calling thread:
/// the reference that the fast scoring must equal.
ScorerFactory plain_scoring();

/// Scores whole generations with a Scorer on the threads of `team` (whose
/// leading thread is the one that calls score_all); the result is the same
/// as scoring them in index order. Scores are a function of the code alone,
/// so a candidate whose code equals one already scored in this or the
/// previous generation (elite copies, plain copies, mutations that changed
/// nothing) takes that score without integrating.
class ScoringPool : public GenerationScoring {
public:
    /// A pool on `team` that finds the best under `comparison`.
    ScoringPool(const Scorer &scorer, Team team, const Comparison &comparison);

    /// Allocates nothing once a generation as large and with candidates as
    /// long has been scored before.
    int score_all(Diff_R *const *gener, Fitness *fitness, int n) override;

    /// Integrations made so far (candidates not found among those already scored).
    long integrations() const { return integrated; }

    /// Number of threads that score, the calling one included.
    int threads() const { return team.size(); }

private:
    /// The codes of a generation's candidates, each known by where its key
    /// lies in `words` and its hash, found through a table of open addressing.
    struct Keys {
        struct Key {
            size_t first, length;
            std::uint64_t hash;
        };
        std::vector<std::uint64_t> words;
        std::vector<Key> keys;
        /// An index into `keys`, or -1.
        std::vector<int> table;

        /// Forgets every key and makes room for `n`.
        void reset(int n);
        /// The index of a key equal to key `k` among those in the table, or -1.
        int find(const Keys &owner, int k) const;
        /// Puts key `k` in the table unless an equal one is there; returns the index of that one, or k.
        int insert(int k);
        bool same(const Key &a, const Keys &owner, const Key &b) const;
    };
    /// Deals the jobs, kind by kind, into batches.
    void deal_jobs();
    /// body(first, count, workspace) for the batches dealt, on the team.
    template <typename Body> void for_each_batch(const Body &body);
    /// Takes tasks of the blocks that other threads share, with `scratch`,
    /// until `finished` counts `batches`.
    void help_until(const std::atomic<int> &finished, int batches, ScoringWorkspace &scratch);
    /// Deals jobs[first ... end-1], dearest first, into batches of at most
    /// `size` whose estimated work is about the same.
    void deal_batches(size_t first, size_t end, int size);
    /// The estimated work of scoring `dr`: its trees over the times and its share of the integration.
    long work_of(const Diff_R &dr);

    const Scorer &scorer;
    const Comparison &comparison;
    Team team;
    std::vector<ScoringWorkspace> workspaces;
    std::vector<int> jobs, kinds;
    std::vector<long> works;
    /// Dealing: the work and the jobs dealt so far of each batch, and each job's batch.
    std::vector<long> batch_work;
    std::vector<int> batch_fill, batch_of;
    /// Screening: whether each job dealt survived it, and each slot.
    std::vector<unsigned char> survived, slot_survived;
    /// The largest magnitudes of the solutions that need a second
    /// integration (-1 for the others), of each job dealt and each slot.
    std::vector<double> tops, slot_tops;
    /// The jobs in batches of candidates scored together: batch b is
    /// dealt[batch_start[b] ... batch_start[b+1]-1].
    std::vector<int> dealt, batch_start;
    /// Slots that take the score of an earlier slot: (slot, earlier).
    std::vector<std::pair<int, int>> copies;
    /// The keys of this generation, and those of the previous one with their scores.
    Keys current, previous;
    std::vector<Fitness> previous_fitness;
    long integrated = 0;
};

/// Appends the code of `dr` to `words` (equal words, equal candidates) and returns its hash.
std::uint64_t append_candidate_key(const Diff_R &dr, std::vector<std::uint64_t> &words);

/// The words of append_candidate_key as a string of bytes: equal strings, equal candidates.
std::string candidate_key(const Diff_R &dr);

} // namespace odesearch

#endif
