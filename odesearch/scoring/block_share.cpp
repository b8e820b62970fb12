#include "scoring/block_share.h"

#include <thread>

#include "scoring/scoring_workspace.h"

namespace odesearch {

namespace {

/// The fields of BlockShare's state: the next task and the count of tasks in
/// 8 bits each, whether shared, and the number of the opening above them.
const unsigned TASK_BITS = 8;
const std::uint64_t TASK_MASK = (std::uint64_t{1} << TASK_BITS) - 1;
const unsigned COUNT_SHIFT = TASK_BITS, SHARED_SHIFT = 2 * TASK_BITS, OPENING_SHIFT = 2 * TASK_BITS + 1;
static_assert(BlockShare::MAX_TASKS <= static_cast<int>(TASK_MASK), "the count of tasks fits its field");

} // namespace

void BlockShare::open(const TreeStep *steps_, const double *times_, SlotRange range_, const GPContext &ctx_,
                      const LaneKernels &block_kernels_, int count_, bool shared)
{
    steps = steps_;
    times = times_;
    range = range_;
    ctx = &ctx_;
    block_kernels = &block_kernels_;
    count = count_;
    done.store(0, std::memory_order_relaxed);
    // Published with the word: a task taken from it sees the fields above.
    state.store(++openings << OPENING_SHIFT | std::uint64_t{shared} << SHARED_SHIFT |
                    static_cast<std::uint64_t>(count_) << COUNT_SHIFT,
                std::memory_order_release);
}

bool BlockShare::take(ScoringWorkspace &scratch, bool others)
{
    bool took = false;
    std::uint64_t word = state.load(std::memory_order_acquire);
    for (;;) {
        const std::uint64_t next = word & TASK_MASK, tasks = word >> COUNT_SHIFT & TASK_MASK;
        if (next >= tasks || (others && ((word >> SHARED_SHIFT) & 1) == 0))
            return took;
        // The owner opens anew only once every task has run, so the fields
        // stay those of this opening while the task taken runs.
        if (!state.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        TreeTask &task = task_list[next];
        task.values = run_program(*task.program, steps, times, range, *ctx, *block_kernels, scratch, task.row);
        done.fetch_add(1, std::memory_order_release);
        took = true;
        word = state.load(std::memory_order_acquire);
    }
}

void BlockShare::finish(ScoringWorkspace &scratch)
{
    take(scratch, false);
    while (done.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
}

bool BlockShare::help(ScoringWorkspace &scratch)
{
    return take(scratch, true);
}

} // namespace odesearch
