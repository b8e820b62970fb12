// Node evaluations per second of GPTree::evaluate, the innermost call of the search.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/gp.h"

using namespace odesearch;

namespace {

/// The settings the search grows its trees with: 500 constants from [-20, 20), terminals at 0.2.
struct SearchSettings {
    SearchSettings()
    {
        ctx.num_const = 500;
        ctx.gener_const(-20.0, 20.0);
        ctx.P_liter = 0.2f;
    }
    Random random{42};
    GPContext ctx{random, 500};
};

/// `count` trees grown to `depth` from fixed seeds, so that small depths are not one lucky shape.
std::vector<GPTree> grown_sample(int depth, int count, GPContext &ctx)
{
    std::vector<GPTree> trees(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        ctx.random.seed(static_cast<unsigned>(1000 + i));
        trees[static_cast<size_t>(i)].gener_random(depth, ctx);
    }
    return trees;
}

/// The first tree grown to `depth` from seeds 1, 2, ... whose length lies in [lo, hi].
std::vector<GPTree> one_tree_between(int depth, int lo, int hi, GPContext &ctx)
{
    std::vector<GPTree> trees(1);
    for (unsigned seed = 1;; seed++) {
        ctx.random.seed(seed);
        trees[0].gener_random(depth, ctx);
        if (trees[0].get_length() >= lo && trees[0].get_length() <= hi)
            return trees;
    }
}

/// Evaluates every tree once per iteration, at a t that moves over the sampled range.
void evaluate_all(benchmark::State &state, const std::vector<GPTree> &trees, const GPContext &ctx)
{
    long nodes = 0;
    for (const GPTree &g : trees)
        nodes += g.get_length();
    double t = 0.0;
    for (auto _ : state) {
        for (const GPTree &g : trees)
            benchmark::DoNotOptimize(g.evaluate(t, ctx));
        t = t < 4.0 ? t + 0.01 : 0.0;
    }
    state.SetItemsProcessed(state.iterations() * nodes);
    state.SetLabel("items = nodes");
    state.counters["nodes/tree"] = static_cast<double>(nodes) / static_cast<double>(trees.size());
}

void BM_EvaluateGrown(benchmark::State &state)
{
    SearchSettings s;
    evaluate_all(state, grown_sample(static_cast<int>(state.range(0)), 64, s.ctx), s.ctx);
}
BENCHMARK(BM_EvaluateGrown)->ArgName("depth")->Arg(2)->Arg(4)->Arg(8);

void BM_EvaluateThousandNodes(benchmark::State &state)
{
    SearchSettings s;
    evaluate_all(state, one_tree_between(16, 950, 1050, s.ctx), s.ctx);
}
BENCHMARK(BM_EvaluateThousandNodes);

} // namespace

BENCHMARK_MAIN();
