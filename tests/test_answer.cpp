// The answer of -p: the refined equation rewritten as a person writes it,
// pruned of the terms the data do not need, the simplest that fits as well as
// the best, and the front of size against fit; on data of known equations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/dif_rce.h"
#include "core/equation.h"
#include "core/executor.h"
#include "core/gp.h"
#include "core/prefix.h"
#include "core/random.h"
#include "fit/answer.h"
#include "fit/answer_time.h"
#include "fit/criterion.h"
#include "fit/final_equations.h"
#include "fit/front.h"
#include "fit/refine.h"
#include "fit/rewrite.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "scoring/scoring.h"
#include "support.h"

using namespace odesearch;

namespace {

using Code = std::vector<int>;

/// y'' = (cos(t) - 13.2)*y, the reference data's own equation.
const Equation &reference_truth()
{
    static const Equation e = numbered_equation(2, {{SUB, COS, 0, 1}, {2}}, {13.2, 0.0});
    return e;
}

/// y'' = c1*y' + c0*y.
Equation damped(double c1, double c0)
{
    return numbered_equation(2, {{1}, {2}}, {c0, c1});
}

struct Shape {
    const char *what;
    Equation e;
    const char *text;
};

TEST(Rewrite, WritesAnEquationAsAPersonDoes)
{
    const double pi = M_PI;
    const std::vector<Shape> shapes = {
        {"constants merged, /1 dropped, sin(t + 5pi/2) is cos(t)",
         numbered_equation(2, {{ADD, ADD, 1, DIV, SIN, ADD, 2, 0, 3, 4}, {5}}, {-14.01185396, 7.853981634, 1, 0.8118539608, 0}),
         "y'' = (cos(t) - 13.2)*y"},
        {"cos(t + 4pi) is cos(t)", numbered_equation(1, {{COS, ADD, 0, 1}}, {4 * pi}), "y' = cos(t)*y"},
        {"0 - x reads -x", numbered_equation(1, {{SUB, SUB, 1, SIN, 0, 2}}, {0, 2}), "y' = (-sin(t) - 2)*y"},
        {"signs of divisors folded", numbered_equation(2, {{1}, {DIV, DIV, COS, 0, 2, 3}}, {-4, -2180.656097, 861.3923485}),
         "y'' = -cos(t)/1878400.477*y' - 4*y"},
        {"a + x + b is x + (a + b)", numbered_equation(1, {{ADD, ADD, 1, 0, 2}}, {2, 3}), "y' = (t + 5)*y"},
        {"numeric factors merged and first", numbered_equation(1, {{MUL, MUL, 1, 0, 2}}, {2, 3}), "y' = 6*t*y"},
        {"like terms added, x - x is 0",
         numbered_equation(2, {{SUB, SUB, ADD, ADD, SIN, 0, 0, 1, 0, SIN, 0}, {2}}, {-13.189, 0}), "y'' = -13.189*y"},
        {"sin(x + pi) is -sin(x)", numbered_equation(1, {{SIN, ADD, 0, 1}}, {pi}), "y' = -sin(t)*y"},
        {"cos(x - pi/2) is sin(x)", numbered_equation(1, {{COS, SUB, 0, 1}}, {pi / 2}), "y' = sin(t)*y"},
        {"sin(x - pi/2) is -cos(x)", numbered_equation(1, {{SIN, SUB, 0, 1}}, {pi / 2}), "y' = -cos(t)*y"},
        {"cos(x + pi/2) is -sin(x)", numbered_equation(1, {{COS, ADD, MUL, 1, 0, 2}}, {2, pi / 2}),
         "y' = -sin(2*t)*y"},
        {"a phase reduced into (-pi, pi]", numbered_equation(1, {{SIN, ADD, 0, 1}}, {7}), "y' = sin(t + 0.7168146928)*y"},
        {"-pi is pi", numbered_equation(1, {{COS, ADD, 0, 1}}, {-3}), "y' = cos(t - 3)*y"},
        {"a division by a subtree with t is not regrouped",
         numbered_equation(1, {{DIV, 1, MUL, 2, 0}}, {1, 2}), "y' = 1/(2*t)*y"},
        {"a number divided by t", numbered_equation(1, {{0}, {DIV, MUL, 1, 2, 0}}, {3, -2}), "y' = t*y - 6/t"},
        {"g with its numbers merged", numbered_equation(1, {{1}, {SUB, ADD, 2, MUL, 3, SIN, 0, 4}}, {-1, 0.5, 1, 0.25}),
         "y' = -y + sin(t) + 0.25"},
        {"exp(x + k) is exp(k)*exp(x)", numbered_equation(1, {{EXP, SUB, 0, 1}}, {std::log(2.0)}), "y' = 0.5*exp(t)*y"},
        {"its factor merged with the others", numbered_equation(1, {{MUL, 1, EXP, ADD, 2, MUL, 3, 0}}, {-3, std::log(2.0), -1}),
         "y' = -6*exp(-t)*y"},
        {"a divisor of numbers and exp's: the numbers out", numbered_equation(1, {{DIV, 1, MUL, EXP, 0, 2}}, {3.17, -3.17}),
         "y' = -exp(-t)*y"},
        {"exp(u) underflowing to 0 keeps its number", numbered_equation(1, {{EXP, ADD, 0, 1}}, {-800}),
         "y' = exp(t - 800)*y"},
        {"a divisor of exp(t) and 0 stays", numbered_equation(1, {{DIV, 1, MUL, EXP, 0, 2}}, {2, 0}), "y' = 2/(0*exp(t))*y"},
        {"a divisor of exp and t stays", numbered_equation(1, {{DIV, 1, MUL, EXP, 0, 0}}, {2}), "y' = 2/(exp(t)*t)*y"},
        {"log keeps its argument", numbered_equation(1, {{LOG, ADD, 0, 1}}, {2}), "y' = log(t + 2)*y"},
    };
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.what);
        // Numbers known to 1e-9, as refined ones are.
        const Equation rewritten = rewrite(s.e, std::vector<double>(s.e.params.size(), 1e-9));
        EXPECT_EQ(equation_text(rewritten), s.text);
        EXPECT_EQ(equation_text(rewrite(rewritten)), s.text) << "a second rewrite changes nothing";
    }
}

