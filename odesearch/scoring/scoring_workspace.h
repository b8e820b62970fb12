// The scratch memory of a scoring thread: the subtree cache, the programs of
// a batch and the buffers of its integration.
#ifndef ODESEARCH_SCORING_WORKSPACE_H
#define ODESEARCH_SCORING_WORKSPACE_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "scoring/block_share.h"
#include "scoring/kernels/rk4_kernel.h"
#include "scoring/subtree_cache.h"
#include "scoring/tree_program.h"

namespace odesearch {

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
    /// The trees of a batch at two blocks of times in turn, the one
    /// evaluated while the other is integrated, as tasks that other threads
    /// may take (BlockShare); for each lane and varying tree of either, its
    /// task or -1, and its one value when it has no task.
    BlockShare shares[2];
    std::vector<int> task_of;
    std::vector<double> value_of;
    const double *coefficients[MAX_KERNEL_ORDER + 1];
    std::size_t strides[MAX_KERNEL_ORDER + 1];
    LaneState state;
    /// GSL's stepper: the coefficients of a block of calls, the solution.
    std::vector<double> block_values, y_res, y_norm_res;
};

/// `m` rounded up to the padding of the lane arithmetic.
inline std::size_t padded(std::size_t m)
{
    return (m + BLOCK_ALIGN - 1) / BLOCK_ALIGN * BLOCK_ALIGN;
}

/// Room for `n` doubles in `v`, starting on a cache line, as the vector units
/// like it; the same place as long as `v` need not grow.
inline double *aligned_block(std::vector<double> &v, std::size_t n)
{
    const std::size_t line = 64 / sizeof(double);
    if (v.size() < n + line)
        v.resize(n + line);
    const std::size_t misplaced = reinterpret_cast<std::uintptr_t>(v.data()) / sizeof(double) % line;
    return v.data() + (line - misplaced) % line;
}

} // namespace odesearch

#endif
