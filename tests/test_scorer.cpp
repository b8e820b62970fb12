// The fast scoring against the plain one: Scorer and ScoringPool must give
// exactly the bits of Calc_fitness and Calc_all_fitness, and a seeded search
// must not be able to tell which of them scored it, whichever vector unit
// integrates (a unit that this processor lacks is skipped).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dif_rce.h"
#include "core/equation.h"
#include "core/executor.h"
#include "core/fitness.h"
#include "core/gp.h"
#include "io/data_file.h"
#include "io/sample_times.h"
#include "scoring/block_share.h"
#include "scoring/kernels/rk4_kernel.h"
#include "scoring/scorer.h"
#include "scoring/scoring.h"
#include "scoring/scoring_pool.h"
#include "scoring/scoring_workspace.h"
#include "scoring/tree_program.h"
#include "search/search.h"
#include "alloc_hook.h"
#include "support.h"

using namespace odesearch;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

using Candidates = std::vector<std::unique_ptr<Diff_R>>;

/// Both doubles of `a` and `b` have the same bit patterns (NaN, -0.0 and infinities included).
bool same_bits(const Fitness &a, const Fitness &b)
{
    return std::memcmp(&a.hodn_nejmensi_ctverce, &b.hodn_nejmensi_ctverce, sizeof(double)) == 0 &&
           std::memcmp(&a.hodn_korelace, &b.hodn_korelace, sizeof(double)) == 0;
}

/// The two sequences have the same length and the same bits.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0);
}

/// The two values of `f` exactly, in hexadecimal floating point.
std::string exact(const Fitness &f)
{
    char text[100];
    std::snprintf(text, sizeof text, "{%a, %a}", f.hodn_nejmensi_ctverce, f.hodn_korelace);
    return text;
}

/// The infix text of `dr`, cut short for a failure message.
std::string described(const Diff_R &dr, const GPContext &ctx)
{
    std::string s;
    dr.print(s, ctx);
    return s.size() > 300 ? s.substr(0, 300) + "..." : s;
}

/// odesample's samples after the initial line `initial`.
std::string reference_after(const std::string &initial)
{
    const std::string &all = reference_data();
    return initial + all.substr(all.find('\n') + 1);
}

/// Data of order 1 from y(0) = 1 sampled every 0.1 up to tenths / 10, times written as decimals.
std::string up_to_tenths(int tenths)
{
    std::string text = "0 1\n";
    for (int k = 1; k <= tenths; k++)
        text += std::to_string(k / 10) + "." + std::to_string(k % 10) + " " + std::to_string(1 + k) + "\n";
    return text;
}

/// Order-2 data every 0.1 up to 20, each time moved by up to 0.015.
std::string jittered()
{
    std::string text = "0 1 0\n";
    for (int k = 1; k <= 200; k++) {
        const double t = 0.1 * k + 0.015 * std::sin(7.3 * k);
        text += std::to_string(t) + " " + std::to_string(std::cos(2 * t)) + "\n";
    }
    return text;
}

/// Order-1 data every 0.1, every ninth gap, the first among them, 1.0 more:
/// ten sub-steps without a sample, more than a short block holds.
std::string long_gaps()
{
    std::string text = "0 1\n";
    double t = 0;
    for (int k = 1; k <= 50; k++) {
        t += k % 9 == 1 ? 1.1 : 0.1;
        text += std::to_string(t) + " " + std::to_string(std::exp(-0.3 * t)) + "\n";
    }
    return text;
}

/// The first `samples` samples of `data` with every time moved on by `shift`.
MeasuredData shifted(MeasuredData data, double shift, size_t samples)
{
    data.t_dane.resize(samples);
    data.y_dane.resize(samples);
    for (double &t : data.t_dane)
        t += shift;
    return data;
}

struct DataSet {
    const char *what;
    int rad;
    MeasuredData data;
};

/// The shapes of data the scoring meets, each at the order it is read with.
std::vector<DataSet> data_sets()
{
    return {
        {"odesample's data, order 1", 1, parsed_data(reference_data(), 1)},
        {"odesample's data, order 2", 2, parsed_data(reference_data(), 2)},
        {"odesample's data, order 3", 3, parsed_data(reference_after("0 0 1 -0.5\n"), 3)},
        {"odesample's data, order 4", 4, parsed_data(reference_after("0 0 1 -0.5 0.25\n"), 4)},
        {"odesample's data, order 9: above the kernels", 9,
         parsed_data(reference_after("0 0 1 -0.5 0.25 0 0.1 0 0 -0.1\n"), 9)},
        // No file gives times that fall back; the solution ends before the time that does.
        {"times falling back, the solution too short", 2,
         {{1, 0}, {0, 0.1, 0.2, 0.3, 0.15}, {1, 0.9, 0.7, 0.4, 0.2}}},
        // Off the grid of one step: GSL's stepper lands on every sample.
        {"samples off the grid, a gap of two steps", 3, parsed_data("0 1 0 -1\n0.1 0.9\n0.25 0.6\n0.7 -0.2\n", 3)},
        {"jittered samples", 2, parsed_data(jittered(), 2)},
        {"odesample's data to 12 moved on to 50, order 2", 2, shifted(parsed_data(reference_data(), 2), 50, 121)},
        {"gaps of ten sub-steps", 1, parsed_data(long_gaps(), 1)},
        {"samples from a time of line 1 other than 0", 2,
         parsed_data("100 1 0\n100.1 0.98\n100.2 0.92\n100.35 0.8\n100.4 0.7\n", 2)},
        {"three samples", 2, parsed_data("0 1 -1\n0.1 0.8\n0.2 0.5\n", 2)},
        {"one sample", 1, parsed_data("0 1\n0.5 2\n", 1)},
        {"a solved sample beyond the data", 1, parsed_data(up_to_tenths(8), 1)},
    };
}

