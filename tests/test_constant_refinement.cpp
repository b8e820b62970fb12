// The numbers of the best candidates refined inside the search (-c), the
// restart on stagnation and the growth and mutation that go with them: what
// the refined candidates score, and that a seeded search stays the same
// whatever the threads, alone or as a run of a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/gp.h"
#include "scoring/scoring.h"
#include "search/multi_run.h"
#include "search/search.h"
#include "support.h"

using namespace odesearch;

namespace {

/// A short search of the reference data with every new setting that `change` turns on.
SearchConfig short_search(unsigned seed, void (*change)(SearchConfig &))
{
    SearchConfig p;
    p.depth = 3;
    p.popul_size = 24;
    p.iter_num = 20;
    p.seed = seed;
    p.refinement.every = 5;
    p.restart_after = 4;
    change(p);
    return p;
}

struct Variant {
    const char *name;
    void (*change)(SearchConfig &);
};

const Variant kVariants[] = {
    {"refinement and restart", [](SearchConfig &) {}},
    {"more refined, no restart", [](SearchConfig &p) { p.refinement.count = 3, p.restart_after = 0; }},
    {"every tree to the depth, subtree mutation", [](SearchConfig &p) { p.grow_all = true, p.subtree_mutation = true; }},
    {"correlation, longest tree and target",
     [](SearchConfig &p) { p.zadana_metoda = KORELACE, p.max_length = 15, p.has_target = true, p.target = 0.01; }},
};

bool holds_own_numbers(const Diff_R &dr)
{
    for (int i = 0; i < dr.get_f_count(); i++)
        if (dr.tree(i).get_numbers() != nullptr)
            return true;
    return false;
}

} // namespace

TEST(ConstantRefinement, RefinedCandidatesScoreWhatThePlainScoringGivesThem)
{
    const MeasuredData &data = reference_measured();
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        long own = 0;
        Observer observer;
        observer.on_scored = [&](int iter, Diff_R *const *gener, const Fitness *fitness, int n, const GPContext &trees) {
            for (int k = 0; k < n; k++) {
                if (!holds_own_numbers(*gener[k]))
                    continue;
                own++;
                Fitness plain{};
                Calc_fitness(gener[k], data.t_dane, data.y_dane, data.y_poc.data(), plain, trees);
                ASSERT_EQ(fitness[k].hodn_nejmensi_ctverce, plain.hodn_nejmensi_ctverce) << "generation " << iter;
                ASSERT_EQ(fitness[k].hodn_korelace, plain.hodn_korelace) << "generation " << iter;
            }
        };
        search_with(short_search(3, v.change), data, 2, &observer);
        EXPECT_GT(own, 0);
    }
}

TEST(ConstantRefinement, ASeededSearchPrintsTheSameWhateverTheThreads)
{
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        const SearchConfig p = short_search(11, v.change);
        const PrintedSearch alone = printed_search(p, reference_measured(), 1);
        const PrintedSearch shared = printed_search(p, reference_measured(), 3);
        EXPECT_EQ(shared.out, alone.out);
        EXPECT_EQ(shared.log, alone.log);
        EXPECT_EQ(shared.result.rovnice, alone.result.rovnice);
    }
}

TEST(ConstantRefinement, EveryRunOfAJobFindsWhatItsSeedFindsAlone)
{
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        const SearchConfig p = short_search(20, v.change);
        std::vector<RunOutcome> outcomes;
        RunObserver listener;
        listener.on_finished = [&](const RunOutcome &o) { outcomes.push_back(o); };
        ASSERT_EQ(runs_with(p, 3, 2, reference_measured(), StopRequest(), listener), 3);
        for (const RunOutcome &o : outcomes) {
            SearchConfig single = p;
            single.seed = o.seed;
            const SearchResult alone = search_with(single, reference_measured(), 1);
            EXPECT_EQ(o.result.rovnice, alone.rovnice) << "run " << o.run;
            EXPECT_EQ(o.result.convergence, alone.convergence) << "run " << o.run;
            EXPECT_EQ(o.result.best_fitness.hodn_korelace, alone.best_fitness.hodn_korelace) << "run " << o.run;
        }
    }
}

TEST(ConstantRefinement, ARefinementThatKeepsNothingChangesNothing)
{
    // Refinements that are never accepted: the search draws, breeds and prints
    // exactly what it does without them.
    SearchConfig without;
    without.depth = 3;
    without.popul_size = 30;
    without.iter_num = 20;
    without.seed = 5;
    SearchConfig with = without;
    with.refinement.every = 1;
    with.refinement.count = 4;
    with.refinement.limits.max_iterations = 0;
    const PrintedSearch plain = printed_search(without, reference_measured(), 1);
    const PrintedSearch refined = printed_search(with, reference_measured(), 2);
    EXPECT_EQ(refined.out, plain.out);
    EXPECT_EQ(refined.log, plain.log);
}

TEST(ConstantRefinement, TheEliteOutlivesEveryRestart)
{
    // A restart after every generation without a better best: the best of
    // each generation is never worse than the one before.
    SearchConfig p;
    p.depth = 3;
    p.popul_size = 20;
    p.iter_num = 40;
    p.seed = 9;
    p.restart_after = 1;
    int fresh = 0;
    std::vector<std::string> before;
    Observer observer;
    observer.on_scored = [&](int, Diff_R *const *gener, const Fitness *, int n, const GPContext &trees) {
        std::vector<std::string> texts;
        for (int k = 0; k < n; k++) {
            texts.emplace_back();
            gener[k]->print(texts.back(), trees);
        }
        // A restart leaves nothing of the generation before but the two elite copies.
        const auto kept = std::count_if(texts.begin() + 2, texts.end(), [&](const std::string &t) {
            return std::find(before.begin(), before.end(), t) != before.end();
        });
        fresh += !before.empty() && kept == 0;
        before = texts;
    };
    const SearchResult r = search_with(p, reference_measured(), 1, &observer);
    EXPECT_GT(fresh, 3);
    for (size_t g = 1; g < r.convergence.size(); g++)
        EXPECT_LE(r.convergence[g], r.convergence[g - 1]) << "generation " << g;
    EXPECT_EQ(r.best_fitness.hodn_nejmensi_ctverce, r.convergence.back());
}
