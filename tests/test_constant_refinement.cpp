// The numbers of the best candidates refined inside the search (-c), the
// restart on stagnation and the growth and mutation that go with them: what
// the refined candidates score, and that a seeded search stays the same
// whatever the threads, alone or as a run of a job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/executor.h"
#include "core/gp.h"
#include "core/prefix.h"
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
    {"the best structures, no factors",
     [](SearchConfig &p) { p.refinement.count = 2, p.refinement.front = false, p.refinement.factors = false; }},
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

/// An equation whose tree i has the code trees[i], numbers in reading order.
Equation equation_of(int degree, std::vector<std::vector<int>> trees, std::vector<double> params,
                     bool right_side = false)
{
    Equation e;
    e.degree = degree;
    e.right_side = right_side;
    e.trees = std::move(trees);
    e.params = std::move(params);
    return e;
}

/// The samples of `truth` from y(0) = 0, y'(0) = 1 at the step 0.1 up to t = 20, as the scoring solves it.
MeasuredData data_of(const Equation &truth)
{
    MeasuredData d;
    d.y_poc = {0.0, 1.0};
    for (int k = 0; k <= 200; k++)
        d.t_dane.push_back(k * 0.1);
    d.y_dane.assign(d.t_dane.size(), 0.0);
    std::vector<double> y;
    score_equation(truth, d, y);
    d.y_dane = y;
    return d;
}

/// A generation of `candidates` scored against `data` by the plain scoring,
/// refined once as `settings` says; what each slot then holds.
std::vector<Equation> refined_generation(const std::vector<Equation> &candidates, const MeasuredData &data,
                                         const ConstantRefinement &settings)
{
    Random random(1);
    GPContext trees(random, 1);
    Comparison comparison;
    comparison.metoda = CTVERCE;
    std::vector<std::unique_ptr<Diff_R>> members;
    std::vector<Diff_R *> gener;
    for (const Equation &e : candidates) {
        members.push_back(std::make_unique<Diff_R>(e.degree, e.right_side));
        to_candidate(e, *members.back());
        gener.push_back(members.back().get());
    }
    std::vector<Fitness> fitness(members.size());
    for (size_t k = 0; k < members.size(); k++)
        Calc_fitness(gener[k], data.t_dane, data.y_dane, data.y_poc.data(), fitness[k], trees);
    CandidateRefiner refiner(settings, data, trees, comparison);
    Executor executor(1);
    refiner.refine_into(gener.data(), fitness.data(), static_cast<int>(gener.size()), executor.team());
    std::vector<Equation> out;
    for (const std::unique_ptr<Diff_R> &m : members)
        out.push_back(from_candidate(*m, trees));
    return out;
}

/// Whether some slot holds an equation of `truth`'s structure within 1e-6 of its numbers.
bool holds(const std::vector<Equation> &slots, const Equation &truth)
{
    return std::any_of(slots.begin(), slots.end(), [&](const Equation &e) {
        if (e.trees != truth.trees)
            return false;
        for (size_t k = 0; k < e.params.size(); k++)
            if (!(std::fabs(e.params[k] - truth.params[k]) < 1e-6))
                return false;
        return true;
    });
}

/// That one refinement of `count` candidates of `generation`, against the
/// samples of `truth`, finds `truth` with the switch `choice` on and not with it off.
void expect_found_only_with(bool ConstantRefinement::*choice, int count, const std::vector<Equation> &generation,
                            const Equation &truth)
{
    const MeasuredData data = data_of(truth);
    ConstantRefinement settings;
    settings.count = count;
    settings.limits.max_iterations = 50;
    EXPECT_TRUE(holds(refined_generation(generation, data, settings), truth));
    settings.*choice = false;
    EXPECT_FALSE(holds(refined_generation(generation, data, settings), truth));
}

} // namespace

TEST(ConstantRefinement, ATreeWithoutANumberIsSizedByAFactorOfItsOwn)
{
    // y'' = -0.4 y' - 1.9 y + 0.8 cos t: the best candidate has the true
    // coefficients and g = cos t, which no number of its own can size.
    const Equation truth = equation_of(2, {{2}, {1}, {MUL, 3, COS, 0}}, {-0.4, -1.9, 0.8}, true);
    const std::vector<Equation> generation = {
        equation_of(2, {{2}, {1}, {COS, 0}}, {-0.4, -1.9}, true),
        equation_of(2, {{SIN, 0}, {1}, {0}}, {-1.0}, true),
        equation_of(2, {{0}, {0}, {SIN, 0}}, {}, true),
        equation_of(2, {{1}, {COS, 0}, {0}}, {-1.0}, true),
    };
    expect_found_only_with(&ConstantRefinement::factors, 1, generation, truth);
}

TEST(ConstantRefinement, TheFrontRefinesAShortStructureThatTheGridFitsWorse)
{
    // y'' = -0.23 y' - 3.7 y: the two best candidates are longer than the
    // truth; its structure with numbers of the grid fits worse but is shorter.
    const Equation truth = equation_of(2, {{2}, {1}}, {-0.23, -3.7});
    const std::vector<Equation> generation = {
        equation_of(2, {{ADD, 2, MUL, 3, SIN, 0}, {1}}, {-0.23, -3.7, 0.01}),
        equation_of(2, {{SUB, 2, MUL, 3, COS, 0}, {1}}, {-0.25, -3.7, 0.02}),
        equation_of(2, {{2}, {1}}, {-0.4, -3.6}),
        equation_of(2, {{SIN, 0}, {0}}, {}),
        equation_of(2, {{COS, 0}, {SIN, 0}}, {}),
    };
    expect_found_only_with(&ConstantRefinement::front, 2, generation, truth);
}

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