/// Scores each of `candidates` with `scorer` on `ws` and with Calc_fitness on
/// `data`, one by one and all in batches; fails at the first whose records
/// differ in a bit.
::testing::AssertionResult scores_alike(const Scorer &scorer, ScoringWorkspace &ws, const MeasuredData &data,
                                        const Candidates &candidates)
{
    std::vector<const Diff_R *> all;
    std::vector<int> slots;
    for (const auto &c : candidates) {
        slots.push_back(static_cast<int>(all.size()));
        all.push_back(c.get());
    }
    std::vector<Fitness> batched(candidates.size(), Fitness{-3, -3});
    scorer.score_batch(all.data(), batched.data(), slots.data(), static_cast<int>(all.size()), ws);
    for (size_t k = 0; k < candidates.size(); k++) {
        const Diff_R &dr = *candidates[k];
        Fitness fast{-1, -1}, plain{-2, -2};
        scorer.score(&dr, fast, ws);
        Calc_fitness(&dr, data.t_dane, data.y_dane, data.y_poc.data(), plain, scorer.context());
        if (!same_bits(fast, plain) || !same_bits(batched[k], plain))
            return ::testing::AssertionFailure() << "candidate " << k << " " << described(dr, scorer.context())
                                                 << ": fast " << exact(fast) << ", in a batch " << exact(batched[k])
                                                 << ", plain " << exact(plain);
    }
    return ::testing::AssertionSuccess();
}

/// An equation of order `degree` whose tree i has the code trees[i]; a tree
/// beyond the order is g. An empty code gives a tree of length 0.
std::unique_ptr<Diff_R> equation(int degree, const std::vector<std::vector<int>> &trees)
{
    static const int none = 0;
    auto eq = std::make_unique<Diff_R>(degree, static_cast<int>(trees.size()) > degree);
    for (size_t i = 0; i < trees.size(); i++)
        eq->tree(static_cast<int>(i)).set_code(trees[i].empty() ? &none : trees[i].data(),
                                               static_cast<int>(trees[i].size()));
    return eq;
}

/// `count` candidates of order `rad`, each tree grown to a depth of 0 ... 6
/// with a P_liter drawn from that of the search and two others.
Candidates grown(int rad, bool right_side, int count, GPContext &ctx)
{
    const float saved = ctx.P_liter;
    const float p_liter[] = {0.2f, 0.5f, 0.05f};
    Candidates out;
    for (int k = 0; k < count; k++) {
        out.push_back(std::make_unique<Diff_R>(rad, right_side));
        for (int i = 0; i < out.back()->get_f_count(); i++) {
            ctx.P_liter = p_liter[ctx.random.rand() % 3];
            out.back()->tree(i).gener_random(ctx.random.rand() % 7, ctx);
        }
    }
    ctx.P_liter = saved;
    return out;
}

/// `count` offspring of random pairs of `parents`, crossed and mutated as the search breeds them.
Candidates bred(const Candidates &parents, int count, GPContext &ctx)
{
    Candidates out;
    const int n = static_cast<int>(parents.size());
    for (int k = 0; k < count; k += 2) {
        const Diff_R &p1 = *parents[static_cast<size_t>(ctx.random.rand() % n)];
        const Diff_R &p2 = *parents[static_cast<size_t>(ctx.random.rand() % n)];
        for (int j = 0; j < 2; j++)
            out.push_back(std::make_unique<Diff_R>(p1.get_degree(), p1.has_right_side()));
        Crossover(&p1, &p2, out[out.size() - 2].get(), out.back().get(), ctx.random);
        for (size_t j = out.size() - 2; j < out.size(); j++)
            out[j]->Mutation(0.2f, ctx);
    }
    return out;
}

/// A copy of `dr`.
std::unique_ptr<Diff_R> copy_of(const Diff_R &dr)
{
    auto c = std::make_unique<Diff_R>(dr.get_degree(), dr.has_right_side());
    *c = dr;
    return c;
}

/// The slots of a population, as score_all and Calc_all_fitness take them.
std::vector<Diff_R *> slots_of(const Candidates &candidates)
{
    std::vector<Diff_R *> slots;
    for (const auto &c : candidates)
        slots.push_back(c.get());
    return slots;
}

/// Trees on a seeded sequence of their own, compared by a comparison of their
/// own. The parameter is the widest unit that the Scorers may use.
class FastScoring : public ::testing::TestWithParam<VectorUnit> {
protected:
    void SetUp() override
    {
        if (GetParam() != VectorUnit::gsl && lane_kernels(GetParam()) == nullptr)
            GTEST_SKIP() << vector_unit_name(GetParam()) << " is not available here";
    }

    ScorerOptions options() const { return {GetParam()}; }

    /// A Scorer of order `rad` for `data` that integrates with the unit under
    /// test, whatever the times (GSL's stepper above the kernels' highest
    /// order, or with no step to make), and says nothing.
    Scorer scorer_for(const MeasuredData &data, int rad) const { return scorer_for(data, rad, options()); }
    /// The same with `o` (whose vector unit is the one under test).
    Scorer scorer_for(const MeasuredData &data, int rad, const ScorerOptions &o) const
    {
        const LaneKernels *k = lane_kernels(GetParam());
        const bool kernel = k != nullptr && rad <= k->max_order && data.t_dane[1] > data.t_dane[0];
        const VectorUnit expected = kernel ? GetParam() : VectorUnit::gsl;
        testing::internal::CaptureStderr();
        Scorer scorer(data.t_dane, data.y_dane, data.y_poc.data(), rad, ctx, o);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(scorer.vector_unit(), expected) << vector_unit_name(scorer.vector_unit());
        return scorer;
    }

    /// The table of the search: 500 constants in -20 ... 20.
    static void search_table(GPContext &ctx)
    {
        ctx.num_const = 500;
        ctx.gener_const(-20.0, 20.0);
    }

    Candidates grown(int rad, bool right_side, int count) { return ::grown(rad, right_side, count, ctx); }
    Candidates bred(const Candidates &parents, int count) { return ::bred(parents, count, ctx); }

    Random rng{2024};
    GPContext ctx{rng, 500};
    Comparison cmp;
};

