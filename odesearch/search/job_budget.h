// How a job shares its threads, and its time limit between its searches and
// the answers of the final equations (-p): the policy of run_job.
#ifndef ODESEARCH_JOB_BUDGET_H
#define ODESEARCH_JOB_BUDGET_H

#include <chrono>
#include <cstddef>

#include "core/executor.h"
#include "core/stop_request.h"
#include "fit/answer.h"
#include "fit/final_equations.h"
#include "io/data_file.h"

namespace odesearch {

/// The threads of a job of `runs` searches of `popul_size` candidates on
/// `samples` samples: `asked` when above 0, else one per CPU that the
/// process may use for many runs and search_threads of them for one.
int job_threads(int asked, int runs, int popul_size, size_t samples);

/// The workers of the executor of such a job on `threads` threads: many runs
/// are dealt from the calling thread to `threads` workers; a single search
/// scores on the calling thread too, on no more threads than candidates.
int job_workers(int threads, int runs, int popul_size);

/// The time limit of a job and, when its final equations are answered, how
/// much of it the answers keep.
struct JobBudget {
    /// When the job ends: the limit, or never.
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
    /// With a limit and answers, the seconds of a probe answer (probe_seconds); else 0.
    double probe = 0;
    int degree = 1;
    int threads = 1;
    /// The limit in seconds.
    double limit = 0;

    /// What ends the answers: the end, or a change of `flag`: a signal that
    /// stopped the searches leaves the answers of what they found to be
    /// made, one that comes during the answers (a first, or a further one
    /// where a caller counts them in the flag) ends them.
    StopRequest answers_stop(const std::atomic<int> &flag) const;

    /// The end of the searches when answering takes `seconds`: the end less
    /// them, but at most half the limit.
    std::chrono::steady_clock::time_point search_end(double seconds) const;

    /// The end of a single search: its final equation is not known before.
    std::chrono::steady_clock::time_point single_search_end() const;

    /// Whether the searches of a job of many runs are to stop now, so that
    /// the answers of `equations` (found so far) and of those that the
    /// `going` runs still going will bring fit into the time left, the
    /// searches taking `stopping` seconds to stop. Never without a probe.
    bool answers_due(const DistinctEquations &equations, long going, double stopping) const;

    /// How long the searches take to stop once asked: the generation that is
    /// running (the mean of the runs that ended, `generations` generations in
    /// all, generation 0 included, in `elapsed` seconds on `places` places)
    /// and a look at the time and one at the request, each every 0.1 s.
    static double stopping_seconds(double elapsed, double places, long generations);
};

/// The watch of a job of many runs over the time its answers keep: it counts
/// the generations of the runs that ended and says when the searches are to
/// stop, as the runs end and while they go.
class AnswersWatch {
public:
    /// A watch of `runs` runs within `budget`, from now.
    AnswersWatch(const JobBudget &budget, int runs);

    /// A run ended after `generations` generations (generation 0 not among them).
    void arrived(int generations) { ended_generations += generations + 1; }

    /// What the searches' stop flag is to hold now, `done` runs ended and
    /// `equations` found: `signal` when one came; else 1 when the answers
    /// are due (JobBudget::answers_due); else 0.
    int halt(const DistinctEquations &equations, long done, int signal) const;

private:
    const JobBudget budget;
    const long runs;
    /// Generations of the runs that ended, generation 0 included.
    long ended_generations = 0;
    const std::chrono::steady_clock::time_point started;
};

/// The answer of `finals` on `data` within `budget`, its numbers' bounds as
/// the data's derivatives need: until the job's end or a change of `flag`
/// (JobBudget::answers_stop); after a signal during the searches, within the
/// time that the answers keep.
Answer answer_in_budget(const std::vector<FinalEquation> &finals, const MeasuredData &data, Team team,
                        const std::atomic<int> &flag, const JobBudget &budget);

/// When a job that started at `start` has used `seconds` (negative: never).
/// A limit beyond a century, where the clock's range would overflow, is none.
std::chrono::steady_clock::time_point job_end(double seconds, std::chrono::steady_clock::time_point start);

/// The budget of a job that ends at `end` (`limit` seconds after its start)
/// on `threads` threads for equations of order `degree`, whose final
/// equations are answered on `data` when `answers`: a probe answer is timed
/// now when there is a limit.
JobBudget job_budget(std::chrono::steady_clock::time_point end, double limit, const MeasuredData &data, int degree,
                     int threads, bool answers);

} // namespace odesearch

#endif
