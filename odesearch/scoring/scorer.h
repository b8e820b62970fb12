// Fast scoring: the same fitness values as Calc_fitness, bit for bit, at a
// fraction of its cost.
#ifndef ODESEARCH_SCORER_H
#define ODESEARCH_SCORER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/dif_rce.h"
#include "core/fitness.h"
#include "scoring/kernels/rk4_kernel.h"

namespace odesearch {

/// The words of a key of tree codes and their running hash (FNV-1a over the
/// words): the one form of the keys of the subtree cache and of the pool's
/// candidates, so that equal codes with equal own numbers make equal words.
struct KeyWords {
    std::vector<std::uint64_t> &words;
    std::uint64_t hash = 0xcbf29ce484222325ULL;

    void add(std::uint64_t word)
    {
        words.push_back(word);
        hash = (hash ^ word) * 0x100000001b3ULL;
    }
    /// Adds codes start ... end-1 of `tree`, each own number's bits after its code.
    void add_codes(const GPTree &tree, int start, int end);
    /// The hash of the words added, its high bits folded into the low ones that index a table.
    std::uint64_t finished() const { return hash ^ (hash >> 29); }
};

/// Values at every distinct time of subtrees that depend on t, by their code
/// (and the numbers a tree holds among them): many candidates of a generation
/// and of the next share such subtrees (sin(t), cos(t) above all), and the
/// unary functions are the dearest part of an evaluation. It holds at most a fixed
/// number of doubles and forgets everything when it is full. Its values hold
/// for the times and the constant table of one Scorer; the table must not
/// change while a Scorer is in use. The entries added during a batch are
/// filled while the batch is scored and are kept only if it was scored whole.
class SubtreeCache {
public:
    /// Doubles that a cache holds at most.
    static const std::size_t BUDGET = std::size_t{1} << 19;

    /// Forgets everything unless it holds the values of the Scorer `scorer_id`, of `times` distinct times.
    void serve(unsigned long scorer_id, std::size_t times);
    /// Starts a batch: forgets everything when it is full.
    void begin_batch();
    /// Ends a batch: the entries it added stay when `whole`, else they go.
    void end_batch(bool whole);
    /// The entry of key[0 ... length-1] (hash `hash`), or -1.
    int find(const std::uint64_t *key, std::size_t length, std::uint64_t hash) const;
    /// A new entry for the key, whose values the caller fills; -1 when the key is there or no room is left.
    int add(const std::uint64_t *key, std::size_t length, std::uint64_t hash);
    /// Whether it can hold anything: the values of a subtree fit in its budget.
    bool usable() const { return capacity > 0; }
    /// The values of `entry` at every time slot, padded for the lane arithmetic.
    double *values(int entry) { return storage.get() + static_cast<std::size_t>(entry) * stride; }

private:
    struct Entry {
        std::uint64_t hash;
        std::size_t key;
        std::size_t length;
        std::size_t slot;
    };
    /// Where `hash` begins its search in `table`.
    std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & (table.size() - 1); }
    void clear();

    std::vector<Entry> entries;
    /// Open addressing: an entry's index, or -1.
    std::vector<int> table;
    std::vector<std::uint64_t> keys;
    /// Left uninitialised: an entry is written before it is read.
    std::unique_ptr<double[]> storage;
    std::size_t allocated = 0;
    std::size_t stride = 0;
    int capacity = 0;
    /// Entries before the batch that runs.
    int kept = 0;
    unsigned long owner = 0;
};

/// One operation of a tree's program over a block of times: the tree's
/// code with every part that does not depend on t folded into a number.
struct TreeStep {
    enum Kind : unsigned char { TIMES, CACHED, BINARY, UNARY } kind;
    BlockOp op;
    /// BINARY: whether its first operand varies, and its second; the one that does not is `value`.
    bool first_varies, second_varies;
    /// CACHED: the cache's entry read; an operation: the entry it writes its values into, or -1.
    int entry;
    double value;
    /// UNARY: the grammar's routine of its function over a block (Primitive::over_block).
    void (*unary)(const double *x, double *out, std::size_t m);
};

