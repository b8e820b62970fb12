// The trees of a batch evaluated at one block of times by every thread that
// has nothing else to do.
#ifndef ODESEARCH_BLOCK_SHARE_H
#define ODESEARCH_BLOCK_SHARE_H

#include <atomic>
#include <cstdint>

#include "core/gp.h"
#include "scoring/kernels/rk4_kernel.h"
#include "scoring/tree_program.h"

namespace odesearch {

struct ScoringWorkspace;

/// One tree of one lane at a block of times: its program, the row its values
/// may go into, and, once it has run, where they are.
struct TreeTask {
    const TreeProgram *program;
    double *row;
    const double *values;
};

/// The evaluation of a batch's trees at one block of times, as tasks that any
/// thread may take: its owner opens them, takes them itself and waits until
/// every one has run (finish); a thread without work of its own takes those
/// of an open share (help), into its own scratch. Tasks are taken in their
/// order; only programs that neither read nor store subtrees of a cache may
/// be shared with others, for those are each thread's own.
class BlockShare {
public:
    /// Most tasks of one block: every tree of every lane.
    static const int MAX_TASKS = MAX_LANES * (MAX_KERNEL_ORDER + 1);

    /// Where the owner lays out the tasks of its next opening, while none is open.
    TreeTask *tasks() { return task_list; }
    /// Task `k` of the opening, once it has finished.
    const TreeTask &task(int k) const { return task_list[k]; }

    /// Opens tasks()[0 ... count-1] at time slots `range` of `times`, their
    /// steps in `steps`, with the trees' context and arithmetic; others may
    /// take them when `shared`. The opening before must have finished.
    void open(const TreeStep *steps, const double *times, SlotRange range, const GPContext &ctx,
              const LaneKernels &block_kernels, int count, bool shared);

    /// The owner: takes the tasks left and returns once every task has run.
    void finish(ScoringWorkspace &scratch);

    /// Another thread: takes tasks of a shared opening while there are;
    /// whether it took one.
    bool help(ScoringWorkspace &scratch);

private:
    /// Takes tasks while there are (those of a shared opening only when
    /// `others`); whether it took one.
    bool take(ScoringWorkspace &scratch, bool others);

    /// The opening and its tasks in one word, so that a task is taken from
    /// the opening it was seen in: the opening's number, whether it is
    /// shared, the count of its tasks and the next to take.
    std::atomic<std::uint64_t> state{0};
    /// Tasks of the opening that have run.
    std::atomic<int> done{0};
    std::uint64_t openings = 0;
    int count = 0;
    const TreeStep *steps = nullptr;
    const double *times = nullptr;
    SlotRange range{0, -1};
    const GPContext *ctx = nullptr;
    const LaneKernels *block_kernels = nullptr;
    TreeTask task_list[MAX_TASKS];
};

} // namespace odesearch

#endif
