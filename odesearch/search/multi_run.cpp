#include "search/multi_run.h"

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

#include "scoring/scorer.h"

namespace odesearch {

unsigned run_seed(unsigned first, int run)
{
    return first + static_cast<unsigned>(run - 1);
}

bool run_right_side(const SearchConfig &config, int run)
{
    // Odd runs go as the user asked, so that run 1, which always goes, is the search asked for.
    return config.alternate_g && run % 2 == 0 ? !config.prava_strana : config.prava_strana;
}

ThreadPlan plan_threads(int runs, int threads)
{
    ThreadPlan plan;
    // The lower bound of 1 keeps the divisions below defined. 3 runs on 8 threads give 3 places
    // with 3, 3 and 2 scoring threads; 8 runs on 3 threads give 3 places with 1 each.
    plan.concurrent = std::max(1, std::min(runs, threads));
    // With fewer runs than threads the spare ones score, spread evenly.
    for (int k = 0; k < plan.concurrent; k++)
        plan.scoring.push_back(threads / plan.concurrent + (k < threads % plan.concurrent ? 1 : 0));
    return plan;
}

void BestRun::offer(const RunOutcome &outcome)
{
    if (!best_run || outcome.result.best_fitness.je_lepsi(best_run->result.best_fitness, comparison))
        best_run = outcome;
}

InOrder::InOrder(RunListener &listener) : listener(listener) {}

void InOrder::take(RunOutcome outcome)
{
    listener.arrived(outcome);
    const int run = outcome.run;
    waiting.emplace(run, std::move(outcome));
    // If runs 2 and 3 wait while next is 1, taking run 1 reports 1, 2 and 3 and leaves next at 4.
    for (auto it = waiting.find(next); it != waiting.end(); it = waiting.find(next)) {
        report(it);
        next++;
    }
}

void InOrder::flush()
{
    // The map is sorted by run number, so its first entry is the lowest run left, whatever gaps
    // lie before it.
    while (!waiting.empty())
        report(waiting.begin());
}

void InOrder::report(std::map<int, RunOutcome>::iterator it)
{
    // The listener sees the outcome inside the map, so its reference ends with the erase below.
    listener.finished(it->second);
    waiting.erase(it);
    count++;
}

RunJob::RunJob(int runs, unsigned first_seed, const StopRequest &stop, RunListener &listener)
    : runs(runs), first_seed(first_seed), stop(stop), listener_(listener), in_order(listener)
{
}

int RunJob::next_run()
{
    if (next > runs || (next > 1 && halting()))
        return 0;
    return next++;
}

void RunJob::take(RunOutcome outcome)
{
    failed = failed || outcome.result.out_of_memory;
    in_order.take(std::move(outcome));
}

void RunJob::fail(std::exception_ptr e)
{
    failed = true;
    // The first exception is kept. A null one leaves only the failed flag, which finish turns into
    // std::bad_alloc.
    if (!failure)
        failure = e;
}

void RunJob::kernel_mismatched()
{
    if (!mismatch_told)
        listener_.warning(KERNEL_MISMATCH);
    mismatch_told = true;
}

int RunJob::finish()
{
    if (failure)
        std::rethrow_exception(failure);
    if (failed)
        throw std::bad_alloc();
    in_order.flush();
    return in_order.reported();
}

namespace {

/// What the search of a place tells: only that its kernel differs.
class PlaceListener : public SearchListener {
public:
    explicit PlaceListener(std::atomic<bool> &mismatched) : mismatched(mismatched) {}
    void warning(const char *) override { mismatched = true; }

private:
    std::atomic<bool> &mismatched;
};

} // namespace

LocalRuns::LocalRuns(const SearchConfig &config_, const MeasuredData &data_, Executor &executor_,
                     const ThreadPlan &plan, const ScorerFactory &scoring_)
    : config(config_), data(data_), executor(executor_), scoring(scoring_)
{
    check_config(config);
    // Everything is in place before a place starts: nothing may fail with one running.
    slots.reserve(static_cast<size_t>(plan.concurrent));
    ends.reserve(static_cast<size_t>(plan.concurrent));
    int worker = 0;
    for (int k = 0; k < plan.concurrent; k++) {
        const int helpers = plan.scoring[static_cast<size_t>(k)] - 1;
        slots.push_back({worker, executor.team(worker + 1, helpers), std::nullopt, false, this});
        worker += helpers + 1;
    }
    for (Slot &slot : slots)
        executor.start(slot.worker, slot);
}

LocalRuns::~LocalRuns()
{
    halt();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so that a place between testing its condition and falling asleep
        // cannot miss the notification.
        closing = true;
    }
    dealt.notify_all();
    for (Slot &slot : slots)
        executor.join(slot.worker);
}

