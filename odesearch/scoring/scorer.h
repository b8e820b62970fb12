// Fast scoring: the same fitness values as Calc_fitness, bit for bit, at a
// fraction of its cost.
#ifndef ODESEARCH_SCORER_H
#define ODESEARCH_SCORER_H

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dif_rce.h"
#include "core/fitness.h"
#include "scoring/kernels/rk4_kernel.h"

namespace odesearch {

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
    /// The stack of the walk that measures a tree's stack height.
    std::vector<int> heights;
    std::vector<int> subtree_end;
    std::vector<char> has_t;
    std::vector<SubtreeHit> hits;
    SubtreeCache cache;
    std::vector<double> y_res, y_norm_res;
    /// A batch in the lanes of the vector unit: the trees' values by tree,
    /// lane and time; coefficients by time, tree and lane; samples by step
    /// and lane; the comparison sums by lane.
    std::vector<double> lane_rows, lane_coefficients, lane_samples, lane_sums;
    std::vector<unsigned char> lane_failed;
};

/// How a Scorer integrates.
struct ScorerOptions {
    /// The options of a Scorer that may integrate with `widest` and says a mismatch itself.
    ScorerOptions(VectorUnit widest = VectorUnit::avx512) : widest(widest) {}

    /// The widest vector unit that it may use (the processor may offer less);
    /// `gsl`: GSL's stepper for every candidate.
    VectorUnit widest = VectorUnit::avx512;
    /// For tests: makes the probe see a difference that is not there.
    bool spoil_probe = false;
    /// Says that the probe found a difference (e.g. with KERNEL_MISMATCH); null: nothing is said.
    std::function<void()> on_mismatch;
};

/// What a search says when its Scorer's kernel and GSL's stepper differ.
extern const char *const KERNEL_MISMATCH;

/// Scores candidates of order `rad` against one measured signal. The RK4
/// stepper calls the right-hand side at times that depend on the data alone,
/// so they are recorded once; each candidate's trees are then evaluated once
/// per distinct time, in one pass over their code, and the integration reads
/// the values back. The integration runs in the lanes of the widest vector
/// unit, many candidates at once, with the arithmetic of GSL's stepper; a few
/// probe candidates integrated both ways when the Scorer is built make sure
/// of that, and if any bit differs it integrates with GSL's stepper instead
/// and says so through ScorerOptions::on_mismatch. A candidate whose solution stops being
/// finite within the compared samples is abandoned: its scores can then only
/// be +inf and -inf. Data off the grid of one step from 0 (on_step_grid) is
/// always integrated with GSL's stepper, the trees' values still cached.
class Scorer {
public:
    /// Records the call times of the stepper for `t_dane` and order `rad`, and
    /// probes the kernel; the candidates' constants are those of `ctx`.
    Scorer(const std::vector<double> &t_dane, const std::vector<double> &y_dane, const double *y_poc, int rad,
           const GPContext &ctx, const ScorerOptions &options = {});

    /// Writes into `fitn` exactly what Calc_fitness writes.
    void score(const Diff_R *dr, Fitness &fitn, ScoringWorkspace &ws) const;

    /// Scores gener[slots[j]] into fitness[slots[j]] for j < count, in batches.
    void score_batch(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                     ScoringWorkspace &ws) const;

    /// Candidates to score together when `jobs` of them go to `threads` threads.
    int batch_size(int jobs, int threads) const;

    /// The vector unit that integrates (`gsl` when GSL's stepper does).
    VectorUnit vector_unit() const { return kernels != nullptr ? kernels->unit : VectorUnit::gsl; }

    /// Number of distinct times at which the trees are evaluated.
    size_t distinct_times() const { return times.size(); }

    /// The trees' context of the candidates.
    const GPContext &context() const { return ctx; }

    // The stages of a batch (at most one full batch of one kind, g or no g),
    // public for the benchmark; only while vector_unit() is not `gsl`.
    /// Evaluates the trees of the batch's candidates into the workspace's lanes.
    void evaluate_batch(const Diff_R *const *gener, const int *slots, int count, ScoringWorkspace &ws) const;
    /// Integrates the candidates evaluated last, as `right_side` ones or not.
    void integrate_batch(int count, bool right_side, ScoringWorkspace &ws) const;
    /// Scores the candidates integrated last.
    void compare_batch(Fitness *fitness, const int *slots, int count, ScoringWorkspace &ws) const;

private:
    /// Scores `dr` with GSL's stepper.
    void score_with_gsl(const Diff_R *dr, Fitness &fitn, ScoringWorkspace &ws) const;
    /// A probe candidate: its coefficients by time and tree, and its
    /// solution and scores by GSL's stepper.
    struct Probe {
        std::vector<double> coefficients;
        std::vector<double> solution;
        bool finished = false;
        Fitness fitness;
    };
    /// Whether the kernels integrate and score the probe candidates exactly
    /// as GSL's stepper does; `spoil` changes a bit of one of their samples.
    bool probe_agrees(bool spoil) const;
    /// Probe candidate `p`, with g or without.
    Probe probe_with_gsl(int p, bool right_side, ScoringWorkspace &ws) const;
    /// Whether a batch of `packs` with every probe in turn gives each probe's bits.
    bool lanes_agree(const std::vector<Probe> &probes, bool right_side, int packs, bool spoil,
                     ScoringWorkspace &ws) const;
    /// Lanes of a batch of `count` candidates.
    int lanes_for(int count) const;
    /// Where the workspace holds the coefficients and the samples of a batch of `lanes`.
    double *lane_coefficients(bool right_side, int lanes, ScoringWorkspace &ws) const;
    double *lane_samples(int lanes, ScoringWorkspace &ws) const;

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
    /// Steps of every integration, and the time slot of each call that the kernel makes.
    int steps = 0;
    std::vector<int> kernel_slots;
    /// The kernels that integrate, or null for GSL's stepper; those of the trees' arithmetic.
    const LaneKernels *kernels = nullptr;
    const LaneKernels *block_kernels = nullptr;
    /// Tells the subtree caches of workspaces whose times they hold; never 0.
    const unsigned long id;
};

} // namespace odesearch

#endif
