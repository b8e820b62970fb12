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
        const int length = static_cast<int>(tree.size());
        key.append(reinterpret_cast<const char *>(&length), sizeof length);
        key.append(reinterpret_cast<const char *>(tree.data()), sizeof(int) * tree.size());
    }
    return key;
}

double badness_of(double least_squares)
{
    return std::isnan(least_squares) ? std::numeric_limits<double>::infinity() : least_squares;
}

} // namespace

void DistinctEquations::add(const Equation &final_equation, double ls, int run)
{
    Equation simplified = simplify(final_equation, finite_times);
    std::vector<Kept> &alike = kept[codes_key(simplified)];
    const double badness = badness_of(ls);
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

std::vector<double> DistinctEquations::works() const
{
    std::vector<double> works;
    for (const Kept *k : ordered()) {
        if (works.size() == LIMIT)
            break;
        works.push_back(answer_work(k->equation.equation));
    }
    return works;
}

std::vector<FinalEquation> DistinctEquations::starting_with(const Equation &first, int first_run) const
{
    std::vector<FinalEquation> finals;
    const Kept *own = nullptr;
    const auto known = kept.find(codes_key(first));
    if (known != kept.end())
        for (const Kept &k : known->second)
            if (std::find(k.equation.runs.begin(), k.equation.runs.end(), first_run) != k.equation.runs.end())
                own = &k;
    if (own != nullptr)
        finals.push_back(own->equation);
    else
        finals.push_back({first, std::numeric_limits<double>::quiet_NaN(), {first_run}});
    // The best run's equation stands for its own, whichever of them was best.
    finals.front().equation = first;
    for (const Kept *k : ordered())
        if (k != own) {
            finals.push_back(k->equation);
            finals.back().answered = finals.size() <= LIMIT;
        }
    return finals;
}

} // namespace odesearch