TEST_P(FastScoring, RandomCandidatesScoreAsCalcFitness)
{
    struct Table {
        const char *what;
        void (*install)(GPContext &);
    };
    // Values that make most candidates overflow, divide by nothing or turn
    // into NaN, so that the early stop is met all the time.
    const Table tables[] = {
        {"the search's table", search_table},
        {"extreme values",
         [](GPContext &ctx) {
             ctx.set_constants({1e300, -1e300, 1e-300, -1e-300, 0.0, -0.0, 1e6, -1e6, 20, -20, 1, -1, 0.5, 3,
                                    NaN, INF, -INF});
         }},
    };
    const std::vector<DataSet> sets = data_sets();
    for (const Table &table : tables) {
        SCOPED_TRACE(table.what);
        table.install(ctx);
        // One workspace for all data sets: what its subtree cache holds for
        // the times of one Scorer must not leak into the next.
        ScoringWorkspace ws;
        for (const DataSet &set : sets) {
            // The times in blocks of the default length, and in short blocks
            // with solutions too long to be kept whole (two passes).
            for (bool short_blocks : {false, true}) {
                SCOPED_TRACE(std::string(set.what) + (short_blocks ? ", blocks of 3 steps, 5 samples kept" : ""));
                ScorerOptions o = options();
                if (short_blocks) {
                    o.block_steps = 3;
                    o.kept_samples = 5;
                }
                const Scorer scorer = scorer_for(set.data, set.rad, o);
                const int count = set.data.t_dane.size() > 100 ? 24 : 80;
                for (bool right_side : {false, true}) {
                    SCOPED_TRACE(right_side ? "with g" : "without g");
                    const Candidates parents = grown(set.rad, right_side, count);
                    const Candidates children = bred(parents, 2 * count);
                    EXPECT_TRUE(scores_alike(scorer, ws, set.data, parents));
                    EXPECT_TRUE(scores_alike(scorer, ws, set.data, children));
                    EXPECT_TRUE(scores_alike(scorer, ws, set.data, bred(children, 2 * count)));
                }
            }
        }
    }
}

// Candidates of every unary of the grammar, exp and log among them: the
// compiled programs run each one's routine over the times, and its values at
// constants fold, as Calc_fitness evaluates them.
TEST_P(FastScoring, CandidatesOfEveryUnaryScoreAsCalcFitness)
{
    ctx.set_unaries(unary_codes());
    const std::vector<double> extreme = {1e300, -1e300, 1e-300, -1e-300, 0.0, -0.0, 710, -746, 20, -20, 1, -1, NaN, INF};
    ScoringWorkspace ws;
    for (bool extremes : {false, true}) {
        SCOPED_TRACE(extremes ? "extreme values" : "the search's table");
        if (extremes)
            ctx.set_constants(extreme);
        else
            search_table(ctx);
        for (const DataSet &set : data_sets()) {
            SCOPED_TRACE(set.what);
            const Scorer scorer = scorer_for(set.data, set.rad);
            for (bool right_side : {false, true}) {
                const Candidates parents = grown(set.rad, right_side, 16);
                EXPECT_TRUE(scores_alike(scorer, ws, set.data, parents));
                EXPECT_TRUE(scores_alike(scorer, ws, set.data, bred(parents, 32)));
            }
        }
    }
}

/// `candidates` with every table constant made a number of the tree's own,
/// moved by a relative `nudge` off the value of its table entry.
Candidates with_own_numbers(const Candidates &candidates, const GPContext &ctx, double nudge)
{
    Candidates out;
    for (const auto &c : candidates) {
        out.push_back(copy_of(*c));
        for (int i = 0; i < out.back()->get_f_count(); i++) {
            GPTree &tree = out.back()->tree(i);
            for (int k = 0; k < tree.get_length(); k++)
                if (tree.get_buffer()[k] >= 1 && tree.get_buffer()[k] < FCE_START)
                    tree.set_own_number(k, tree.constant_at(k, ctx) * (1 + nudge));
        }
    }
    return out;
}

// Candidates whose trees hold numbers of their own (as a refinement leaves
// them) score as Calc_fitness scores them, alone, in batches, bred and in a
// pool, and neither the pool's scores nor the subtree cache confuse two
// candidates that differ in those numbers alone. Converted to an equation and
// back they are the same function.
TEST_P(FastScoring, NumbersOfTheirOwnScoreAsCalcFitness)
{
    search_table(ctx);
    for (const DataSet &set : data_sets()) {
        SCOPED_TRACE(set.what);
        const Scorer scorer = scorer_for(set.data, set.rad);
        ScoringWorkspace ws;
        for (bool right_side : {false, true}) {
            SCOPED_TRACE(right_side ? "with g" : "without g");
            const Candidates parents = grown(set.rad, right_side, 12);
            const Candidates same = with_own_numbers(parents, ctx, 0.0);
            const Candidates nudged = with_own_numbers(parents, ctx, 1e-3);
            EXPECT_TRUE(scores_alike(scorer, ws, set.data, same));
            EXPECT_TRUE(scores_alike(scorer, ws, set.data, nudged));
            EXPECT_TRUE(scores_alike(scorer, ws, set.data, bred(nudged, 24)));
            for (size_t k = 0; k < parents.size(); k++) {
                Fitness table{-1, -1}, own{-2, -2}, back{-3, -3};
                scorer.score(parents[k].get(), table, ws);
                scorer.score(same[k].get(), own, ws);
                Diff_R converted(set.rad, right_side);
                to_candidate(from_candidate(*nudged[k], ctx), converted);
                Calc_fitness(&converted, set.data.t_dane, set.data.y_dane, set.data.y_poc.data(), back, ctx);
                Fitness want;
                Calc_fitness(nudged[k].get(), set.data.t_dane, set.data.y_dane, set.data.y_poc.data(), want, ctx);
                EXPECT_TRUE(same_bits(table, own)) << "candidate " << k;
                EXPECT_TRUE(same_bits(back, want)) << "candidate " << k;
            }

            // One generation of both: equal codes, different numbers.
            Candidates generation = with_own_numbers(parents, ctx, 1e-3);
            for (auto &c : with_own_numbers(parents, ctx, 2e-3))
                generation.push_back(std::move(c));
            std::vector<Fitness> pooled(generation.size()), expected(generation.size());
            Executor executor(1);
            ScoringPool pool(scorer, executor.team(), cmp);
            pool.score_all(slots_of(generation).data(), pooled.data(), static_cast<int>(generation.size()));
            Calc_all_fitness(slots_of(generation).data(), set.data.t_dane, set.data.y_dane, set.data.y_poc.data(),
                             expected.data(), static_cast<int>(generation.size()), ctx, cmp);
            for (size_t k = 0; k < generation.size(); k++)
                EXPECT_TRUE(same_bits(pooled[k], expected[k])) << "slot " << k;
        }
    }
}

