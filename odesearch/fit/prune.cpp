#include "fit/prune.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fit/rewrite.h"
#include "scoring/scoring.h"

namespace odesearch {

namespace {

/// `e` rewritten (rewrite) for the integration of `data`, which evaluates
/// it from the data's first time on, at finite times where times_finite says so.
Equation rewritten(const Equation &e, const MeasuredData &data, const std::vector<double> &uncertainty = {})
{
    return rewrite(e, uncertainty, times_finite(data) ? data.t_dane.front() : -INFINITY);
}

/// The rewritten equations without each of `terms` of `r`'s, with their
/// own scores from `r`'s initial values.
std::vector<Refinement> without_each_term(const Refinement &r, const std::vector<Term> &terms,
                                          const MeasuredData &data)
{
    std::vector<Refinement> out;
    for (const Term &term : terms)
        out.push_back(scored(rewritten(without_term(r.equation, term), data), data, r.y_poc));
    return out;
}

/// The lowest least squares of `trials`, the first among equals.
size_t lowest(const std::vector<Refinement> &trials)
{
    return lowest(trials, [](const Refinement &r) -> const Refinement & { return r; });
}

enum class Step { taken, none, stopped };

/// A term whose loss, unrefined, raises the least squares by at most this
/// share is negligible against the others over the data's times.
const double NEGLIGIBLE = 1e-9;

/// So is one whose loss, unrefined, moves the solution by at most this share
/// of the signal (root mean square over the samples): a term that changes
/// the equation's solution by less than a millionth is not one a person can
/// tell from the data, whatever it buys in the least squares of a signal that
/// another integrator made (bench_answers: a true term moves it by a tenth
/// and more, even the -0.01*y' of y'' = -0.01*y' - 4*y).
const double NEGLIGIBLE_EFFECT = 1e-6;

/// Whether `trial`'s solution lies within NEGLIGIBLE_EFFECT of `r`'s, against the signal of `data`.
bool barely_moves(const Refinement &trial, const Refinement &r, const MeasuredData &data)
{
    if (trial.y_res.size() != r.y_res.size())
        return false;
    double moved = 0, signal = 0;
    for (size_t k = 0; k < r.y_res.size(); k++) {
        const double d = trial.y_res[k] - r.y_res[k];
        moved += d * d;
    }
    for (double v : data.y_dane)
        signal += v * v;
    return moved <= NEGLIGIBLE_EFFECT * NEGLIGIBLE_EFFECT * signal;
}

/// Takes away from `r` the term whose loss costs the least, among the
/// `trials` without each: at once a negligible term, else the best of their
/// refinements, when it stays within `limit`.
Step prune_once(Refinement &r, std::vector<Refinement> trials, const MeasuredData &data, const StopRequest &stop,
                const AnswerSettings &s, double limit)
{
    if (trials.empty())
        return Step::none;
    size_t best = lowest(trials);
    for (size_t k = 0; k < trials.size(); k++)
        if (barely_moves(trials[k], r, data)) {
            r = std::move(trials[k]);
            return Step::taken;
        }
    if (!(least_squares(trials[best]) <= least_squares(r) * (1 + NEGLIGIBLE))) {
        for (Refinement &trial : trials) {
            trial = refine(trial.equation, data, s.trial_limits, stop, r.y_poc);
            if (trial.stopped)
                return Step::stopped;
        }
        best = lowest(trials);
    }
    if (!(least_squares(trials[best]) <= limit))
        return Step::none;
    r = std::move(trials[best]);
    return Step::taken;
}

/// The least squares within which a simpler equation fits as well as one of `ls`.
double within(double ls, double relative, double floor)
{
    return ls + relative * std::max(ls, floor);
}

/// The trials of the nested parts that are refined at most: the few whose
/// loss costs least unrefined.
const size_t NESTED_TRIALS = 4;

/// The `most` of `trials` of the lowest least squares, in their order.
std::vector<Refinement> most_promising(std::vector<Refinement> trials, size_t most)
{
    if (trials.size() <= most)
        return trials;
    const auto key = [&](size_t k) {
        const double ls = least_squares(trials[k]);
        return std::isnan(ls) ? INFINITY : ls;
    };
    std::vector<size_t> order(trials.size());
    for (size_t k = 0; k < order.size(); k++)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    order.resize(most);
    std::sort(order.begin(), order.end());
    std::vector<Refinement> kept;
    for (size_t k : order)
        kept.push_back(std::move(trials[k]));
    return kept;
}

/// Takes away from `r` one of its terms (terms_of), or where none can go
/// one of the parts nested deeper (nested_terms_of): a whole term costs the
/// refinements of few trials and takes many codes with it, so the many
/// nested parts are tried only where the terms are all needed, and only
/// the most promising of them are refined.
Step prune_step(Refinement &r, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
                double limit)
{
    const Step step = prune_once(r, without_each_term(r, terms_of(r.equation), data), data, stop, s, limit);
    if (step != Step::none)
        return step;
    std::vector<Refinement> nested = without_each_term(r, nested_terms_of(r.equation), data);
    return prune_once(r, most_promising(std::move(nested), NESTED_TRIALS), data, stop, s, limit);
}

/// Takes terms away from `r` while one can go, against the best fit on the
/// way (`best`, lowered as it goes), so that tolerances do not add up; false
/// when the stop request cut it short.
bool prune(Refinement &r, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s, double floor,
           double &best)
{
    if (s.prune_relative < 0)
        return true;
    Step step;
    while ((step = prune_step(r, data, stop, s, within(best, s.prune_relative, floor))) == Step::taken)
        best = std::min(best, least_squares(r));
    return step != Step::stopped;
}

/// Gives `r` its standard errors, and its phases to s.phase_errors of them
/// when that, refined, stays within `limit`; false when the stop request cut it short.
bool phases_to_precision(Refinement &r, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
                         double limit)
{
    r.standard_errors = standard_errors(r.equation, data, s.limits, r.y_poc);
    std::vector<double> uncertainty = r.standard_errors;
    for (double &u : uncertainty)
        u *= s.phase_errors;
    const Equation phased = rewritten(r.equation, data, uncertainty);
    if (phased.trees == r.equation.trees)
        return true;
    Refinement trial = refine(phased, data, s.trial_limits, stop, r.y_poc);
    if (trial.stopped)
        return false;
    if (least_squares(trial) <= limit) {
        r = std::move(trial);
        r.standard_errors = standard_errors(r.equation, data, s.limits, r.y_poc);
    }
    return true;
}

} // namespace

Reach polish(const Equation &start, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
             double floor, Refinement &r)
{
    if (stop.requested())
        return Reach::skipped;
    r = refine(rewritten(start, data), data, s.limits, stop);
    if (r.stopped)
        return Reach::cut_short;
    if (!std::isfinite(least_squares(r)))
        return Reach::finished;
    double best = least_squares(r);
    const bool whole = prune(r, data, stop, s, floor, best) &&
                       phases_to_precision(r, data, stop, s, within(best, s.prune_relative, floor));
    return whole ? Reach::finished : Reach::cut_short;
}

} // namespace odesearch
