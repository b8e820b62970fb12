#include "fit/front.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "fit/prune.h"
#include "fit/rewrite.h"

namespace odesearch {

namespace {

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

void fill_front(Answer &answer, const std::vector<FinalEquation> &finals, std::vector<Refinement> &refined,
                const std::vector<char> &done, const MeasuredData &data, double floor, const AnswerSettings &settings)
{
    const std::vector<Group> groups = grouped(finals, refined, done, settings);
    const Equation &first = finals.front().equation;
    if (groups.empty()) {
        answer.chosen = scored(first, data);
        return;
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
}

} // namespace odesearch