TEST(Rewrite, APhaseWithinItsUncertaintyOfAQuarterTurnIsTheOtherFunction)
{
    const Equation e = numbered_equation(1, {{SIN, ADD, 0, 1}}, {1.5707});
    EXPECT_EQ(equation_text(rewrite(e)), "y' = sin(t + 1.5707)*y");
    EXPECT_EQ(equation_text(rewrite(e, {1e-3})), "y' = cos(t)*y");
    EXPECT_EQ(equation_text(rewrite(e, {1e-5})), "y' = sin(t + 1.5707)*y");
    // The uncertainties of merged numbers add in quadrature: 1e-4 each is 1.4e-4 together.
    const Equation merged = numbered_equation(1, {{SIN, ADD, ADD, 0, 1, 2}}, {0.78535, 0.78535});
    EXPECT_EQ(equation_text(rewrite(merged, {1e-4, 1e-4})), "y' = cos(t)*y");
    EXPECT_EQ(equation_text(rewrite(merged, {0.5e-4, 0.5e-4})), "y' = sin(t + 1.5707)*y");
}

/// Random candidates of every order, with and without g, simplified, each
/// handed to `check` with data of its order (the reference data's, and a
/// third order's own) whose times are moved on by `later`; left out are
/// those whose scores no rounding leaves alone: solutions that blow up
/// (least squares of 1e6 and more) and numbers of 1e6 and more (t*3.5e10
/// under cos is noise at any step). Returns how many were handed.
template <class Check> int for_random_equations(double later, Check check)
{
    Random rng;
    rng.seed(7);
    GPContext ctx(rng, 500);
    ctx.gener_const(-20.0, 20.0);
    ctx.P_liter = 0.2f;
    ctx.P_prom = 0.5f;
    int handed = 0;
    for (int rad = 1; rad <= 3; rad++)
        for (bool g : {false, true}) {
            MeasuredData data = rad < 3 ? reference_measured(rad)
                                        : sampled_equation(numbered_equation(3, {{1}, {2}, {3}}, {-0.5, -2, -1}), {0, 1, 0});
            for (double &t : data.t_dane)
                t += later;
            for (int n = 0; n < 250; n++) {
                Diff_R dr(rad, g);
                for (int i = 0; i < dr.get_f_count(); i++)
                    dr.tree(i).gener_random(1 + rng.rand() % 6, ctx);
                const Equation simplified = simplify(from_candidate(dr, ctx), true);
                const auto huge = [](double v) { return !(std::fabs(v) < 1e6); };
                if (huge(least_squares_of(simplified, data)) ||
                    std::any_of(simplified.params.begin(), simplified.params.end(), huge))
                    continue;
                check(simplified, data);
                handed++;
            }
        }
    return handed;
}

/// The rewritten equation is the same function up to rounding: random candidates score as they did.
TEST(Rewrite, RandomEquationsScoreAsTheyDid)
{
    int shorter = 0;
    const int compared = for_random_equations(0, [&](const Equation &simplified, const MeasuredData &data) {
        const Equation rewritten = rewrite(simplified);
        const double want = least_squares_of(simplified, data), got = least_squares_of(rewritten, data);
        SCOPED_TRACE(equation_text(simplified) + "  ->  " + equation_text(rewritten));
        EXPECT_NEAR(got, want, 1e-12 * want);
        shorter += equation_size(rewritten) < equation_size(simplified);
    });
    EXPECT_GT(compared, 300);
    EXPECT_GT(shorter, 50) << "the rewriting had something to do";
}

/// So it is where it cancels divisors that no time of the data makes 0.
TEST(Rewrite, RandomEquationsScoreAsTheyDidWhereNoTimeIs0)
{
    int shorter = 0;
    for_random_equations(2, [&](const Equation &simplified, const MeasuredData &data) {
        const Equation anywhere = rewrite(simplified), later = rewrite(simplified, {}, data.t_dane[0]);
        const double want = least_squares_of(anywhere, data), got = least_squares_of(later, data);
        SCOPED_TRACE(equation_text(anywhere) + "  ->  " + equation_text(later));
        EXPECT_NEAR(got, want, 1e-12 * want);
        shorter += equation_size(later) < equation_size(anywhere);
    });
    EXPECT_GT(shorter, 10) << "t/t and the like had something to do";
}

