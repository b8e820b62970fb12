// Candidate equations: construction, growth, text, evaluation, copying and
// the two genetic operators, checked against hand-built trees and against
// replays of the rand() sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/dif_rce.h"
#include "core/gp.h"
#include "support.h"

using namespace odesearch;

namespace {

using Code = std::vector<int>;
using Codes = std::vector<Code>;

/// The code of one tree.
Code code_of(const GPTree &g)
{
    // An empty tree gives an empty vector here, since a null buffer plus a length of 0 is a valid
    // empty range. The result is a copy, so it still shows the old code after the tree is changed.
    return Code(g.get_buffer(), g.get_buffer() + g.get_length());
}

/// The codes of the trees in use, index 0 first.
Codes codes_of(const Diff_R &e)
{
    Codes all;
    for (int i = 0; i < e.get_f_count(); i++)
        all.push_back(code_of(e.tree(i)));
    return all;
}

/// Gives tree i of `e` the code `trees[i]`.
void set_trees(Diff_R &e, const Codes &trees)
{
    // The index runs over `trees`, not over the trees of `e`, so a caller must pass at most
    // get_f_count() codes. With fewer, the remaining trees keep what they had.
    for (size_t i = 0; i < trees.size(); i++)
        e.tree(static_cast<int>(i)).set_code(trees[i].data(), static_cast<int>(trees[i].size()));
}

/// Depth of a prefix code with the root at level 0, or -1 when the code is
/// not exactly one complete tree.
int depth_of(const GPTree &g)
{
    // Holds the levels of the nodes still to be read, starting with the root. Each code takes one
    // level off and puts back one entry per argument, a level deeper. For {ADD, 1, SIN, 0} the
    // stack goes {0}, {1, 1}, {1}, {2}, {}, and the depth is 2. Siblings share a level, so it does
    // not matter which of them is taken first.
    std::vector<int> pending{0};
    int deepest = -1;
    for (int code : code_of(g)) {
        // No node is awaited but a code is left over, so the buffer holds more than one tree.
        if (pending.empty())
            return -1;
        const int level = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level);
        pending.insert(pending.end(), static_cast<size_t>(arity(code)), level + 1);
    }
    // Levels left on the stack mean that arguments are missing. An empty code ends here too, with
    // the root still pending, and gives -1.
    return pending.empty() ? deepest : -1;
}

/// The first seed whose first rand() value satisfies `pred`.
template <typename Pred> unsigned seed_whose_first_draw(Pred pred)
{
    // Each try uses a generator of its own, so the sequence of the calling test does not move. The
    // search has no upper bound: a predicate that no first draw satisfies would loop without end.
    unsigned seed = 1;
    for (;; seed++) {
        if (pred(Random(seed).rand()))
            return seed;
    }
}

/// Trees of a known constant table on a sequence of their own.
class DiffRTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<double> table(40);
        // Entry k is named by code k + 1, because code 0 is t. Code 3, for example, stands for
        // table[2] = 0.75. The first two entries are then replaced, which gives the tests a
        // negative constant as well.
        for (size_t k = 0; k < table.size(); k++)
            table[k] = 0.25 * static_cast<double>(k + 1);
        table[0] = 2.5;
        table[1] = -1.5;
        ctx.set_constants(table);
    }

    /// Tree i of `e` becomes ADD(constant base+i, SIN(t)): distinct per tree and per base.
    static void fill_distinct(Diff_R &e, int base)
    {
        // Two equations filled this way share no tree as long as their bases differ by at least
        // the number of trees: base 1 with four trees uses constants 1 to 4, base 10 uses 10 to
        // 13. A tree that ends up at a wrong index or comes from the wrong parent then shows in
        // its code.
        Codes trees;
        for (int i = 0; i < e.get_f_count(); i++)
            trees.push_back({ADD, base + i, SIN, 0});
        set_trees(e, trees);
    }

    // Must stay declared before `ctx`, which is constructed from it; members are initialised in
    // the order of their declaration. The tests seed `rng` directly and expect the calls that take
    // `ctx` to draw from that same sequence.
    Random rng;
    GPContext ctx{rng, 500};
};

