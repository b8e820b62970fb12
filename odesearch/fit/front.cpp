#include "fit/front.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "fit/prune.h"
#include "fit/rewrite.h"
#include "fit/simplify.h"
#include "scoring/scoring.h"

namespace odesearch {

namespace {

/// A distinct refined equation, its text, the runs whose final equations led to it and its weight.
struct Group {
    Refinement refinement;
    int size;
    std::string text;
    std::vector<int> runs;
    Assessment assessment;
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
                           const std::vector<std::optional<Assessment>> &assessed, const std::vector<char> &done,
                           const MeasuredData &data, const DataFloors &floors, const AnswerSettings &s)
{
    std::vector<Group> groups;
    for (size_t k = 0; k < finals.size(); k++) {
        if (!done[k])
            continue;
        Group next{std::move(refined[k]), 0, "", finals[k].runs, {}};
        next.assessment = assessed[k] ? *assessed[k] : assess(next.refinement, data, floors);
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
    return groups;
}

/// Whether the final equation `e`, rewritten, is the equation of `g`: the
/// same codes, each number within s.match_errors of g's standard errors
/// (and s.same_relative, 1e-12) of g's.
bool matches(const Equation &rewritten, const Group &g, const AnswerSettings &s)
{
    const Equation &own = g.refinement.equation;
    if (rewritten.trees != own.trees || rewritten.right_side != own.right_side ||
        rewritten.params.size() != own.params.size())
        return false;
    const std::vector<double> &se = g.refinement.standard_errors;
    for (size_t k = 0; k < own.params.size(); k++) {
        const double x = rewritten.params[k], y = own.params[k];
        const double error = k < se.size() && std::isfinite(se[k]) ? se[k] : 0;
        const double within = s.match_errors * error + s.same_relative * std::max(std::fabs(x), std::fabs(y)) + 1e-12;
        if (!(std::fabs(x - y) <= within))
            return false;
    }
    return true;
}

/// The runs of the finals that were not answered or not begun, with the group they match.
void count_the_rest(std::vector<Group> &groups, const std::vector<FinalEquation> &finals,
                    const std::vector<char> &done, const AnswerSettings &s)
{
    for (size_t k = 0; k < finals.size(); k++) {
        if (done[k])
            continue;
        const Equation rewritten = rewrite(finals[k].equation);
        const auto g = std::find_if(groups.begin(), groups.end(),
                                    [&](const Group &group) { return matches(rewritten, group, s); });
        if (g != groups.end())
            g->runs.insert(g->runs.end(), finals[k].runs.begin(), finals[k].runs.end());
    }
    for (Group &g : groups)
        std::sort(g.runs.begin(), g.runs.end());
}

/// The group of the lowest least squares, the first among equals.
size_t best_fit(const std::vector<Group> &groups)
{
    return lowest(groups, [](const Group &g) -> const Refinement & { return g.refinement; });
}

/// Whether `a` is chosen before `b` among groups that the criterion cannot tell apart.
bool chosen_before(const Group &a, const Group &b)
{
    if (a.size != b.size)
        return a.size < b.size;
    if (a.runs.size() != b.runs.size())
        return a.runs.size() > b.runs.size();
    return a.assessment.value < b.assessment.value;
}

/// The chosen group: of those that are no artefact (of all when each is
/// one), among those that no other's criterion lies below by more than
/// s.margin (beside each other), the first under chosen_before; the lowest
/// criterion when there is none such.
size_t chosen_of(const std::vector<Group> &groups, const DataFloors &floors, const AnswerSettings &s)
{
    const bool any_sound = std::any_of(groups.begin(), groups.end(),
                                       [](const Group &g) { return !g.assessment.check.artefact; });
    const auto eligible = [&](const Group &g) { return !any_sound || !g.assessment.check.artefact; };
    const auto rejected = [&](const Group &g) {
        return std::any_of(groups.begin(), groups.end(), [&](const Group &other) {
            return eligible(other) && excess(g.assessment, other.assessment, floors) > s.margin;
        });
    };
    size_t chosen = groups.size(), lowest = groups.size();
    for (size_t g = 0; g < groups.size(); g++) {
        if (!eligible(groups[g]))
            continue;
        if (lowest == groups.size() || groups[g].assessment.value < groups[lowest].assessment.value)
            lowest = g;
        if (!rejected(groups[g]) && (chosen == groups.size() || chosen_before(groups[g], groups[chosen])))
            chosen = g;
    }
    return chosen != groups.size() ? chosen : lowest != groups.size() ? lowest : best_fit(groups);
}

/// The groups of the front, simplest first: each that is no artefact and of
/// a criterion below that of the best row before it by more than s.distinct
/// (beside each other), and `chosen` and `best`; at most s.front_rows rows,
/// the simplest left out first.
std::vector<size_t> front_of(const std::vector<Group> &groups, size_t chosen, size_t best, const DataFloors &floors,
                             const AnswerSettings &s)
{
    std::vector<size_t> order(groups.size());
    for (size_t g = 0; g < order.size(); g++)
        order[g] = g;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return simpler(groups[a], groups[b]); });
    std::vector<size_t> rows;
    const Assessment *last = nullptr;
    for (size_t g : order) {
        const Assessment &a = groups[g].assessment;
        const bool better = !a.check.artefact && (last == nullptr || excess(a, *last, floors) < -s.distinct);
        if (!better && g != chosen && g != best)
            continue;
        rows.push_back(g);
        if (!a.check.artefact && (last == nullptr || excess(a, *last, floors) < 0))
            last = &a;
    }
    while (rows.size() > s.front_rows && rows.front() != chosen && rows.front() != best)
        rows.erase(rows.begin());
    return rows;
}

/// The row of group `g`, printed.
FrontRow row_of(const Group &g, const MeasuredData &data, const DataFloors &floors, const AnswerSettings &s)
{
    FrontRow row{g.refinement, g.size, g.runs, g.refinement.equation, g.text, g.assessment, {}};
    if (!std::isfinite(least_squares(g.refinement)))
        return row;
    const std::vector<double> errors = integrator_errors(g.refinement, g.assessment.check, data, s.limits);
    row.uncertainties = uncertainties(g.refinement.standard_errors, errors);
    row.printed = printed_form(g.refinement, g.assessment, errors, data, floors, s);
    row.text = equation_text(row.printed);
    return row;
}

} // namespace

