// The runs that one process makes on its threads, dealt one by one: each is
// its seed's search alone; a halt or a deadline stops them after their
// generation; a vector integration that differs is told, not said.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <vector>

#include "io/data_file.h"
#include "core/executor.h"
#include "search/multi_run.h"
#include "search/outcome_wire.h"
#include "search/search.h"
#include "support.h"

using namespace odesearch;

namespace {

SearchConfig small_search(int generations)
{
    SearchConfig p;
    p.depth = 3;
    p.popul_size = 20;
    p.iter_num = generations;
    return p;
}

constexpr auto NO_DEADLINE = std::chrono::steady_clock::time_point::max();

/// Collects until `count` runs have ended (or a minute passed).
std::vector<LocalEnd> collect(LocalRuns &runs, size_t count)
{
    std::vector<LocalEnd> ended;
    for (int i = 0; i < 600 && ended.size() < count; i++)
        runs.collect(std::chrono::milliseconds(100), ended);
    return ended;
}

/// The bytes of `outcome`, its run time (whole seconds of the clock) left out.
std::vector<char> bytes_of(RunOutcome outcome)
{
    outcome.result.run_time = 0;
    return serialize_outcome(outcome);
}

TEST(LocalRuns, EveryRunDealtIsItsSeedsSearchAlone)
{
    const SearchConfig p = small_search(8);
    // Two places, the first scored by two threads.
    Executor executor(3);
    LocalRuns runs(p, reference_measured(), executor, plan_threads(2, 3));
    ASSERT_EQ(runs.places(), 2);
    const std::vector<unsigned> seeds = {40, 41, 42, 43, 44};
    size_t dealt = 0;
    std::vector<LocalEnd> ended;
    for (; dealt < 2; dealt++)
        runs.start(static_cast<int>(dealt) + 1, seeds[dealt], NO_DEADLINE);
    while (ended.size() < seeds.size()) {
        const size_t before = ended.size();
        runs.collect(std::chrono::milliseconds(100), ended);
        // Each place that became free takes the next run.
        for (size_t k = before; k < ended.size() && dealt < seeds.size(); k++, dealt++)
            runs.start(static_cast<int>(dealt) + 1, seeds[dealt], NO_DEADLINE);
    }
    for (const LocalEnd &end : ended) {
        ASSERT_FALSE(end.failure);
        const int run = end.outcome.run;
        ASSERT_TRUE(run >= 1 && run <= 5);
        SearchConfig alone = p;
        alone.seed = seeds[static_cast<size_t>(run - 1)];
        const RunOutcome expected{run, alone.seed, search_with(alone, reference_measured())};
        EXPECT_EQ(bytes_of(end.outcome), bytes_of(expected)) << "run " << run;
    }
    EXPECT_FALSE(runs.kernel_mismatched());
}

TEST(LocalRuns, AHaltOrTheDeadlineStopsTheSearchesAfterTheirGeneration)
{
    // Without a stop these searches would run for days.
    Executor executor(3);
    LocalRuns runs(small_search(100000000), reference_measured(), executor, plan_threads(3, 3));
    runs.start(1, 5, NO_DEADLINE);
    runs.start(2, 6, NO_DEADLINE);
    runs.start(3, 7, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    const std::vector<LocalEnd> by_deadline = collect(runs, 1);
    ASSERT_EQ(by_deadline.size(), 1u);
    EXPECT_EQ(by_deadline[0].outcome.run, 3);
    runs.halt();
    const std::vector<LocalEnd> halted = collect(runs, 2);
    ASSERT_EQ(halted.size(), 2u);
    for (const std::vector<LocalEnd> *ends : {&by_deadline, &halted})
        for (const LocalEnd &end : *ends) {
            EXPECT_FALSE(end.failure);
            EXPECT_TRUE(end.outcome.result.stopped) << "run " << end.outcome.run;
        }
}

TEST(LocalRuns, AVectorIntegrationThatDiffersIsToldNotSaid)
{
    Executor executor(1);
    LocalRuns runs(small_search(2), reference_measured(), executor, plan_threads(1, 1),
                   fast_scoring(VectorUnit::avx512, true));
    ::testing::internal::CaptureStderr();
    runs.start(1, 3, NO_DEADLINE);
    const std::vector<LocalEnd> ended = collect(runs, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(runs.kernel_mismatched());
}

} // namespace

namespace {

/// Places of another process, one run at a time: the run it took is
/// handed back, as found elsewhere, the next time it is served.
struct OnePlaceElsewhere : OtherPlaces {
    int dealt = 0;
    bool open = true;
    int halts = 0;
    bool serve(RunJob &job) override
    {
        if (!open)
            return false;
        if (dealt != 0) {
            RunOutcome o{dealt, job.seed_of(dealt), {}};
            o.result.rovnice = "elsewhere";
            job.take(std::move(o));
        }
        dealt = job.next_run();
        open = dealt != 0;
        return true;
    }
    void halt() override { halts++; }
    bool closed() const override { return !open; }
};

} // namespace

// The one loop of runs serves places elsewhere between its own: their runs
// are told in run order among the others, and a stop halts them once.
TEST(ServeRuns, PlacesElsewhereShareTheRunsAndHaltWithTheJob)
{
    const SearchConfig p = small_search(4);
    Executor executor(1);
    for (const int stop_value : {0, 2}) {
        const std::atomic<int> flag{stop_value};
        const StopRequest stop(flag);
        std::vector<RunOutcome> told;
        RunObserver listener;
        listener.on_finished = [&](const RunOutcome &o) { told.push_back(o); };
        LocalRuns here(p, reference_measured(), executor, plan_threads(6, 1));
        RunJob job(6, 30, stop, listener);
        OnePlaceElsewhere elsewhere;
        serve_runs(job, &here, elsewhere, std::chrono::milliseconds(1));
        EXPECT_EQ(job.finish(), static_cast<int>(told.size()));
        for (size_t k = 0; k < told.size(); k++)
            EXPECT_EQ(told[k].run, static_cast<int>(k) + 1);
        EXPECT_EQ(elsewhere.halts, stop_value != 0 ? 1 : 0);
        if (stop_value != 0) {
            EXPECT_EQ(told.size(), 1u) << "only run 1 goes once the job is stopped";
            continue;
        }
        ASSERT_EQ(told.size(), 6u);
        const auto elsewhere_runs = std::count_if(told.begin(), told.end(), [](const RunOutcome &o) {
            return o.result.rovnice == "elsewhere";
        });
        EXPECT_GE(elsewhere_runs, 1);
        EXPECT_LT(elsewhere_runs, 6) << "the place here made runs too";
    }
}