TEST_F(DiffRTest, ConstructionMakesOneEmptyTreePerCoefficientAndOneForG)
{
    struct Case {
        int degree;
        bool right_side;
        int f_count;
    };
    const Case cases[] = {{1, false, 1}, {1, true, 2}, {3, false, 3}, {3, true, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "degree " << c.degree << ", right side " << c.right_side);
        const Diff_R e(c.degree, c.right_side);
        EXPECT_EQ(e.get_degree(), c.degree);
        EXPECT_EQ(e.has_right_side(), c.right_side);
        // Stops the test on a wrong count, because the loop below indexes the trees up to the
        // expected count.
        ASSERT_EQ(e.get_f_count(), c.f_count);
        for (int i = 0; i < c.f_count; i++) {
            EXPECT_EQ(e.tree(i).get_length(), 0);
            EXPECT_EQ(e.tree(i).get_buffer(), nullptr);
        }
    }
}

TEST_F(DiffRTest, GenerateRandomGrowsTreeZeroToTheDepthAndTheOthersToOne)
{
    ctx.P_liter = 0.2f;
    Diff_R e(3, true);
    std::vector<int> deepest(4, -1);
    // The same equation is grown again for each seed, so this also covers growth over trees that
    // already have code.
    for (unsigned seed = 1; seed <= 300; seed++) {
        rng.seed(seed);
        e.generate_random(6, ctx);
        for (int i = 0; i < 4; i++) {
            const int d = depth_of(e.tree(i));
            ASSERT_GE(d, 0) << "seed " << seed << ", tree " << i << " is not one complete tree";
            ASSERT_LE(d, i == 0 ? 6 : 1) << "seed " << seed << ", tree " << i;
            deepest[static_cast<size_t>(i)] = std::max(deepest[static_cast<size_t>(i)], d);
        }
    }
    // Over many seeds each tree reaches its limit, so no tree is held lower.
    EXPECT_EQ(deepest, (std::vector<int>{6, 1, 1, 1}));
}

TEST_F(DiffRTest, GenerateRandomGrowsTheTreesInIndexOrder)
{
    Diff_R e(2, true);
    for (unsigned seed = 1; seed <= 50; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        rng.seed(seed);
        e.generate_random(4, ctx);
        // The value drawn after growing marks the position in the sequence. Comparing it with the
        // replay catches a draw too many or too few even when the trees themselves agree.
        const int next = rng.rand();

        rng.seed(seed);
        Codes expected;
        // The depth limits in index order: tree 0 gets the requested 4, and the other coefficient
        // and g get 1. Another order would hand each tree different draws and so change the
        // expected codes.
        for (int depth : {4, 1, 1}) {
            GPTree t;
            t.gener_random(depth, ctx);
            expected.push_back(code_of(t));
        }
        EXPECT_EQ(codes_of(e), expected);
        EXPECT_EQ(rng.rand(), next);
    }
}

