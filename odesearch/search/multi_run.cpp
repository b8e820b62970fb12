#include "search/multi_run.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/signals.h"
#include "scoring/scorer.h"
#include "scoring/scoring_pool.h"

namespace odesearch {

unsigned run_seed(unsigned first, int run)
{
    return first + static_cast<unsigned>(run - 1);
}

ThreadPlan plan_threads(int runs, int threads)
{
    ThreadPlan plan;
    plan.concurrent = std::max(1, std::min(runs, threads));
    // With fewer runs than threads the spare ones score, spread evenly.
    for (int k = 0; k < plan.concurrent; k++)
        plan.scoring.push_back(threads / plan.concurrent + (k < threads % plan.concurrent ? 1 : 0));
    return plan;
}

namespace {

/// What the threads of a job hand to the caller's thread.
class Mailbox {
public:
    explicit Mailbox(int threads) : working(threads) {}

    /// Hands over a finished run.
    void deliver(RunOutcome outcome)
    {
        std::lock_guard<std::mutex> lock(mutex);
        arrived.push_back(std::move(outcome));
        changed.notify_one();
    }

    /// Keeps what a run threw, the first one only.
    void fail(std::exception_ptr e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure)
            failure = e;
    }

    /// Tells that a thread has no more runs to do.
    void retire()
    {
        std::lock_guard<std::mutex> lock(mutex);
        working--;
        changed.notify_one();
    }

    /// Waits up to `timeout` for a run to arrive and moves the arrived ones
    /// into `out`. True while a thread is still at work.
    bool collect(std::chrono::milliseconds timeout, std::vector<RunOutcome> &out)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, timeout, [&] { return !arrived.empty() || working == 0; });
        for (RunOutcome &o : arrived)
            out.push_back(std::move(o));
        arrived.clear();
        return working > 0;
    }

    std::exception_ptr failed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return failure;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RunOutcome> arrived;
    std::exception_ptr failure;
    int working;
};

/// Joins the threads of a job on every way out, after asking them to stop
/// when the way out is an exception.
class Team {
public:
    explicit Team(std::atomic<int> &halt) : halt(halt) {}
    ~Team()
    {
        if (std::uncaught_exceptions() > 0)
            halt = 1;
        for (std::thread &t : threads)
            t.join();
    }
    template <typename Work> void start(Work work, int place)
    {
        // The threads inherit the mask: Ctrl-C and SIGTERM go to the calling thread.
        const InterruptsHeld held;
        threads.emplace_back(work, place);
    }

private:
    std::atomic<int> &halt;
    std::vector<std::thread> threads;
};

} // namespace

InOrder::InOrder(const RunListener &listener) : listener(listener) {}

void InOrder::take(RunOutcome outcome)
{
    if (listener.arrived)
        listener.arrived(outcome);
    const int run = outcome.run;
    waiting.emplace(run, std::move(outcome));
    for (auto it = waiting.find(next); it != waiting.end(); it = waiting.find(next)) {
        report(it);
        next++;
    }
}

void InOrder::flush()
{
    while (!waiting.empty())
        report(waiting.begin());
}

void InOrder::report(std::map<int, RunOutcome>::iterator it)
{
    if (listener.finished)
        listener.finished(it->second);
    waiting.erase(it);
    count++;
}

int run_searches(const RunParams &p, const MeasuredData &data, const StopRequest &stop, const RunListener &listener,
                 const SearchHooks &hooks)
{
    const int runs = p.runs;
    const ThreadPlan plan = plan_threads(runs, p.threads > 0 ? p.threads : default_threads());
    // The runs stop on the caller's request and when one of them fails.
    std::atomic<int> halt{stop.flag.load()};
    const StopRequest own_stop{halt, stop.deadline};
    std::atomic<int> next_to_start{1};
    Mailbox mailbox(plan.concurrent);
    // Every run probes its kernel; a job says once that it differs from GSL's stepper.
    std::atomic<bool> mismatch_told{false};
    SearchHooks run_hooks = hooks;
    run_hooks.on_kernel_mismatch = [&] {
        if (mismatch_told.exchange(true))
            return;
        if (hooks.on_kernel_mismatch)
            hooks.on_kernel_mismatch();
        else
            std::fputs(KERNEL_MISMATCH, stderr);
    };
    const auto work = [&](int place) {
        RunParams own = p;
        own.threads = plan.scoring[static_cast<size_t>(place)];
        try {
            // The first run always goes, as a single search always scores generation 0.
            for (int run = next_to_start++; run <= runs && (run == 1 || !own_stop.requested());
                 run = next_to_start++) {
                own.seed = run_seed(p.seed, run);
                RunOutcome outcome{run, own.seed, run_search(own, data, nullptr, nullptr, own_stop, run_hooks)};
                // A run that ran out of memory still shows what it found; the job ends with it.
                const bool out_of_memory = outcome.result.out_of_memory;
                mailbox.deliver(std::move(outcome));
                if (out_of_memory)
                    throw std::bad_alloc();
            }
        } catch (...) {
            mailbox.fail(std::current_exception());
            halt = 1;
        }
        mailbox.retire();
    };

    InOrder in_order(listener);
    {
        Team team(halt);
        for (int place = 0; place < plan.concurrent; place++) {
            try {
                team.start(work, place);
            } catch (const std::system_error &) {
                // Fewer threads do the same runs, only later; none at all cannot.
                if (place == 0)
                    throw std::bad_alloc();
                for (int unused = place; unused < plan.concurrent; unused++)
                    mailbox.retire();
                break;
            }
        }
        std::vector<RunOutcome> arrived;
        for (bool working = true; working;) {
            working = mailbox.collect(std::chrono::milliseconds(100), arrived);
            if (stop.flag.load() != 0 && halt.load() == 0)
                halt = stop.flag.load();
            for (RunOutcome &outcome : arrived)
                in_order.take(std::move(outcome));
            arrived.clear();
            if (listener.waiting)
                listener.waiting();
        }
    }
    if (const std::exception_ptr failure = mailbox.failed())
        std::rethrow_exception(failure);
    in_order.flush();
    return in_order.reported();
}

} // namespace odesearch
