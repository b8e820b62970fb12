// Many searches at once: each run finds exactly what its seed finds alone,
// whatever the threads, and the runs are reported in run order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/multi_report.h"
#include "io/data_file.h"
#include "scoring/scorer.h"
#include "search/multi_run.h"
#include "search/search.h"
#include "support.h"

using namespace odesearch;

namespace {

// Everything not set here keeps SearchConfig's default, so a run inside a job and a lone search,
// both built from this with the same seed, have equal settings unless a test changes a field
// itself.
SearchConfig small_search(unsigned seed)
{
    SearchConfig p;
    p.depth = 3;
    p.popul_size = 24;
    p.iter_num = 12;
    p.seed = seed;
    return p;
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// What the run found equals what `alone` found, to the last bit.
::testing::AssertionResult same_result(const SearchResult &run, const SearchResult &alone)
{
    if (run.rovnice != alone.rovnice)
        return ::testing::AssertionFailure() << run.rovnice << " against " << alone.rovnice;
    if (!same_bits(run.best_fitness.hodn_nejmensi_ctverce, alone.best_fitness.hodn_nejmensi_ctverce) ||
        !same_bits(run.best_fitness.hodn_korelace, alone.best_fitness.hodn_korelace))
        return ::testing::AssertionFailure() << "fitness differs";
    // The sizes must be compared first: std::equal takes its length from the run's history alone
    // and would read past the end of a shorter one in `alone`.
    if (run.convergence.size() != alone.convergence.size() ||
        !std::equal(run.convergence.begin(), run.convergence.end(), alone.convergence.begin(), same_bits))
        return ::testing::AssertionFailure() << "convergence differs";
    if (run.generations != alone.generations || run.stopped != alone.stopped)
        return ::testing::AssertionFailure() << "generations differ";
    return ::testing::AssertionSuccess();
}

// The yardstick for the runs of a job: it calls search_with directly, with no run number involved,
// so `p` must already hold the run's own seed and its own choice of g.
SearchResult alone(const SearchConfig &p)
{
    return search_with(p, reference_measured());
}

TEST(MultiRun, ThreadPlanKeepsAtMostTheThreadsBusy)
{
    struct Case {
        int runs, threads, concurrent;
        std::vector<int> scoring;
    };
    // In each case the scoring threads add up to the threads given, and a remainder goes to the
    // first runs: 8 threads over 3 runs give 2 each with 2 left over, hence 3, 3, 2. The INT_MAX
    // case shows that the plan is sized by the runs that go at once, not by all the runs asked
    // for.
    const Case cases[] = {
        {1, 1, 1, {1}},      {60, 8, 8, {1, 1, 1, 1, 1, 1, 1, 1}}, {3, 8, 3, {3, 3, 2}},
        {1, 8, 1, {8}},      {2, 3, 2, {2, 1}},                    {INT_MAX, 2, 2, {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.runs << " runs, " << c.threads << " threads");
        const ThreadPlan plan = plan_threads(c.runs, c.threads);
        EXPECT_EQ(plan.concurrent, c.concurrent);
        EXPECT_EQ(plan.scoring, c.scoring);
    }
}

TEST(MultiRun, SeedsFollowTheFirstAndWrapAround)
{
    EXPECT_EQ(run_seed(7, 1), 7u);
    EXPECT_EQ(run_seed(7, 5), 11u);
    // The seed is first + run - 1 in unsigned arithmetic, where overflow is defined: UINT_MAX + 1
    // gives 0.
    EXPECT_EQ(run_seed(UINT_MAX, 2), 0u);
}

TEST(MultiRun, EveryRunFindsWhatItsSeedFindsAloneInRunOrder)
{
    const int runs = 7;
    std::vector<SearchResult> expected;
    // Starting at UINT_MAX - 2 takes the job across the wrap: runs 1 to 3 use the last three
    // seeds, run 4 uses seed 0 and run 7 seed 3.
    for (int k = 1; k <= runs; k++)
        expected.push_back(alone(small_search(run_seed(UINT_MAX - 2, k))));

    // More runs than threads, as many, and fewer, so that spare threads score.
    for (int threads : {1, 3, 7, 16}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<int> order, arrivals;
        std::vector<RunOutcome> outcomes;
        RunObserver listener;
        // Both callbacks fill plain vectors without a lock, so the test relies on runs_with never
        // calling them at the same time.
        listener.on_arrived = [&](const RunOutcome &o) { arrivals.push_back(o.run); };
        listener.on_finished = [&](const RunOutcome &o) {
            order.push_back(o.run);
            outcomes.push_back(o);
        };
        EXPECT_EQ(runs_with(small_search(UINT_MAX - 2), runs, threads, reference_measured(), StopRequest(), listener),
                  runs);
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
        // Only the number of arrivals is checked, because runs on several threads may end in any
        // order; the order is promised for on_finished alone.
        EXPECT_EQ(arrivals.size(), 7u);
        for (const RunOutcome &o : outcomes) {
            SCOPED_TRACE(testing::Message() << "run " << o.run);
            EXPECT_EQ(o.seed, run_seed(UINT_MAX - 2, o.run));
            // Runs count from 1 and the vector from 0, so run 1 is compared with expected[0].
            EXPECT_TRUE(same_result(o.result, expected[static_cast<size_t>(o.run - 1)]));
        }
    }
}

TEST(MultiRun, RunsThatAlternateGGoAsAskedWhenOddAndTheOtherWayWhenEven)
{
    struct Case {
        bool prava_strana, alternate;
        int run;
        bool right_side;
    };
    // The number matters only when alternating: then an even run reverses prava_strana, so true
    // becomes false for run 4, while the odd run 1000001 keeps true.
    const Case cases[] = {
        {false, false, 2, false}, {true, false, 2, true}, {false, true, 1, false}, {false, true, 2, true},
        {false, true, 7, false},  {true, true, 1, true},  {true, true, 4, false},  {true, true, 1000001, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "g " << c.prava_strana << ", alternating " << c.alternate << ", run " << c.run);
        SearchConfig p;
        p.prava_strana = c.prava_strana;
        p.alternate_g = c.alternate;
        EXPECT_EQ(run_right_side(p, c.run), c.right_side);
    }
}

TEST(MultiRun, EachRunThatAlternatesGFindsWhatItsSeedFindsAloneWithItsG)
{
    for (bool asked : {false, true}) {
        SCOPED_TRACE(testing::Message() << "g asked " << asked);
        SearchConfig p = small_search(30);
        p.prava_strana = asked;
        p.alternate_g = true;
        std::vector<RunOutcome> outcomes;
        RunObserver listener;
        listener.on_finished = [&](const RunOutcome &o) { outcomes.push_back(o); };
        ASSERT_EQ(runs_with(p, 4, 2, reference_measured(), StopRequest(), listener), 4);
        for (const RunOutcome &o : outcomes) {
            SCOPED_TRACE(testing::Message() << "run " << o.run);
            SearchConfig single = small_search(o.seed);
            // The expected g is worked out here instead of by run_right_side, so a mistake there
            // cannot hide itself. With g not asked, runs 2 and 4 (seeds 31 and 33) must search
            // with it, and each must match a lone search that has alternate_g left at its default.
            single.prava_strana = o.run % 2 == 1 ? asked : !asked;
            EXPECT_EQ(o.result.best_equation.right_side, single.prava_strana);
            EXPECT_TRUE(same_result(o.result, alone(single)));
        }
    }
}

TEST(MultiRun, StopSkipsTheRunsNotStartedAndEndsTheOthersEarly)
{
    RunObserver listener;
    std::vector<RunOutcome> outcomes;
    listener.on_finished = [&](const RunOutcome &o) { outcomes.push_back(o); };

    SearchConfig p = small_search(3);
    // Asked before it starts, a job still makes its first run, which stops after generation 0.
    const std::atomic<int> stopped{15};
    const std::atomic<int> never{0};
    // The two ways to ask for a stop, each already in force: a flag that is not zero, and a
    // deadline that has been reached while its flag stays 0.
    for (const StopRequest &stop : {StopRequest(stopped), StopRequest(never, std::chrono::steady_clock::now())}) {
        outcomes.clear();
        EXPECT_EQ(runs_with(p, 5, 2, reference_measured(), stop, listener), 1);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].run, 1);
        EXPECT_EQ(outcomes[0].result.generations, 0);
        EXPECT_TRUE(outcomes[0].result.stopped);
    }
    // The listener keeps appending to this same vector, and the loop's last pass left one outcome
    // in it, which would upset the count and the run numbers checked below.
    outcomes.clear();

    // A stop while the first runs go: they end after their generation, later ones never start.
    std::atomic<int> stop{0};
    // With a million generations a run cannot plausibly end by itself before the stop, so
    // `stopped` must be true for each reported run.
    p.iter_num = 1000000;
    // The flag is raised from inside the job, once runs_with waits for its runs. StopRequest has
    // to see this later write, so `stop` must outlive the call.
    listener.on_waiting = [&] { stop = 2; };
    const int reported = runs_with(p, 50, 2, reference_measured(), StopRequest(stop), listener);
    EXPECT_EQ(reported, static_cast<int>(outcomes.size()));
    ASSERT_GE(reported, 1);
    // Two threads let two runs go at once. One alone is also allowed, since the stop may come
    // before the second has started.
    EXPECT_LE(reported, 2) << "only the runs that went at once";
    for (size_t k = 0; k < outcomes.size(); k++) {
        EXPECT_EQ(outcomes[k].run, static_cast<int>(k + 1));
        EXPECT_TRUE(outcomes[k].result.stopped);
    }
}

} // namespace