TEST_F(DiffRTest, PrintWritesTheTermsFromTheHighestDerivativeDown)
{
    // Constant 1 is 2.5, constant 2 is -1.5.
    struct Case {
        int degree;
        bool right_side;
        Codes trees; // index 0 first
        const char *text;
    };
    // Tree i is the factor of y(i), and with a right side the last tree follows as a bare term. In
    // the last case tree 2 = {0} prints first as t*y(2), then tree 1 = {2} as (-1.500000)*y(1),
    // then tree 0, then g. A negative constant brings its own parentheses, so no "+-" appears.
    const Case cases[] = {
        {1, false, {{ADD, 0, 1}}, "(t+2.500000)*y(0)"},
        {1, true, {{0}, {2}}, "t*y(0)+(-1.500000)"},
        {2, false, {{0}, {2}}, "(-1.500000)*y(1)+t*y(0)"},
        {2, true, {{1}, {0}, {PI}}, "t*y(1)+2.500000*y(0)+PI"},
        {3, false, {{SIN, 0}, {2}, {0}}, "t*y(2)+(-1.500000)*y(1)+sin(t)*y(0)"},
        {3, true, {{SIN, 0}, {2}, {0}, {MUL, 2, 0}}, "t*y(2)+(-1.500000)*y(1)+sin(t)*y(0)+((-1.500000)*t)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Diff_R e(c.degree, c.right_side);
        set_trees(e, c.trees);
        std::string s = "left over from before";
        e.print(s, ctx);
        EXPECT_EQ(s, c.text);
        e.print(s, ctx);
        EXPECT_EQ(s, c.text) << "a second print must not append";
    }
}

TEST_F(DiffRTest, EvaluateSumsTheProductsFromTheHighestDerivativeThenAddsG)
{
    std::vector<double> table = {2.0, -3.0, 0.5, 4.0, 1e16, -1e16};
    ctx.set_constants(table);
    // Codes: 0 = t, 1 = 2.0, 2 = -3.0, 3 = 0.5, 4 = 4.0, 5 = 1e16, 6 = -1e16.
    // The last two cases give 0 instead of 0.5 when the terms are added in
    // another order, since 1e16 + 0.5 rounds back to 1e16.
    struct Case {
        const char *what;
        int degree;
        bool right_side;
        Codes trees;
        double t;
        std::vector<double> y; // exactly `degree` values, so a read past them shows under ASan
        double expected;
    };
    // In the second case f2 = 2, f1 = -3 and f0 = t = 0.5, so the sum is 64 - 48 + 4 = 20, and g =
    // 4 makes it 24 in the third. In "highest derivative first" the sum runs 1e16 - 1e16 + 0.5 =
    // 0.5; starting from f0 it would be 0.5 - 1e16, which rounds to -1e16, and adding 1e16 leaves
    // 0.
    const Case cases[] = {
        {"order 1, f0 = t", 1, false, {{0}}, 3.0, {2.5}, 7.5},
        {"tree i multiplies y[i]", 3, false, {{0}, {2}, {1}}, 0.5, {8, 16, 32}, 2.0 * 32 - 3.0 * 16 + 0.5 * 8},
        {"g is added unmultiplied", 3, true, {{0}, {2}, {1}, {4}}, 0.5, {8, 16, 32}, 2.0 * 32 - 3.0 * 16 + 0.5 * 8 + 4},
        {"order 1 with g", 1, true, {{1}, {4}}, 0.0, {3}, 10.0},
        {"highest derivative first", 3, false, {{3}, {6}, {5}}, 0.0, {1, 1, 1}, 0.5},
        {"g after the products", 2, true, {{6}, {5}, {3}}, 0.0, {1, 1}, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Diff_R e(c.degree, c.right_side);
        set_trees(e, c.trees);
        // Compared without a tolerance, as the inputs and expected sums are exactly representable
        // in a double.
        EXPECT_EQ(e.evaluate(c.t, c.y.data(), ctx), c.expected);
    }
}

TEST_F(DiffRTest, AssignmentReallocatesOnlyForMoreTrees)
{
    struct Case {
        int to_degree;
        bool to_right_side;
        int from_degree;
        bool from_right_side;
        bool same_array;
    };
    const Case cases[] = {
        {3, true, 2, false, true},   // 4 trees from 2: the longer array stays
        {2, true, 3, false, true},   // 3 from 3, another shape
        {2, false, 2, false, true},  // equal in every respect
        {1, false, 2, true, false},  // 1 from 3
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.to_degree << ", " << c.to_right_side << ") = (" << c.from_degree
                                        << ", " << c.from_right_side << ")");
        Diff_R to(c.to_degree, c.to_right_side);
        Diff_R from(c.from_degree, c.from_right_side);
        fill_distinct(to, 1);
        fill_distinct(from, 10);
        // The address of tree 0 stands for the identity of the whole array: if it is unchanged
        // after the assignment, the array was kept.
        const GPTree *before = &to.tree(0);

        to = from;
        EXPECT_EQ(&to.tree(0) == before, c.same_array);
        EXPECT_EQ(to.get_degree(), c.from_degree);
        EXPECT_EQ(to.has_right_side(), c.from_right_side);
        EXPECT_EQ(to.get_f_count(), from.get_f_count());
        const Codes copied = codes_of(from);
        EXPECT_EQ(codes_of(to), copied);

        // The copy owns its code: changing the source leaves it alone.
        const int other[] = {0};
        from.tree(0).set_code(other, 1);
        EXPECT_EQ(codes_of(to), copied);
    }
}

TEST_F(DiffRTest, AssignmentComparesTreeCountsNotTheArrayLength)
{
    Diff_R e(3, true);
    Diff_R two(2, false);
    Diff_R three(2, true);
    fill_distinct(e, 1);
    fill_distinct(two, 10);
    fill_distinct(three, 20);
    const GPTree *four_array = &e.tree(0);

    // Leaves `e` with two trees in use inside an array made for four, the state that the next
    // assignment needs.
    e = two;
    EXPECT_EQ(&e.tree(0), four_array);
    EXPECT_EQ(e.get_f_count(), 2);
    EXPECT_EQ(codes_of(e), codes_of(two));

    // The 4-tree array would hold 3, but only f_count = 2 counts.
    e = three;
    EXPECT_NE(&e.tree(0), four_array);
    EXPECT_EQ(e.get_f_count(), 3);
    EXPECT_EQ(codes_of(e), codes_of(three));
}

TEST_F(DiffRTest, SelfAssignmentChangesNothing)
{
    Diff_R e(2, true);
    fill_distinct(e, 1);
    const Codes before = codes_of(e);
    const GPTree *array = &e.tree(0);
    const Diff_R &same = e;

    // The address and the codes are checked together: an assignment that released or cleared its
    // own trees before copying would lose the source.
    e = same;
    EXPECT_EQ(&e.tree(0), array);
    EXPECT_EQ(e.get_f_count(), 3);
    EXPECT_EQ(codes_of(e), before);
}

/// Both offspring of a crossover at `bod`, with the two subtree crossovers
/// drawn from `rng` as it stands, first for potomek1, then for potomek2.
struct Offspring {
    Codes potomek1;
    Codes potomek2;
};

// Both parents must have the same number of trees, as the loop takes its count from rodic1 and
// indexes both.
Offspring crossed_at(const Diff_R &rodic1, const Diff_R &rodic2, int bod, Random &rng)
{
    GPTree cut1;
    // This call has to come before the one for cut2. Both draw from the same sequence, so swapping
    // them would give each offspring the other's cut points.
    rodic1.tree(bod).crossover(rodic2.tree(bod), cut1, rng);
    GPTree cut2;
    rodic2.tree(bod).crossover(rodic1.tree(bod), cut2, rng);
    Offspring o;
    for (int i = 0; i < rodic1.get_f_count(); i++) {
        // Below the cut an offspring keeps its own parent's trees, above it those of the other
        // parent. With four trees and bod = 1, potomek1 is rodic1's tree 0, cut1, then rodic2's
        // trees 2 and 3; potomek2 is the mirror image.
        o.potomek1.push_back(i < bod ? code_of(rodic1.tree(i)) : i > bod ? code_of(rodic2.tree(i)) : code_of(cut1));
        o.potomek2.push_back(i < bod ? code_of(rodic2.tree(i)) : i > bod ? code_of(rodic1.tree(i)) : code_of(cut2));
    }
    return o;
}

TEST_F(DiffRTest, CrossoverCutsOnceAndCrossesTheTreeAtTheCut)
{
    struct Case {
        const char *what;
        int degree;
        bool right_side;
        // The shape may differ from the parents', but the tree count must match: degree 4 without
        // g has four trees, just like degree 3 with g.
        int child_degree; // offspring shape, which Crossover must not touch
        bool child_right_side;
        bool one_parent;
    };
    const Case cases[] = {
        {"order 1 without g: always cut 0", 1, false, 1, false, false},
        {"order 3 with g", 3, true, 4, false, false},
        {"one equation as both parents", 3, true, 3, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Diff_R rodic1(c.degree, c.right_side);
        Diff_R other(c.degree, c.right_side);
        // With one parent both names refer to the same object, so filling rodic1 fills rodic2 too,
        // and the block that sets other trees must be skipped.
        Diff_R &rodic2 = c.one_parent ? rodic1 : other;
        // Longer trees than ADD(c, SIN t) in rodic2, so a subtree crossover changes lengths.
        fill_distinct(rodic1, 1);
        if (!c.one_parent) {
            Codes trees;
            for (int i = 0; i < rodic2.get_f_count(); i++)
                trees.push_back({MUL, COS, 11 + i, SUB, 0, 21 + i});
            set_trees(rodic2, trees);
        }
        const Codes parent1 = codes_of(rodic1);
        const Codes parent2 = codes_of(rodic2);
        const int f_count = rodic1.get_f_count();

        std::set<int> cuts;
        for (unsigned seed = 1; seed <= 100; seed++) {
            SCOPED_TRACE(testing::Message() << "seed " << seed);
            Diff_R potomek1(c.child_degree, c.child_right_side);
            Diff_R potomek2(c.child_degree, c.child_right_side);
            // The offspring start with trees of their own, so a tree that Crossover failed to
            // overwrite would show. These draws come before the seeding below and do not affect
            // the replay.
            potomek1.generate_random(4, ctx);
            potomek2.generate_random(4, ctx);

            rng.seed(seed);
            Crossover(&rodic1, &rodic2, &potomek1, &potomek2, rng);
            const int next = rng.rand();

            rng.seed(seed);
            // The first draw picks the cut. With a single tree the remainder is 0 whatever the
            // value, yet the draw is still taken and must be replayed.
            const int bod = rng.rand() % f_count;
            cuts.insert(bod);
            const Offspring expected = crossed_at(rodic1, rodic2, bod, rng);
            EXPECT_EQ(rng.rand(), next) << "one draw for the cut and two per subtree crossover";
            EXPECT_EQ(codes_of(potomek1), expected.potomek1) << "cut " << bod;
            EXPECT_EQ(codes_of(potomek2), expected.potomek2) << "cut " << bod;
            EXPECT_EQ(potomek1.get_degree(), c.child_degree);
            EXPECT_EQ(potomek1.has_right_side(), c.child_right_side);
            EXPECT_EQ(potomek2.get_f_count(), f_count);
            EXPECT_EQ(codes_of(rodic1), parent1);
            EXPECT_EQ(codes_of(rodic2), parent2);
        }
        // One tree gives one possible cut, four give four; the 100 seeds have to hit each of them.
        EXPECT_EQ(cuts.size(), static_cast<size_t>(f_count)) << "every index, g's included, is a cut";
    }
}

TEST_F(DiffRTest, CrossoverAtTheLastIndexKeepsEveryOtherTreeOfTheOwnParent)
{
    Diff_R rodic1(2, true);
    Diff_R rodic2(2, true);
    fill_distinct(rodic1, 1);
    fill_distinct(rodic2, 10);
    // With three trees the cut is the first draw modulo 3, so a remainder of 2 puts it on g. No
    // tree lies above it to be exchanged.
    const unsigned seed = seed_whose_first_draw([](int r) { return r % 3 == 2; });
    Diff_R potomek1(2, true);
    Diff_R potomek2(2, true);
    // Seeding has to come directly before Crossover, since the seed was chosen for its first draw.
    rng.seed(seed);
    Crossover(&rodic1, &rodic2, &potomek1, &potomek2, rng);
    // Stops before index 2, the cut itself, whose code depends on the subtree crossover.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(code_of(potomek1.tree(i)), code_of(rodic1.tree(i))) << "tree " << i;
        EXPECT_EQ(code_of(potomek2.tree(i)), code_of(rodic2.tree(i))) << "tree " << i;
    }
}

TEST_F(DiffRTest, MutationRunsEveryTreeThroughPointMutationAndKeepsItsShape)
{
    ctx.P_liter = 0.2f;
    rng.seed(7);
    Diff_R e(3, true);
    e.generate_random(5, ctx);
    const Codes original = codes_of(e);
    int total_codes = 0;
    for (const Code &c : original)
        total_codes += static_cast<int>(c.size());

    for (float pm : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "Pm " << pm);
        Diff_R mutated(3, true);
        // Mutation works in place, so each probability starts from a new copy and `e` stays the
        // common source for the replay.
        mutated = e;
        rng.seed(11);
        mutated.Mutation(pm, ctx);
        const int next = rng.rand();

        rng.seed(11);
        Codes expected;
        // The replay mutates the trees one by one in index order into fresh trees, from the same
        // seed. Equal codes and an equal next draw show that Mutation adds no draws of its own.
        for (int i = 0; i < e.get_f_count(); i++) {
            GPTree fce;
            e.tree(i).mutation(fce, pm, ctx);
            expected.push_back(code_of(fce));
        }
        EXPECT_EQ(rng.rand(), next);
        const Codes got = codes_of(mutated);
        EXPECT_EQ(got, expected);
        for (size_t i = 0; i < got.size(); i++) {
            // Equal lengths are required before the inner loop, which indexes both codes with the
            // same k.
            ASSERT_EQ(got[i].size(), original[i].size()) << "tree " << i;
            // A code may be replaced only by one with as many arguments. That keeps a prefix code
            // one complete tree, because the number of nodes still awaited after each position
            // does not change.
            for (size_t k = 0; k < got[i].size(); k++)
                EXPECT_EQ(arity(got[i][k]), arity(original[i][k])) << "tree " << i << ", code " << k;
        }
        // At probability 0 nothing changes, but the draws are still made. Trees of 5, 1, 3 and 1
        // codes, for example, would use 10 draws, and the next value must be the eleventh.
        if (pm == 0.0f) {
            EXPECT_EQ(got, original);
            rng.seed(11);
            for (int k = 0; k < total_codes; k++)
                rng.rand();
            EXPECT_EQ(rng.rand(), next) << "one draw per code";
        }
    }
}

} // namespace