/// A tree ready to be evaluated over blocks of times: a number when it holds
/// no t, its program when it does, or, when its code is not a well-formed
/// tree, the tree itself (left to GPTree::evaluate).
struct TreeProgram {
    const GPTree *tree;
    bool varies;
    bool well_formed;
    double value;
    /// Its steps are steps[first ... first+count-1] of the workspace; `height` values vary on its stack at most.
    int first, count, height;
};

/// What a position of a tree heads: where its subtree ends, the work of
/// evaluating it at the times, whether t occurs in it.
struct SubtreeInfo {
    int end;
    int work;
    bool has_t;
};

/// A subtree in the cache found in a tree about to be compiled: codes start ... last.
struct SubtreeHit {
    int start;
    int last;
    int entry;
};

/// Scratch memory of one scoring thread, reused from candidate to candidate
/// and from generation to generation (also with different Scorers): once it
/// has grown to the largest batch, scoring allocates nothing. Its size does
/// not depend on the number of samples: the times go in blocks.
/// Aligned to a cache line: the threads write their own ones all the time.
struct alignas(64) ScoringWorkspace {
    SubtreeCache cache;
    /// The programs of the batch's trees, and their steps.
    std::vector<TreeProgram> programs;
    std::vector<TreeStep> steps;
    /// Compiling: what each position of a tree holds (where its subtree ends,
    /// whether t occurs in it, the work of evaluating it), the walk's stacks, a key.
    std::vector<SubtreeInfo> subtrees, walk;
    std::vector<std::pair<bool, double>> folding;
    std::vector<SubtreeHit> hits;
    std::vector<std::uint64_t> key;
    /// Running: one block of times for each level of a program's stack, and where each level's values are.
    std::vector<double> levels;
    std::vector<const double *> operands;
    /// A batch in the lanes: the values of the trees of a pack of lanes at a
    /// block of times, one row each; the coefficients of the block by time,
    /// tree and lane; those that are the same at every time; the samples; the
    /// comparison's sums; the state between blocks.
    std::vector<double> rows, table, constants, samples, sums;
    /// The values of a pack of lanes for the table: where they are, or, with null there, the one value.
    std::vector<const double *> lane_rows;
    std::vector<double> lane_values;
    const double *coefficients[MAX_KERNEL_ORDER + 1];
    std::size_t strides[MAX_KERNEL_ORDER + 1];
    LaneState state;
    /// GSL's stepper: the coefficients of a block of calls, the solution.
    std::vector<double> block_values, y_res, y_norm_res;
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
    /// Steps whose coefficients are evaluated together: a block of times.
    int block_steps = 64;
    /// Most samples of a batch kept at once: a longer solution is integrated
    /// twice, first for the squares and the largest magnitude, then for the
    /// correlation, which needs that magnitude.
    std::size_t kept_samples = std::size_t{1} << 15;
};

/// What a search says when its Scorer's kernel and GSL's stepper differ.
extern const char *const KERNEL_MISMATCH;

/// Scores candidates of order `rad` against one measured signal. The RK4
/// stepper calls the right-hand side at times that depend on the data alone,
/// so they are recorded once; each candidate's trees are compiled into
/// programs over blocks of these times (parts without t folded into numbers,
/// subtrees met before taken from a cache), and the integration reads the
/// values block by block. It runs in the lanes of the widest vector unit,
/// many candidates at once, with the arithmetic of GSL's stepper; a batch
/// whose coefficients hold no t integrates with them in registers. Probe
/// candidates scored both ways on the first samples when the Scorer is built
/// make sure of that; if any bit differs it integrates with GSL's stepper
/// instead and says so through ScorerOptions::on_mismatch. A candidate whose
/// solution stops being finite within the compared samples is abandoned: its
/// scores can then only be +inf and -inf. A thread's memory does not grow
/// with the number of samples. Data off the grid of one step from 0
/// (on_step_grid) is always integrated with GSL's stepper, the trees' values
/// still cached.
class Scorer {
public:
    /// Records the call times of the stepper for `t_dane` and order `rad`, and
    /// probes the kernel; the candidates' constants are those of `ctx`.
    Scorer(const std::vector<double> &t_dane, const std::vector<double> &y_dane, const double *y_poc, int rad,
           const GPContext &ctx, const ScorerOptions &options = {});

