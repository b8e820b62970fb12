#include "search/job.h"

#include <cmath>
#include <ctime>
#include <new>
#include <stdexcept>
#include <utility>

#include "fit/final_equations.h"
#include "fit/simplify.h"
#include "scoring/scoring.h"
#include "search/job_budget.h"

namespace odesearch {

namespace {

/// What the job makes of its runs as they come: it tells them to the job's
/// listener, keeps the best and the final equations, and with a budget for
/// the answers raises `halt` (the searches' stop flag) once the time left is
/// what the answers of the equations found so far, and of the runs that go,
/// are expected to take, or when a signal came.
class JobRuns : public RunListener {
public:
    JobRuns(const JobConfig &config, const MeasuredData &data, const JobBudget &budget,
            const std::atomic<int> &interrupt, std::atomic<int> &halt, JobListener &listener, JobResult &result)
        : config(config), budget(budget), interrupt(interrupt), halt(halt), listener(listener), result(result),
          best(comparison_of(config.search)), equations(times_finite(data)), watch(budget, config.runs)
    {
    }
    void arrived(const RunOutcome &o) override
    {
        listener.arrived(o);
        watch.arrived(o.result.generations);
    }
    void finished(const RunOutcome &o) override
    {
        listener.finished(o);
        best.offer(o);
        if (config.answer)
            equations.add(o.result.best_equation, o.result.best_fitness.hodn_nejmensi_ctverce, o.run);
        if (config.keep_runs)
            result.runs.push_back(o);
        cut_short = cut_short || o.result.stopped;
        done++;
        keep_time();
    }
    void waiting() override
    {
        listener.waiting();
        keep_time();
    }
    void warning(const char *message) override { listener.warning(message); }

    /// Runs told in order so far.
    int told() const { return static_cast<int>(done); }
    /// Whether a stop ended a run before its last generation.
    bool any_cut_short() const { return cut_short; }
    const BestRun &best_run() const { return best; }
    const DistinctEquations &final_equations() const { return equations; }

private:
    void keep_time()
    {
        if (budget.probe == 0)
            return;
        if (const int h = watch.halt(equations, done, interrupt.load()))
            halt.store(h);
    }

    const JobConfig &config;
    const JobBudget &budget;
    const std::atomic<int> &interrupt;
    std::atomic<int> &halt;
    JobListener &listener;
    JobResult &result;
    BestRun best;
    DistinctEquations equations;
    AnswersWatch watch;
    bool cut_short = false;
    long done = 0;
};

/// Many runs made by `engine` into `r`; returns the final equations, the best run's first.
std::vector<FinalEquation> many_runs(const JobConfig &config, const MeasuredData &data, Executor &executor,
                                     const JobBudget &budget, const std::atomic<int> &interrupt,
                                     JobListener &listener, const RunEngine &engine, JobResult &r)
{
    // With a budget for the answers the job stops the searches, and passes a signal on.
    std::atomic<int> halt{0};
    JobRuns runs(config, data, budget, interrupt, halt, listener, r);
    const StopRequest stop(budget.probe == 0 ? interrupt : halt, budget.end);
    const std::time_t start = std::time(nullptr);
    listener.searches_started();
    try {
        engine(config.search, config.runs, data, executor, stop, runs, config.scoring);
    } catch (const std::bad_alloc &) {
        // As after a single search: what the runs found so far is the result.
        if (!runs.best_run().best())
            throw;
        r.out_of_memory = true;
    }
    r.run_time = static_cast<long>(std::time(nullptr) - start);
    r.reported = runs.told();
    // Runs that ran out of memory cut the others short; that is no stop.
    r.stopped = !r.out_of_memory && (runs.any_cut_short() || r.reported < config.runs);
    r.best = *runs.best_run().best();
    r.best.result.out_of_memory = r.out_of_memory;
    r.simplified = simplify(r.best.result.best_equation, times_finite(data));
    return runs.final_equations().starting_with(r.simplified, r.best.run);
}

/// The single search into `r` on the job's threads; returns its final equation.
std::vector<FinalEquation> single_search(const JobConfig &config, const MeasuredData &data, Executor &executor,
                                         const JobBudget &budget, const std::atomic<int> &interrupt,
                                         JobListener &listener, JobResult &r)
{
    listener.searches_started();
    r.best = {1, config.search.seed,
              run_search(config.search, data, executor.team(), listener,
                         StopRequest(interrupt, budget.single_search_end()), config.scoring)};
    const SearchResult &result = r.best.result;
    r.reported = 1;
    r.run_time = result.run_time;
    r.stopped = result.stopped;
    r.out_of_memory = result.out_of_memory;
    r.simplified = simplify(result.best_equation, times_finite(data));
    if (config.keep_runs)
        r.runs = {r.best};
    return {{r.simplified, result.best_fitness.hodn_nejmensi_ctverce, {1}}};
}

/// The answer of `finals` into `r` on `team` within `budget`.
void answer(const std::vector<FinalEquation> &finals, const MeasuredData &data, Team team, const JobBudget &budget,
            const std::atomic<int> &interrupt, JobListener &listener, JobResult &r)
{
    listener.answers_started(team.size());
    const int before = interrupt.load();
    r.answer = answer_in_budget(finals, data, team, interrupt, budget);
    if (const int sig = interrupt.load(); sig != before)
        r.answers_signal = sig;
}

} // namespace

void check_config(const JobConfig &config)
{
    check_config(config.search);
    if (config.runs < 1)
        throw std::invalid_argument("the runs must be at least 1");
    if (config.threads < 0)
        throw std::invalid_argument("the threads must be at least 0 (0: as many as pay)");
    if (std::isnan(config.time_limit))
        throw std::invalid_argument("the time limit must be a number (negative: none)");
}

JobResult run_job(const JobConfig &config, const MeasuredData &data, const std::atomic<int> &interrupt,
                  JobListener &listener, const RunEngine &engine)
{
    check_config(config);
    const SearchConfig &search = config.search;
    const int threads = job_threads(config.threads, config.runs, search.popul_size, data.t_dane.size());
    const JobBudget budget =
        job_budget(job_end(config.time_limit, config.start), config.time_limit, data, search.rad, threads, config.answer);
    Executor executor(job_workers(threads, config.runs, search.popul_size));
    JobResult r;
    const std::vector<FinalEquation> finals =
        config.runs > 1 ? many_runs(config, data, executor, budget, interrupt, listener, engine, r)
                        : single_search(config, data, executor, budget, interrupt, listener, r);
    r.signal = interrupt.load();
    listener.searches_ended(r);
    // -j counts every thread: the workers that dealt many runs and the calling thread are one more.
    if (config.answer)
        answer(finals, data, executor.team().first(threads), budget, interrupt, listener, r);
    return r;
}

} // namespace odesearch