std::vector<double> integrator_errors(const Refinement &r, const IntegratorCheck &check, const MeasuredData &data,
                                      const RefineLimits &limits)
{
    const size_t n = data.y_dane.size();
    if (check.finer.size() < n || r.y_res.size() < n)
        return {};
    std::vector<double> change(n);
    for (size_t k = 0; k < n; k++)
        change[k] = 16.0 / 15.0 * (check.finer[k] - r.y_res[k]);
    std::vector<double> shift = explaining_change(r.equation, data, limits, r.y_poc, change);
    for (double &s : shift)
        s = std::fabs(s);
    return shift;
}

std::vector<double> uncertainties(const std::vector<double> &standard_errors, const std::vector<double> &integrator)
{
    std::vector<double> u = standard_errors;
    for (size_t j = 0; j < u.size() && j < integrator.size(); j++)
        u[j] = std::hypot(u[j], integrator[j]);
    return u;
}

Equation printed_form(const Refinement &r, const Assessment &assessment, const std::vector<double> &integrator,
                      const MeasuredData &data, const DataFloors &floors, const AnswerSettings &settings)
{
    std::vector<double> allowed = r.standard_errors;
    for (size_t j = 0; j < allowed.size(); j++)
        allowed[j] = std::hypot(allowed[j] / 2, j < integrator.size() ? 2 * integrator[j] : 0.0);
    // Ten digits are as many as a number is written with.
    for (int more = 0; more <= 10; more++) {
        const Equation printed = printed_equation(r.equation, allowed);
        if (printed.params == r.equation.params)
            break;
        const double value = criterion(scored(printed, data, r.y_poc).fitness.hodn_nejmensi_ctverce, assessment.check.floor,
                                       assessment.parameters, floors);
        if (value <= assessment.value + settings.printed_margin)
            return printed;
        for (double &a : allowed)
            a /= 10;
    }
    return r.equation;
}

Quality quality_of(const Refinement &r, const Assessment &assessment, const MeasuredData &data,
                   const DataFloors &floors, const AnswerSettings &settings)
{
    Quality q;
    const double n = static_cast<double>(data.y_dane.size());
    const double rss = least_squares(r);
    double mean = 0, spread = 0;
    for (double v : data.y_dane)
        mean += v / n;
    for (double v : data.y_dane)
        spread += (v - mean) * (v - mean);
    q.rms = std::sqrt(rss / n);
    q.r2 = spread > 0 ? 1 - rss / spread : 0;
    q.noise = std::sqrt(floors.noise);
    q.parameters = assessment.parameters;
    q.criterion = assessment.value;
    q.artefact = assessment.check.artefact;
    // What no fit can go below: the noise, the rounding, the integrator's own error.
    const double floor = std::max(n * floors.noise, fit_floor(floors, assessment.check.floor));
    const double free = std::max(1.0, n - assessment.parameters);
    q.far_above_noise = !(rss / free <= settings.far_above * floor / n);
    q.spread = noise_spread(data.t_dane, data.y_dane);
    return q;
}

void fill_front(Answer &answer, const std::vector<FinalEquation> &finals, std::vector<Refinement> &refined,
                const std::vector<std::optional<Assessment>> &assessed, const std::vector<char> &done,
                const MeasuredData &data, const DataFloors &floors, const AnswerSettings &settings)
{
    std::vector<Group> groups = grouped(finals, refined, assessed, done, data, floors, settings);
    const Equation &first = finals.front().equation;
    if (groups.empty()) {
        answer.chosen = scored(first, data);
        answer.printed = first;
        answer.text = equation_text(first);
        answer.quality = quality_of(answer.chosen, assess(answer.chosen, data, floors), data, floors, settings);
        return;
    }
    count_the_rest(groups, finals, done, settings);
    const size_t best = best_fit(groups);
    const size_t chosen = chosen_of(groups, floors, settings);
    for (size_t g : front_of(groups, chosen, best, floors, settings)) {
        if (g == chosen)
            answer.chosen_row = answer.front.size();
        if (g == best)
            answer.best_row = answer.front.size();
        answer.front.push_back(row_of(groups[g], data, floors, settings));
    }
    const FrontRow &row = answer.front[answer.chosen_row];
    answer.chosen = row.refinement;
    answer.chosen.accepted =
        answer.chosen.equation.trees != first.trees || answer.chosen.equation.params != first.params;
    answer.printed = row.printed;
    answer.text = row.text;
    answer.uncertainties = row.uncertainties;
    answer.quality = quality_of(answer.chosen, row.assessment, data, floors, settings);
}

} // namespace odesearch
