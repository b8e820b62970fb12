// Fast scoring: the same fitness values as Calc_fitness, bit for bit, at a
// fraction of its cost.
#ifndef ODESEARCH_SCORER_H
#define ODESEARCH_SCORER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/dif_rce.h"
#include "core/fitness.h"
#include "scoring/kernels/rk4_kernel.h"
#include "scoring/scoring_workspace.h"
#include "scoring/step_plan.h"
#include "scoring/tree_program.h"

namespace odesearch {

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
    /// Most samples of a batch kept at once: the correlation of a longer
    /// solution is summed with the largest magnitude of the samples kept, and
    /// a candidate with a larger sample after them is integrated again for
    /// its correlation, which needs the largest magnitude of all.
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
/// with the number of samples. The lanes take any data that GSL's stepper
/// integrates, on the grid of one step or at times of their own, each step
/// with its own h (plan_steps); above the kernels' highest order GSL's
/// stepper integrates, the trees' values still cached.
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

    /// Blocks of steps that screen_batch integrates: 0 when the data are too
    /// short for a screening to pay, or GSL's stepper integrates.
    std::size_t screened_blocks() const;

    /// Integrates gener[slots[j]] for j < count (as score_batch does) over the
    /// first screened_blocks() blocks of steps only: a candidate whose
    /// solution has failed there gets the scores that score_batch gives it,
    /// +inf and -inf, and survived[j] = 0; for the others survived[j] = 1 and
    /// their scores are left to score_batch. Most candidates that fail do so
    /// early: the screening tells the dear candidates from those that cost
    /// nothing. Only when screened_blocks() > 0.
    void screen_batch(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                      unsigned char *survived, ScoringWorkspace &ws) const;

    /// Whether a solution is longer than the samples a batch keeps: then
    /// score_batch integrates a candidate whose solution grows larger after
    /// them a second time, which score_batch_once and correlate_batch split.
    bool keeps_part() const { return kernels != nullptr && two_passes; }

    /// Scores as score_batch does, but integrates each candidate once: one
    /// whose correlation needs a second integration gets its least squares
    /// alone, and its solution's largest magnitude in tops[j]; for the others
    /// tops[j] = -1. Only when keeps_part().
    void score_batch_once(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count, double *tops,
                          ScoringWorkspace &ws) const;

    /// The second integration of candidates that score_batch_once left with
    /// the largest magnitudes tops[j]: their correlation.
    void correlate_batch(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                         const double *tops, ScoringWorkspace &ws) const;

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
    /// What a scoring of candidates does: all of it (score_batch), the
    /// screening (screen_batch, what it finds in `survived`), or the first or
    /// the second integration of a solution that the samples kept leave
    /// unfinished (score_batch_once and correlate_batch, with `tops`).
    struct Task {
        enum Mode { all, screening, once, correlation } mode;
        unsigned char *survived;
        /// once: the largest magnitudes found; correlation: those given.
        double *tops;
        const double *given_tops;
        /// The task of the candidates from j on.
        Task from(int j) const
        {
            return {mode, survived != nullptr ? survived + j : nullptr, tops != nullptr ? tops + j : nullptr,
                    given_tops != nullptr ? given_tops + j : nullptr};
        }
    };
    /// What integrate_lanes found: whether it integrated every block without
    /// stopping early, and the lanes left for a second integration (Task::once).
    struct Integrated {
        bool whole;
        std::uint64_t unfinished;
    };
    /// Does `task` for gener[slots[j]], j < count, in batches of one kind.
    void score_batches(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count, Task task,
                       ScoringWorkspace &ws) const;
    /// Does `task` for one batch of candidates of one kind in the lanes.
    void score_lanes(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count, Task task,
                     ScoringWorkspace &ws) const;
    /// Integrates the compiled batch of `count` in `lanes` block by block for
    /// `task`, fill_table(range) laying out the coefficients of a block that
    /// vary, and compares it.
    template <typename Fill>
    Integrated integrate_lanes(int count, int lanes, bool right_side, int varying, const Task &task,
                               ScoringWorkspace &ws, const Fill &fill_table) const;
    /// Lanes of a batch of `count` candidates.
    int lanes_for(int count) const;
    /// Scores `dr` with GSL's stepper.
    void score_with_gsl(const Diff_R *dr, Fitness &fitn, ScoringWorkspace &ws) const;
    /// Compiles the trees of `dr` into ws.programs.
    void compile(const Diff_R &dr, ScoringWorkspace &ws) const;
    /// run_program at this Scorer's times, with its context and the trees' arithmetic.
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
    /// For each call of the right-hand side in order, the index of its time in
    /// `times`, and the time slots of the blocks of calls of GSL's stepper:
    /// emptied once the lanes integrate.
    std::vector<int> call_slots;
    std::vector<SlotRange> call_blocks;
    /// The measured signal scaled to a largest magnitude of 1, the same for every candidate.
    std::vector<double> y_norm_dane;
    /// Samples of every solution (the first, then those that the steps reach).
    std::size_t samples = 0;
    /// The steps of every integration in the lanes, their number, and the
    /// time slot of each call that the kernel makes.
    StepPlan plan;
    int steps = 0;
    std::vector<int> kernel_slots;
    /// Steps of a block of the kernel, the time slots of each block, and the
    /// first sample that each block's steps reach (then the number of samples).
    int block_steps;
    std::vector<SlotRange> step_blocks;
    std::vector<std::size_t> block_samples;
    /// Most samples of a batch kept at once, and whether a solution is longer.
    std::size_t kept_samples = 1;
    bool two_passes;
    /// The first block whose samples a batch keeps a block at a time
    /// (step_blocks.size() when it keeps them all), and the rows it keeps.
    std::size_t spill = 0, kept_rows = 0;
    /// The kernels that integrate, or null for GSL's stepper; those of the trees' arithmetic.
    const LaneKernels *kernels = nullptr;
    const LaneKernels *block_kernels = nullptr;
    /// Tells the subtree caches of workspaces whose times they hold; never 0.
    const unsigned long id;
};

} // namespace odesearch

#endif