namespace {

// Builds a finished run without searching. The seed is 100 + run, so run 12 shows 112 in the
// table, and right_side keeps its default unless the caller sets it.
RunOutcome outcome(int run, double least_squares, double correlation, bool stopped = false)
{
    RunOutcome o{run, 100u + static_cast<unsigned>(run), {}};
    o.result.best_fitness = {least_squares, correlation};
    o.result.rovnice = "t*y(0)";
    o.result.stopped = stopped;
    return o;
}

} // namespace

TEST(MultiRun, BestRunIsTheLowestRunAmongEqualsUnderTheMethod)
{
    // Under CTVERCE the lowest sum wins, and runs 2 and 3 tie at 1.0, so run 2 is kept. Under
    // KORELACE the highest correlation wins, and runs 3, 4 and 5 tie at 9.0, so run 3 is kept. Run
    // 3 also equals the best value in both scores, which makes it the winner for VAZSOUCET. Run 4
    // puts a NaN among the candidates, which must not displace a valid best.
    const std::vector<RunOutcome> runs = {outcome(1, 2.0, 5.0), outcome(2, 1.0, 1.0), outcome(3, 1.0, 9.0),
                                          outcome(4, NAN, 9.0), outcome(5, 3.0, 9.0)};
    struct Case {
        TMetoda metoda;
        int best;
    };
    for (const Case c : {Case{CTVERCE, 2}, Case{KORELACE, 3}, Case{VAZSOUCET, 3}}) {
        SCOPED_TRACE(c.metoda);
        Comparison cmp;
        cmp.metoda = c.metoda;
        BestRun best(cmp);
        EXPECT_FALSE(best.best().has_value());
        for (const RunOutcome &o : runs)
            best.offer(o);
        ASSERT_TRUE(best.best().has_value());
        EXPECT_EQ(best.best()->run, c.best);
    }
}

