/*
 * Exercises expression trees stored as prefix codes, from growth, copying and evaluation to
 * printing, crossover, mutation and subtree replacement. Expected trees are rebuilt by small
 * helpers that walk plain code vectors, so results are not judged by the tree's own walk.
 * Operations that use random numbers are replayed: the test seeds the sequence, repeats the draws
 * by hand to predict the result, and then compares the numbers that follow the operation with
 * those after a counted number of draws. A change in the number or order of draws therefore fails
 * here even if the trees stay valid. The fixtures share one sequence between the test and the
 * context, so it has to be seeded again before each replay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/gp.h"
#include "support.h"

using namespace odesearch;

namespace {

using Code = std::vector<int>;

/// Operand count, written out here so the checks do not lean on the code they check.
int operands(int c)
{
    // The range test relies on the four binary operators having consecutive codes from ADD to DIV.
    if (c >= ADD && c <= DIV)
        return 2;
    if (c == SIN || c == COS || c == EXP || c == LOG)
        return 1;
    // Whatever is left counts as a leaf: t, constants, PI and even a code outside the known range.
    // Such a stray code has to be caught by a separate range check, as in well_formed.
    return 0;
}

/// How mutation may change a code: within its class only.
enum class Shape { Leaf, Unary, Binary };

Shape shape(int c)
{
    // PI lies among the function codes but takes no operand, so it comes out as a Leaf here.
    return operands(c) == 2 ? Shape::Binary : operands(c) == 1 ? Shape::Unary : Shape::Leaf;
}

Code codes(const GPTree &t)
{
    // For an empty tree both pointers are null and the length is 0, which gives an empty vector.
    return Code(t.get_buffer(), t.get_buffer() + t.get_length());
}

GPTree tree(const Code &c)
{
    GPTree t;
    t.set_code(c.data(), static_cast<int>(c.size()));
    return t;
}

/// The end of the subtree at `p` of `c`, or -1 when `c` runs out first.
int subtree_end(const Code &c, int p)
{
    // `open` counts the subtrees still to be read: each code settles one and adds one per operand.
    // From position 1 of {ADD, MUL, 0, SIN, 0, 4} it goes 1, 2 after MUL, 1 after t, 1 after SIN
    // and 0 after t, so the end is 5, one past the last code of the subtree.
    for (int open = 1; open > 0; p++) {
        if (p >= static_cast<int>(c.size()))
            return -1;
        open += operands(c[p]) - 1;
    }
    return p;
}

/// The depth of the deepest node (root 0), or -1 when `c` is not exactly one tree.
int depth_of(const Code &c)
{
    // The stack holds the depth of each operand not yet read, starting with the root's 0. For
    // {ADD, MUL, 0, SIN, 0, 4}, ADD pushes 1, 1, MUL pushes 2, 2 and SIN pushes 3, so the deepest
    // is 3. An empty stack before a code means codes follow a complete tree; entries left at the
    // end mean operands are lacking, which also makes an empty vector give -1.
    std::vector<int> pending{0};
    int deepest = -1;
    for (int code : c) {
        if (pending.empty())
            return -1;
        const int d = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, d);
        pending.insert(pending.end(), operands(code), d + 1);
    }
    return pending.empty() ? deepest : -1;
}

/// Every code is t, a constant of the table or a function, and the tree is exactly one tree.
::testing::AssertionResult well_formed(const GPTree &t, int num_const = 500)
{
    const Code c = codes(t);
    for (size_t i = 0; i < c.size(); i++) {
        // Codes 0 to `num_const` are terminals, as code k stands for table entry k - 1 and 0 for
        // t. The default of 500 has to match the size of the fixture's table.
        const bool terminal = c[i] >= 0 && c[i] <= num_const;
        if (!terminal && (c[i] < FCE_START || c[i] > FCE_END))
            return ::testing::AssertionFailure() << "code " << c[i] << " at " << i;
    }
    if (c.empty() || depth_of(c) < 0)
        return ::testing::AssertionFailure() << "not one tree, length " << c.size();
    // By now the helper has shown that the codes are exactly one tree, so a mismatch here points
    // at traverse or at the recorded length.
    if (t.traverse(0) != t.get_length())
        return ::testing::AssertionFailure() << "traverse(0) = " << t.traverse(0) << ", length " << c.size();
    return ::testing::AssertionSuccess();
}

/// The next few numbers of `rng` after seeding it with `seed` and `op`.
std::array<int, 3> rand_after(Random &rng, unsigned seed, const std::function<void()> &op)
{
    // `op` must draw from this same `rng`, or the numbers returned say nothing about it. Elements
    // of a braced list are evaluated from left to right, so the three draws keep their order in
    // the array.
    rng.seed(seed);
    op();
    return {rng.rand(), rng.rand(), rng.rand()};
}

/// The next few numbers of the sequence of `seed` after `n` draws.
std::array<int, 3> rand_after_draws(unsigned seed, long n)
{
    // A generator of its own leaves the fixture's sequence where it was, so this can be called in
    // the middle of a comparison.
    Random rng;
    return rand_after(rng, seed, [&] {
        for (long i = 0; i < n; i++)
            rng.rand();
    });
}

/// A seed after which the first rand() % 100 is `r`.
unsigned seed_with_first_draw(int r)
{
    // The search has no upper bound: `r` must be a possible remainder, and a value of 100 or more
    // would keep it looping for good.
    for (unsigned s = 1;; s++) {
        if (Random(s).rand() % 100 == r)
            return s;
    }
}

/// Growth draws two numbers per node, three for a constant.
long growth_draws(const Code &c)
{
    // A node's first draw chooses between terminal and function, the second between t and a
    // constant or among the functions, and a constant needs a third for its entry. {ADD, 0, 7}
    // thus takes 2 + 2 + 3 = 7 draws. PI is drawn as a function and takes two.
    long n = 0;
    for (int code : c)
        n += code >= 1 && code <= 9999 ? 3 : 2;
    return n;
}

/// The draws mutation of `source` with `pm` makes, replayed from the sequence after srand(seed).
long mutation_draws(unsigned seed, const Code &source, float pm)
{
    Random rng(seed);
    long n = 0;
    for (int c : source) {
        n++;
        // The widening to double has to mirror the code under test: with 0.2f the product lies
        // just above 20, so a draw of 20 still mutates. A different rounding would put the replay
        // out of step from that position on.
        if (!(static_cast<double>(pm) * 100 > rng.rand() % 100))
            continue;
        if (c <= 9999) {
            n++;
            // A draw of 0 to 49 makes the terminal a constant, or moves its own number, which
            // takes one more draw; from 50 up it becomes t and needs none.
            if (rng.rand() % 100 <= 49) {
                // The number must really be drawn and not just counted, because the decisions for
                // later positions read the sequence from where this one leaves it.
                rng.rand();
                n++;
            }
        } else if (shape(c) == Shape::Binary || c == PI) {
            // A unary falls through without a draw, which holds for the default pair where SIN and
            // COS swap. With other unaries chosen this count would be too low.
            rng.rand();
            n++;
        }
    }
    return n;
}

/// `first` with its subtree at `a` replaced by the subtree at `b` of `second`.
Code splice(const Code &first, int a, const Code &second, int b)
{
    // Both inputs must be complete trees, since an end of -1 would give an invalid range. With
    // {ADD, 0, 7}, a = 1 and {SIN, 0}, b = 0 the parts are {ADD}, {SIN, 0} and {7}, giving {ADD,
    // SIN, 0, 7}.
    Code out(first.begin(), first.begin() + a);
    out.insert(out.end(), second.begin() + b, second.begin() + subtree_end(second, b));
    out.insert(out.end(), first.begin() + subtree_end(first, a), first.end());
    return out;
}

/// The text print appends to a string holding "".
std::string text(const GPTree &t, const GPContext &ctx)
{
    std::string s;
    t.print(s, ctx);
    return s;
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

// The search's settings: 500 constants from [-20, 20), terminals at 0.2.
class GPTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx.num_const = 500;
        // Seeding before the table is filled gives each test the same constants.
        rng.seed(1);
        ctx.gener_const(-20.0, 20.0);
        ctx.P_liter = 0.2f;
    }

    /// A tree grown from `seed` on an empty tree.
    GPTree grown(unsigned seed, int depth)
    {
        // Starting from an empty tree matters for the capacity, which is then the full size for
        // the depth; an existing array grows in steps instead. The fixture's sequence is left
        // wherever growth ended, so callers seed again before they replay draws.
        GPTree t;
        rng.seed(seed);
        t.gener_random(depth, ctx);
        return t;
    }

    /// rand_after on the trees' sequence.
    std::array<int, 3> rand_after(unsigned seed, const std::function<void()> &op)
    {
        // Inside the class this member's name hides the free function, so the `::` is needed to
        // reach it; without it the call would not find the version that takes a generator.
        return ::rand_after(rng, seed, op);
    }

    std::string text(const GPTree &t) { return ::text(t, ctx); }

    // Must stay declared before `ctx`, because members are initialised in order of declaration and
    // the context is built on this generator.
    Random rng;
    GPContext ctx{rng, 500};
};

// A small table whose entries the expected values name: c1 = 0.0, c2 = -0.0,
// c3 = NaN, c4 = -5.2, c5 = -0.4, c6 = 2.0, c7 = 1.0.
class GPTreeKnownTable : public GPTreeTest {
protected:
    void SetUp() override
    {
        // The base goes first because it fills a table of 500 constants; run afterwards, it would
        // overwrite the known values.
        GPTreeTest::SetUp();
        ctx.set_constants({0.0, -0.0, NaN, -5.2, -0.4, 2.0, 1.0});
    }
};

// A position's result is one past the last code of its subtree, so the root's equals the length.
// Positions outside the tree give -1.
TEST_F(GPTreeKnownTable, TraverseFindsSubtreeEnds)
{
    const GPTree t = tree({ADD, MUL, 0, SIN, 0, 4});
    const std::vector<std::pair<int, int>> ends = {{0, 6}, {1, 5}, {2, 3}, {3, 5}, {4, 5}, {5, 6}, {6, -1}, {99, -1}};
    for (const auto &[position, end] : ends)
        EXPECT_EQ(t.traverse(position), end) << "position " << position;

    // Codes after a complete tree are ignored, whereas an unknown code or an operand that is
    // lacking gives -1.
    EXPECT_EQ(tree({PI, 0}).traverse(0), 1);
    EXPECT_EQ(tree({SIN, FCE_END + 1}).traverse(0), -1);
    EXPECT_EQ(tree({ADD, 0}).traverse(0), -1);
    const GPTree empty;
    EXPECT_EQ(empty.traverse(0), -1);
    EXPECT_EQ(empty.traverse(1), -1);
}

TEST_F(GPTreeKnownTable, EvaluatesWithProtectedDivision)
{
    // PI in a tree is this ten-decimal value and not the nearest double to pi; the two exact
    // comparisons at the end of the test keep it that way.
    const double tree_pi = 3.1415926535;
    struct Case {
        const char *name;
        Code code;
        double t;
        double value;
    };
    // A zero divisor of either sign gives back the dividend, so t/(t-t) at 2.5 is 2.5. The
    // logarithm takes the absolute value, log(-5.2) being log(5.2), and is 0 for zero. Neither
    // protection hides a NaN, and exp(900) runs to infinity.
    const std::vector<Case> cases = {
        {"worked example", {ADD, MUL, 0, SIN, 0, 4}, 0.0, -5.2},
        {"worked example at 1.3", {ADD, MUL, 0, SIN, 0, 4}, 1.3, 1.3 * std::sin(1.3) - 5.2},
        {"t over t - t", {DIV, 0, SUB, 0, 0}, 2.5, 2.5},
        {"t over t - t, negative", {DIV, 0, SUB, 0, 0}, -7.0, -7.0},
        {"divisor +0", {DIV, 6, 1}, 0.0, 2.0},
        {"divisor -0", {DIV, 0, 2}, 3.0, 3.0},
        {"divisor t = 0", {DIV, 6, 0}, 0.0, 2.0},
        {"divisor NaN", {DIV, 6, 3}, 0.0, NaN},
        {"first operand first", {SUB, 0, 6}, 5.0, 3.0},
        {"dividend first", {DIV, 6, 0}, 4.0, 0.5},
        {"PI", {PI}, 0.0, tree_pi},
        {"cos PI", {COS, PI}, 0.0, std::cos(tree_pi)},
        {"exp", {EXP, 0}, 1.3, std::exp(1.3)},
        {"exp overflows", {EXP, MUL, 0, 0}, 30.0, INFINITY},
        {"log of a negative number", {LOG, 4}, 0.0, std::log(5.2)},
        {"log of +0 and -0 is 0", {ADD, LOG, 1, LOG, 2}, 0.0, 0.0},
        {"log of t = 0", {LOG, 0}, 0.0, 0.0},
        {"log of NaN", {LOG, 3}, 0.0, NaN},
        {"t squared", {MUL, 0, 0}, -3.0, 9.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double v = tree(c.code).evaluate(c.t, ctx);
        // NaN is unequal to itself, so an expected NaN cannot go through the comparison of
        // doubles.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v)) << v;
        else
            EXPECT_DOUBLE_EQ(v, c.value);
    }
    EXPECT_EQ(tree({PI}).evaluate(0, ctx), tree_pi);
    EXPECT_NE(tree({PI}).evaluate(0, ctx), std::acos(-1.0));
}

TEST_F(GPTreeKnownTable, PrintsInfixText)
{
    struct Case {
        const char *name;
        Code code;
        std::string text;
    };
    // Table constants print with six decimals, negative ones in parentheses, and each binary
    // operator brackets its whole expression, so the text needs no rules of precedence.
    const std::vector<Case> cases = {
        {"worked example", {ADD, MUL, 0, SIN, 0, 4}, "((t*sin(t))+(-5.200000))"},
        {"PI over cos", {DIV, PI, COS, 0}, "(PI/cos(t))"},
        {"zero constant", {1}, "0.000000"},
        {"negative constant", {5}, "(-0.400000)"},
        {"operators in code order", {ADD, SUB, 0, 6, MUL, 7, DIV, 0, 6}, "((t-2.000000)+(1.000000*(t/2.000000)))"},
        {"nested unary", {COS, SIN, PI}, "cos(sin(PI))"},
        {"exp and log", {DIV, EXP, 0, LOG, SUB, 0, 6}, "(exp(t)/log((t-2.000000)))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(tree(c.code)), c.text);
    }

    // Printing appends and leaves the text already there alone, and an empty tree adds nothing.
    std::string s = "y = ";
    tree({0}).print(s, ctx);
    EXPECT_EQ(s, "y = t");
    GPTree().print(s, ctx);
    EXPECT_EQ(s, "y = t");
}

TEST_F(GPTreeTest, ProbabilityTestsWidenTheFloat)
{
    // 0.2f lies just above 0.2, so r = 20 passes; a rounded 20 > 20 would not.
    struct Case {
        float p;
        int r;
        bool passes;
    };
    // With 0.5f, which is exact, the comparison is 50 > 50 and fails at r = 50, while 0.8f widens
    // to slightly more than 0.8 and lets r = 80 pass.
    const std::vector<Case> cases = {{0.2f, 20, true}, {0.2f, 21, false}, {0.8f, 80, true},
                                     {0.8f, 81, false}, {0.5f, 49, true}, {0.5f, 50, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "p " << c.p << ", r " << c.r);
        const unsigned seed = seed_with_first_draw(c.r);

        // The root's first draw decides between a terminal and a function.
        ctx.P_liter = c.p;
        // Depth 1 is the least that leaves the root a choice; at depth 0 it is a terminal whatever
        // the first draw says.
        const GPTree g = grown(seed, 1);
        EXPECT_EQ(g.get_buffer()[0] <= 9999, c.passes);

        // The position's first draw decides whether SIN turns into COS.
        GPTree m;
        // Growth above has used up part of the sequence, so it is seeded again to make `r` the
        // first draw that mutation sees.
        rng.seed(seed);
        tree({SIN, 0}).mutation(m, c.p, ctx);
        EXPECT_EQ(m.get_buffer()[0] == COS, c.passes);
    }
}

TEST_F(GPTreeTest, CopiesFollowTheCapacityRules)
{
    // Grown with terminals certain, a depth-4 tree is one code in 31 places.
    const auto roomy = [this](GPTree &t) {
        ctx.P_liter = 1.0f;
        t.gener_random(4, ctx);
        ctx.P_liter = 0.2f;
    };
    const auto none = [](GPTree &) {};
    const auto three = [](GPTree &t) { t = tree({ADD, 0, 7}); };
    const auto ten = [](GPTree &t) { t = tree({ADD, ADD, 0, 7, SUB, 0, MUL, 0, 0, 7}); };
    struct Case {
        const char *name;
        std::function<void(GPTree &)> target, source;
        int capacity;
        bool keeps_array;
    };
    // Assignment keeps an array that has room for the source and otherwise takes over the source's
    // capacity, not its length. Ten places given three codes stay ten; three places given a tree
    // of one code with 31 places become 31. An empty source releases the array.
    const std::vector<Case> cases = {
        {"empty to empty", none, none, 0, false},
        {"into empty takes source capacity", none, roomy, 31, false},
        {"empty releases", three, none, 0, false},
        {"grows to source capacity, not length", three, roomy, 31, false},
        {"never shrinks", ten, three, 10, true},
        {"equal capacity", three, three, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GPTree target, source;
        c.target(target);
        c.source(source);
        const int *before = target.get_buffer();
        target = source;
        EXPECT_EQ(codes(target), codes(source));
        EXPECT_EQ(target.get_aloc_length(), c.capacity);
        EXPECT_EQ(target.get_buffer() == nullptr, source.get_buffer() == nullptr);
        // A new array may happen to get the old address, so a changed address is not asserted in
        // the other cases.
        if (c.keeps_array) {
            EXPECT_EQ(target.get_buffer(), before);
        }

        // The copy constructor has no earlier array to keep and takes the source's capacity: where
        // the assigned target above stays at 10, the copy has 3.
        const GPTree copy(source);
        EXPECT_EQ(codes(copy), codes(source));
        EXPECT_EQ(copy.get_aloc_length(), source.get_aloc_length());
        if (source.get_buffer() != nullptr) {
            EXPECT_NE(copy.get_buffer(), source.get_buffer());
        }
    }

    GPTree self = tree({SIN, 0});
    const int *array = self.get_buffer();
    const GPTree &alias = self;
    // This is self-assignment through a reference. An operator that released its array before
    // copying would lose the codes here.
    self = alias;
    EXPECT_EQ(codes(self), Code({SIN, 0}));
    EXPECT_EQ(self.get_aloc_length(), 2);
    EXPECT_EQ(self.get_buffer(), array);
}

TEST_F(GPTreeTest, ConstantTableHoldsHundredthsOfTheRange)
{
    for (unsigned seed : {1u, 7u, 12345u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const auto after = rand_after(seed, [this] { ctx.gener_const(-20.0, 20.0); });
        const double *table = ctx.get_constants();
        ASSERT_NE(table, nullptr);

        rng.seed(seed);
        for (int i = 0; i < 500; i++) {
            const int k = rng.rand() % 100;
            // Each entry takes one draw: k = 37 gives -20 + 0.37 * 40 = -5.2, and the largest k,
            // 99, gives 19.6, below the upper bound. The comparison is exact, so the order of the
            // arithmetic matters as well as the value.
            ASSERT_EQ(table[i], -20.0 + (k / 100.0) * 40.0) << "entry " << i;
            ASSERT_LT(table[i], 20.0);
        }
        EXPECT_EQ(after, rand_after_draws(seed, 500));
    }

    ctx.free_const();
    EXPECT_EQ(ctx.get_constants(), nullptr);
    // Releasing a table that is already gone must do no harm and leave the pointer null.
    ctx.free_const();
    EXPECT_EQ(ctx.get_constants(), nullptr);
}

TEST_F(GPTreeTest, GrowthAtDepthZeroIsOneTerminal)
{
    // A negative depth is taken as 0.
    bool saw_t = false, saw_constant = false;
    for (int depth : {0, -3}) {
        for (unsigned seed = 1; seed <= 40; seed++) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", seed " << seed);
            GPTree t;
            const auto after = rand_after(seed, [&] { t.gener_random(depth, ctx); });
            ASSERT_EQ(t.get_length(), 1);
            EXPECT_EQ(t.get_aloc_length(), 1);

            rng.seed(seed);
            // The choice between terminal and function is drawn even at depth 0, where its outcome
            // does not count; without this draw the replay would be one number behind.
            rng.rand();
            const bool is_t = rng.rand() % 100 < 50;
            // The remainder 0 to 499 is shifted by one because code 0 is t, so the constants get
            // the codes 1 to 500.
            const int expected = is_t ? 0 : rng.rand() % 500 + 1;
            EXPECT_EQ(t.get_buffer()[0], expected);
            EXPECT_EQ(after, rand_after_draws(seed, is_t ? 2 : 3));
            (is_t ? saw_t : saw_constant) = true;
        }
    }
    EXPECT_TRUE(saw_t && saw_constant);
}

TEST_F(GPTreeTest, GrownTreesAreWellFormedAndWithinDepth)
{
    for (float p_liter : {0.2f, 0.0f, 1.0f}) {
        ctx.P_liter = p_liter;
        for (int depth = 0; depth <= 7; depth++) {
            for (unsigned seed = 1; seed <= 250; seed++) {
                GPTree t;
                const auto after = rand_after(seed, [&] { t.gener_random(depth, ctx); });
                const Code c = codes(t);
                ASSERT_TRUE(well_formed(t)) << "P_liter " << p_liter << ", depth " << depth << ", seed " << seed;
                ASSERT_LE(depth_of(c), depth);
                // An empty tree gets room for a full binary tree of the depth at once: 1 place at
                // depth 0, 255 at depth 7, however few codes are used.
                ASSERT_EQ(t.get_aloc_length(), (1 << (depth + 1)) - 1);
                ASSERT_EQ(after, rand_after_draws(seed, growth_draws(c))) << "seed " << seed;
                if (p_liter == 1.0f) {
                    ASSERT_EQ(c.size(), 1u);
                }
                // The root is then a function code, but it may be PI, so a single code is still a
                // possible tree.
                if (p_liter == 0.0f && depth > 0) {
                    ASSERT_GE(c[0], FCE_START);
                }
            }
        }
    }
}

TEST_F(GPTreeTest, GrowthReusesAnArrayAndGrowsItBySteps)
{
    ctx.P_liter = 0.0f;
    bool grew_twice = false;
    for (unsigned seed = 1; seed <= 300; seed++) {
        GPTree t = tree({ADD, 0, 0});
        rng.seed(seed);
        t.gener_random(5, ctx);
        ASSERT_TRUE(well_formed(t));
        const int extra = std::max(0, t.get_length() - 3);
        // Rounds up to whole steps: up to three codes need none, a fourth needs one, and STEP + 4
        // codes need two.
        const int steps = (extra + GPTree::STEP - 1) / GPTree::STEP;
        ASSERT_EQ(t.get_aloc_length(), 3 + steps * GPTree::STEP) << "seed " << seed;
        grew_twice = grew_twice || steps >= 2;
    }
    // Makes sure that some seed really enlarged the array more than once, or the formula above
    // would be tested for a single step at most.
    EXPECT_TRUE(grew_twice);

    // Enough room: the array stays as it is.
    GPTree big = tree(Code(100, 0));
    // A tree of depth 5 has at most 63 nodes, so 100 places are enough for any seed.
    const int *array = big.get_buffer();
    rng.seed(3);
    big.gener_random(5, ctx);
    EXPECT_EQ(big.get_aloc_length(), 100);
    EXPECT_EQ(big.get_buffer(), array);

    // An array whose recorded capacity is 0 is replaced by a full-sized one.
    GPTree emptied = tree({ADD, 0, 0});
    // Mutating an empty tree into this one records capacity 0 but leaves the array allocated,
    // which is the state wanted here.
    GPTree().mutation(emptied, 0.5f, ctx);
    ASSERT_NE(emptied.get_buffer(), nullptr);
    ASSERT_EQ(emptied.get_aloc_length(), 0);
    rng.seed(3);
    emptied.gener_random(2, ctx);
    EXPECT_EQ(emptied.get_aloc_length(), 7);
    EXPECT_TRUE(well_formed(emptied));
}

TEST_F(GPTreeTest, CrossoverSplicesASubtreeOfTheSecondParent)
{
    // Kept over all seeds on purpose: its capacity carries over from one crossover to the next, so
    // both reuse and enlargement occur.
    GPTree offspring;
    int grew = 0, reused = 0;
    for (unsigned seed = 1; seed <= 3000; seed++) {
        // The two remainders run through all 49 pairs of depths from 0 to 6.
        const GPTree p1 = grown(seed, seed % 7);
        const GPTree p2_own = grown(seed + 100000, (seed / 7) % 7);
        // Every fifth seed crosses a tree with itself, where reading and writing mixed up would
        // show most easily.
        const GPTree &p2 = seed % 5 == 0 ? p1 : p2_own;
        const Code c1 = codes(p1), c2 = codes(p2);

        rng.seed(seed);
        // The cut in the first parent is drawn before the cut in the second; swapping these two
        // lines would predict other offspring.
        const int a = rng.rand() % p1.get_length();
        const int b = rng.rand() % p2.get_length();
        const Code expected = splice(c1, a, c2, b);

        const int capacity = offspring.get_aloc_length();
        const int *array = offspring.get_buffer();
        const auto after = rand_after(seed, [&] { p1.crossover(p2, offspring, rng); });

        ASSERT_EQ(codes(offspring), expected) << "seed " << seed;
        ASSERT_TRUE(well_formed(offspring));
        ASSERT_EQ(after, rand_after_draws(seed, 2));
        ASSERT_EQ(codes(p1), c1);
        ASSERT_EQ(codes(p2), c2);
        const int lenoff = static_cast<int>(expected.size());
        if (capacity >= lenoff) {
            ASSERT_EQ(offspring.get_aloc_length(), capacity);
            ASSERT_EQ(offspring.get_buffer(), array);
            reused++;
        } else {
            // An array that is too small is replaced by one of exactly the offspring's length,
            // with no spare room.
            ASSERT_EQ(offspring.get_aloc_length(), lenoff);
            grew++;
        }
    }
    EXPECT_GT(grew, 1);
    EXPECT_GT(reused, 1);
}

TEST_F(GPTreeTest, MutationKeepsTheShape)
{
    GPTree offspring;
    for (unsigned seed = 1; seed <= 3000; seed++) {
        const GPTree source = grown(seed, seed % 8);
        const Code c = codes(source);
        const float pm = std::array<float, 4>{0.0f, 0.2f, 0.5f, 1.0f}[seed % 4];

        const auto after = rand_after(seed, [&] { source.mutation(offspring, pm, ctx); });
        const Code m = codes(offspring);

        ASSERT_EQ(m.size(), c.size()) << "seed " << seed;
        ASSERT_EQ(offspring.get_aloc_length(), source.get_length());
        ASSERT_TRUE(well_formed(offspring)) << "seed " << seed;
        ASSERT_EQ(codes(source), c);
        for (size_t i = 0; i < c.size(); i++) {
            ASSERT_EQ(shape(m[i]), shape(c[i])) << "seed " << seed << ", position " << i;
            // A terminal stays one; PI becomes one when it changes, and with Pm = 1 it always does.
            const bool stays_pi = c[i] == PI && m[i] == PI && pm < 1.0f;
            if (shape(c[i]) == Shape::Leaf && !stays_pi) {
                ASSERT_LE(m[i], 9999) << "seed " << seed << ", position " << i;
            }
            // With pm = 1 the test 100 > r passes for every r from 0 to 99, and SIN and COS have
            // no other partner than each other, so each unary must differ.
            if (pm == 1.0f && operands(c[i]) == 1) {
                ASSERT_NE(m[i], c[i]);
            }
        }
        if (pm == 0.0f) {
            ASSERT_EQ(m, c);
        }
        ASSERT_EQ(after, rand_after_draws(seed, mutation_draws(seed, c, pm))) << "seed " << seed;
    }
}

// A unary turns into another of the context's unaries, drawn only where
// there are two others or more; the default sin and cos swap without a draw.
TEST_F(GPTreeTest, MutationTurnsAUnaryIntoAnotherOfTheChosenOnes)
{
    struct Case {
        const char *what;
        Code chosen;
        int unary;
        Code becomes;
        bool draws;
    };
    // A chosen unary is left out of its own candidates, while one that is not chosen leaves out
    // nothing. From SIN, {SIN, COS, EXP} leaves two and needs a draw; {EXP} leaves one and needs
    // none.
    const std::vector<Case> cases = {
        {"sin and cos swap", {SIN, COS}, SIN, {COS}, false},
        {"cos and sin swap", {COS, SIN}, COS, {SIN}, false},
        {"one of the two others", {SIN, COS, EXP}, SIN, {COS, EXP}, true},
        {"exp to sin or cos", {EXP, SIN, COS}, EXP, {SIN, COS}, true},
        {"one of all the others", {SIN, COS, EXP, LOG}, LOG, {SIN, COS, EXP}, true},
        {"a unary alone stays", {EXP}, EXP, {EXP}, false},
        {"one not chosen becomes the one chosen", {EXP}, SIN, {EXP}, false},
        {"one not chosen becomes any chosen", {SIN, EXP}, LOG, {SIN, EXP}, true},
    };
    GPTree offspring;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ctx.set_unaries(c.chosen);
        Code seen;
        for (unsigned seed = 1; seed <= 200; seed++) {
            const auto after = rand_after(seed, [&] { tree({c.unary, 0}).mutation(offspring, 1.0f, ctx); });
            const int to = offspring.get_buffer()[0];
            ASSERT_NE(std::find(c.becomes.begin(), c.becomes.end(), to), c.becomes.end()) << to;
            if (std::find(seen.begin(), seen.end(), to) == seen.end())
                seen.push_back(to);
            // Position 0's draw and its unary's when it has a choice, then t's
            // draw, whether it becomes a constant, and which.
            Random replay(seed);
            long draws = 3;
            replay.rand();
            if (c.draws) {
                replay.rand();
                draws++;
            }
            replay.rand();
            if (replay.rand() % 100 <= 49)
                draws++;
            ASSERT_EQ(after, rand_after_draws(seed, draws)) << "seed " << seed;
        }
        // `seen` holds distinct codes that were all found in `becomes`, so equal sizes mean that
        // each permitted result turned up within the 200 seeds.
        EXPECT_EQ(seen.size(), c.becomes.size());
    }
}

TEST_F(GPTreeTest, GrowthDrawsFromTheChosenUnariesInTheTablesOrder)
{
    EXPECT_EQ(ctx.growth(), Code({ADD, SUB, MUL, DIV, SIN, COS, PI}));
    // Given out of order and with a duplicate, the unaries come back sorted by code and single,
    // between the binary operators and PI.
    ctx.set_unaries({LOG, EXP, LOG});
    EXPECT_EQ(ctx.growth(), Code({ADD, SUB, MUL, DIV, EXP, LOG, PI}));
    EXPECT_EQ(ctx.unaries(), Code({EXP, LOG}));
    // A list with a binary operator, PI, a terminal or an unknown code is refused, even though its
    // other entry is a proper unary.
    for (int code : {int(ADD), int(PI), 0, 7, FCE_END + 1})
        EXPECT_THROW(ctx.set_unaries({EXP, code}), std::invalid_argument) << code;

    // With no terminals drawn above the depth limit, each function gets many chances to appear.
    ctx.P_liter = 0.0f;
    std::vector<int> count(FCE_END + 1, 0);
    for (unsigned seed = 1; seed <= 300; seed++) {
        GPTree t;
        const auto after = rand_after(seed, [&] { t.gener_random(3, ctx); });
        ASSERT_TRUE(well_formed(t));
        ASSERT_EQ(after, rand_after_draws(seed, growth_draws(codes(t)))) << "seed " << seed;
        for (int c : codes(t))
            if (c >= FCE_START)
                count[static_cast<size_t>(c)]++;
    }
    for (int c : ctx.growth())
        EXPECT_GT(count[static_cast<size_t>(c)], 0) << c;
    EXPECT_EQ(count[SIN] + count[COS], 0);
}

TEST_F(GPTreeTest, MutatedLeavesReachEveryTerminal)
{
    // PI draws one of 0 ... 500 directly, a terminal picks t or a constant:
    // either way, enough seeds meet every one of the 501 terminal codes.
    for (int leaf : {int(PI), 7}) {
        SCOPED_TRACE(testing::Message() << "leaf " << leaf);
        std::vector<bool> seen(501, false);
        GPTree offspring;
        // PI reaches each of the 501 codes about 40 times in 20000 seeds. A constant goes to t in
        // about half of them, which leaves about 20 hits for each of the 500 entries.
        for (unsigned seed = 1; seed <= 20000; seed++) {
            rng.seed(seed);
            tree({leaf}).mutation(offspring, 1.0f, ctx);
            const int c = offspring.get_buffer()[0];
            // Has to stop the test before the next line, which uses the code as an index into
            // `seen`.
            ASSERT_TRUE(c >= 0 && c <= 500) << c;
            seen[c] = true;
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
    }
}

TEST_F(GPTreeTest, MutationRecordsTheLengthAsCapacity)
{
    GPTree offspring = tree(Code(50, 0));
    const int *array = offspring.get_buffer();
    // The offspring's array has 50 places and is kept, yet the recorded capacity drops to the
    // source's 2 codes.
    tree({SIN, 0}).mutation(offspring, 0.0f, ctx);
    EXPECT_EQ(offspring.get_aloc_length(), 2);
    EXPECT_EQ(offspring.get_buffer(), array);

    // The recorded 2 is below the real 50: assignment enlarges the array anyway.
    offspring = tree({ADD, 0, 0});
    EXPECT_EQ(offspring.get_aloc_length(), 3);

    // An empty source makes no draw at all; length and capacity become 0 while the array stays
    // allocated.
    const auto after = rand_after(9, [&] { GPTree().mutation(offspring, 1.0f, ctx); });
    EXPECT_EQ(offspring.get_length(), 0);
    EXPECT_EQ(offspring.get_aloc_length(), 0);
    EXPECT_NE(offspring.get_buffer(), nullptr);
    EXPECT_EQ(after, rand_after_draws(9, 0));

    GPTree fresh;
    tree({ADD, 0, PI}).mutation(fresh, 0.0f, ctx);
    EXPECT_EQ(codes(fresh), Code({ADD, 0, PI}));
    EXPECT_EQ(fresh.get_aloc_length(), 3);
}

/// The values of the terminal constants of `t` by position (NaN elsewhere),
/// whether the tree holds them itself or takes them from the table.
std::vector<double> constant_values(const GPTree &t, const GPContext &ctx)
{
    std::vector<double> v(static_cast<size_t>(t.get_length()), NaN);
    // Own numbers also have a code in this range, so they are covered along with the table's
    // entries; t, functions and PI are left as NaN. constant_at takes the position and not the
    // code, since an own number belongs to its place in the tree.
    for (int k = 0; k < t.get_length(); k++)
        if (t.get_buffer()[k] >= 1 && t.get_buffer()[k] < FCE_START)
            v[static_cast<size_t>(k)] = t.constant_at(k, ctx);
    return v;
}

/// `t` with every table constant made a number of its own, off the table's grid.
GPTree with_own_numbers(const GPTree &t, const GPContext &ctx)
{
    // The offset makes each number differ from the table value it came from, so a number that got
    // lost on the way cannot pass for the table's.
    GPTree own = t;
    for (int k = 0; k < own.get_length(); k++)
        if (own.get_buffer()[k] >= 1 && own.get_buffer()[k] < FCE_START)
            own.set_own_number(k, own.constant_at(k, ctx) + 0.00123456789);
    return own;
}

/// Equal, NaN to NaN.
bool same_values(const std::vector<double> &a, const std::vector<double> &b)
{
    // The sizes are compared first because std::equal reads as many elements of `b` as `a` has. x
    // != x holds for NaN alone.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) { return x == y || (x != x && y != y); });
}

// A tree's own numbers are the values of their terminals, printed with all
// ten significant digits, and go wherever their codes go: copies, crossover
// (with the subtree they are in) and mutation (which moves them a little).
TEST_F(GPTreeTest, NumbersOfTheTreesOwnTravelWithTheirCodes)
{
    GPTree t = tree({ADD, 1, MUL, 0, 2});
    // Position 1 now has its own value, while position 4 still reads code 2, the table's entry 1;
    // the text and the value below mix both kinds.
    t.set_own_number(1, -0.0046754);
    EXPECT_EQ(text(t), "((-0.0046754)+(t*" + text(tree({2})) + "))");
    EXPECT_EQ(t.evaluate(2.0, ctx), -0.0046754 + 2.0 * ctx.get_constants()[1]);
    const GPTree copy = t;
    GPTree assigned;
    assigned = t;
    for (const GPTree *c : std::vector<const GPTree *>{&copy, &assigned})
        EXPECT_TRUE(same_values(constant_values(*c, ctx), constant_values(t, ctx)));
    // codes(t) is a temporary copy that lasts until the call ends, so the tree is not reading from
    // the array it is writing.
    t.set_code(codes(t).data(), t.get_length());
    EXPECT_EQ(t.get_numbers(), nullptr) << "new code, no numbers of its own";

    GPTree offspring, mutant;
    for (unsigned seed = 1; seed <= 2000; seed++) {
        const GPTree p1 = with_own_numbers(grown(seed, seed % 6), ctx);
        // Every third seed leaves the second parent with table constants alone, so trees with and
        // without numbers of their own are crossed.
        const GPTree p2 = seed % 3 == 0 ? grown(seed + 9000, seed % 5) : with_own_numbers(grown(seed + 9000, 4), ctx);
        rng.seed(seed);
        const int a = rng.rand() % p1.get_length();
        const int b = rng.rand() % p2.get_length();
        rng.seed(seed);
        p1.crossover(p2, offspring, rng);
        const std::vector<double> v1 = constant_values(p1, ctx), v2 = constant_values(p2, ctx);
        // The same three pieces as in splice, but of values by position, so a number that lands
        // beside its code shows up.
        std::vector<double> expected(v1.begin(), v1.begin() + a);
        expected.insert(expected.end(), v2.begin() + b, v2.begin() + subtree_end(codes(p2), b));
        expected.insert(expected.end(), v1.begin() + subtree_end(codes(p1), a), v1.end());
        ASSERT_TRUE(same_values(constant_values(offspring, ctx), expected)) << "seed " << seed;

        // Unmutated, a number stays; mutated, it moves by at most a tenth of itself or becomes t.
        p1.mutation(mutant, 0.3f, ctx);
        const std::vector<double> vm = constant_values(mutant, ctx);
        for (int k = 0; k < mutant.get_length(); k++) {
            const int was = p1.get_buffer()[k], is = mutant.get_buffer()[k];
            if (was != OWN_NUMBER)
                continue;
            const double before = v1[static_cast<size_t>(k)], after = vm[static_cast<size_t>(k)];
            if (is == OWN_NUMBER) {
                // The little above a tenth allows for rounding in the product and in the
                // difference.
                ASSERT_LE(std::fabs(after - before), 0.1000001 * std::fabs(before)) << "seed " << seed;
            } else {
                ASSERT_EQ(is, 0) << "seed " << seed;
            }
        }
    }
}

TEST(GPContext, TablesHoldAtLeastOneConstantAndStayBelowTheTreesOwnNumbers)
{
    Random rng;
    // Table codes run from 1 to the size and must not reach OWN_NUMBER, which marks a tree's own
    // value; OWN_NUMBER - 1 is therefore the largest size accepted.
    for (int size : {0, -1, OWN_NUMBER, OWN_NUMBER + 5})
        EXPECT_THROW(GPContext(rng, size), std::invalid_argument) << size;
    GPContext ctx(rng, OWN_NUMBER - 1);
    ctx.gener_const(-1, 1);
    EXPECT_NE(ctx.get_constants(), nullptr);
    EXPECT_THROW(ctx.set_constants({}), std::invalid_argument);
    EXPECT_THROW(ctx.set_constants(std::vector<double>(static_cast<size_t>(OWN_NUMBER), 1.0)), std::invalid_argument);
}

// Trees a million nodes deep, where a recursive walk would overflow the stack.
TEST_F(GPTreeKnownTable, DeepTreesEvaluatePrintAndCross)
{
    const int n = 1000000;
    struct Case {
        const char *name;
        Code code;
        double value_at_half;
        std::string text;
    };
    std::vector<Case> cases;
    {
        Case sines{"chain of sin", Code(n, SIN), 0.5, ""};
        sines.code.push_back(0);
        // The expected value repeats the calls in the order of the tree, from the innermost sine
        // outwards.
        for (int i = 0; i < n; i++)
            sines.value_at_half = std::sin(sines.value_at_half);
        for (int i = 0; i < n; i++)
            sines.text += "sin(";
        sines.text += "t" + std::string(n, ')');
        cases.push_back(std::move(sines));
    }
    {
        // ADD(ADD(...ADD(t, 1)..., 1), 1): the first operand holds the depth.
        const int adds = n / 2;
        // Code 7 is the constant 1.0, so the value is 0.5 + 500000, which a double holds exactly.
        // All the ADD codes come first, and each waits for its second operand until the end of the
        // vector.
        Case left{"first operands deep", Code(adds, ADD), 0.5 + adds, ""};
        left.code.push_back(0);
        left.code.insert(left.code.end(), adds, 7);
        left.text = std::string(adds, '(') + "t";
        for (int i = 0; i < adds; i++)
            left.text += "+1.000000)";
        cases.push_back(std::move(left));
    }
    {
        // SUB(2, SUB(2, ... SUB(2, t))): an even count of them gives t back.
        const int subs = n / 2;
        Case right{"second operands deep", {}, 0.5, ""};
        for (int i = 0; i < subs; i++) {
            right.code.insert(right.code.end(), {SUB, 6});
            right.text += "(2.000000-";
        }
        right.code.push_back(0);
        right.text += "t" + std::string(subs, ')');
        cases.push_back(std::move(right));
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GPTree t = tree(c.code);
        EXPECT_EQ(t.traverse(0), t.get_length());
        // Position 1 is a deep subtree in the first two cases; in the third it is the constant 2,
        // whose subtree ends at 2.
        EXPECT_EQ(t.traverse(1), subtree_end(c.code, 1));
        EXPECT_DOUBLE_EQ(t.evaluate(0.5, ctx), c.value_at_half);
        EXPECT_EQ(text(t), c.text);
    }

    GPTree offspring;
    for (unsigned seed = 1; seed <= 4; seed++) {
        // Seeds 1 to 3 pair each shape with the next one, and seed 4 repeats the first pair with
        // other cuts.
        const Code &c1 = cases[seed % 3].code, &c2 = cases[(seed + 1) % 3].code;
        const GPTree p1 = tree(c1), p2 = tree(c2);
        rng.seed(seed);
        const int a = rng.rand() % p1.get_length();
        const int b = rng.rand() % p2.get_length();
        rng.seed(seed);
        p1.crossover(p2, offspring, rng);
        ASSERT_EQ(codes(offspring), splice(c1, a, c2, b)) << "seed " << seed;
        EXPECT_EQ(offspring.traverse(0), offspring.get_length());
        EXPECT_FALSE(text(offspring).empty());
        // The value is not checked; the offspring just has to be evaluated to the end at this
        // depth.
        offspring.evaluate(0.5, ctx);
    }
}

/// `t` with an own number `value` at each position of `at`.
GPTree with_own_numbers(GPTree t, const std::vector<std::pair<int, double>> &at)
{
    // The tree was taken by value, so the caller's own stays unchanged.
    for (const auto &[position, value] : at)
        t.set_own_number(position, value);
    return t;
}

TEST_F(GPTreeKnownTable, OwnNumbersPrintWithTenSignificantDigits)
{
    struct Case {
        const char *name;
        double value;
        std::string text;
    };
    // A refined number keeps the digits that %f would round away; the table's grid keeps %f.
    const std::vector<Case> cases = {
        {"small negative", -0.0046754321, "((t*(-0.0046754321))+(-5.200000))"},
        {"more than ten digits", 13.18171266119, "((t*13.18171266)+(-5.200000))"},
        {"tiny", 8.694306927e-06, "((t*8.694306927e-06)+(-5.200000))"},
        {"zero", 0.0, "((t*0)+(-5.200000))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The own number replaces the constant at position 3, while position 4 stays a table entry
        // and prints as -5.200000 in each case. Zero as an own number prints as 0, and a tiny one
        // gets an exponent.
        EXPECT_EQ(text(with_own_numbers(tree({ADD, MUL, 0, 1, 4}), {{3, c.value}})), c.text);
    }
}

TEST_F(GPTreeTest, MutationMovesOwnNumbersByAStepOrMakesThemT)
{
    const double number = -3.7;
    const GPTree source = with_own_numbers(tree({ADD, 0, 1}), {{2, number}});
    int moved = 0, to_t = 0;
    double lowest = number, highest = number;
    GPTree offspring;
    for (unsigned seed = 1; seed <= 2000; seed++) {
        const auto after = rand_after(seed, [&] { source.mutation(offspring, 1.0f, ctx); });
        ASSERT_EQ(after, rand_after_draws(seed, mutation_draws(seed, codes(source), 1.0f))) << "seed " << seed;
        ASSERT_EQ(offspring.get_length(), 3);
        const int c = offspring.get_buffer()[2];
        if (c == OWN_NUMBER) {
            const double v = offspring.get_numbers()[2];
            // A mutated number has to change: a step of zero is not among the steps.
            ASSERT_NE(v, number) << "seed " << seed;
            ASSERT_LE(std::fabs(v / number - 1), 0.1 + 1e-15) << "seed " << seed;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
            moved++;
        } else {
            ASSERT_EQ(c, 0) << "seed " << seed;
            to_t++;
            // Nothing stays behind at a code that holds no number.
            ASSERT_EQ(offspring.get_numbers()[2], 0.0) << "seed " << seed;
        }
    }
    // About 1000 of the 2000 seeds are expected on each side, so 800 leaves room for chance.
    EXPECT_GT(moved, 800);
    EXPECT_GT(to_t, 800);
    // The number is negative, so the factor 1.1 gives the lowest value, -4.07, and 0.9 the
    // highest, -3.33. Both ends of the range must actually be reached.
    EXPECT_NEAR(lowest, number * 1.1, 1e-12);
    EXPECT_NEAR(highest, number * 0.9, 1e-12);
}

TEST_F(GPTreeTest, SubtreeReplacementSplicesAGrownTreeAndKeepsTheOwnNumbersBeside)
{
    int kept_whole = 0;
    for (unsigned seed = 1; seed <= 2000; seed++) {
        GPTree t = grown(seed, seed % 6);
        // An own number on the last leaf, which a replacement elsewhere moves along.
        const int last = t.get_length() - 1;
        t = with_own_numbers(t, {{last, 0.125}});
        const Code before = codes(t);
        // Every third seed allows just two codes more than the tree has, so that larger results
        // are refused; the others have no limit in practice.
        const int max_length = seed % 3 == 0 ? t.get_length() + 2 : INT_MAX;

        rng.seed(seed);
        // The position is drawn first and the replacement is grown after it; the replay follows
        // that order to arrive at the same subtree.
        const int start = rng.rand() % t.get_length();
        GPTree replacement;
        replacement.gener_random(2, ctx);
        const Code expected = splice(before, start, codes(replacement), 0);
        const auto after = rand_after(seed, [&] { t.replace_subtree(2, ctx, max_length); });
        // Also holds where the result is refused for its length: the replacement has been grown by
        // then, so its draws are spent either way.
        ASSERT_EQ(after, rand_after_draws(seed, 1 + growth_draws(codes(replacement)))) << "seed " << seed;

        if (static_cast<int>(expected.size()) > max_length) {
            ASSERT_EQ(codes(t), before) << "seed " << seed;
            kept_whole++;
            continue;
        }
        ASSERT_EQ(codes(t), expected) << "seed " << seed;
        ASSERT_EQ(t.traverse(0), t.get_length());
        // The replaced subtree ends at or before the last leaf, so that leaf survives and is again
        // the last code, though its position may have moved.
        if (subtree_end(before, start) <= last) {
            ASSERT_EQ(t.get_buffer()[t.get_length() - 1], OWN_NUMBER) << "seed " << seed;
            ASSERT_EQ(t.get_numbers()[t.get_length() - 1], 0.125) << "seed " << seed;
        }
        for (int k = 0; k < t.get_length(); k++) {
            // The array of numbers may be null, for instance when the one own number was replaced;
            // where it exists, codes without a number must hold 0.
            if (t.get_buffer()[k] != OWN_NUMBER && t.get_numbers() != nullptr) {
                ASSERT_EQ(t.get_numbers()[k], 0.0) << "seed " << seed << ", position " << k;
            }
        }
    }
    EXPECT_GT(kept_whole, 10);
}

} // namespace
