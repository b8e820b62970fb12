#include "fit/final_equations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

namespace {

/// The initial values that the refinement moved from the data's estimates, one line each.
std::string refined_initial_values(const MeasuredData &data, const Refinement &refined)
{
    std::string text = "\nZpresnene pocatecni podminky:\n";
    for (size_t i = 1; i < refined.y_poc.size(); i++) {
        char line[100];
        std::snprintf(line, sizeof line, "%s(%g) = %.10g\n", derivative_name(static_cast<int>(i)).c_str(),
                      data.t_dane[0], refined.y_poc[i]);
        text += line;
    }
    return text;
}

} // namespace

std::string refined_report(const MeasuredData &data, const std::vector<Equation> &starts, Team team,
                           std::vector<double> &y_refined, const StopRequest &stop)
{
    // Derivatives that nobody measured are as uncertain as the equation's numbers.
    RefineLimits limits;
    limits.initial_values = true;
    limits.stop = stop;
    BestRefinement best = refine_best(starts, data, team, limits);
    y_refined = best.refinement.y_res;
    std::string report = refinement_report(starts.front(), best.refinement);
    if (data.derivatives_estimated)
        report += refined_initial_values(data, best.refinement);
    return report;
}

} // namespace odesearch
