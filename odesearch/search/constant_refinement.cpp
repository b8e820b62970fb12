#include "search/constant_refinement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_set>
#include <utility>

#include "core/equation.h"
#include "core/prefix.h"
#include "fit/simplify.h"
#include "scoring/scoring.h"
#include "scoring/scoring_pool.h"

namespace odesearch {

namespace {

/// The codes of `e` with every number the same: equal keys, one structure
/// whatever the numbers.
std::string structure_key(const Equation &e)
{
    std::string key;
    for (const std::vector<int> &tree : e.trees) {
        key += '|';
        for (int c : tree) {
            const int masked = is_parameter(c) ? 1 : c;
            key.append(reinterpret_cast<const char *>(&masked), sizeof masked);
        }
    }
    return key;
}

/// `e` with each tree that holds no number multiplied by a number 1 of its
/// own: the same function to the last bit (1*x is x), one more parameter.
Equation with_factors(const Equation &e)
{
    Equation out = e;
    std::vector<double> values = e.params;
    for (std::vector<int> &tree : out.trees) {
        if (tree.empty() || std::any_of(tree.begin(), tree.end(), is_parameter))
            continue;
        values.push_back(1.0);
        tree.insert(tree.begin(), {MUL, static_cast<int>(values.size())});
    }
    number_parameters(out, values);
    return out;
}

} // namespace

CandidateRefiner::CandidateRefiner(const ConstantRefinement &settings, const MeasuredData &data,
                                   const GPContext &trees, const Comparison &comparison)
    : settings(settings), data(data), trees(trees), comparison(comparison), finite_times(times_finite(data))
{
}

std::vector<int> CandidateRefiner::ranked(const Fitness *fitness, int n) const
{
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return fitness[a].je_lepsi(fitness[b], comparison); });
    return order;
}

std::vector<CandidateRefiner::Pick> CandidateRefiner::choose(Diff_R *const *gener, const std::vector<int> &order,
                                                             int count)
{
    std::vector<Pick> picks;
    std::unordered_set<std::string> structures;
    // The size that a candidate of the front must be below.
    size_t shorter_than = SIZE_MAX;
    for (int slot : order) {
        if (static_cast<int>(picks.size()) >= count)
            break;
        Equation start = simplify(from_candidate(*gener[slot], trees), finite_times);
        if (settings.front) {
            // A structure the grid fits badly can still be the truth: the
            // best of each size that no better candidate undercuts is
            // refined, and short ones refine cheaply.
            const size_t size = code_count(start);
            if (size >= shorter_than)
                continue;
            shorter_than = size;
        }
        if (settings.factors)
            start = with_factors(start);
        // A structure met before in this generation has had its best candidate.
        if (!structures.insert(structure_key(start)).second)
            continue;
        if (!met.insert(candidate_key(*gener[slot])).second || free_parameters(start).empty())
            continue;
        picks.push_back({slot, std::move(start)});
    }
    return picks;
}

int CandidateRefiner::refine_into(Diff_R *const *gener, const Fitness *fitness, int n, Team team)
{
    const std::vector<int> order = ranked(fitness, n);
    const std::vector<Pick> picks = choose(gener, order, std::min(settings.count, n / 2));
    if (picks.empty())
        return 0;
    std::vector<Refinement> refined(picks.size());
    team.first(static_cast<int>(picks.size())).for_each(static_cast<int>(picks.size()), [&](int k, int) {
        refined[static_cast<size_t>(k)] = refine(picks[static_cast<size_t>(k)].start, data, settings.limits);
    });

    const auto picked = [&](int slot) {
        return std::any_of(picks.begin(), picks.end(), [slot](const Pick &p) { return p.slot == slot; });
    };
    auto target = order.rbegin();
    int written = 0;
    for (const Refinement &r : refined) {
        if (!r.accepted)
            continue;
        while (picked(*target))
            ++target;
        Diff_R &slot = *gener[*target++];
        to_candidate(r.equation, slot);
        met.insert(candidate_key(slot));
        written++;
    }
    return written;
}

} // namespace odesearch