TEST(MultiRun, TableLinesShowRunSeedScoresAndTheEquation)
{
    std::FILE *f = std::tmpfile();
    print_runs_heading(f);
    print_run_line(f, outcome(1, 0.183946, 194.767473));
    print_run_line(f, outcome(12, INFINITY, -INFINITY, true));
    // 3725 s is 1 * 3600 + 2 * 60 + 5, printed as 1:02:05 with minutes and seconds padded to two
    // digits.
    print_best_run(f, outcome(1, 0.183946, 194.767473), 3725);
    EXPECT_EQ(drained(f), "************************\n"
                          "Beh\tSemeno\tCtverce\tKorelace\tRovnice\n"
                          "1\t101\t0.183946\t194.767473\tt*y(0)\n"
                          "12\t112\tinf\t-inf\tt*y(0) (prerusen)\n"
                          "Nejlepsi beh: 1 (semeno 101)\n"
                          "Cas behu: 3725 sec., (1:02:05)\n\n\nNejlepsi reseni:\nt*y(0)\n\n"
                          "Fitness: ctverce = 0.183946, korelace = 194.767473\n");

    // Runs that alternate g say which they searched.
    f = std::tmpfile();
    RunOutcome with_g = outcome(2, 0.5, 9.25);
    with_g.result.best_equation.right_side = true;
    // The heading and every line must get the same flag, or the Prava column would be missing from
    // one of them and the columns would shift.
    print_runs_heading(f, true);
    print_run_line(f, outcome(1, 0.183946, 194.767473), true);
    print_run_line(f, with_g, true);
    EXPECT_EQ(drained(f), "************************\n"
                          "Beh\tSemeno\tPrava\tCtverce\tKorelace\tRovnice\n"
                          "1\t101\tne\t0.183946\t194.767473\tt*y(0)\n"
                          "2\t102\tano\t0.500000\t9.250000\tt*y(0)\n");
}

// Every run probes its vector integration against GSL's stepper; when they
// differ, every run scores with GSL's stepper, finds what it finds anyway,
// and the job says so once.
TEST(MultiRun, AKernelThatDiffersIsToldOnceAndChangesNoResult)
{
    const SearchConfig p = small_search(40);
    std::vector<RunOutcome> plain, spoiled;
    RunObserver listener;
    std::vector<RunOutcome> *into = &plain;
    // The lambda holds `into` by reference, so pointing it at `spoiled` later redirects the same
    // listener to the second job's results.
    listener.on_finished = [&](const RunOutcome &o) { into->push_back(o); };
    int told = 0;
    listener.on_warning = [&](const char *message) {
        EXPECT_STREQ(message, KERNEL_MISMATCH);
        told++;
    };
    runs_with(p, 5, 3, reference_measured(), StopRequest(), listener);
    EXPECT_EQ(told, 0);
    into = &spoiled;
    // Same settings as the first job except for the scoring, which is made to fail the probe. Five
    // runs on three threads each meet the mismatch, yet the warning may come only once.
    runs_with(p, 5, 3, reference_measured(), StopRequest(), listener, fast_scoring(VectorUnit::avx512, true));
    EXPECT_EQ(told, 1);
    // Must hold before the loop, which indexes both vectors by the size of `plain`.
    ASSERT_EQ(spoiled.size(), plain.size());
    for (size_t k = 0; k < plain.size(); k++)
        EXPECT_TRUE(same_result(spoiled[k].result, plain[k].result)) << "run " << k + 1;
}