// Codes of the table of the hand-built candidates; codes from C_FILLER on are
// 0.01, 0.02, ..., 0.70.
const int C_HALF = 1, C_ZERO = 2, C_NEG_ZERO = 3, C_TINY = 4, C_HUGE = 5, C_TWENTY = 6, C_STEEP = 7, C_NAN = 8,
          C_ONE = 9, C_MINUS_ONE = 10, C_FILLER = 11;
const int FILLERS = 70;
// Grows y' = C_STEEP * y by about 1e36 a step of 0.1: finite for eight steps, infinite on the ninth.
const double STEEP = 1.4e6;

void hand_table(GPContext &ctx)
{
    std::vector<double> table = {0.5, 0.0, -0.0, 1e-300, 1e300, 20, STEEP, NaN, 1, -1};
    for (int k = 1; k <= FILLERS; k++)
        table.push_back(k / 100.0);
    ctx.set_constants(table);
}

/// sin of `operand`.
std::vector<int> sin_of(const std::vector<int> &operand)
{
    std::vector<int> code{SIN};
    code.insert(code.end(), operand.begin(), operand.end());
    return code;
}

/// t + (0.5 + (t + ...)) in `length` codes (odd): deep, yet two values on the stack at most.
std::vector<int> right_chain(int length)
{
    std::vector<int> code;
    for (int k = 0; k < length / 2; k++)
        code.insert(code.end(), {ADD, k % 2 == 0 ? 0 : C_HALF});
    code.push_back(0);
    return code;
}

/// sin(sin(... sin(t))) with `depth` sines.
std::vector<int> nested_sines(int depth)
{
    std::vector<int> code(static_cast<size_t>(depth), SIN);
    code.push_back(0);
    return code;
}

/// `height` operators over `height` + 1 leaves (t, 0.5, sin t, PI, cos t in
/// turn), which a backwards pass holds on its stack all at once.
std::vector<int> left_chain(int height)
{
    std::vector<int> code;
    for (int k = 0; k < height; k++)
        code.push_back(k % 2 == 0 ? ADD : SUB);
    const std::vector<std::vector<int>> leaves = {{0}, {C_HALF}, {SIN, 0}, {PI}, {COS, 0}};
    for (int k = 0; k <= height; k++)
        code.insert(code.end(), leaves[static_cast<size_t>(k) % leaves.size()].begin(),
                    leaves[static_cast<size_t>(k) % leaves.size()].end());
    return code;
}

/// y^(rad) = (e - 20) y + 0 y' + ... + e with `e` the expression `code`: the
/// expression once as part of a coefficient and once as g, whole.
std::unique_ptr<Diff_R> carrying(int rad, const std::vector<int> &code)
{
    std::vector<std::vector<int>> trees;
    std::vector<int> coefficient{SUB};
    coefficient.insert(coefficient.end(), code.begin(), code.end());
    coefficient.push_back(C_TWENTY);
    trees.push_back(coefficient);
    for (int i = 1; i < rad; i++)
        trees.push_back({C_ZERO});
    trees.push_back(code);
    return equation(rad, trees);
}

TEST_P(FastScoring, HandBuiltTreesScoreAsCalcFitness)
{
    hand_table(ctx);
    struct Case {
        const char *what;
        std::vector<int> code;
    };
    const std::vector<Case> cases = {
        {"t", {0}},
        {"PI", {PI}},
        {"a constant and -0.0", {ADD, C_HALF, C_NEG_ZERO}},
        {"sin t, the subtree shared most", {SIN, 0}},
        {"cos t", {COS, 0}},
        {"both, in one tree", {ADD, SIN, 0, COS, 0}},
        {"one cached subtree twice in a tree", {MUL, SIN, MUL, 0, C_HALF, SIN, MUL, 0, C_HALF}},
        {"nested t-dependent sin and cos", {SIN, COS, SIN, 0}},
        {"a cached subtree inside a new one", {ADD, SIN, ADD, SIN, 0, 0, COS, 0}},
        {"that new one now cached", {MUL, SIN, ADD, SIN, 0, 0, 0}},
        {"sin of a constant", {SIN, C_TWENTY}},
        {"sin of a constant part beside t", {ADD, SIN, MUL, PI, C_HALF, MUL, 0, COS, C_ONE}},
        {"cached subtree of 64 codes", sin_of(right_chain(63))},
        {"one of 65 codes around it", sin_of(sin_of(right_chain(63)))},
        {"division by 0", {DIV, 0, C_ZERO}},
        {"division by -0.0", {DIV, 0, C_NEG_ZERO}},
        {"division by t - t", {DIV, SIN, 0, SUB, 0, 0}},
        {"division by a tiny value", {DIV, C_ONE, C_TINY}},
        {"an overflow", {MUL, C_HUGE, C_HUGE}},
        {"NaN", {ADD, 0, C_NAN}},
        {"exponential growth", {MUL, 0, C_TWENTY}},
        {"length 0", {}},
        {"an operand missing", {ADD, 0}},
        {"a code after the tree", {0, C_HALF}},
        {"exp t", {EXP, 0}},
        {"exp that overflows", {EXP, MUL, 0, C_HUGE}},
        {"log t, 0 at t = 0", {LOG, 0}},
        {"log of -0 and of a negative part", {ADD, LOG, C_NEG_ZERO, LOG, SUB, 0, C_TWENTY}},
        {"log of NaN", {LOG, ADD, 0, C_NAN}},
        {"exp and log nested, their subtrees cached", {MUL, EXP, SIN, 0, LOG, EXP, 0}},
        {"exp of a constant beside log", {ADD, EXP, C_HALF, LOG, MUL, 0, C_TINY}},
        {"sin alone", {SIN}},
        {"a code beyond PI", {ADD, 0, FCE_END + 1}},
    };
    for (const DataSet &set : data_sets()) {
        SCOPED_TRACE(set.what);
        const Scorer scorer = scorer_for(set.data, set.rad);
        ScoringWorkspace ws;
        Candidates candidates;
        for (const Case &c : cases)
            candidates.push_back(carrying(set.rad, c.code));
        // Candidates with every tree of length 0.
        candidates.push_back(std::make_unique<Diff_R>(set.rad, false));
        candidates.push_back(std::make_unique<Diff_R>(set.rad, true));
        // More distinct sin subtrees than the cache holds.
        for (int k = 0; k < FILLERS; k++)
            candidates.push_back(carrying(set.rad, {SIN, MUL, 0, C_FILLER + k}));
        for (int k = 0; k < 4 * FILLERS; k++)
            candidates.push_back(carrying(set.rad, {SIN, ADD, MUL, 0, C_FILLER + k % FILLERS, C_FILLER + k / FILLERS}));
        // A second round finds every cacheable subtree known.
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            EXPECT_TRUE(scores_alike(scorer, ws, set.data, candidates));
        }
    }
}