TEST(Rewrite, ATreeTooDeepToRewriteStaysAsItIsAndIsOneTerm)
{
    // sin(sin(... sin(t + 1 + 2) ...)) five thousand deep, beside y' = 2*3*y.
    Code deep(5000, SIN);
    deep.insert(deep.end(), {ADD, ADD, 0, 1, 2});
    const Equation e = numbered_equation(2, {deep, {MUL, 3, 4}}, {1, 2, 2, 3});
    const Equation r = rewrite(e);
    ASSERT_EQ(r.trees[0].size(), deep.size());
    for (double t : {0.0, 0.5, 7.0})
        EXPECT_EQ(evaluate_code(r.trees[0].data(), static_cast<int>(deep.size()), t, r.params.data()),
                  evaluate_code(e.trees[0].data(), static_cast<int>(deep.size()), t, e.params.data()));
    EXPECT_EQ(r.trees[1], (Code{1}));
    EXPECT_EQ(r.params, (std::vector<double>{6, 1, 2}));
    EXPECT_EQ(terms_of(r).size(), 2u);
    EXPECT_EQ(equation_size(rewrite(without_term(r, terms_of(r).back()))), 1);
}

TEST(Rewrite, TermsAreTheSummandsOfEachTreeAndTheTreeItself)
{
    // y'' = 0.5*y' + (cos(t) + 0.001*t - 13.2)*y
    const Equation e = rewrite(numbered_equation(2, {{SUB, ADD, COS, 0, MUL, 1, 0, 2}, {3}}, {0.001, 13.2, 0.5}));
    ASSERT_EQ(equation_text(e), "y'' = 0.5*y' + (cos(t) + 0.001*t - 13.2)*y");
    const std::vector<Term> terms = terms_of(e);
    std::vector<std::string> without;
    for (const Term &t : terms)
        without.push_back(equation_text(rewrite(without_term(e, t))));
    const std::vector<std::string> want = {
        "y'' = (cos(t) + 0.001*t - 13.2)*y", "y'' = 0.5*y' + (0.001*t - 13.2)*y", "y'' = 0.5*y' + (cos(t) - 13.2)*y",
        "y'' = 0.5*y' + (cos(t) + 0.001*t)*y", "y'' = 0.5*y'"};
    EXPECT_EQ(without, want);
    EXPECT_EQ(equation_size(e), 1 + 8);
    EXPECT_EQ(equation_size(rewrite(without_term(e, terms.back()))), 1);
}

