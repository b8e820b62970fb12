#include "fit/final_equations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fit/answer_time.h"
#include "fit/simplify.h"

namespace odesearch {

namespace {

/// The numbers of an equation as bytes, with its code: equal keys, the same function.
std::string equation_key(const Equation &e)
{
    std::string key(reinterpret_cast<const char *>(e.params.data()), sizeof(double) * e.params.size());
    for (const std::vector<int> &tree : e.trees) {
        const int length = static_cast<int>(tree.size());
        key.append(reinterpret_cast<const char *>(&length), sizeof length);
        key.append(reinterpret_cast<const char *>(tree.data()), sizeof(int) * tree.size());
    }
    return key;
}

} // namespace

void DistinctEquations::add(const Equation &final_equation, double ls, int run)
{
    Equation simplified = simplify(final_equation, finite_times);
    std::string key = equation_key(simplified);
    const auto known = kept.find(key);
    if (known != kept.end()) {
        known->second.equation.runs.push_back(run);
        return;
    }
    const double badness = std::isnan(ls) ? std::numeric_limits<double>::infinity() : ls;
    const bool right_side = simplified.right_side;
    kept.emplace(std::move(key), Kept{badness, added++, {std::move(simplified), ls, {run}}});
    bound(right_side);
}

void DistinctEquations::bound(bool right_side)
{
    const auto of_kind = [right_side](const auto &k) { return k.second.equation.equation.right_side == right_side; };
    if (static_cast<size_t>(std::count_if(kept.begin(), kept.end(), of_kind)) <= LIMIT)
        return;
    // The worst of the kind, the last found among equals.
    auto worst = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (of_kind(*it) && (worst == kept.end() || worst->second.before(it->second)))
            worst = it;
    kept.erase(worst);
}

std::vector<double> DistinctEquations::works() const
{
    std::vector<double> works;
    for (const auto &[key, k] : kept)
        works.push_back(answer_work(k.equation.equation));
    return works;
}

std::vector<FinalEquation> DistinctEquations::starting_with(const Equation &first, int first_run) const
{
    std::vector<const Kept *> others;
    const auto own = kept.find(equation_key(first));
    for (const auto &[key, k] : kept)
        if (&k != (own == kept.end() ? nullptr : &own->second))
            others.push_back(&k);
    std::sort(others.begin(), others.end(), [](const Kept *a, const Kept *b) { return a->before(*b); });
    std::vector<FinalEquation> finals;
    if (own != kept.end())
        finals.push_back(own->second.equation);
    else
        finals.push_back({first, std::numeric_limits<double>::quiet_NaN(), {first_run}});
    for (const Kept *k : others)
        finals.push_back(k->equation);
    return finals;
}

} // namespace odesearch