TEST_P(FastScoring, SubtreesOfABatchThatStoppedEarlyAreNotKept)
{
    // A candidate that overflows at once stops its batch before the values of
    // its new sin subtree are known at every time; a candidate after it with
    // the same subtree must not read them from the cache.
    hand_table(ctx);
    const MeasuredData data = reference_measured(2);
    const Scorer scorer = scorer_for(data, 2);
    const std::vector<int> wave = {SIN, MUL, 0, C_FILLER + 3};
    std::vector<int> steep = {ADD, C_STEEP};
    steep.insert(steep.end(), wave.begin(), wave.end());
    ScoringWorkspace ws;
    for (const auto &dr : {carrying(2, steep), carrying(2, wave)}) {
        Fitness fast, plain;
        scorer.score(dr.get(), fast, ws);
        Calc_fitness(dr.get(), data.t_dane, data.y_dane, data.y_poc.data(), plain, ctx);
        EXPECT_TRUE(same_bits(fast, plain)) << described(*dr, ctx) << ": fast " << exact(fast) << ", plain "
                                            << exact(plain);
    }
}

TEST_P(FastScoring, ALaneThatDiedStillStoresTheSubtreesThatLanesAfterItRead)
{
    // The first candidate of a batch overflows at once and stores its new sin
    // subtree; the trees of a dead lane are left out of the later blocks, but
    // the candidate after it, alive to the end, reads that subtree block by
    // block. A third one that dies stores nothing new.
    hand_table(ctx);
    const MeasuredData data = reference_measured(2);
    const Scorer scorer = scorer_for(data, 2);
    const std::vector<int> wave = {SIN, MUL, 0, C_FILLER + 5};
    std::vector<int> steep = {ADD, C_STEEP};
    steep.insert(steep.end(), wave.begin(), wave.end());
    Candidates batch;
    batch.push_back(carrying(2, steep));
    batch.push_back(carrying(2, wave));
    batch.push_back(carrying(2, steep));
    ScoringWorkspace ws;
    EXPECT_TRUE(scores_alike(scorer, ws, data, batch));
}

