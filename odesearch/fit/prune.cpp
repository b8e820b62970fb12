#include "fit/prune.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fit/rewrite.h"
#include "scoring/scoring.h"

namespace odesearch {

namespace {

/// A refined equation with its criterion.
struct Weighed {
    Refinement r;
    Assessment a;
};

/// Whether `b` is to be kept over `a`: no artefact where `a` is one, or as
/// the one or the other and of a criterion no larger beside it.
bool no_worse(const Weighed &b, const Weighed &a, const DataFloors &floors)
{
    if (a.a.check.artefact != b.a.check.artefact)
        return a.a.check.artefact;
    return excess(b.a, a.a, floors) <= 0;
}

/// The end of a pruning and the best on its way (of the lowest criterion),
/// against which each step is measured, so that the margins do not add up.
struct Way {
    Weighed w;
    Assessment best;

    /// Moves to `next` when it leaves an artefact, or is as the end of the
    /// way is (an artefact or none) and of a criterion beside the best on
    /// the way within `margin` of it (of one no larger than the end's, for an artefact).
    bool take(Weighed &next, double margin, const DataFloors &floors)
    {
        const bool was = w.a.check.artefact, is = next.a.check.artefact;
        if (is && !was)
            return false;
        if (is == was && !(was ? next.a.value <= w.a.value : excess(next.a, best, floors) <= margin))
            return false;
        if ((was && !is) || excess(next.a, best, floors) < 0)
            best = next.a;
        w = std::move(next);
        return true;
    }
};

/// `e` rewritten (rewrite) for the integration of `data`, which evaluates
/// it from the data's first time on, at finite times where times_finite says so.
Equation rewritten(const Equation &e, const MeasuredData &data, const std::vector<double> &uncertainty = {})
{
    return rewrite(e, uncertainty, times_finite(data) ? data.t_dane.front() : -INFINITY);
}

/// `start` refined from the initial values `y_poc` (the data's when empty)
/// and weighed; `start` itself (unrefined) when the refinement lands on an
/// artefact and the start is none.
Weighed refined_from(const Equation &start, const MeasuredData &data, const RefineLimits &limits,
                     const StopRequest &stop, const DataFloors &floors, const std::vector<double> &y_poc = {})
{
    Weighed w{refine(start, data, limits, stop, y_poc), {}};
    if (w.r.stopped)
        return w;
    w.a = assess(w.r, data, floors);
    if (w.a.check.artefact && w.r.accepted) {
        Refinement own = scored(start, data, y_poc);
        Assessment a = assess(own, data, floors);
        if (!a.check.artefact)
            w = {std::move(own), std::move(a)};
    }
    return w;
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

/// Takes away from the end of `way` the term whose loss costs the least,
/// among the `trials` without each: at once a negligible term, else the best
/// (by the criterion) of their refinements, when it is no worse than the best
/// on the way within s.margin.
Step prune_once(Way &way, std::vector<Refinement> trials, const MeasuredData &data, const StopRequest &stop,
                const AnswerSettings &s, const DataFloors &floors)
{
    const Refinement &r = way.w.r;
    if (trials.empty())
        return Step::none;
    for (const Refinement &trial : trials)
        if (barely_moves(trial, r, data)) {
            Assessment a = assess(trial, data, floors);
            Weighed next{trial, std::move(a)};
            if (way.take(next, INFINITY, floors))
                return Step::taken;
        }
    std::vector<Weighed> weighed;
    Refinement &closest = trials[lowest(trials)];
    if (least_squares(closest) <= least_squares(r) * (1 + NEGLIGIBLE)) {
        Assessment a = assess(closest, data, floors);
        weighed.push_back({std::move(closest), std::move(a)});
    } else
        for (const Refinement &trial : trials) {
            weighed.push_back(refined_from(trial.equation, data, s.trial_limits, stop, floors, r.y_poc));
            if (weighed.back().r.stopped)
                return Step::stopped;
        }
    size_t best = 0;
    for (size_t k = 1; k < weighed.size(); k++)
        if (!no_worse(weighed[best], weighed[k], floors))
            best = k;
    return way.take(weighed[best], s.margin, floors) ? Step::taken : Step::none;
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

/// Takes away from the end of `way` one of its terms (terms_of), or where
/// none can go one of the parts nested deeper (nested_terms_of): a whole term
/// costs the refinements of few trials and takes many codes with it, so the
/// many nested parts are tried only where the terms are all needed, and only
/// the most promising of them are refined.
Step prune_step(Way &way, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
                const DataFloors &floors)
{
    const Refinement &r = way.w.r;
    const Step step = prune_once(way, without_each_term(r, terms_of(r.equation), data), data, stop, s, floors);
    if (step != Step::none)
        return step;
    std::vector<Refinement> nested = without_each_term(way.w.r, nested_terms_of(way.w.r.equation), data);
    return prune_once(way, most_promising(std::move(nested), NESTED_TRIALS), data, stop, s, floors);
}

/// Takes terms away from the end of `way` while one can go; false when the
/// stop request cut it short.
bool prune(Way &way, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
           const DataFloors &floors)
{
    if (!s.prune)
        return true;
    Step step;
    while ((step = prune_step(way, data, stop, s, floors)) == Step::taken) {
    }
    return step != Step::stopped;
}

/// Gives the end of `way` its standard errors, and its phases to
/// s.phase_errors of them when that, refined, is no worse than the best on
/// the way within s.margin; false when the stop request cut it short.
bool phases_to_precision(Way &way, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
                         const DataFloors &floors)
{
    Refinement &r = way.w.r;
    r.standard_errors = standard_errors(r.equation, data, s.limits, r.y_poc);
    std::vector<double> uncertainty = r.standard_errors;
    for (double &u : uncertainty)
        u *= s.phase_errors;
    const Equation phased = rewritten(r.equation, data, uncertainty);
    if (phased.trees == r.equation.trees)
        return true;
    Weighed trial = refined_from(phased, data, s.trial_limits, stop, floors, r.y_poc);
    if (trial.r.stopped)
        return false;
    if (way.take(trial, s.margin, floors)) {
        Refinement &taken = way.w.r;
        taken.standard_errors = standard_errors(taken.equation, data, s.limits, taken.y_poc);
    }
    return true;
}

} // namespace

Reach polish(const Equation &start, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
             const DataFloors &floors, Refinement &r, std::optional<Assessment> &assessed)
{
    if (stop.requested())
        return Reach::skipped;
    Way way{refined_from(rewritten(start, data), data, s.limits, stop, floors), {}};
    r = way.w.r;
    if (r.stopped)
        return Reach::cut_short;
    assessed = way.w.a;
    if (!std::isfinite(least_squares(r)))
        return Reach::finished;
    way.best = way.w.a;
    const bool whole = prune(way, data, stop, s, floors) && phases_to_precision(way, data, stop, s, floors);
    r = std::move(way.w.r);
    assessed = std::move(way.w.a);
    return whole ? Reach::finished : Reach::cut_short;
}

} // namespace odesearch
