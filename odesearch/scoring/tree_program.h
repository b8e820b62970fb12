// The trees of a candidate compiled into programs over blocks of times, and
// the running of these programs in the lanes.
#ifndef ODESEARCH_TREE_PROGRAM_H
#define ODESEARCH_TREE_PROGRAM_H

#include <cstddef>

#include "core/block_op.h"
#include "core/gp.h"
#include "scoring/kernels/rk4_kernel.h"

namespace odesearch {

struct ScoringWorkspace;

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
    /// Whether it writes values into the subtree cache, which programs after
    /// it may read, and whether it reads values from it.
    bool stores, reads;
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

/// The time slots first ... last of one block of calls: what a program runs over.
struct SlotRange {
    int first, last;
};

/// The work of evaluating `tree` over the times, in operations of the lanes
/// as the grammar weighs its nodes, without a cache: the parts without t cost
/// nothing. `ws` is scratch.
int tree_work(const GPTree &tree, ScoringWorkspace &ws);

/// Compiles `tree` into a program, appended to ws.steps; the arithmetic on
/// numbers is GPTree::evaluate's. Subtrees found in the cache are read from
/// it, and new ones worth keeping are stored in it.
TreeProgram compile_tree(const GPTree &tree, const double *constants, ScoringWorkspace &ws);

/// Evaluates `program`, whose steps are steps[program.first ...], at time
/// slots range.first ... range.last of `times`, with the trees' context `ctx`
/// and the lane arithmetic of `block_kernels`, the stack of its values and
/// the subtree cache in `ws`: its values, in `row` (which holds them padded)
/// or where they already are.
const double *run_program(const TreeProgram &program, const TreeStep *steps, const double *times, SlotRange range,
                          const GPContext &ctx, const LaneKernels &block_kernels, ScoringWorkspace &ws, double *row);

} // namespace odesearch

#endif
