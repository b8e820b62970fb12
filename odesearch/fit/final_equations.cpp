#include "fit/final_equations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fit/refine.h"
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

void DistinctEquations::add(const Equation &final_equation, double ls)
{
    Equation simplified = simplify(final_equation, finite_times);
    std::string key = equation_key(simplified);
    if (!keys.insert(key).second)
        return;
    kept.push_back({std::isnan(ls) ? std::numeric_limits<double>::infinity() : ls, std::move(key),
                    std::move(simplified)});
    if (kept.size() > LIMIT) {
        const auto worst = std::max_element(kept.begin(), kept.end(),
                                            [](const Kept &a, const Kept &b) { return a.badness < b.badness; });
        keys.erase(worst->key);
        kept.erase(worst);
    }
}

std::vector<Equation> DistinctEquations::starting_with(const Equation &first) const
{
    std::vector<Equation> starts = {first};
    const std::string first_key = equation_key(first);
    for (const Kept &k : kept)
        if (k.key != first_key)
            starts.push_back(k.equation);
    return starts;
}

std::string refined_report(const MeasuredData &data, const std::vector<Equation> &starts, Team team,
                           std::vector<double> &y_refined, const StopRequest &stop)
{
    BestRefinement best = refine_best(starts, data, team, stop);
    y_refined = best.refinement.y_res;
    return refinement_report(starts.front(), best.refinement);
}

} // namespace odesearch