TEST_P(FastScoring, HighStacksScoreAsCalcFitness)
{
    hand_table(ctx);
    const MeasuredData long_data = parsed_data(reference_data(), 1);
    const MeasuredData short_data = parsed_data("0 1\n0.5 2\n", 1);
    struct Case {
        const char *what;
        const MeasuredData &data;
        std::vector<int> code;
    };
    // On the long data the higher stacks go in blocks of times; on the short
    // one, with its few times, down to one time per block.
    const std::vector<Case> cases = {
        {"100 operators over their leaves", long_data, left_chain(100)},
        {"1000 operators over their leaves", long_data, left_chain(1000)},
        {"2000 operators over their leaves", long_data, left_chain(2000)},
        {"60000 operators over their leaves", short_data, left_chain(60000)},
        {"300000 operators over their leaves", short_data, left_chain(300000)},
        {"1000 nested sines", long_data, nested_sines(1000)},
        {"a right chain of 2001 codes", long_data, right_chain(2001)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Scorer scorer = scorer_for(c.data, 1);
        ScoringWorkspace ws;
        Candidates candidates;
        candidates.push_back(equation(1, {{C_MINUS_ONE}, c.code}));
        EXPECT_TRUE(scores_alike(scorer, ws, c.data, candidates));
    }
}

/// `data` with the measured values replaced by the solution of `dr`, so that
/// only what lies beyond the compared samples can differ.
MeasuredData measuring(const MeasuredData &data, const Diff_R &dr, const GPContext &ctx)
{
    MeasuredData own = data;
    std::vector<double> y_res;
    solve(&dr, data.t_dane, data.y_poc.data(), y_res, ctx);
    EXPECT_GE(y_res.size(), data.y_dane.size());
    own.y_dane.assign(y_res.begin(), y_res.begin() + static_cast<long>(data.y_dane.size()));
    return own;
}

TEST_P(FastScoring, EarlyStopOnlyWithinTheComparedSamples)
{
    hand_table(ctx);
    const MeasuredData to_0_8 = parsed_data(up_to_tenths(8), 1);
    const MeasuredData to_0_9 = parsed_data(up_to_tenths(9), 1);
    const MeasuredData reference = parsed_data(reference_data(), 1);
    // -20 C_STEEP: y' = C_STEEP (y - 20) falls from y(0) = 1 as fast as C_STEEP y rises.
    const std::vector<int> pull_down = {MUL, C_STEEP, SUB, C_ZERO, C_TWENTY};
    struct Case {
        const char *what;
        MeasuredData data;
        std::vector<std::vector<int>> trees;
        bool failed;
    };
    const std::vector<Case> cases = {
        {"+inf on the last compared sample", to_0_9, {{C_STEEP}}, true},
        {"-inf on the last compared sample", to_0_9, {{C_STEEP}, pull_down}, true},
        {"+inf on the extra sample only", measuring(to_0_8, *equation(1, {{C_STEEP}}), ctx), {{C_STEEP}}, false},
        {"-inf on the extra sample only", measuring(to_0_8, *equation(1, {{C_STEEP}, pull_down}), ctx),
         {{C_STEEP}, pull_down}, false},
        {"exponential growth to +inf", reference, {{C_TWENTY}, {C_ONE}}, true},
        {"exponential growth to -inf", reference, {{C_TWENTY}, {C_MINUS_ONE}}, true},
        {"y' = t y + 1 overflowing near the end", reference, {{MUL, 0, C_ONE}, {C_ONE}}, true},
        {"an infinite coefficient times y = 0", reference, {{MUL, C_HUGE, C_HUGE}}, true},
        {"a NaN coefficient", to_0_9, {{C_NAN}}, true},
        {"division by a tiny value", to_0_9, {{DIV, C_ONE, C_TINY}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto eq = equation(1, c.trees);
        const Scorer scorer = scorer_for(c.data, 1);
        ScoringWorkspace ws;
        Fitness fast{-1, -1}, plain{-2, -2};
        scorer.score(eq.get(), fast, ws);
        Calc_fitness(eq.get(), c.data.t_dane, c.data.y_dane, c.data.y_poc.data(), plain, ctx);
        EXPECT_TRUE(same_bits(fast, plain)) << "fast " << exact(fast) << ", plain " << exact(plain);
        // The case is the one it claims to be: a failure, or a solution
        // compared in full and scaled to 0 by its infinite extra sample.
        if (c.failed) {
            EXPECT_TRUE(plain.hodn_nejmensi_ctverce == INF && plain.hodn_korelace == -INF) << exact(plain);
        } else {
            EXPECT_TRUE(plain.hodn_nejmensi_ctverce == 0 && plain.hodn_korelace == 0) << exact(plain);
        }
    }
}

TEST_P(FastScoring, ALongSignalInPartsScoresAsCalcFitness)
{
    // In blocks of one step, 1100 steps are long enough for a screening of
    // their first 17 blocks, and longer than the 100 samples kept: the
    // screening tells the candidates that fail within it from the others, a
    // first integration scores all but the correlation of those whose
    // solution grows larger after the samples kept, which a second one
    // finishes; a pool that does it in these parts (on more than one thread)
    // scores them all as Calc_fitness does.
    hand_table(ctx);
    MeasuredData data{{1}, {0}, {1}};
    for (int k = 1; k <= 1100; k++) {
        data.t_dane.push_back(0.01 * k);
        data.y_dane.push_back(std::exp(-0.003 * k));
    }
    ScorerOptions o = options();
    o.block_steps = 1;
    o.kept_samples = 100;
    const Scorer scorer = scorer_for(data, 1, o);
    const bool lanes = GetParam() != VectorUnit::gsl;
    ASSERT_EQ(scorer.screened_blocks(), lanes ? 17u : 0u);
    ASSERT_EQ(scorer.keeps_part(), lanes);
    struct Case {
        const char *what;
        std::vector<std::vector<int>> trees;
        bool survives_screening, grows;
    };
    const std::vector<Case> cases = {
        {"y' = 1.4e6 y overflows within the screening", {{C_STEEP}}, false, false},
        {"y' = 1e300 t y overflows within it", {{MUL, 0, C_HUGE}}, false, false},
        {"y' = 400 y overflows after it", {{MUL, C_TWENTY, C_TWENTY}}, true, false},
        {"y' = -y decays", {{C_MINUS_ONE}}, true, false},
        {"y' = 0.5 y grows", {{C_HALF}}, true, true},
        {"y' = sin(0.01 t) y + 1 grows", {{SIN, MUL, 0, C_FILLER}, {C_ONE}}, true, true},
    };
    Candidates all;
    for (const Case &c : cases)
        all.push_back(equation(1, c.trees));
    for (bool right_side : {false, true})
        for (auto &g : grown(1, right_side, 20))
            all.push_back(std::move(g));
    for (size_t k = 0; lanes && k < cases.size(); k++) {
        SCOPED_TRACE(cases[k].what);
        ScoringWorkspace ws;
        const Diff_R *const one[] = {all[k].get()};
        const int slot = 0;
        Fitness plain;
        Calc_fitness(all[k].get(), data.t_dane, data.y_dane, data.y_poc.data(), plain, ctx);
        unsigned char survived = 7;
        Fitness screened{-1, -1};
        scorer.screen_batch(one, &screened, &slot, 1, &survived, ws);
        EXPECT_EQ(survived, cases[k].survives_screening ? 1 : 0);
        EXPECT_TRUE(same_bits(screened, cases[k].survives_screening ? Fitness{-1, -1} : plain))
            << exact(screened) << " against " << exact(plain);
        double top = 7;
        Fitness once{-1, -1};
        scorer.score_batch_once(one, &once, &slot, 1, &top, ws);
        EXPECT_EQ(top >= 0, cases[k].grows) << top;
        if (cases[k].grows) {
            EXPECT_TRUE(same_bits(Fitness{once.hodn_nejmensi_ctverce, -1}, Fitness{plain.hodn_nejmensi_ctverce, -1}));
            scorer.correlate_batch(one, &once, &slot, 1, &top, ws);
        }
        EXPECT_TRUE(same_bits(once, plain)) << exact(once) << " against " << exact(plain);
    }
    std::vector<Fitness> expected(all.size());
    Calc_all_fitness(slots_of(all).data(), data.t_dane, data.y_dane, data.y_poc.data(), expected.data(),
                     static_cast<int>(all.size()), ctx, cmp);
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Executor executor(threads - 1);
        ScoringPool pool(scorer, executor.team(), cmp);
        std::vector<Fitness> fitness(all.size(), Fitness{-1, -1});
        pool.score_all(slots_of(all).data(), fitness.data(), static_cast<int>(all.size()));
        for (size_t k = 0; k < all.size(); k++)
            EXPECT_TRUE(same_bits(fitness[k], expected[k]))
                << "slot " << k << " " << described(*all[k], ctx) << ": pool " << exact(fitness[k]) << ", plain "
                << exact(expected[k]);
    }
}

// The trees of a block evaluated by another thread, as BlockShare lets it
// take them, have the values that their owner's evaluation gives; an opening
// that is not shared is left to its owner.
TEST(BlockShare, TasksThatAnotherThreadTakesHaveTheOwnersValues)
{
    Random random(5);
    GPContext ctx(random, 500);
    ctx.gener_const(-20.0, 20.0);
    std::vector<double> times;
    for (int k = 0; k < 300 + static_cast<int>(BLOCK_ALIGN); k++)
        times.push_back(0.037 * k);
    const SlotRange range{3, 290};
    const LaneKernels &arithmetic = *lane_kernels(VectorUnit::portable);
    // A workspace without a cache: its programs neither read nor store subtrees.
    ScoringWorkspace owner, other;
    std::vector<GPTree> trees(40);
    std::vector<TreeProgram> programs;
    for (GPTree &tree : trees) {
        tree.gener_random(1 + static_cast<int>(random.rand() % 5), ctx);
        programs.push_back(compile_tree(tree, ctx.get_constants(), owner));
    }
    const size_t row = padded(static_cast<size_t>(range.last - range.first + 1));
    std::vector<double> rows(programs.size() * row + BLOCK_ALIGN), expected(row);
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "not shared");
        BlockShare share;
        for (size_t k = 0; k < programs.size(); k++)
            share.tasks()[k] = {&programs[k], rows.data() + k * row, nullptr};
        share.open(owner.steps.data(), times.data(), range, ctx, arithmetic, static_cast<int>(programs.size()), shared);
        bool took = false;
        std::thread helper([&] { took = share.help(other); });
        helper.join();
        EXPECT_EQ(took, shared);
        share.finish(owner);
        for (size_t k = 0; k < programs.size(); k++) {
            const double *mine = run_program(programs[k], owner.steps.data(), times.data(), range, ctx, arithmetic,
                                             owner, expected.data());
            const double *theirs = share.task(static_cast<int>(k)).values;
            ASSERT_NE(theirs, nullptr);
            EXPECT_EQ(std::memcmp(mine, theirs, sizeof(double) * static_cast<size_t>(range.last - range.first + 1)), 0)
                << "tree " << k;
        }
    }
    // The owner and another thread at once, the owner waiting for the tasks that the other took.
    BlockShare share;
    for (size_t k = 0; k < programs.size(); k++)
        share.tasks()[k] = {&programs[k], rows.data() + k * row, nullptr};
    share.open(owner.steps.data(), times.data(), range, ctx, arithmetic, static_cast<int>(programs.size()), true);
    std::thread helper([&] { share.help(other); });
    share.finish(owner);
    helper.join();
    for (size_t k = 0; k < programs.size(); k++)
        EXPECT_NE(share.task(static_cast<int>(k)).values, nullptr) << "tree " << k;
}

