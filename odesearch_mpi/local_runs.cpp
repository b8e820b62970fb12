/*
 * Passes each dealt run to the thread of one place and brings its outcome back to the caller.
 * start() fills a free slot of `jobs` and signals `dealt`; serve() empties the slot, searches
 * without the lock, adds to `ends` and signals `done`, on which collect() waits. The mutex guards
 * the slots, `busy`, `ends` and `closing`, while halting and the mismatch flag are atomics that
 * searches touch without it.
 */
#include "local_runs.h"

#include <new>
#include <system_error>
#include <utility>

#include "core/signals.h"

namespace odesearch {

LocalRuns::LocalRuns(const RunParams &p, const MeasuredData &data_, const ThreadPlan &plan,
                     const SearchHooks &hooks_)
    : data(data_), params(static_cast<size_t>(plan.concurrent), p), hooks(hooks_), jobs(params.size()),
      busy(params.size(), false)
{
    hooks.on_kernel_mismatch = [this] { mismatched = true; };
    for (size_t place = 0; place < params.size(); place++)
        params[place].threads = plan.scoring[place];
    // Room first, so that no growth can fail with a thread running.
    ends.reserve(params.size());
    threads.reserve(params.size());
    // The threads inherit the mask: the signals go to the thread that talks to the other processes.
    const InterruptsHeld held;
    for (size_t place = 0; place < jobs.size(); place++) {
        try {
            threads.emplace_back(&LocalRuns::serve, this, place);
        } catch (const std::system_error &) {
            break;
        }
    }
    if (threads.empty())
        throw std::bad_alloc();
}

LocalRuns::~LocalRuns()
{
    // Without the halt, the joins below would wait for whole searches.
    halt();
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    dealt.notify_all();
    for (std::thread &t : threads)
        t.join();
}

void LocalRuns::start(int run, unsigned seed, std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Goes by threads, not slots: if 4 places were planned and the third thread failed to
        // start, only places 0 and 1 can take a run.
        for (size_t place = 0; place < threads.size(); place++) {
            if (!busy[place]) {
                busy[place] = true;
                jobs[place] = Job{run, seed, deadline};
                break;
            }
        }
    }
    // All places wait on one condition, so waking a single thread could pick one whose slot is
    // empty and leave the run lying.
    dealt.notify_all();
}

void LocalRuns::collect(std::chrono::milliseconds timeout, std::vector<LocalEnd> &ended)
{
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, timeout, [&] { return !ends.empty(); });
    for (LocalEnd &e : ends)
        ended.push_back(std::move(e));
    ends.clear();
}

void LocalRuns::serve(size_t place)
{
    RunParams &own = params[place];
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            dealt.wait(lock, [&] { return closing || jobs[place].has_value(); });
            // An empty slot here means closing; a run already dealt is still made and reported.
            if (!jobs[place])
                return;
            job = *jobs[place];
            jobs[place].reset();
        }
        own.seed = job.seed;
        LocalEnd end{false, {job.run, job.seed, {}}};
        try {
            end.outcome.result = run_search(own, data, nullptr, nullptr, {halting, job.deadline}, hooks);
        } catch (...) {
            // An exception leaving the thread function would terminate the process.
            end.failed = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ends.push_back(std::move(end));
            busy[place] = false;
        }
        done.notify_one();
    }
}

} // namespace odesearch