void LocalRuns::start(int run, unsigned seed, std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto free = std::find_if(slots.begin(), slots.end(), [](const Slot &s) { return !s.busy; });
        if (free != slots.end()) {
            free->busy = true;
            free->job = Job{run, seed, deadline};
        }
    }
    // All places wait on one condition variable, so waking a single one could pick a place without
    // a job.
    dealt.notify_all();
}

int LocalRuns::start_next(RunJob &job)
{
    // A job asked to stop before its first run still makes it, but stopped after generation 0.
    if (job.halting())
        halt();
    const int run = job.next_run();
    if (run == 0)
        return 0;
    start(run, job.seed_of(run), job.stop_request().deadline);
    return 1;
}

void LocalRuns::collect(std::chrono::milliseconds timeout, std::vector<LocalEnd> &ended)
{
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, timeout, [&] { return !ends.empty(); });
    for (LocalEnd &e : ends)
        ended.push_back(std::move(e));
    ends.clear();
}

void LocalRuns::serve(Slot &slot)
{
    SearchConfig own = config;
    PlaceListener listener(mismatched);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            dealt.wait(lock, [&] { return closing || slot.job.has_value(); });
            if (!slot.job)
                return;
            job = *slot.job;
            slot.job.reset();
        }
        own.seed = job.seed;
        own.prava_strana = run_right_side(config, job.run);
        LocalEnd end{nullptr, {job.run, job.seed, {}}};
        try {
            end.outcome.result = run_search(own, data, slot.team, listener, StopRequest(halting, job.deadline), scoring);
        } catch (...) {
            end.failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ends.push_back(std::move(end));
            slot.busy = false;
        }
        done.notify_one();
    }
}

namespace {

/// How often the listener is told that runs go.
constexpr std::chrono::milliseconds PROGRESS(100);

/// Hands the runs that ended at `here` to `job` and starts the next on each
/// place they freed; `busy` counts the places with a run. Whether any ended.
bool take_ended(RunJob &job, LocalRuns &here, std::vector<LocalEnd> &ended, int &busy)
{
    // Said before the outcome of the run that found it, as a job of many processes does.
    if (here.kernel_mismatched())
        job.kernel_mismatched();
    for (LocalEnd &end : ended) {
        busy--;
        if (end.failure)
            job.fail(end.failure);
        else
            job.take(std::move(end.outcome));
        busy += here.start_next(job);
    }
    const bool any = !ended.empty();
    ended.clear();
    return any;
}

} // namespace

void serve_runs(RunJob &job, LocalRuns *here, OtherPlaces &elsewhere, std::chrono::milliseconds poll)
{
    int busy = 0;
    if (here != nullptr)
        while (busy < here->places() && here->start_next(job) == 1)
            busy++;
    bool halted = false;
    auto shown = std::chrono::steady_clock::now();
    std::vector<LocalEnd> ended;
    while (busy > 0 || !elsewhere.closed()) {
        bool heard = elsewhere.serve(job);
        if (here != nullptr) {
            here->collect(heard ? std::chrono::milliseconds(0) : poll, ended);
            heard = take_ended(job, *here, ended, busy) || heard;
        } else if (!heard) {
            std::this_thread::sleep_for(poll);
        }
        if (job.halting() && !halted) {
            halted = true;
            if (here != nullptr)
                here->halt();
            elsewhere.halt();
        }
        // What came is shown at once; else the progress is told now and then.
        const auto now = std::chrono::steady_clock::now();
        if (heard || now - shown >= PROGRESS) {
            job.listener().waiting();
            shown = now;
        }
    }
}

int run_searches(const SearchConfig &config, int runs, const MeasuredData &data, Executor &executor,
                 const StopRequest &stop, RunListener &listener, const ScorerFactory &scoring)
{
    LocalRuns places(config, data, executor, plan_threads(runs, executor.workers()), scoring);
    RunJob job(runs, config.seed, stop, listener);
    OtherPlaces none;
    // With no place elsewhere the loop waits for a run here up to the listener's next call.
    serve_runs(job, &places, none, PROGRESS);
    return job.finish();
}

} // namespace odesearch
