/*
 * Merges the final equations of many runs into distinct ones and picks which of them are to be
 * answered. Each added equation is simplified, looked up by its codes and then compared by its
 * numbers, so a repeat only adds its run and perhaps a better fit. Reading sorts what is kept by
 * fit and applies a quota to each kind, with and without a right side. The sorted lists hold
 * pointers into the kept equations, so they must not outlive the next add.
 */
#include "fit/final_equations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fit/answer_time.h"
#include "fit/rewrite.h"
#include "fit/simplify.h"

namespace odesearch {

namespace {

/// The codes of an equation as bytes: equal keys, the same trees.
std::string codes_key(const Equation &e)
{
    std::string key(1, static_cast<char>(e.right_side));
    for (const std::vector<int> &tree : e.trees) {
        // The length before each tree keeps the splits apart: {1,2},{3} and {1},{2,3} would
        // otherwise give the same bytes.
        const int length = static_cast<int>(tree.size());
        key.append(reinterpret_cast<const char *>(&length), sizeof length);
        key.append(reinterpret_cast<const char *>(tree.data()), sizeof(int) * tree.size());
    }
    return key;
}

double badness_of(double least_squares)
{
    // NaN compares false with everything, which would break the strict order that the sort and the
    // search for the worst need.
    return std::isnan(least_squares) ? std::numeric_limits<double>::infinity() : least_squares;
}

} // namespace

void DistinctEquations::add(const Equation &final_equation, double ls, int run)
{
    Equation simplified = simplify(final_equation, finite_times);
    std::vector<Kept> &alike = kept[codes_key(simplified)];
    const double badness = badness_of(ls);
    // One key can hold several entries, as equal codes may still carry different numbers.
    for (Kept &k : alike)
        if (same_equation(k.equation.equation, simplified, SAME_RELATIVE, 1e-12)) {
            k.equation.runs.push_back(run);
            // The best of them stands for them; it was found when the first of them was.
            if (badness < k.badness) {
                k.badness = badness;
                k.equation.equation = std::move(simplified);
                k.equation.least_squares = ls;
            }
            return;
        }
    // The first-found number is set here and kept through later merges, so it settles ties the
    // same way each time.
    alike.push_back(Kept{badness, added++, {std::move(simplified), ls, {run}}});
    if (++count <= TALLY_LIMIT)
        return;
    // The worst, the last found among equals.
    std::vector<Kept> *worst_list = nullptr;
    size_t worst = 0;
    for (auto &[key, list] : kept)
        for (size_t i = 0; i < list.size(); i++)
            if (worst_list == nullptr || (*worst_list)[worst].before(list[i])) {
                worst_list = &list;
                worst = i;
            }
    // This may be the equation just added. A list left empty stays in the map and is skipped by
    // the loops over it.
    worst_list->erase(worst_list->begin() + static_cast<std::ptrdiff_t>(worst));
    count--;
}

std::vector<const DistinctEquations::Kept *> DistinctEquations::ordered() const
{
    std::vector<const Kept *> all;
    for (const auto &[key, list] : kept)
        for (const Kept &k : list)
            all.push_back(&k);
    std::sort(all.begin(), all.end(), [](const Kept *a, const Kept *b) { return a->before(*b); });
    return all;
}

std::vector<char> DistinctEquations::answered(const std::vector<const Kept *> &ordered, size_t limit)
{
    std::vector<char> chosen(ordered.size(), 0);
    // The subtraction is unsigned, so limit must be at least MOST_REACHED. A limit of 100 takes 90
    // by fit and leaves 10 places for the most reached.
    const size_t by_fit = std::min(ordered.size(), limit - MOST_REACHED);
    std::fill(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(by_fit), 1);
    std::vector<size_t> rest;
    for (size_t k = by_fit; k < ordered.size(); k++)
        rest.push_back(k);
    // The most runs first, the better fit among equals.
    std::stable_sort(rest.begin(), rest.end(), [&](size_t a, size_t b) {
        return ordered[a]->equation.runs.size() > ordered[b]->equation.runs.size();
    });
    for (size_t k = 0; k < rest.size() && by_fit + k < limit; k++)
        chosen[rest[k]] = 1;
    return chosen;
}

std::vector<char> DistinctEquations::answered_of_each_kind(const std::vector<const Kept *> &ordered, size_t limit,
                                                           const Equation *first)
{
    std::vector<char> chosen(ordered.size(), 0);
    for (bool right_side : {false, true}) {
        std::vector<const Kept *> kind;
        std::vector<size_t> at;
        for (size_t k = 0; k < ordered.size(); k++)
            if (ordered[k]->equation.equation.right_side == right_side) {
                kind.push_back(ordered[k]);
                at.push_back(k);
            }
        // The first equation uses up one place of its own kind, so 99 others of that kind are
        // chosen beside it and 100 of the other kind.
        const size_t own = first != nullptr && first->right_side == right_side ? 1 : 0;
        const std::vector<char> of_kind = answered(kind, limit - own);
        for (size_t k = 0; k < kind.size(); k++)
            chosen[at[k]] = of_kind[k];
    }
    return chosen;
}

std::vector<double> DistinctEquations::works() const
{
    const std::vector<const Kept *> all = ordered();
    // No first equation is given here, so it counts as one of the kept and each kind has its full
    // limit.
    const std::vector<char> chosen = answered_of_each_kind(all, LIMIT, nullptr);
    std::vector<double> works;
    for (size_t k = 0; k < all.size(); k++)
        if (chosen[k])
            works.push_back(answer_work(all[k]->equation.equation));
    return works;
}

std::vector<FinalEquation> DistinctEquations::starting_with(const Equation &first, int first_run) const
{
    const Kept *own = nullptr;
    // The lookup matches only if first is already simplified, as the keys were made from
    // simplified equations.
    const auto known = kept.find(codes_key(first));
    if (known != kept.end())
        for (const Kept &k : known->second)
            if (std::find(k.equation.runs.begin(), k.equation.runs.end(), first_run) != k.equation.runs.end())
                own = &k;
    std::vector<FinalEquation> finals;
    if (own != nullptr)
        finals.push_back(own->equation);
    else
        finals.push_back({first, std::numeric_limits<double>::quiet_NaN(), {first_run}});
    // The best run's equation stands for its own, whichever of them was best.
    finals.front().equation = first;
    std::vector<const Kept *> others;
    for (const Kept *k : ordered())
        if (k != own)
            others.push_back(k);
    // The first is one of those answered.
    const std::vector<char> chosen = answered_of_each_kind(others, LIMIT, &first);
    // Two passes put the answered ones ahead of the rest while each group stays in order of fit.
    for (bool answering : {true, false})
        for (size_t k = 0; k < others.size(); k++)
            if (static_cast<bool>(chosen[k]) == answering) {
                finals.push_back(others[k]->equation);
                finals.back().answered = answering;
            }
    return finals;
}

} // namespace odesearch