    /// Writes into `fitn` exactly what Calc_fitness writes.
    void score(const Diff_R *dr, Fitness &fitn, ScoringWorkspace &ws) const;

    /// Scores gener[slots[j]] into fitness[slots[j]] for j < count, in batches
    /// of consecutive candidates of one kind.
    void score_batch(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                     ScoringWorkspace &ws) const;

    /// Candidates to score together when `jobs` of them go to `threads` threads.
    int batch_size(int jobs, int threads) const;

    /// The kind of batch that `dr` is scored in (with g or not, with t in a
    /// coefficient or not): candidates of one kind integrate alike.
    static int batch_kind(const Diff_R &dr);

    /// The vector unit that integrates (`gsl` when GSL's stepper does).
    VectorUnit vector_unit() const { return kernels != nullptr ? kernels->unit : VectorUnit::gsl; }

    /// Number of distinct times at which the trees are evaluated.
    std::size_t distinct_times() const { return time_count; }

    /// The trees' context of the candidates.
    const GPContext &context() const { return ctx; }

private:
    struct Unprobed {};
    Scorer(const std::vector<double> &t_dane, const std::vector<double> &y_dane, const double *y_poc, int rad,
           const GPContext &ctx, const ScorerOptions &options, Unprobed);
    /// The time slots from `first` on of one block of calls.
    struct SlotRange {
        int first, last;
    };

    /// Scores one batch of candidates of one kind in the lanes.
    void score_lanes(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                     ScoringWorkspace &ws) const;
    /// Integrates the compiled batch of `count` in `lanes` block by block,
    /// fill_table(range) laying out the coefficients of a block that vary,
    /// and compares it; false when it stopped before the last block.
    template <typename Fill>
    bool integrate_lanes(int count, int lanes, bool right_side, int varying, ScoringWorkspace &ws,
                         const Fill &fill_table) const;
    /// Lanes of a batch of `count` candidates.
    int lanes_for(int count) const;
    /// Scores `dr` with GSL's stepper.
    void score_with_gsl(const Diff_R *dr, Fitness &fitn, ScoringWorkspace &ws) const;
    /// Compiles the trees of `dr` into ws.programs.
    void compile(const Diff_R &dr, ScoringWorkspace &ws) const;
    /// Evaluates `program` at time slots range.first ... range.last: its
    /// values, in `row` (which holds them padded) or where they already are.
    const double *run(const TreeProgram &program, SlotRange range, ScoringWorkspace &ws, double *row) const;
    /// Whether the fast scoring gives the plain one's bits for the probe candidates.
    bool probe_agrees(const ScorerOptions &options) const;
    /// Leaves the integration to GSL's stepper (the trees still over blocks), and says so.
    void fall_back_to_gsl(const ScorerOptions &options);

    const std::vector<double> &t_dane;
    const std::vector<double> &y_dane;
    const double *y_poc;
    int rad;
    const GPContext &ctx;
    /// The distinct call times, ascending, padded for the lane arithmetic.
    std::vector<double> times;
    std::size_t time_count = 0;
    /// For each call of the right-hand side in order, the index of its time in `times`.
    std::vector<int> call_slots;
    /// The time slots of the blocks of calls of GSL's stepper.
    std::vector<SlotRange> call_blocks;
    /// The measured signal scaled to a largest magnitude of 1, the same for every candidate.
    std::vector<double> y_norm_dane;
    /// Steps of every integration, and the time slot of each call that the kernel makes.
    int steps = 0;
    std::vector<int> kernel_slots;
    /// Steps of a block of the kernel, and the time slots of each block.
    int block_steps;
    std::vector<SlotRange> step_blocks;
    /// Whether a solution is integrated twice, not kept whole.
    bool two_passes;
    /// The kernels that integrate, or null for GSL's stepper; those of the trees' arithmetic.
    const LaneKernels *kernels = nullptr;
    const LaneKernels *block_kernels = nullptr;
    /// Tells the subtree caches of workspaces whose times they hold; never 0.
    const unsigned long id;
};

} // namespace odesearch

#endif
