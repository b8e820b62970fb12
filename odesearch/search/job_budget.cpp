/*
 * Splits a job's threads and time between its searches and the answers of their final equations.
 * job_budget times one probe answer, from which the time kept for answers is estimated; a probe of
 * 0 keeps none. While many runs go, AnswersWatch turns their generation counts into a stopping
 * time and asks answers_due whether to halt; answer_in_budget then works until the job's end.
 */
#include "search/job_budget.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/answer.h"
#include "fit/answer_time.h"
#include "search/search.h"

namespace odesearch {

int job_threads(int asked, int runs, int popul_size, size_t samples)
{
    if (asked > 0)
        return asked;
    return runs > 1 ? default_threads() : search_threads(popul_size, samples, default_threads());
}

int job_workers(int threads, int runs, int popul_size)
{
    // The calling thread scores too, hence the one less: 8 threads and 5 candidates give 4
    // workers, and 1 thread gives 0.
    return runs > 1 ? threads : std::min(threads, popul_size) - 1;
}

StopRequest JobBudget::answers_stop(const std::atomic<int> &flag) const
{
    StopRequest stop(flag, end);
    // Taken after the searches have ended, so that the value which stopped them does not end the
    // answers as well.
    stop.quiet = flag.load();
    return stop;
}

std::chrono::steady_clock::time_point JobBudget::search_end(double seconds) const
{
    if (probe == 0)
        return end;
    // With a limit of 60 s, answers estimated at 50 s keep only 30 s.
    const double kept = std::min(seconds, limit / 2);
    return end - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kept));
}

std::chrono::steady_clock::time_point JobBudget::single_search_end() const
{
    return search_end(SINGLE_ANSWER_PROBES * probe);
}

bool JobBudget::answers_due(const DistinctEquations &equations, long going, double stopping) const
{
    if (probe == 0)
        return false;
    // The runs going will bring equations like those found so far (or like the probe, before).
    std::vector<double> works = equations.works();
    double mean = 0;
    for (double w : works)
        mean += w;
    mean = works.empty() ? 0 : mean / static_cast<double>(works.size());
    // The inner minimum keeps this unsigned subtraction from wrapping when more equations than
    // LIMIT are held.
    const size_t room = DistinctEquations::LIMIT - std::min(works.size(), DistinctEquations::LIMIT);
    works.insert(works.end(), std::min<size_t>(static_cast<size_t>(std::max(going, 0L)), room), mean);
    // At least as many rounds of equations per thread as each costs on average (SINGLE_ANSWER_PROBES).
    const double rounds = std::ceil(static_cast<double>(works.size()) / threads);
    // The larger estimate wins: 10 equations on 4 threads count as 3 rounds. Before any equation
    // is found the mean work is 0, but the runs going still count in the rounds.
    const double seconds = std::max(answer_seconds(probe, degree, works, threads),
                                    rounds * SINGLE_ANSWER_PROBES * probe);
    return std::chrono::steady_clock::now() >= search_end(seconds + stopping);
}

double JobBudget::stopping_seconds(double elapsed, double places, long generations)
{
    // 10 s on 4 places with 200 generations ended make 0.2 s a generation, so 0.4 s in all.
    const double generation = generations > 0 ? elapsed * places / static_cast<double>(generations) : 0;
    return generation + 0.2;
}

AnswersWatch::AnswersWatch(const JobBudget &budget, int runs)
    : budget(budget), runs(runs), started(std::chrono::steady_clock::now())
{
}

int AnswersWatch::halt(const DistinctEquations &equations, long done, int signal) const
{
    if (signal != 0)
        return signal;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double places = static_cast<double>(std::min<long>(budget.threads, runs));
    const double stopping = JobBudget::stopping_seconds(elapsed, places, ended_generations);
    return budget.answers_due(equations, std::min<long>(budget.threads, runs - done), stopping) ? 1 : 0;
}

Answer answer_in_budget(const std::vector<FinalEquation> &finals, const MeasuredData &data, Team team,
                        const std::atomic<int> &flag, const JobBudget &budget)
{
    const StopRequest stop = budget.answers_stop(flag);
    AnswerSettings settings;
    // Derivatives that nobody measured are as uncertain as the equation's numbers.
    settings.limits.initial_values = settings.trial_limits.initial_values = data.derivatives_estimated;
    return answer_of(finals, data, team, stop, settings);
}

std::chrono::steady_clock::time_point job_end(double seconds, std::chrono::steady_clock::time_point start)
{
    const double longest = 100 * 365.25 * 24 * 3600;
    // The negated comparison also catches NaN, which would pass a plain test for negative seconds.
    if (!(seconds >= 0) || seconds > longest)
        return std::chrono::steady_clock::time_point::max();
    return start +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

JobBudget job_budget(std::chrono::steady_clock::time_point end, double limit, const MeasuredData &data, int degree,
                     int threads, bool answers)
{
    JobBudget budget;
    budget.end = end;
    budget.degree = degree;
    budget.threads = threads;
    budget.limit = limit;
    if (answers && end != std::chrono::steady_clock::time_point::max())
        budget.probe = probe_seconds(data, degree);
    return budget;
}

} // namespace odesearch