TEST(Rewrite, TermsNestedInProductsQuotientsAndFunctionsCanGoToo)
{
    struct Case {
        const char *what;
        Equation e;
        const char *without;
    };
    const Case cases[] = {
        {"a summand in a product", numbered_equation(1, {{MUL, 1, ADD, DIV, 2, 0, 3}}, {-0.08, 1.3e-6, 70}), "y' = -5.6*y"},
        {"a summand in a quotient", numbered_equation(1, {{SUB, DIV, ADD, 0, 1, 0, 2}}, {8e-6, 4.0000029}),
         "y' = (t/t - 4.0000029)*y"},
        {"a divisor", numbered_equation(1, {{DIV, MUL, 1, 0, COS, ADD, 0, 2}}, {2, 3.141}), "y' = 2*t*y"},
        {"a factor", numbered_equation(2, {{SUB, MUL, COS, 0, SIN, DIV, 1, 0, 2}, {3}}, {0.001, 3, -0.25}),
         "y'' = -0.25*y' + (cos(t) - 3)*y"},
        {"a summand in a function", numbered_equation(1, {{COS, ADD, MUL, 1, 0, DIV, 2, 0}}, {2, 1e-4}),
         "y' = cos(2*t)*y"},
        {"a summand in a divisor", numbered_equation(1, {{DIV, 1, ADD, 0, 2}}, {3, 1e-5}), "y' = 3/t*y"},
        {"a factor of a summand", numbered_equation(1, {{SUB, ADD, COS, 0, MUL, 1, 0, 2}}, {0.001, 13.2}),
         "y' = (cos(t) - 13.199)*y"},
        {"a factor and a divisor", numbered_equation(1, {{DIV, MUL, MUL, 1, COS, 0, 0, COS, MUL, 2, 0}}, {-4, 1.0000002}),
         "y' = -4*t*y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Equation e = rewrite(c.e);
        std::vector<Term> terms = terms_of(e);
        const std::vector<Term> nested = nested_terms_of(e);
        terms.insert(terms.end(), nested.begin(), nested.end());
        std::vector<std::string> without = {equation_text(e)};
        for (const Term &t : terms) {
            const std::string text = equation_text(rewrite(without_term(e, t)));
            EXPECT_EQ(std::count(without.begin(), without.end(), text), 0) << text << " twice, or the equation itself";
            without.push_back(text);
        }
        EXPECT_EQ(std::count(without.begin(), without.end(), c.without), 1) << ::testing::PrintToString(without);
    }
}

TEST(Rewrite, ADivisorThatNoTimeMakes0CancelsWithItsMultiplier)
{
    struct Case {
        const char *what;
        Equation e;
        double earliest;
        const char *text;
    };
    // y' = (t - 4)*d/d*y for the divisor d, whose terminals k >= 1 stand for numbers[k - 1].
    const auto over = [](Code d, const std::vector<double> &numbers) {
        for (int &k : d)
            k = is_parameter(k) ? k + 1 : k;
        Code tree = {DIV, MUL, SUB, 0, 1};
        tree.insert(tree.end(), d.begin(), d.end());
        tree.insert(tree.end(), d.begin(), d.end());
        std::vector<double> all = {4};
        all.insert(all.end(), numbers.begin(), numbers.end());
        return numbered_equation(1, {tree}, all);
    };
    const Case cases[] = {
        {"t from a positive time", over({0}, {}), 50, "y' = (t - 4)*y"},
        {"t from 0, where t/t is 0", over({0}, {}), 0, "y' = (t - 4)*t/t*y"},
        {"t before any time is known", over({0}, {}), -INFINITY, "y' = (t - 4)*t/t*y"},
        {"t + 1 from 0", over({ADD, 0, 1}, {1}), 0, "y' = (t - 4)*y"},
        {"2*t - 3 from 2", over({SUB, MUL, 1, 0, 2}, {2, 3}), 2, "y' = (t - 4)*y"},
        {"t - 3 from 1, 0 at 3", over({SUB, 0, 1}, {3}), 1, "y' = (t - 4)*(t - 3)/(t - 3)*y"},
        {"-t + 100 from 1, 0 at 100", over({ADD, MUL, 1, 0, 2}, {-1, 100}), 1,
         "y' = (t - 4)*(-t + 100)/(-t + 100)*y"},
        {"-t - 1 from 0", over({SUB, MUL, 1, 0, 2}, {-1, 1}), 0, "y' = (t - 4)*y"},
        {"cos(t), which may be 0", over({COS, 0}, {}), 1, "y' = (t - 4)*cos(t)/cos(t)*y"},
        {"t*t/t", numbered_equation(1, {{DIV, MUL, 0, 0, 0}}, {}), 1, "y' = t*y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(equation_text(rewrite(c.e, {}, c.earliest)), c.text);
    }
}


TEST(Rewrite, TheSameEquationWithinATolerance)
{
    const Equation a = damped(-0.4, -4), b = damped(-0.4 * (1 + 1e-8), -4), c = damped(-0.41, -4);
    EXPECT_TRUE(same_equation(a, b, 1e-6, 0));
    EXPECT_FALSE(same_equation(a, c, 1e-6, 0));
    EXPECT_FALSE(same_equation(a, reference_truth(), 1, 1));
}

TEST(EquationText, NumbersToTheDigitsTheirErrorsAllow)
{
    struct Case {
        double v, allowed;
        const char *text;
    };
    for (const Case &c : {Case{-13.19999999, 1e-8, "y' = -13.2*y"}, Case{-13.18872602, 1e-4, "y' = -13.1887*y"},
                          Case{17.6, 5, "y' = 20*y"}, Case{-0.99, 0.05, "y' = -y"}, Case{1.23456789012, 0, "y' = 1.23456789*y"},
                          Case{0.000123456, 1e-7, "y' = 0.0001235*y"}, Case{2.5e-13, 1, "y' = 2e-13*y"}}) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(equation_text(numbered_equation(1, {{1}}, {c.v}), {c.allowed}), c.text);
    }
}

TEST(RoundingFloor, IsTheLeastSquaresThatRoundingAloneGives)
{
    // Numbers written with six significant digits: steps of 1e-6 for 0.x, 1e-7 for 0.0x; the
    // first sample is the start itself.
    const MeasuredData six = parsed_data("0 0.5\n0.1 0.512345\n0.2 0.0123456\n", 1);
    EXPECT_NEAR(rounding_floor(six), (1e-6 * 1e-6 + 1e-7 * 1e-7) / 12, 1e-20);
    const MeasuredData full = parsed_data("0 0.5\n0.1 0.51234567890123456\n0.2 0.1\n", 1);
    EXPECT_EQ(rounding_floor(full), 0);
    // On the reference data the true equation's least squares are the floor's, within their spread.
    const double truth = least_squares_of(reference_truth(), reference_measured());
    EXPECT_NEAR(rounding_floor(reference_measured()), truth, 0.1 * truth);
}

TEST(Answer, ANegligibleTermOfTheRefinementGoes)
{
    // The reference data's equation with a y' term that the refinement drives to about 1e-12.
    const Equation start = numbered_equation(2, {{SUB, COS, 0, 1}, {SIN, SUB, 0, 2}}, {13.2, 0.5});
    const Answer a = answer({start}, reference_measured());
    EXPECT_EQ(chosen_text(a), "y'' = (cos(t) - 13.2)*y");
    EXPECT_TRUE(a.chosen.accepted);
    EXPECT_EQ(a.refined, 1);
    EXPECT_EQ(a.skipped, 0);
    // Its scores and solution are recomputed for the pruned equation.
    std::vector<double> y;
    const Fitness f = score_equation(a.chosen.equation, reference_measured(), y);
    EXPECT_EQ(a.chosen.fitness.hodn_nejmensi_ctverce, f.hodn_nejmensi_ctverce);
    EXPECT_EQ(a.chosen.y_res, y);
}

TEST(Answer, SinOfAQuarterTurnIsWrittenCos)
{
    // (sin(t + 1.6) - 13.2)*y refines to a phase of pi/2 within its standard error.
    const Equation start = numbered_equation(2, {{SUB, SIN, ADD, 0, 1, 2}, {3}}, {1.6, 13.2, 0});
    EXPECT_EQ(chosen_text(answer({start}, reference_measured())), "y'' = (cos(t) - 13.2)*y");
}

TEST(Answer, PruningKeepsTheTermsThatNoiseFreeDataNeed)
{
    struct Case {
        const char *what;
        Equation truth;
        std::vector<double> y0;
    };
    const Case cases[] = {
        {"a small damping, y'' = -0.01*y' - 4*y", damped(-0.01, -4), {0, 1}},
        {"a smaller one, y'' = -0.001*y' - 4*y", damped(-0.001, -4), {0, 1}},
        {"off the grid, y'' = -0.23*y' - 3.7*y", damped(-0.23, -3.7), {0, 1}},
        {"a small t term, y'' = (0.001*t - 4)*y", numbered_equation(2, {{SUB, MUL, 1, 0, 2}, {3}}, {0.001, 4, 0}), {0, 1}},
        {"a small g, y' = -0.7*y + 0.01", numbered_equation(1, {{1}, {2}}, {-0.7, 0.01}), {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = answer({c.truth}, sampled_equation(c.truth, c.y0));
        // Every term stays, with its true number.
        const Equation truth = rewrite(c.truth);
        EXPECT_TRUE(same_equation(a.chosen.equation, truth, 1e-5, 1e-8))
            << chosen_text(a) << " for " << equation_text(truth);
    }
}

TEST(Answer, TermsThatTheDataLackGoEvenFromNoisyData)
{
    const Equation truth = damped(-0.4, -4);
    const MeasuredData noisy = sampled_equation(truth, {0, 1}, 0.01);
    // y'' = -0.4*y' + (-4 + 0.001*t)*y + 0.001*sin(t)
    const Equation start = numbered_equation(2, {{1}, {ADD, 2, MUL, 3, 0}, {MUL, 4, SIN, 0}}, {-0.4, -4, 0.001, 0.001});
    const Answer a = answer({start}, noisy);
    const Equation &got = a.chosen.equation;
    ASSERT_EQ(equation_size(got), 2) << chosen_text(a);
    EXPECT_NEAR(got.params[0], -0.4, 0.01);
    EXPECT_NEAR(got.params[1], -4, 0.01);
    // The numbers are written to what the noise lets them be known.
    EXPECT_LT(chosen_text(a).size(), std::string("y'' = -0.4000000000*y' - 4.000000000*y").size());
}

TEST(Answer, TheSimplestThatFitsAsWellAsTheBestIsChosenAndTheBestKept)
{
    // Without pruning the overfitted equation stays, a little better than the truth.
    AnswerSettings no_pruning;
    no_pruning.prune = false;
    const Equation truth = reference_truth();
    const Equation overfitted = numbered_equation(2, {{SUB, ADD, COS, 0, MUL, 1, 0, 2}, {3}}, {1e-6, 13.2, 1e-6});
    const Equation approximant = damped(0, -13.2);
    const Answer a = answer({approximant, overfitted, truth}, reference_measured(), no_pruning);
    ASSERT_EQ(a.front.size(), 3u);
    EXPECT_EQ(a.front[0].text, "y'' = -13.189*y");
    EXPECT_EQ(a.front[a.chosen_row].text, "y'' = (cos(t) - 13.2)*y");
    EXPECT_EQ(a.front[a.chosen_row].runs, std::vector<int>{3});
    EXPECT_EQ(a.best_row, 2u);
    EXPECT_LT(a.front[2].refinement.fitness.hodn_nejmensi_ctverce, a.chosen.fitness.hodn_nejmensi_ctverce);
    EXPECT_GT(a.front[2].size, a.front[a.chosen_row].size);
}

/// `data` with its samples replaced by those of y'' = c1*y' + c0*y from
/// y_poc by RK4 at a hundredth of its step: a signal that another integrator made.
MeasuredData finer_samples(MeasuredData data, double c1, double c0)
{
    const double h = (data.t_dane[1] - data.t_dane[0]) / 100;
    const auto f = [&](const std::array<double, 2> &v) { return std::array<double, 2>{v[1], c1 * v[1] + c0 * v[0]}; };
    const auto moved = [](const std::array<double, 2> &v, double by, const std::array<double, 2> &k) {
        return std::array<double, 2>{v[0] + by * k[0], v[1] + by * k[1]};
    };
    std::array<double, 2> y{data.y_poc[0], data.y_poc[1]};
    for (size_t k = 1; k < data.t_dane.size(); k++) {
        for (int j = 0; j < 100; j++) {
            const auto k1 = f(y), k2 = f(moved(y, h / 2, k1)), k3 = f(moved(y, h / 2, k2)), k4 = f(moved(y, h, k3));
            for (size_t i = 0; i < 2; i++)
                y[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
        }
        data.y_dane[k] = y[0];
    }
    return data;
}

// On samples that another integrator made, a term worth a millionth of the
// others still buys least squares, fitting the two integrators' difference;
// it is no term a person can tell from the data, and the answer leaves it out.
TEST(Answer, ATermThatBarelyMovesTheSolutionGoesWhateverItBuys)
{
    const MeasuredData data = finer_samples(sampled_equation(damped(-0.3, -4), {1.0, 0.0}), -0.3, -4);
    // y'' = -0.3*y' + (-4 + 1e-7*cos(t + t*t))*y.
    const Equation tiny = numbered_equation(2, {{ADD, 1, MUL, 2, COS, ADD, 0, MUL, 0, 0}, {3}}, {-4, 1e-7, -0.3});
    const Answer a = answer({tiny}, data);
    EXPECT_EQ(a.front[a.chosen_row].size, 2) << a.front[a.chosen_row].text;
}

TEST(Answer, RunsThatEndAtTheSameRefinedEquationAreCountedTogether)
{
    const Answer a = answer({damped(0, -13.2), damped(0, -13.6), damped(0, -12.8), reference_truth()},
                            reference_measured());
    ASSERT_EQ(a.front.size(), 2u);
    EXPECT_EQ(a.front[0].text, "y'' = -13.189*y");
    EXPECT_EQ(a.front[0].runs, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.front[1].runs, std::vector<int>{4});
    EXPECT_EQ(a.chosen_row, 1u);
}

TEST(Answer, TheSameWhateverTheThreads)
{
    std::vector<FinalEquation> finals;
    const std::vector<Equation> starts = {damped(0, -13.2), reference_truth(), damped(-0.4, -13.6),
                                          numbered_equation(2, {{SUB, SIN, ADD, 0, 1, 2}, {3}}, {1.6, 13.2, 0.4})};
    for (size_t k = 0; k < starts.size(); k++)
        finals.push_back({starts[k], 0.0, {static_cast<int>(k) + 1}});
    const Answer one = answer_of(finals, reference_measured(), Team());
    Executor executor(2);
    const Answer three = answer_of(finals, reference_measured(), executor.team());
    ASSERT_EQ(one.front.size(), three.front.size());
    for (size_t r = 0; r < one.front.size(); r++) {
        EXPECT_EQ(one.front[r].text, three.front[r].text);
        EXPECT_EQ(one.front[r].runs, three.front[r].runs);
        EXPECT_EQ(one.front[r].refinement.equation.params, three.front[r].refinement.equation.params);
    }
    EXPECT_EQ(one.chosen_row, three.chosen_row);
}

TEST(Answer, WhatTheStopCutsShortIsSkippedAndTheFirstEquationShown)
{
    const std::atomic<int> never{0};
    const StopRequest past(never, std::chrono::steady_clock::now());
    const std::vector<FinalEquation> finals = {{damped(0, -13.2), 0.18, {1}}, {reference_truth(), 0.0, {2}}};
    const Answer a = answer_of(finals, reference_measured(), Team(), past);
    EXPECT_EQ(a.refined, 0);
    EXPECT_EQ(a.skipped, 2);
    EXPECT_TRUE(a.front.empty());
    EXPECT_FALSE(a.chosen.accepted);
    EXPECT_EQ(a.chosen.equation.params, finals[0].equation.params);
    EXPECT_EQ(a.chosen.fitness.hodn_nejmensi_ctverce, least_squares_of(finals[0].equation, reference_measured()));
    // A signal stops it the same way.
    const std::atomic<int> signalled{15};
    EXPECT_EQ(answer_of(finals, reference_measured(), Team(), StopRequest(signalled)).skipped, 2);
}

TEST(Answer, ADeadlineHoweverFarLeavesEveryEquationItsAnswer)
{
    // The share of the time left on a team of two: twice the nanoseconds to
    // a deadline near the clock's end do not fit the clock's own numbers.
    const std::atomic<int> never{0};
    const StopRequest far(never, std::chrono::steady_clock::time_point::max() - std::chrono::hours(1));
    const std::vector<FinalEquation> finals = {{damped(0, -13.2), 0.18, {1}}, {reference_truth(), 0.0, {2}}};
    Executor executor(1);
    const Answer a = answer_of(finals, reference_measured(), executor.team(), far);
    EXPECT_EQ(a.refined, 2);
    EXPECT_EQ(a.cut_short + a.skipped, 0);
}

TEST(Answer, AShareOfTheTimeCutsAnAnswerShortWithWhatItReached)
{
    // A deadline a moment away: the first equation begins, is cut short and counts with what it reached.
    const std::atomic<int> never{0};
    const std::vector<FinalEquation> finals = {{numbered_equation(2, {{SUB, SIN, ADD, 0, 1, 2}, {3}}, {1.6, 13.2, 0.4}), 0, {1}}};
    const StopRequest soon(never, std::chrono::steady_clock::now() + std::chrono::microseconds(300));
    const Answer a = answer_of(finals, reference_measured(), Team(), soon);
    ASSERT_EQ(a.refined + a.cut_short + a.skipped, 1);
    if (a.cut_short == 1) {
        ASSERT_EQ(a.front.size(), 1u);
        std::vector<double> y;
        EXPECT_EQ(a.chosen.fitness.hodn_nejmensi_ctverce, score_equation(a.chosen.equation, reference_measured(), y).hodn_nejmensi_ctverce);
        EXPECT_LE(a.chosen.fitness.hodn_nejmensi_ctverce, least_squares_of(rewrite(finals[0].equation), reference_measured()));
    }
}

TEST(AnswerSeconds, TheWorkOfTheEquationsSharedAmongTheThreads)
{
    // The probe y'' = 0.001*y' - y: 2 codes (and 1) times 2 free numbers (and 1).
    const Equation probe = damped(0.001, -1);
    EXPECT_EQ(answer_work(probe), 3 * 3);
    EXPECT_EQ(answer_work(reference_truth()), (1 + 4 + 1) * 2);
    const double w = answer_work(probe);
    EXPECT_DOUBLE_EQ(answer_seconds(0.01, 2, {w}, 4), ANSWER_PROBES * 0.01);
    EXPECT_DOUBLE_EQ(answer_seconds(0.01, 2, {w, w, w, w}, 2), 2 * ANSWER_PROBES * 0.01);
    // One equation is never shared.
    EXPECT_DOUBLE_EQ(answer_seconds(0.01, 2, {10 * w, w}, 8), 10 * ANSWER_PROBES * 0.01);
}

TEST(Answer, AnEquationThatCannotBeImprovedIsShownAsItIs)
{
    // y' = sin(t)*y on its own data has no number to refine and no term to lose.
    const Equation e = numbered_equation(1, {{SIN, 0}}, {});
    const Answer a = answer({e}, sampled_equation(e, {1}));
    EXPECT_FALSE(a.chosen.accepted);
    EXPECT_EQ(chosen_text(a), "y' = sin(t)*y");
}

} // namespace

// ---- On data as people measure them ----

namespace {

/// y = y0 exp(rate (t - t0)) every `step` after t0, each sample with normal noise of `share` of its value.
MeasuredData exponential(double rate, double y0, double t0, double step, int count, double share, unsigned seed)
{
    return measured_signal([=](double t) { return y0 * std::exp(rate * (t - t0)); }, t0, step, count, {y0}, share,
                           seed);
}

/// y'' = -0.25*y' - 3*y from y = 1, y' = 0 at t = 50, every 0.1, exact to ten digits.
MeasuredData late_start()
{
    const double w = std::sqrt(3 - 1.0 / 64);
    return measured_signal(
        [=](double t) { return std::exp(-(t - 50) / 8) * (std::cos(w * (t - 50)) + std::sin(w * (t - 50)) / (8 * w)); },
        50, 0.1, 400, {1, 0});
}

/// The final equations `starts`, each ended at by the runs `runs[k]`.
std::vector<FinalEquation> finals_of(const std::vector<Equation> &starts, const std::vector<std::vector<int>> &runs)
{
    std::vector<FinalEquation> finals;
    for (size_t k = 0; k < starts.size(); k++)
        finals.push_back({starts[k], 0.0, runs[k]});
    return finals;
}

} // namespace

TEST(Answer, AFitOfTheNoiseThroughTheIntegratorsAliasingIsNoAnswer)
{
    // Hourly counts from hour 8 with 5 % noise: a chirp of the step's
    // aliases fits a tenth of the noise, and the exponential the rest.
    const MeasuredData counts = exponential(-0.25, 2000, 8, 1, 29, 0.05, 1);
    // y' = (sin(5*(2*t - 0.2)*t)/(-0.7*t + 3) - 0.23)*y
    const Equation chirp = numbered_equation(1, {{SUB, DIV, SIN, MUL, MUL, 1, SUB, MUL, 2, 0, 3, 0, ADD, MUL, 4, 0, 5, 6}},
                                       {5, 2, 0.2, -0.7, 3, 0.23});
    const Answer a = answer_of(finals_of({chirp, numbered_equation(1, {{1}}, {-0.25})}, {{1}, {2}}), counts, Team());
    EXPECT_EQ(a.front[a.chosen_row].size, 1) << a.text;
    EXPECT_NEAR(a.chosen.equation.params[0], -0.25, 0.02) << a.text;
    EXPECT_FALSE(a.quality.artefact);
}

TEST(Answer, AnRK4ArtefactIsNeverTheAnswer)
{
    // Growth every half hour: RK4's step polynomial takes the samples of
    // 0.15*y at a rate of -11.24 as well, and the solver goes there from -7,
    // where the solution decays and is none.
    const MeasuredData growth = exponential(0.15, 50, 0, 0.5, 39, 0.03, 7);
    const Equation alias = numbered_equation(1, {{1}}, {-11.243}), law = numbered_equation(1, {{1}}, {0.15}),
                   from = numbered_equation(1, {{1}}, {-7});
    for (const std::vector<Equation> &starts :
         {std::vector<Equation>{alias, law}, std::vector<Equation>{law, alias}, std::vector<Equation>{from, law}}) {
        const Answer a = answer_of(finals_of(starts, {{1}, {2}}), growth, Team());
        EXPECT_NEAR(a.chosen.equation.params.at(0), 0.15, 0.01) << a.text;
        for (const FrontRow &row : a.front) {
            SCOPED_TRACE(row.text);
            EXPECT_EQ(row.assessment.check.artefact, row.refinement.equation.params.at(0) < -10);
        }
    }
    // The refinement from -7 keeps its start rather than land on the alias.
    const Answer own = answer_of(finals_of({from}, {{1}}), growth, Team());
    for (const FrontRow &row : own.front)
        EXPECT_FALSE(row.assessment.check.artefact) << row.text;
}

TEST(Answer, FitsThatTheIntegratorsOwnErrorPaysForAreAsGoodAsTheLaw)
{
    // Noise-free from t = 50: the true terms fit to RK4's error, and numbers
    // that follow the error fit better still; none is the better for it.
    const MeasuredData data = late_start();
    const Equation law = damped(-0.25, -3);
    // y'' = -0.25*y' + ((t + 8e-06)/t - 4)*y and -0.25*y' - 0.08*(1.3e-06/t + 37.5)*y
    const Equation over_t = numbered_equation(2, {{SUB, DIV, ADD, 0, 1, 0, 2}, {3}}, {8e-6, 4, -0.25});
    const Equation scaled = numbered_equation(2, {{MUL, 1, ADD, DIV, 2, 0, 3}, {4}}, {-0.08, 1.3e-6, 37.5, -0.25});
    AnswerSettings no_pruning;
    no_pruning.prune = false;
    const Answer a = answer_of(finals_of({over_t, scaled, law}, {{1}, {2}, {3, 4, 5}}), data, Team(), {}, no_pruning);
    ASSERT_GT(a.front.size(), 1u);
    EXPECT_EQ(a.text, "y'' = -0.25*y' - 3*y");
    EXPECT_LT(a.front[a.best_row].refinement.fitness.hodn_nejmensi_ctverce,
              0.95 * a.chosen.fitness.hodn_nejmensi_ctverce)
        << "the junk fits better by more than the old 5 %";
}

TEST(Answer, ANumberWithinRK4sOwnErrorOfARoundOneIsWrittenRound)
{
    // y' = -exp(-t)*y exact, every 0.2: RK4's error moves the number by 1.2e-7.
    const MeasuredData data =
        measured_signal([](double t) { return std::exp(std::exp(-t) - 1); }, 0, 0.2, 200, {1});
    const Answer a = answer({numbered_equation(1, {{DIV, 1, EXP, 0}}, {-1.0})}, data);
    EXPECT_NE(a.chosen.equation.params[0], -1.0);
    EXPECT_EQ(a.text, "y' = -exp(-t)*y");
    EXPECT_NE(refined_text(a.chosen), a.text) << "its standard error alone keeps the digits of RK4's error";
    ASSERT_EQ(a.uncertainties.size(), 1u);
    EXPECT_GT(a.uncertainties[0], 10 * a.chosen.standard_errors[0]);
}

TEST(Answer, ThePrintedAnswerIsTheFunctionThatWasScored)
{
    // y' = -4*t*t*y written as t*(-t/0.25 + 0.0007)*y with a divisor poorly
    // known: cut to half its standard error it reads 0.2, another function.
    const MeasuredData data =
        measured_signal([](double t) { return std::exp(-4.0 / 3 * t * t * t); }, 0, 0.02, 75, {1});
    Refinement r;
    r.equation = rewrite(numbered_equation(1, {{MUL, 0, ADD, DIV, 0, 1, 2}}, {-0.25, 0.0007}));
    r.y_poc = data.y_poc;
    r.fitness = score_equation(r.equation, data, r.y_res);
    ASSERT_EQ(r.equation.params.size(), 3u) << "-1, the divisor and the number";
    r.standard_errors = {1e-3, 0.12, 1e-5};
    const DataFloors floors = data_floors(data, 0);
    const Assessment assessment = assess(r, data, floors);
    const std::string cut = refined_text(r);
    ASSERT_EQ(cut, "y' = t*(-t/0.2 + 0.0007)*y");
    const std::string printed = equation_text(printed_form(r, assessment, {}, data, floors, AnswerSettings()));
    EXPECT_EQ(printed, "y' = t*(-t/0.25 + 0.0007)*y");
    // The text of the numbers as printed is the text printed: printed_equation is its function.
    const std::vector<double> allowed = {5e-4, 0.06, 5e-6};
    const Equation as_cut = printed_equation(r.equation, allowed);
    EXPECT_EQ(equation_text(as_cut), cut);
    EXPECT_GT(least_squares_of(as_cut, data), 1e3 * r.fitness.hodn_nejmensi_ctverce);
}

TEST(Answer, AFitFarAboveTheNoiseOfTheDataSaysSo)
{
    // The approximant of the reference data, and its law.
    const Answer approximant = answer({damped(0, -13.2)}, reference_measured());
    EXPECT_TRUE(approximant.quality.far_above_noise) << approximant.text;
    const Answer law = answer({reference_truth()}, reference_measured());
    EXPECT_FALSE(law.quality.far_above_noise) << law.text;
    EXPECT_NEAR(law.quality.r2, 1, 1e-9);
    EXPECT_EQ(law.quality.parameters, 1);
    EXPECT_LT(law.quality.noise, 1e-6) << "odesample writes six digits";
    EXPECT_NEAR(law.quality.rms, std::sqrt(law.chosen.fitness.hodn_nejmensi_ctverce / 401), 1e-12);
}

TEST(Answer, EveryRunCountsWithTheRowItsFinalEquationLeadsTo)
{
    const MeasuredData growth = exponential(0.15, 50, 0, 0.5, 39, 0.03, 7);
    DistinctEquations equations(true);
    int run = 0;
    // A hundred runs tell of better fits, each of its own: sin(sin(...(t)))*y.
    std::vector<int> tree = {0};
    for (int k = 0; k < 100; k++) {
        tree.insert(tree.begin(), SIN);
        equations.add(numbered_equation(1, {tree}, {}), 1.0, ++run);
    }
    // 150 end at the law with numbers apart in the tenth digit, twelve groups
    // of fewer runs each a little further off, within its standard error.
    int law_runs = 0;
    for (int k = 0; k < 150; k++, law_runs++)
        equations.add(numbered_equation(1, {{1}}, {0.1506 * (1 + 1e-10 * k)}), 9042, ++run);
    for (int i = 1; i <= 12; i++)
        for (int k = 0; k < 20 - i; k++, law_runs++)
            equations.add(numbered_equation(1, {{1}}, {0.1506 * (1 + 2e-5 * i)}), 9042, ++run);
    const std::vector<FinalEquation> finals =
        equations.starting_with(simplify(numbered_equation(1, {{SIN, 0}}, {}), true), 1);
    const auto is_answered = [](const FinalEquation &f) { return f.answered; };
    const size_t answered = static_cast<size_t>(std::count_if(finals.begin(), finals.end(), is_answered));
    EXPECT_EQ(answered, DistinctEquations::LIMIT);
    const Answer a = answer_of(finals, growth, Team());
    const auto law = std::find_if(a.front.begin(), a.front.end(), [](const FrontRow &row) {
        return row.size == 1 && std::fabs(row.refinement.equation.params[0] - 0.15) < 0.01;
    });
    ASSERT_NE(law, a.front.end());
    EXPECT_EQ(law->runs.size(), static_cast<size_t>(law_runs));
    EXPECT_EQ(&*law, &a.front[a.chosen_row]);
}
