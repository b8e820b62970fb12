// The numbers of a generation's best candidates refined during the search
// (-c), so that a good structure is not lost to the table's grid.
#ifndef ODESEARCH_CONSTANT_REFINEMENT_H
#define ODESEARCH_CONSTANT_REFINEMENT_H

#include <string>
#include <unordered_set>
#include <vector>

#include "core/dif_rce.h"
#include "core/executor.h"
#include "core/fitness.h"
#include "core/gp.h"
#include "fit/refine.h"
#include "io/data_file.h"

namespace odesearch {

/// Generations between refinements that pays best on the known equations of
/// bench/bench_constants: the recommended job's (-a) and the Python module's.
const int DEFAULT_REFINE_EVERY = 20;
/// Generations without a better best before a restart, where constants are
/// refined and no other number is given (-n, restart_after).
const int DEFAULT_RESTART_AFTER = 10;

/// How a search refines the numbers of its best candidates. The defaults are
/// what paid best per core-second on the known equations of
/// bench/bench_constants (README, *Constants refined inside the search*).
struct ConstantRefinement {
    /// Generations between refinements, counted from generation 0, which is refined too; 0: never.
    int every = 0;
    /// Candidates refined each time, at most.
    int count = 8;
    /// Whether the candidates refined are those of the front of least squares
    /// and size: the best, then each one that is shorter than every better
    /// one. Else the best and the next best of other structures.
    bool front = true;
    /// Whether a tree that holds no number gets a factor of its own for the
    /// refinement (cos t as g becomes b*cos t), so that it can be sized as
    /// the grid of the table cannot size it.
    bool factors = true;
    /// The bounds of each refinement; far below those of -p, since a search
    /// makes many and the next refinement goes on from where one stopped.
    RefineLimits limits{10, 200000, false};
};

/// The refinements of one search. Candidates are refined as simplify
/// writes them (a folded subtree is one number, not several that move
/// together), with the factors of ConstantRefinement::factors, by the
/// refinement of -p, and each one that lowers the least squares goes back
/// into the generation as a candidate with numbers of its own. Nothing is
/// drawn from the search's random sequence.
class CandidateRefiner {
public:
    /// Refinements by `settings` against `data` of candidates whose table
    /// constants are those of `trees`, the best chosen under `comparison`;
    /// all outlive the object.
    CandidateRefiner(const ConstantRefinement &settings, const MeasuredData &data, const GPContext &trees,
                     const Comparison &comparison);

    /// Whether the candidates of generation `iter` are refined.
    bool due(int iter) const { return settings.every > 0 && iter % settings.every == 0; }

    /// Refines, on the threads of `team`, candidates of gener[0 ... n-1]
    /// (scored into `fitness`) as settings.front chooses them, one of each
    /// structure, settings.count in all but at most n / 2, skipping
    /// candidates met in an earlier call (refined, or made by a refinement). Each refinement that
    /// lowers the least squares is written, as a candidate with numbers of its
    /// own, into the slot of one of the worst candidates that were not
    /// refined, the best refinement into the worst slot. Returns how many
    /// slots were written; their fitness is the old one until they are scored.
    /// The same whatever the threads.
    int refine_into(Diff_R *const *gener, const Fitness *fitness, int n, Team team);

private:
    /// A candidate chosen for refinement: its slot and its simplified form.
    struct Pick {
        int slot;
        Equation start;
    };
    /// The slots of gener[0 ... n-1], best first, the lower slot first among equals.
    std::vector<int> ranked(const Fitness *fitness, int n) const;
    /// Up to `count` candidates to refine, in the order of `order`, each with its factors.
    std::vector<Pick> choose(Diff_R *const *gener, const std::vector<int> &order, int count);

    const ConstantRefinement settings;
    const MeasuredData &data;
    const GPContext &trees;
    const Comparison &comparison;
    const bool finite_times;
    /// The keys (candidate_key) of every candidate refined or made by a refinement.
    std::unordered_set<std::string> met;
};

} // namespace odesearch

#endif
