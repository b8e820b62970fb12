// The job as one call: a single search or many runs, each what its seed's
// search finds alone, the best of them, the answer on the job's threads, and
// what the job refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit/final_equations.h"
#include "search/job.h"
#include "search/job_budget.h"
#include "search/multi_run.h"
#include "search/search.h"
#include "support.h"

using namespace odesearch;

namespace {

JobConfig small_job(int runs, int threads)
{
    JobConfig c;
    c.search.depth = 3;
    c.search.popul_size = 24;
    c.search.iter_num = 12;
    c.search.seed = 5;
    c.runs = runs;
    c.threads = threads;
    c.keep_runs = true;
    return c;
}

/// What a job told, in order: the events by name, the runs finished, the answers' threads.
struct Told : JobListener {
    std::vector<std::string> events;
    std::vector<int> finished_runs;
    int answer_threads = 0;
    void searches_started() override { events.push_back("started"); }
    void finished(const RunOutcome &o) override { finished_runs.push_back(o.run); }
    void searches_ended(const JobResult &) override { events.push_back("ended"); }
    void answers_started(int threads) override
    {
        events.push_back("answers");
        answer_threads = threads;
    }
};

const std::atomic<int> never{0};

} // namespace

// The runs of a job are those of run_searches, told in run order, and the
// best is the lowest among equals; a job of one run is the search alone.
TEST(Job, ItsRunsAreTheSearchesOfTheirSeedsAndTheBestIsPickedOnce)
{
    const JobConfig config = small_job(5, 2);
    Told told;
    const JobResult r = run_job(config, reference_measured(), never, told, run_searches);
    EXPECT_EQ(told.events, (std::vector<std::string>{"started", "ended"}));
    EXPECT_EQ(told.finished_runs, (std::vector<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(r.runs.size(), 5u);
    EXPECT_EQ(r.reported, 5);
    EXPECT_FALSE(r.stopped || r.out_of_memory || r.answer.has_value());
    Comparison cmp;
    BestRun best(cmp);
    for (const RunOutcome &o : r.runs) {
        SearchConfig alone = config.search;
        alone.seed = run_seed(config.search.seed, o.run);
        EXPECT_EQ(o.result.rovnice, search_with(alone, reference_measured()).rovnice) << "run " << o.run;
        best.offer(o);
    }
    EXPECT_EQ(r.best.run, best.best()->run);
    EXPECT_EQ(r.best.result.rovnice, best.best()->result.rovnice);

    Told one;
    const JobResult single = run_job(small_job(1, 2), reference_measured(), never, one);
    EXPECT_EQ(single.best.run, 1);
    EXPECT_EQ(single.best.result.rovnice, search_with(config.search, reference_measured()).rovnice);
    EXPECT_TRUE(one.finished_runs.empty()) << "a single search tells its generations, not runs";
    ASSERT_EQ(single.runs.size(), 1u);
}

// Equations with g fit better than those without: kept under one bound, a
// job that tries both would hand the answer only equations with g.
TEST(Job, TheFinalEquationsWithAndWithoutGAreBoundedEachOnItsOwn)
{
    const auto decay = [](double rate, bool with_g) {
        Equation e;
        e.right_side = with_g;
        e.trees = with_g ? std::vector<std::vector<int>>{{1}, {2}} : std::vector<std::vector<int>>{{1}};
        e.params = with_g ? std::vector<double>{rate, 0.5} : std::vector<double>{rate};
        return e;
    };
    const int with_g = static_cast<int>(DistinctEquations::LIMIT) + 5;
    DistinctEquations finals(true);
    for (int k = 0; k < with_g; k++)
        finals.add(decay(-1 - k, true), 1e-3 * k, k + 1);
    for (int k = 0; k < 3; k++)
        finals.add(decay(-1 - k, false), 10 + k, with_g + k + 1);
    const std::vector<FinalEquation> kept = finals.starting_with(decay(-1, true), 1);
    std::vector<double> least_squares[2];
    // Those answered; the others are kept only to count their runs.
    for (const FinalEquation &f : kept)
        if (f.answered)
            least_squares[f.equation.right_side].push_back(f.least_squares);
    EXPECT_EQ(least_squares[false], (std::vector<double>{10, 11, 12}));
    ASSERT_EQ(least_squares[true].size(), DistinctEquations::LIMIT);
    EXPECT_EQ(least_squares[true].back(), 1e-3 * (DistinctEquations::LIMIT - 1)) << "the worst with g went";
}

// -j counts every thread of the job: the answers of many runs go on as many
// threads as the searches did, not on the workers and the calling thread.
TEST(Job, TheAnswersGoOnTheThreadsInAll)
{
    struct Case {
        int runs, threads;
    };
    for (const Case c : {Case{3, 2}, Case{2, 1}, Case{1, 2}}) {
        JobConfig config = small_job(c.runs, c.threads);
        config.answer = true;
        Told told;
        const JobResult r = run_job(config, reference_measured(), never, told);
        EXPECT_EQ(told.answer_threads, c.threads) << c.runs << " runs";
        EXPECT_EQ(told.events, (std::vector<std::string>{"started", "ended", "answers"}));
        ASSERT_TRUE(r.answer.has_value());
        EXPECT_EQ(r.answer->cut_short + r.answer->skipped, 0);
    }
}

// A signal before the job starts still makes run 1, stopped after
// generation 0, and says so; the answers then have the time that is left.
TEST(Job, ASignalStopsTheSearchesAndLeavesTheAnswers)
{
    const std::atomic<int> signalled{2};
    JobConfig config = small_job(4, 2);
    config.answer = true;
    Told told;
    const JobResult r = run_job(config, reference_measured(), signalled, told);
    EXPECT_EQ(r.reported, 1);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.signal, 2);
    EXPECT_EQ(r.answers_signal, 0) << "the signal came before the answers";
    ASSERT_TRUE(r.answer.has_value());
    EXPECT_EQ(r.answer->skipped, 0);
}

// The answers heed a change of the flag, not its value: after the signal
// that stopped the searches they go on, and a further one ends them (the
// Python module counts its Ctrl-C there); a first one ends them too.
TEST(Job, TheAnswersStopAtAChangeOfTheFlag)
{
    JobBudget budget;
    for (const int before : {0, 2}) {
        std::atomic<int> flag{before};
        const StopRequest stop = budget.answers_stop(flag);
        EXPECT_FALSE(stop.requested()) << before;
        flag.store(before + 1);
        EXPECT_TRUE(stop.requested()) << before;
    }
    budget.end = std::chrono::steady_clock::now();
    const std::atomic<int> quiet{2};
    EXPECT_TRUE(budget.answers_stop(quiet).requested()) << "the job's end ends them all the same";
}

// What the job cannot run is refused before a thread starts or anything is told.
TEST(Job, SettingsThatTheJobCannotRunAreRefusedByName)
{
    struct Case {
        const char *named;
        void (*spoil)(JobConfig &);
    };
    const Case cases[] = {
        {"the runs", [](JobConfig &c) { c.runs = 0; }},
        {"the threads", [](JobConfig &c) { c.threads = -1; }},
        {"the time limit", [](JobConfig &c) { c.time_limit = NAN; }},
        {"the population", [](JobConfig &c) { c.search.popul_size = 3; }},
        {"Pm", [](JobConfig &c) { c.search.Pm = -1; }},
    };
    for (const Case &c : cases) {
        for (int runs : {1, 3}) {
            JobConfig config = small_job(runs, 2);
            c.spoil(config);
            Told told;
            try {
                run_job(config, reference_measured(), never, told);
                ADD_FAILURE() << c.named << ": not refused";
            } catch (const std::invalid_argument &e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.named, 0), 0u) << e.what();
            }
            EXPECT_TRUE(told.events.empty()) << c.named;
        }
    }
}
