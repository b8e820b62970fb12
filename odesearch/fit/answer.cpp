#include "fit/answer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "fit/rewrite.h"
#include "fit/simplify.h"
#include "scoring/scoring.h"

namespace odesearch {

namespace {

double least_squares(const Refinement &r)
{
    return r.fitness.hodn_nejmensi_ctverce;
}

/// `e` with its own scores and solution, unrefined.
Refinement scored(const Equation &e, const MeasuredData &data)
{
    Refinement r;
    r.equation = e;
    r.fitness = score_equation(e, data, r.y_res);
    return r;
}

/// Significant digits that `v` needs to be read back as it is (1 ... 17).
int digits_of(double v)
{
    char text[40];
    for (int digits = 1; digits < 17; digits++) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, v);
        if (std::strtod(text, nullptr) == v)
            return digits;
    }
    return 17;
}

/// The rewritten equations without each of the terms of `e`, with their own scores.
std::vector<Refinement> without_each_term(const Equation &e, const MeasuredData &data)
{
    std::vector<Refinement> out;
    for (const Term &term : terms_of(e))
        out.push_back(scored(rewrite(without_term(e, term)), data));
    return out;
}

/// The index of the lowest least squares of `items`, those of their
/// refinements (`refinement_of`), the first among equals.
template <class T, class Of> size_t lowest(const std::vector<T> &items, Of refinement_of)
{
    size_t best = 0;
    for (size_t k = 1; k < items.size(); k++)
        if (least_squares(refinement_of(items[k])) < least_squares(refinement_of(items[best])))
            best = k;
    return best;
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

/// Takes away from `r` the term whose loss costs the least: at once a
/// negligible term, else the best of the refinements without each, when it
/// stays within `limit`.
Step prune_once(Refinement &r, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
                double limit)
{
    std::vector<Refinement> trials = without_each_term(r.equation, data);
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
            trial = refine(trial.equation, data, s.trial_limits, stop);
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

/// Takes terms away from `r` while one can go, against the best fit on the
/// way (`best`, lowered as it goes), so that tolerances do not add up; false
/// when the stop request cut it short.
bool prune(Refinement &r, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s, double floor,
           double &best)
{
    if (s.prune_relative < 0)
        return true;
    Step step;
    while ((step = prune_once(r, data, stop, s, within(best, s.prune_relative, floor))) == Step::taken)
        best = std::min(best, least_squares(r));
    return step != Step::stopped;
}

/// Gives `r` its standard errors, and its phases to s.phase_errors of them
/// when that, refined, stays within `limit`; false when the stop request cut it short.
bool phases_to_precision(Refinement &r, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
                         double limit)
{
    r.standard_errors = standard_errors(r.equation, data);
    std::vector<double> uncertainty = r.standard_errors;
    for (double &u : uncertainty)
        u *= s.phase_errors;
    const Equation phased = rewrite(r.equation, uncertainty);
    if (phased.trees == r.equation.trees)
        return true;
    Refinement trial = refine(phased, data, s.trial_limits, stop);
    if (trial.stopped)
        return false;
    if (least_squares(trial) <= limit) {
        r = std::move(trial);
        r.standard_errors = standard_errors(r.equation, data);
    }
    return true;
}

/// How far the answer of one final equation got.
enum class Reach { skipped, cut_short, finished };

/// `start` rewritten, refined, pruned and with its phases to their
/// precision into `r`; cut short where the stop request asked, with what it
/// reached in `r`; skipped (and `r` left) when it asked before the start.
Reach polish(const Equation &start, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
             double floor, Refinement &r)
{
    if (stop.requested())
        return Reach::skipped;
    r = refine(rewrite(start), data, s.limits, stop);
    if (r.stopped)
        return Reach::cut_short;
    if (!std::isfinite(least_squares(r)))
        return Reach::finished;
    double best = least_squares(r);
    const bool whole = prune(r, data, stop, s, floor, best) &&
                       phases_to_precision(r, data, stop, s, within(best, s.prune_relative, floor));
    return whole ? Reach::finished : Reach::cut_short;
}

/// What the answer of the `k`-th of `n` final equations may take of `stop`'s
/// time on a team of `members`: a fair share of what is left among those not
/// begun, so that no one equation takes the time of the others.
StopRequest share_of(const StopRequest &stop, int k, int n, int members)
{
    StopRequest own = stop;
    if (stop.deadline == std::chrono::steady_clock::time_point::max())
        return own;
    const auto now = std::chrono::steady_clock::now();
    if (now >= stop.deadline)
        return own;
    const int left = n - k;
    const int shared = std::min(members, left);
    // The share as a quotient and a remainder: the time left times the
    // members would overflow the clock's numbers for a deadline far away.
    const auto rest = stop.deadline - now;
    own.deadline = now + rest / left * shared + rest % left * shared / left;
    return own;
}

/// A distinct refined equation, its text and the runs whose final equations led to it.
struct Group {
    Refinement refinement;
    int size;
    std::string text;
    std::vector<int> runs;
};

/// Whether `a` comes before `b` on the front: smaller, then fitting better.
bool simpler(const Group &a, const Group &b)
{
    if (a.size != b.size)
        return a.size < b.size;
    const double la = least_squares(a.refinement), lb = least_squares(b.refinement);
    return la < lb || (std::isnan(lb) && !std::isnan(la));
}

/// The refinements of `finals` that began (`done`) in order, those of the same
/// equation together: the same codes with numbers within s.same_relative, or
/// the same text (numbers that read alike to their standard errors, a factor
/// that reads 1); the simplest of them stands for them all.
std::vector<Group> grouped(const std::vector<FinalEquation> &finals, std::vector<Refinement> &refined,
                           const std::vector<char> &done, const AnswerSettings &s)
{
    std::vector<Group> groups;
    for (size_t k = 0; k < finals.size(); k++) {
        if (!done[k])
            continue;
        Group next{std::move(refined[k]), 0, "", finals[k].runs};
        next.size = equation_size(next.refinement.equation);
        next.text = refined_text(next.refinement);
        const auto same = [&](const Group &g) {
            return g.text == next.text ||
                   same_equation(g.refinement.equation, next.refinement.equation, s.same_relative, 1e-12);
        };
        const auto g = std::find_if(groups.begin(), groups.end(), same);
        if (g == groups.end()) {
            groups.push_back(std::move(next));
            continue;
        }
        next.runs.insert(next.runs.end(), g->runs.begin(), g->runs.end());
        if (simpler(next, *g))
            *g = std::move(next);
        else
            g->runs = std::move(next.runs);
    }
    for (Group &g : groups)
        std::sort(g.runs.begin(), g.runs.end());
    return groups;
}

} // namespace

double rounding_floor(const MeasuredData &data)
{
    // The first sample is the start, which every solution meets.
    const std::vector<double> samples(data.y_dane.begin() + (data.y_dane.empty() ? 0 : 1), data.y_dane.end());
    int digits = 1;
    for (double v : samples)
        if (std::isfinite(v) && v != 0)
            digits = std::max(digits, digits_of(v));
    // Sixteen digits and more are a number written in full.
    if (digits >= 16)
        return 0;
    double floor = 0;
    for (double v : samples) {
        if (!std::isfinite(v) || v == 0)
            continue;
        const double step = std::pow(10.0, std::floor(std::log10(std::fabs(v))) - digits + 1);
        floor += step * step / 12;
    }
    return floor;
}

namespace {

/// y^(n) = 0.001*y^(n-1) - y^(n-2) - ... - y; y' = -y.
Equation answer_probe(int degree)
{
    Equation probe;
    probe.degree = degree;
    for (int i = 0; i < degree; i++) {
        probe.trees.push_back({degree - i});
        probe.params.push_back(i == 0 ? 0.001 : -1.0);
    }
    if (degree == 1)
        probe.params = {-1.0};
    return probe;
}

} // namespace

double probe_seconds(const MeasuredData &data, int degree)
{
    const auto start = std::chrono::steady_clock::now();
    answer_of({FinalEquation{answer_probe(degree), 0.0, {1}}}, data, Team());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double answer_work(const Equation &e)
{
    const double codes = 1 + static_cast<double>(code_count(e));
    return codes * static_cast<double>(free_parameters(e).size() + 1);
}

double answer_seconds(double probe, int degree, const std::vector<double> &works, int threads)
{
    double total = 0, largest = 0;
    for (double w : works) {
        total += w;
        largest = std::max(largest, w);
    }
    const double shared = std::max(total / std::max(threads, 1), largest);
    return ANSWER_PROBES * probe * shared / answer_work(answer_probe(degree));
}

namespace {

/// The group of the lowest least squares, the first among equals.
size_t best_fit(const std::vector<Group> &groups)
{
    return lowest(groups, [](const Group &g) -> const Refinement & { return g.refinement; });
}

/// The simplest group whose least squares are within `tolerance` of those of `best`.
size_t simplest_that_fits(const std::vector<Group> &groups, size_t best, const std::function<double(double)> &tolerance)
{
    const double ls = least_squares(groups[best].refinement);
    const double good_enough = ls + tolerance(ls);
    size_t chosen = best;
    for (size_t g = 0; g < groups.size(); g++)
        if (least_squares(groups[g].refinement) <= good_enough && simpler(groups[g], groups[chosen]))
            chosen = g;
    return chosen;
}

/// The groups of the front, simplest first: each fits better than the row
/// before it by more than `tolerance`, and `chosen` and `best` are among
/// them; at most `most` rows, the simplest left out first.
std::vector<size_t> front_of(const std::vector<Group> &groups, size_t chosen, size_t best,
                             const std::function<double(double)> &tolerance, size_t most)
{
    std::vector<size_t> order(groups.size());
    for (size_t g = 0; g < order.size(); g++)
        order[g] = g;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return simpler(groups[a], groups[b]); });
    std::vector<size_t> rows;
    for (size_t g : order) {
        const double ls = least_squares(groups[g].refinement);
        const double last = rows.empty() ? 0 : least_squares(groups[rows.back()].refinement);
        if (rows.empty() || ls < last - tolerance(last) || g == chosen || g == best)
            rows.push_back(g);
    }
    while (rows.size() > most && rows.front() != chosen && rows.front() != best)
        rows.erase(rows.begin());
    return rows;
}

} // namespace