TEST_P(FastScoring, PoolScoresGenerationsAsCalcAllFitness)
{
    search_table(ctx);
    // Generation A with copies of its own members; B bred from A, with two
    // elite copies of A's best in front and more of A's members among its
    // own; C holds B's members in reverse order, so each takes the score its
    // code had in B; D is A again, remembered only where C holds the same
    // code; E one candidate.
    cmp.metoda = CTVERCE;
    Candidates a = grown(2, false, 30);
    a[7] = copy_of(*a[3]);
    for (int k : {20, 21, 22})
        a[static_cast<size_t>(k)] = copy_of(*a[5]);
    const MeasuredData reference = parsed_data(reference_data(), 2);
    std::vector<Fitness> a_fitness(a.size());
    const int a_best =
        Calc_all_fitness(slots_of(a).data(), reference.t_dane, reference.y_dane, reference.y_poc.data(),
                         a_fitness.data(), static_cast<int>(a.size()), ctx, cmp);
    Candidates b;
    b.push_back(copy_of(*a[static_cast<size_t>(a_best)]));
    b.push_back(copy_of(*a[static_cast<size_t>(a_best)]));
    for (auto &child : bred(a, 24))
        b.push_back(std::move(child));
    for (int k : {10, 5, a_best})
        b.push_back(copy_of(*a[static_cast<size_t>(k)]));
    Candidates c;
    for (auto it = b.rbegin(); it != b.rend(); ++it)
        c.push_back(copy_of(**it));
    Candidates d;
    for (const auto &m : a)
        d.push_back(copy_of(*m));
    Candidates e;
    e.push_back(copy_of(*b[2]));
    const std::vector<const Candidates *> generations = {&a, &b, &c, &d, &e};

    struct Set {
        const char *what;
        MeasuredData data;
    };
    const std::vector<Set> sets = {
        {"odesample's data", reference},
        {"data on which every candidate fails", {{1, 0}, {0, 0.1, 0.2, 0.3, 0.15}, {1, 0.9, 0.7, 0.4, 0.2}}},
    };
    for (const Set &set : sets) {
        SCOPED_TRACE(set.what);
        const Scorer scorer = scorer_for(set.data, 2);
        for (TMetoda method : {CTVERCE, KORELACE, VAZSOUCET}) {
            SCOPED_TRACE("method " + std::to_string(method));
            cmp.metoda = method;
            std::vector<std::vector<Fitness>> expected;
            std::vector<int> expected_best;
            for (const Candidates *g : generations) {
                expected.emplace_back(g->size());
                expected_best.push_back(Calc_all_fitness(slots_of(*g).data(), set.data.t_dane, set.data.y_dane,
                                                         set.data.y_poc.data(), expected.back().data(),
                                                         static_cast<int>(g->size()), ctx, cmp));
            }
            for (int threads : {1, 2, 3, 8}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                Executor executor(threads - 1);
                ScoringPool pool(scorer, executor.team(), cmp);
                for (size_t gen = 0; gen < generations.size(); gen++) {
                    SCOPED_TRACE("generation " + std::string(1, static_cast<char>('A' + gen)));
                    const Candidates &g = *generations[gen];
                    std::vector<Fitness> fitness(g.size(), Fitness{-1, -1});
                    const long integrations_before = pool.integrations();
                    EXPECT_EQ(pool.score_all(slots_of(g).data(), fitness.data(), static_cast<int>(g.size())),
                              expected_best[gen]);
                    for (size_t k = 0; k < g.size(); k++)
                        EXPECT_TRUE(same_bits(fitness[k], expected[gen][k]))
                            << "slot " << k << ": pool " << exact(fitness[k]) << ", plain " << exact(expected[gen][k]);
                    if (&g == &c) {
                        EXPECT_EQ(pool.integrations(), integrations_before) << "C is B permuted";
                    }
                }
            }
        }
    }
}

