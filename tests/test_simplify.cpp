// Simplified equations: folding of subtrees without t and of identities,
// checked bit for bit against the trees, the text a person reads, and the
// scores of folded random candidates against those of the search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/dif_rce.h"
#include "core/equation.h"
#include "core/gp.h"
#include "core/random.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "scoring/scoring.h"

using namespace odesearch;

namespace {

using Code = std::vector<int>;

const double INF = std::numeric_limits<double>::infinity();

// Constant codes of TABLE.
const int C04 = 1, C0 = 2, C1 = 3, CM2 = 4, CM13 = 5, CM04 = 6, C2 = 7, CM1 = 8;
// Codes count from 1, so code k reads TABLE[k - 1]: C04 = 1 gives 0.4 and CM1 = 8 gives -1.0. Code
// 0 is t. The named codes above and this table must be changed together, or the shapes below would
// test other numbers than their texts say.
const std::vector<double> TABLE = {0.4, 0.0, 1.0, -2.0, -13.2, -0.4, 2.0, -1.0};

/// Times at which every folded tree must give the very bits of the original:
/// the integrator's own kind (0, steps) and the extremes.
const double TIMES[] = {0.0, 4.9e-324, 1e-310, 0.05, 1.0, 40.0, 1e300, INF};

// Compares the bytes where == would be both too lax and too strict: 0.0 == -0.0 holds although the
// signs differ, and a NaN is unequal even to itself. Here the two zeros differ, and two NaNs agree
// if their sign and payload do.
bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// The equation of order `degree` with the codes `trees`, a tree beyond the order being g.
std::unique_ptr<Diff_R> candidate(int degree, const std::vector<Code> &trees)
{
    // The candidate gets a g exactly when there are more trees than the order: two trees at degree
    // 1 are the coefficient of y and g, two at degree 2 are the coefficients of y and y'.
    auto dr = std::make_unique<Diff_R>(degree, static_cast<int>(trees.size()) > degree);
    for (size_t i = 0; i < trees.size(); i++)
        dr->tree(static_cast<int>(i)).set_code(trees[i].data(), static_cast<int>(trees[i].size()));
    return dr;
}

/// The value of tree `i` of `e` at `t`.
double tree_value(const Equation &e, int i, double t)
{
    // Evaluates with the equation's own params, not with the constant table of the context, so a
    // number that was renumbered wrongly on the way from candidate to equation shows up as a wrong
    // value.
    const Code &code = e.trees[static_cast<size_t>(i)];
    return evaluate_code(code.data(), static_cast<int>(code.size()), t, e.params.data());
}

class Simplify : public ::testing::Test {
protected:
    // Runs before each test, so each starts from TABLE; a test that needs other constants loads
    // them into its own ctx.
    void SetUp() override { ctx.set_constants(TABLE); }
    // Must stay declared before ctx: members are initialised in the order of their declaration,
    // and ctx is built from rng.
    Random rng;
    GPContext ctx{rng, 500};
};

// One case: trees lists the coefficients of y, y', ... in rising order and then g, if any, each in
// prefix order; text is what the folded equation must read, highest derivative first. With degree
// 2, {{CM13}, {SIN, C0}} is sin(0)*y' - 13.2*y, and as sin(0) is 0 only -13.2*y is left.
struct Shape {
    const char *what;
    int degree;
    std::vector<Code> trees;
    const char *text;
};

class SimplifyShapes : public Simplify {
protected:
    /// Each shape folded has the text given, and every tree gives the bits
    /// of the original at the times given.
    void check(const std::vector<Shape> &shapes, bool finite_times, const std::vector<double> &times)
    {
        for (const Shape &s : shapes) {
            SCOPED_TRACE(s.what);
            const auto dr = candidate(s.degree, s.trees);
            // The unfolded equation is kept beside the folded one so that a mismatch can be laid
            // to the conversion from the candidate or to the folding.
            const Equation original = from_candidate(*dr, ctx);
            const Equation folded = simplify(original, finite_times);
            EXPECT_EQ(equation_text(folded), s.text);
            // A term that vanishes from the text still keeps its tree, so the indices of the
            // coefficients and of g hold after folding. This has to stop the test on failure,
            // since the loop below indexes folded.trees by the original count.
            ASSERT_EQ(folded.trees.size(), s.trees.size());
            for (int i = 0; i < static_cast<int>(s.trees.size()); i++) {
                // Folding may leave a tree as it was, but must not make it longer.
                EXPECT_LE(folded.trees[static_cast<size_t>(i)].size(), s.trees[static_cast<size_t>(i)].size());
                for (double t : times) {
                    // The reference value comes from the candidate's own tree and the context's
                    // constants, a path that passes through neither from_candidate nor simplify.
                    const double want = dr->tree(i).evaluate(t, ctx);
                    EXPECT_TRUE(same_bits(tree_value(original, i, t), want)) << "tree " << i << " unfolded, t = " << t;
                    EXPECT_TRUE(same_bits(tree_value(folded, i, t), want)) << "tree " << i << ", t = " << t;
                }
            }
        }
    }
};

// Folds without assuming finite times, so infinity is among the times checked. That decides which
// shapes stay: t - t is NaN at infinity, not 0, and so is 0*t. All the times have a clear sign
// bit, which is what lets t + 0 become t.
TEST_F(SimplifyShapes, FoldsEveryShapeToTheSameValuesAndWritesItAsAPersonDoes)
{
    // Signed zeros decide many cases. At t = 0, -0.4*t is -0; adding 0 turns it into +0, so that
    // sum has to stay, while adding -0 leaves each value as it is and can go. In the exp and log
    // case, (exp(1) + log(0))*log(-2) is (2.71828 + 0)*0.693147 = 1.884169: log takes the
    // magnitude of its argument.
    const std::vector<Shape> shapes = {
        {"the README's best equation", 2, {{CM13}, {SIN, C0}}, "y'' = -13.2*y"},
        {"a subtree without t", 1, {{MUL, ADD, C04, C04, 0}}, "y' = 0.8*t*y"},
        {"division by a folded 0 gives the dividend", 1, {{DIV, 0, SUB, C04, C04}}, "y' = t*y"},
        {"division of a number by t - t stays", 1, {{DIV, C04, SUB, 0, 0}}, "y' = 0.4/(t - t)*y"},
        {"nested sin and cos of a number", 1, {{MUL, SIN, COS, CM2, 0}}, "y' = -0.4042391539*t*y"},
        {"PI is a number", 1, {{MUL, PI, 0}}, "y' = 3.141592654*t*y"},
        {"1*x, x/1", 1, {{MUL, C1, DIV, 0, C1}}, "y' = t*y"},
        {"0 + t and (t + 0) - 0", 1, {{SUB, ADD, ADD, C0, 0, C0, C0}}, "y' = t*y"},
        {"t - (-0), the -0 folded from -0.4*0", 1, {{SUB, 0, MUL, CM04, C0}}, "y' = t*y"},
        {"x + (-0) for an x that can be -0", 1, {{ADD, MUL, CM04, 0, MUL, CM04, C0}}, "y' = -0.4*t*y"},
        {"x + 0 stays where x can be -0", 1, {{ADD, MUL, CM04, 0, C0}}, "y' = (-0.4*t + 0)*y"},
        {"0*t stays: 0*inf is NaN", 1, {{MUL, C0, 0}}, "y' = 0*t*y"},
        {"sin(t) + 0 drops, sin(t) is -0 only for t = -0", 1, {{ADD, SIN, 0, C0}}, "y' = sin(t)*y"},
        {"cos(t) - (-0) drops, cos is never 0", 1, {{SUB, COS, 0, MUL, CM04, C0}}, "y' = cos(t)*y"},
        {"t*t + 0 drops, a product of sign-clear values", 1, {{ADD, MUL, 0, 0, C0}}, "y' = t*t*y"},
        {"(t - 1) + 0 drops, a difference is -0 only where its first operand is", 1, {{ADD, SUB, 0, C1, C0}},
         "y' = (t - 1)*y"},
        {"coefficients 1 and -1", 2, {{CM1}, {C1}}, "y'' = y' - y"},
        {"terms that vanish, order 4", 4, {{C1}, {C0}, {SIN, C0}, {C04}}, "y^(4) = 0.4*y''' + y"},
        {"every term vanishes", 2, {{C0}, {SUB, C2, C2}}, "y'' = 0"},
        {"a sum as coefficient", 1, {{ADD, 0, C1}}, "y' = (t + 1)*y"},
        {"g without its zero", 1, {{CM2}, {SUB, C04, C04}}, "y' = -2*y"},
        {"g with a leading minus", 1, {{CM2}, {MUL, CM04, 0}}, "y' = -2*y - 0.4*t"},
        {"g alone", 1, {{C0}, {ADD, 0, C1}}, "y' = t + 1"},
        {"the right operand of - in parentheses", 1, {{C0}, {SUB, 0, ADD, 0, C1}}, "y' = t - (t + 1)"},
        {"a - (-x) is a + x", 1, {{C0}, {SUB, 0, MUL, CM04, 0}}, "y' = t + 0.4*t"},
        {"a + (-x) is a - x", 1, {{C0}, {ADD, 0, MUL, CM04, 0}}, "y' = t - 0.4*t"},
        {"a negative right factor in parentheses", 1, {{C0}, {MUL, 0, CM04}}, "y' = t*(-0.4)"},
        {"a product as divisor in parentheses", 1, {{C0}, {DIV, 0, MUL, 0, C2}}, "y' = t/(t*2)"},
        {"a quotient as right factor without", 1, {{C0}, {MUL, 0, DIV, 0, C2}}, "y' = t*t/2"},
        {"a sum as factor", 1, {{C0}, {MUL, ADD, 0, C1, 0}}, "y' = (t + 1)*t"},
        {"a leading minus of a quotient", 1, {{C0}, {DIV, CM2, 0}}, "y' = -2/t"},
        {"cos of a sum", 1, {{C0}, {COS, ADD, 0, C1}}, "y' = cos(t + 1)"},
        {"t - t stays where a time can be infinite", 2, {{CM13}, {SIN, SUB, 0, 0}}, "y'' = sin(t - t)*y' - 13.2*y"},
        {"exp and log of numbers fold, log of 0 is 0", 1, {{MUL, ADD, EXP, C1, LOG, C0, LOG, CM2}},
         "y' = 1.884169385*y"},
        {"exp(t) + 0 drops, exp is never -0", 1, {{ADD, EXP, 0, C0}}, "y' = exp(t)*y"},
        {"log(t) - (-0) drops, log is never -0", 1, {{SUB, LOG, 0, MUL, CM04, C0}}, "y' = log(t)*y"},
        {"exp(t)*exp(t) + 0 drops, a product of sign-clear values", 1, {{ADD, MUL, EXP, 0, EXP, 0, C0}},
         "y' = exp(t)*exp(t)*y"},
        {"log(t)*log(t) + 0 stays: log can be negative", 1, {{ADD, MUL, LOG, 0, LOG, 0, C0}},
         "y' = (log(t)*log(t) + 0)*y"},
        {"a divisor exp(u) reads as the factor exp(-u)", 1, {{DIV, CM1, EXP, 0}}, "y' = -exp(-t)*y"},
        {"a negative argument's minus dropped", 1, {{C0}, {DIV, C2, EXP, MUL, CM2, 0}}, "y' = 2*exp(2*t)"},
        {"a sum's minus in parentheses", 1, {{C0}, {DIV, 0, EXP, ADD, 0, C1}}, "y' = t*exp(-(t + 1))"},
        {"log of a divisor stays one", 1, {{C0}, {DIV, C1, LOG, 0}}, "y' = 1/log(t)"},
    };
    check(shapes, false, std::vector<double>(std::begin(TIMES), std::end(TIMES)));
}

// With finite times promised, u - u may fold to 0 if u itself is sure to be finite. Otherwise u -
// u can be inf - inf, which is NaN, and must stay.
TEST_F(SimplifyShapes, WhereEveryTimeIsFiniteADifferenceOfAFiniteSubtreeAndItselfIsZero)
{
    // Operands are compared after their own folding: in sin(t) - sin(t + 0) the inner t + 0 first
    // becomes t, and then both sides are alike. A difference folded to 0 can set off further
    // folds: 0.4/(t - t) becomes a division by 0, which gives the dividend 0.4.
    const std::vector<Shape> shapes = {
        {"sin(t - t)*y' vanishes", 2, {{CM13}, {SIN, SUB, 0, 0}}, "y'' = -13.2*y"},
        {"(t - t)*y' vanishes", 2, {{ADD, CM13, COS, 0}, {SUB, 0, 0}}, "y'' = (-13.2 + cos(t))*y"},
        {"sin and cos of t, alike", 1, {{C1}, {ADD, SUB, SIN, 0, SIN, 0, SUB, COS, SIN, 0, COS, SIN, 0}}, "y' = y"},
        {"cos(t*2) - cos(t*2) stays: t*2 can overflow", 1, {{SUB, COS, MUL, 0, C2, COS, MUL, 0, C2}},
         "y' = (cos(t*2) - cos(t*2))*y"},
        {"a division by t - t gives the dividend", 1, {{DIV, C04, SUB, 0, 0}}, "y' = 0.4*y"},
        {"sin(t) - sin(t + 0) alike once t + 0 is t", 1, {{SUB, SIN, 0, SIN, ADD, 0, C0}}, "y' = 0"},
        {"t*t - t*t stays: t*t can overflow", 1, {{SUB, MUL, 0, 0, MUL, 0, 0}}, "y' = (t*t - t*t)*y"},
        {"t - t*1 is t - t", 1, {{SUB, 0, MUL, 0, C1}}, "y' = 0"},
        {"sin(sin(t)) - sin(sin(t)) alike, sin(t) - sin(sin(t)) not", 1,
         {{SUB, SIN, SIN, 0, SIN, SIN, 0}, {SUB, SIN, 0, SIN, SIN, 0}}, "y' = sin(t) - sin(sin(t))"},
        {"sin(t + 0.4) - sin(t + 0.4) stays: no sum is known to be finite", 1,
         {{SUB, SIN, ADD, 0, C04, SIN, ADD, 0, C04}}, "y' = (sin(t + 0.4) - sin(t + 0.4))*y"},
        {"cos(t) - sin(t) differ", 1, {{SUB, COS, 0, SIN, 0}}, "y' = (cos(t) - sin(t))*y"},
        {"log(t) - log(t) alike: log of a finite value is finite, 0 at 0", 1, {{C1}, {SUB, LOG, 0, LOG, 0}},
         "y' = y"},
        {"exp(t) - exp(t) stays: exp overflows", 1, {{SUB, EXP, 0, EXP, 0}}, "y' = (exp(t) - exp(t))*y"},
        {"log(exp(t)) - log(exp(t)) stays", 1, {{SUB, LOG, EXP, 0, LOG, EXP, 0}},
         "y' = (log(exp(t)) - log(exp(t)))*y"},
    };
    // Infinity is left out because the folding promises nothing there. 1.7e308 takes its place as
    // a finite time at which t*2 and t*t overflow, so folding cos(t*2) - cos(t*2) to 0 would be
    // caught against the original's NaN.
    check(shapes, true, {0.0, 4.9e-324, 1e-310, 0.05, 1.0, 40.0, 1e300, 1.7e308});
}

// simplify's promise on trees of every unary: every value of the folded
// tree, at every time whose sign bit is clear (finite ones where the
// times are), is the original's to the last bit, on the search's table and
// on one of signed zeros, ones and values at which exp and log overflow.
TEST_F(Simplify, TreesOfEveryUnaryFoldToTheirValuesBitForBit)
{
    ctx.set_unaries(unary_codes());
    ctx.P_liter = 0.2f;
    // A fixed seed gives the same trees in each run, so a failure can be repeated and the count
    // demanded at the end does not vary by chance.
    rng.seed(99);
    // The search's table: 500 constants from -20 to 20.
    ctx.num_const = 500;
    ctx.gener_const(-20.0, 20.0);
    // Copied out of the context, because the loop below loads each table into ctx in turn and so
    // replaces what is there.
    const std::vector<double> search_table(ctx.get_constants(), ctx.get_constants() + ctx.num_const);
    // 710 and -746 lie just past the range of exp in doubles: exp(710) overflows to infinity and
    // exp(-746) vanishes to 0. 1e-310 is subnormal, and 1e308 overflows once doubled.
    const std::vector<double> awkward = {0.0, -0.0, 1.0, -1.0, 0.4, 2.0, 1e-310, 710.0, -746.0, 1e308, -1e308, 0.5};
    // 709 and 800 stand on either side of the overflow of exp: exp(709) is about 8.2e307, still
    // finite, and exp(800) is infinite.
    const std::vector<double> times = {0.0, 4.9e-324, 1e-310, 0.05, 1.0, 40.0, 709.0, 800.0, 1e300, INF};
    int folded = 0;
    for (const std::vector<double> *table : {&search_table, &awkward}) {
        ctx.set_constants(*table);
        for (int n = 0; n < 20000; n++) {
            Diff_R dr(1, false);
            dr.tree(0).gener_random(1 + rng.rand() % 6, ctx);
            const Equation original = from_candidate(dr, ctx);
            for (bool finite_times : {false, true}) {
                const Equation e = simplify(original, finite_times);
                // Adds 1 for each folding that shortened the tree. Both settings of finite_times
                // count, so one tree can add 2.
                folded += e.trees[0].size() < original.trees[0].size();
                for (double t : times) {
                    // A tree folded for finite times may differ at infinity by design: t - t has
                    // become 0 there, where the original gives NaN.
                    if (finite_times && !std::isfinite(t))
                        continue;
                    const double want = dr.tree(0).evaluate(t, ctx);
                    ASSERT_TRUE(same_bits(tree_value(e, 0, t), want))
                        << equation_text(original) << " at t = " << t << (finite_times ? ", finite times" : "");
                }
            }
        }
    }
    // Guards the test itself: a simplify that returned its input unchanged would pass each
    // comparison of bits above.
    EXPECT_GT(folded, 1000);
}

// times_finite tells whether the finite folding may be used on given data. It has to consider the
// times the integration reaches, not just those listed: 1e308 and 1.5e308 are both finite, yet the
// answer for them is false. A time that runs backwards and a NaN both give true.
TEST(TimesFinite, HoldsWhereNoStepOfTheIntegrationReachesInfinity)
{
    struct Case {
        std::vector<double> t_dane;
        bool finite;
    } cases[] = {
        {{0.0, 0.1, 0.2, 40.0}, true},
        {{0.0, 1e300, 2e300}, true},
        {{0.0, INF}, false},
        // The second step starts at 1e308 and calls the equation at 2e308.
        {{0.0, 1e308, 1.5e308}, false},
        {{0.0, 0.1, -5.0}, true},
        {{0.0, 0.1, std::nan("")}, true},
    };
    for (const Case &c : cases) {
        // Only the times are filled in, so the answer must not depend on samples or initial
        // values.
        MeasuredData d;
        d.t_dane = c.t_dane;
        EXPECT_EQ(times_finite(d), c.finite) << c.t_dane[1] << " ... " << c.t_dane.back();
    }
}

TEST_F(Simplify, NumbersTakeTheParametersOfTheirOwnInReadingOrder)
{
    // y'' = (t + 0.4)*y' + (-2 + 1)*y + (t*2): read y' first, then y, then g.
    const auto dr = candidate(2, {{ADD, CM2, C1}, {ADD, 0, C04}, {MUL, 0, C2}});
    // Conversion gives each number its own place in params, in the order in which the equation is
    // read and not in the order of the trees: the 0.4 of trees[1] comes before the -2 and 1 of
    // trees[0], and the 2 of g comes last.
    const Equation e = from_candidate(*dr, ctx);
    EXPECT_EQ(e.params, (std::vector<double>{0.4, -2.0, 1.0, 2.0}));
    const Equation folded = simplify(e, true);
    // -2 + 1 has folded to one number, -1, which takes the place of both, and the 2 of g moves
    // from index 3 to index 2.
    EXPECT_EQ(folded.params, (std::vector<double>{0.4, -1.0, 2.0}));
    EXPECT_EQ(equation_text(folded), "y'' = (t + 0.4)*y' - y + t*2");
    // These are indices into the folded params. The -1 at index 1 counts as free although the text
    // shows it merely as the minus sign of "- y".
    EXPECT_EQ(free_parameters(folded), (std::vector<int>{0, 1, 2}));
}

TEST_F(Simplify, FreeParametersAreTheFiniteNumbersButZero)
{
    // A zero coefficient, left out of the text, and a zero inside an
    // expression both mark what the equation lacks; inf cannot be varied.
    Equation e;
    // Built by hand: code k in a tree stands for params[k - 1]. So the coefficient of y is 0.0,
    // that of y' is inf*t, and that of y'' is -0.4*t + (-0.0), which is written as -0.4*t - 0.
    e.degree = 3;
    e.trees = {{1}, {MUL, 2, 0}, {ADD, MUL, 3, 0, 4}};
    e.params = {0.0, INF, -0.4, -0.0};
    EXPECT_EQ(equation_text(e), "y''' = (-0.4*t - 0)*y'' + inf*t*y'");
    // Index 2 is the -0.4, whose code in the tree is 3. Both zeros, whatever their sign, and the
    // infinity are passed over.
    EXPECT_EQ(free_parameters(e), (std::vector<int>{2}));
}

TEST(ParameterPlaces, NameEachFreeNumberByItsTreeAndTheSummandOfItsOutermostSum)
{
    struct Case {
        const char *what;
        Equation e;
        // The allowed errors, by parameter index, round the numbers as they are written: 0.05
        // turns -0.5123 into -0.5. With an empty list the numbers appear in full.
        std::vector<double> allowed;
        const char *text;
        std::vector<ParameterPlace> places;
    };
    // In the last case the outermost sum has three operands: t*(0.7 + t), (1.5 - t)/2 and 0. The
    // inner 0.7 + t does not split the first, because it sits below a product. 1.5 and 2 share the
    // second operand and so get the same summand text, and the 0 gets no place, which leaves three
    // places for four params.
    const Case cases[] = {
        {"a constant coefficient, written as the allowed error writes it",
         {1, false, {{1}}, {-0.5123}},
         {0.05},
         "y' = -0.5*y",
         {{0, 0, "-0.5"}}},
        {"a subtracted number is its own summand, written with its own value; f1 is read first",
         {2, false, {{2}, {SUB, COS, 0, 1}}, {13.2, 4.0}},
         {},
         "y'' = (cos(t) - 13.2)*y' + 4*y",
         {{0, 1, "13.2"}, {1, 0, "4"}}},
        {"g is the tree after the coefficients",
         {1, true, {{1}, {MUL, 2, SIN, 0}}, {-2.0, 3.0}},
         {},
         "y' = -2*y + 3*sin(t)",
         {{0, 0, "-2"}, {1, 1, "3*sin(t)"}}},
        {"a product, with a sum inside it, is one summand; a 0 is no free number",
         {1, false, {{ADD, ADD, MUL, 0, ADD, 1, 0, DIV, SUB, 2, 0, 3, 4}}, {0.7, 1.5, 2.0, 0.0}},
         {},
         "y' = (t*(0.7 + t) + (1.5 - t)/2 + 0)*y",
         {{0, 0, "t*(0.7 + t)"}, {1, 0, "(1.5 - t)/2"}, {2, 0, "(1.5 - t)/2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Checked first, so that the places are compared for the equation that the case means to
        // describe.
        ASSERT_EQ(equation_text(c.e, c.allowed), c.text);
        const std::vector<ParameterPlace> places = parameter_places(c.e, c.allowed);
        ASSERT_EQ(places.size(), c.places.size());
        // The places are expected in rising order of parameter index, so they are compared
        // position by position.
        for (size_t k = 0; k < places.size(); k++) {
            EXPECT_EQ(places[k].parameter, c.places[k].parameter) << k;
            EXPECT_EQ(places[k].tree, c.places[k].tree) << k;
            EXPECT_EQ(places[k].summand, c.places[k].summand) << k;
        }
    }
}

TEST(DerivativeName, PrimesUpToThreeThenTheOrderInParentheses)
{
    const char *names[] = {"y", "y'", "y''", "y'''", "y^(4)", "y^(5)", "y^(12)"};
    const int orders[] = {0, 1, 2, 3, 4, 5, 12};
    // The 7 is the length of both arrays above; a new order needs an entry in each and this bound
    // raised.
    for (size_t k = 0; k < 7; k++)
        EXPECT_EQ(derivative_name(orders[k]), names[k]);
}

/// Data of order `rad`: some signal at 0, 0.1, ..., 10, its times as a data file gives them.
MeasuredData signal_of_order(int rad)
{
    MeasuredData d;
    // Four initial values, so rad may be at most 4; the assign below copies the first rad of them.
    const double y0[] = {0.3, 1.0, -0.5, 0.2};
    d.y_poc.assign(y0, y0 + rad);
    for (int k = 0; k <= 100; k++) {
        d.t_dane.push_back(k * 0.1);
        // The first sample is the initial value y0[0] itself, so the data and the starting point
        // agree at t = 0.
        d.y_dane.push_back(k == 0 ? y0[0] : std::sin(k * 0.1) + 0.3);
    }
    return d;
}

/// Folding leaves the search's scores and solution of random candidates as
/// they are, to the last bit: every order, with and without g, trees of every
/// depth, on the search's constant table and on one of awkward values (signed
/// zeros, 1, values that overflow and vanish).
TEST_F(Simplify, FoldedRandomCandidatesScoreAsTheSearchScoresThem)
{
    rng.seed(2024);
    ctx.num_const = 500;
    ctx.gener_const(-20.0, 20.0);
    // Copied for the same reason as in the test above: set_constants in the loop replaces the
    // context's table.
    const std::vector<double> search_table(ctx.get_constants(), ctx.get_constants() + 500);
    const std::vector<double> awkward = {0.0, -0.0, 1.0, -1.0, 0.4, 2.0, 1e-310, 1e308, -1e308, 3.7, 0.5, -20.0};
    ctx.P_liter = 0.2f;
    ctx.P_prom = 0.5f;
    long codes_before = 0, codes_after = 0;
    int texts_changed = 0, finite_folds = 0;
    for (const std::vector<double> *table : {&search_table, &awkward}) {
        ctx.set_constants(*table);
        // Two tables, four orders, with and without g, and 200 draws each make 3200 candidates.
        for (int rad = 1; rad <= 4; rad++)
            for (bool g : {false, true}) {
                const MeasuredData data = signal_of_order(rad);
                for (int n = 0; n < 200; n++) {
                    Diff_R dr(rad, g);
                    for (int i = 0; i < dr.get_f_count(); i++)
                        dr.tree(i).gener_random(1 + rng.rand() % 6, ctx);
                    Fitness want;
                    // The wanted scores and solution come from the search's own functions, run on
                    // the unfolded candidate with the context's constants.
                    Calc_fitness(&dr, data.t_dane, data.y_dane, data.y_poc.data(), want, ctx);
                    std::vector<double> y_want;
                    solve(&dr, data.t_dane, data.y_poc.data(), y_want, ctx);

                    const Equation original = from_candidate(dr, ctx);
                    std::string text;
                    dr.print(text, ctx);
                    SCOPED_TRACE(text);
                    // The precondition of simplify(original, true): its folds hold only where the
                    // integration stays at finite times.
                    ASSERT_TRUE(times_finite(data));
                    const Equation anywhere = simplify(original, false), finite = simplify(original, true);
                    for (const Equation *folded : {&anywhere, &finite}) {
                        std::vector<double> y_got;
                        const Fitness got = score_equation(*folded, data, y_got);
                        // Bits are compared here as well because wild candidates can score NaN or
                        // infinity, and a NaN would fail an ordinary comparison with itself.
                        ASSERT_TRUE(same_bits(got.hodn_nejmensi_ctverce, want.hodn_nejmensi_ctverce));
                        ASSERT_TRUE(same_bits(got.hodn_korelace, want.hodn_korelace));
                        // Must hold before the loop, which indexes y_got by the size of y_want.
                        ASSERT_EQ(y_got.size(), y_want.size());
                        for (size_t k = 0; k < y_want.size(); k++)
                            ASSERT_TRUE(same_bits(y_got[k], y_want[k])) << "sample " << k;
                    }
                    for (int i = 0; i < dr.get_f_count(); i++) {
                        codes_before += dr.tree(i).get_length();
                        codes_after += static_cast<long>(anywhere.trees[static_cast<size_t>(i)].size());
                    }
                    texts_changed += equation_text(anywhere) != equation_text(original);
                    // Counts the candidates for which finite times allowed a fold beyond those
                    // that hold at any time.
                    finite_folds += equation_text(finite) != equation_text(anywhere);
                }
            }
    }
    // The candidates did give folding something to do.
    EXPECT_LT(codes_after, codes_before * 9 / 10);
    // Of the 3200 candidates more than 1000 must read differently after folding, and more than 20
    // must gain from finite times; otherwise equal scores would say little about simplify.
    // Changing the seed, the tables or the number of draws can move these counts.
    EXPECT_GT(texts_changed, 1000);
    EXPECT_GT(finite_folds, 20);
}

} // namespace