Answer answer_of(const std::vector<FinalEquation> &finals, const MeasuredData &data, Team team,
                 const StopRequest &stop, const AnswerSettings &settings)
{
    const double floor = rounding_floor(data);
    std::vector<Refinement> refined(finals.size());
    std::vector<Reach> reach(finals.size(), Reach::skipped);
    const int n = static_cast<int>(finals.size());
    team.for_each(n, [&](int k, int) {
        const size_t i = static_cast<size_t>(k);
        reach[i] = polish(finals[i].equation, data, share_of(stop, k, n, team.size()), settings, floor, refined[i]);
    });

    Answer answer;
    std::vector<char> done(finals.size(), 0);
    for (size_t k = 0; k < reach.size(); k++) {
        done[k] = reach[k] != Reach::skipped;
        (reach[k] == Reach::finished ? answer.refined : reach[k] == Reach::cut_short ? answer.cut_short : answer.skipped)++;
    }
    const std::vector<Group> groups = grouped(finals, refined, done, settings);
    const Equation &first = finals.front().equation;
    if (groups.empty()) {
        answer.chosen = scored(first, data);
        return answer;
    }
    const auto tolerance = [&](double ls) { return std::max(settings.choice_relative * ls, floor); };
    const size_t best = best_fit(groups);
    const size_t chosen = simplest_that_fits(groups, best, tolerance);
    for (size_t g : front_of(groups, chosen, best, tolerance, settings.front_rows)) {
        if (g == chosen)
            answer.chosen_row = answer.front.size();
        if (g == best)
            answer.best_row = answer.front.size();
        answer.front.push_back({groups[g].refinement, groups[g].size, groups[g].runs, groups[g].text});
    }
    answer.chosen = answer.front[answer.chosen_row].refinement;
    answer.chosen.accepted = answer.chosen.equation.trees != first.trees || answer.chosen.equation.params != first.params;
    return answer;
}

} // namespace odesearch