TEST_P(FastScoring, SeededSearchesCannotTellTheScoringsApart)
{
    struct Case {
        TMetoda method;
        int rad;
        bool right_side;
        const char *initial_line;
    };
    const Case cases[] = {
        {CTVERCE, 2, false, "0 0 1\n"},
        {KORELACE, 3, true, "0 0 1 -0.5\n"},
        {VAZSOUCET, 1, true, "0 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", order " + std::to_string(c.rad) +
                     (c.right_side ? " with g" : " without g"));
        const MeasuredData data = parsed_data(reference_after(c.initial_line), c.rad);
        SearchConfig p;
        p.rad = c.rad;
        p.depth = 3;
        p.prava_strana = c.right_side;
        p.popul_size = 24;
        p.iter_num = 10;
        p.zadana_metoda = c.method;
        p.seed = 11;

        const PrintedSearch plain = printed_search(p, data, 1, plain_scoring());

        // Every candidate of every generation, crossed and mutated by the
        // search itself, is checked against Calc_fitness.
        Observer checked;
        int checked_count = 0;
        checked.on_scored = [&](int iter, Diff_R *const *gener, const Fitness *fitness, int n, const GPContext &trees) {
            for (int k = 0; k < n; k++, checked_count++) {
                Fitness expected;
                Calc_fitness(gener[k], data.t_dane, data.y_dane, data.y_poc.data(), expected, trees);
                ASSERT_TRUE(same_bits(fitness[k], expected))
                    << "generation " << iter << ", slot " << k << " " << described(*gener[k], trees) << ": pool "
                    << exact(fitness[k]) << ", plain " << exact(expected);
            }
        };
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const PrintedSearch fast =
                printed_search(p, data, threads, fast_scoring(GetParam()), threads == 1 ? nullptr : &checked);
            EXPECT_EQ(fast.result.rovnice, plain.result.rovnice);
            EXPECT_TRUE(same_bits(fast.result.best_fitness, plain.result.best_fitness))
                << exact(fast.result.best_fitness) << " against " << exact(plain.result.best_fitness);
            EXPECT_TRUE(same_bits(fast.result.convergence, plain.result.convergence));
            EXPECT_EQ(fast.result.generations, plain.result.generations);
            EXPECT_EQ(fast.out, plain.out);
            EXPECT_EQ(fast.log, plain.log);
        }
        EXPECT_EQ(checked_count, 24 * 11);
    }
}

TEST_P(FastScoring, GenerationsOfARunAllocateNothingOnceItIsUnderWay)
{
    if (GetParam() == VectorUnit::gsl)
        GTEST_SKIP() << "GSL's stepper allocates a stepper for every candidate";
    // The trees, the memo of scores and the batches reuse their storage from
    // generation to generation: once the run is under way, none allocates.
    const MeasuredData data = reference_measured(2);
    SearchConfig p;
    p.depth = 3;
    p.popul_size = 100;
    p.iter_num = 60;
    p.seed = 7;
    for (int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        long at_30 = 0, at_60 = 0;
        Observer counting;
        counting.on_scored = [&](int iter, Diff_R *const *, const Fitness *, int, const GPContext &) {
            if (iter == 30)
                at_30 = allocation_count();
            if (iter == 60)
                at_60 = allocation_count();
        };
        search_with(p, data, threads, &counting, StopRequest(), fast_scoring(GetParam()));
        EXPECT_EQ(at_60 - at_30, 0) << "allocations in generations 31 ... 60";
    }
}

TEST_P(FastScoring, ProbeThatDiffersLeavesTheIntegrationToGslAndSaysSoOnce)
{
    if (GetParam() == VectorUnit::gsl)
        GTEST_SKIP() << "GSL's stepper is not probed";
    search_table(ctx);
    for (const DataSet &set : data_sets()) {
        SCOPED_TRACE(set.what);
        ScorerOptions spoiled = options();
        spoiled.spoil_probe = true;
        std::string said;
        spoiled.on_mismatch = [&] { said += KERNEL_MISMATCH; };
        const Scorer scorer(set.data.t_dane, set.data.y_dane, set.data.y_poc.data(), set.rad, ctx, spoiled);
        EXPECT_EQ(scorer.vector_unit(), VectorUnit::gsl);
        // Above the kernels' highest order no kernel is probed.
        const bool probed = set.rad <= lane_kernels(GetParam())->max_order;
        EXPECT_EQ(said, probed ? KERNEL_MISMATCH : "");
        ScoringWorkspace ws;
        EXPECT_TRUE(scores_alike(scorer, ws, set.data, grown(set.rad, true, 12)));
        said.clear();
        Executor executor(1);
        ScoringPool pool(scorer, executor.team(), cmp);
        const Candidates population = grown(set.rad, false, 12);
        std::vector<Fitness> fitness(population.size()), expected(population.size());
        EXPECT_EQ(pool.score_all(slots_of(population).data(), fitness.data(), static_cast<int>(population.size())),
                  Calc_all_fitness(slots_of(population).data(), set.data.t_dane, set.data.y_dane,
                                   set.data.y_poc.data(), expected.data(), static_cast<int>(population.size()), ctx,
                                   cmp));
        for (size_t k = 0; k < population.size(); k++)
            EXPECT_TRUE(same_bits(fitness[k], expected[k])) << "slot " << k;
        EXPECT_EQ(said, "") << "said once, when the Scorer was built";
    }
}

TEST_P(FastScoring, ReviewedRunIsReproduced)
{
    // The reviewed run of the search tests, from its first banner on:
    //   odesearch data 2 3 ne 0.8 0.2 100 100 CTVERCE -s 7
    const std::string reviewed = read_file(TEST_DATA_DIR "/search_seed7.out");
    const size_t banner = reviewed.find("****");
    ASSERT_NE(banner, std::string::npos);
    SearchConfig p;
    p.depth = 3;
    p.seed = 7;
    const MeasuredData data = parsed_data(reference_data(), 2);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_EQ(printed_search(p, data, threads, fast_scoring(GetParam())).out, reviewed.substr(banner));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryUnit, FastScoring,
                         ::testing::Values(VectorUnit::gsl, VectorUnit::portable, VectorUnit::sse2, VectorUnit::avx2,
                                           VectorUnit::avx512),
                         [](const ::testing::TestParamInfo<VectorUnit> &info) {
                             std::string name = vector_unit_name(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

} // namespace
