// Refinement of an equation's numbers against data of known equations off
// the grid of the constant table: from equations built by hand, from a real
// seeded search, and from equations whose solution blows up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/dif_rce.h"
#include "core/equation.h"
#include "core/executor.h"
#include "core/gp.h"
#include "core/random.h"
#include "core/stop_request.h"
#include "fit/refine.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "scoring/scoring.h"
#include "search/search.h"
#include "support.h"

using namespace odesearch;

namespace {

const double INF = std::numeric_limits<double>::infinity();

/// An equation of constant coefficients: y^(n) = c[n-1] y^(n-1) + ... + c[0] y.
Equation constant_coefficients(const std::vector<double> &c)
{
    Equation e;
    e.degree = static_cast<int>(c.size());
    // Parameters in reading order: the coefficient of y^(n-1) first.
    for (int i = 0; i < e.degree; i++)
        e.trees.push_back({e.degree - i});
    e.params.assign(c.rbegin(), c.rend());
    return e;
}

/// y'' = -3.7 y - 0.23 y', y(0) = 0, y'(0) = 1: neither number is on the 0.4 grid of the table.
const MeasuredData &damped()
{
    static const MeasuredData data = sampled_equation(constant_coefficients({-3.7, -0.23}), {0.0, 1.0});
    return data;
}

/// y' = -0.7 y, y(0) = 1.
const MeasuredData &decay()
{
    static const MeasuredData data = sampled_equation(constant_coefficients({-0.7}), {1.0});
    return data;
}

/// The number that tree `i` of `e` is (the tree must be a single number).
double coefficient(const Equation &e, int i)
{
    const std::vector<int> &tree = e.trees[static_cast<size_t>(i)];
    EXPECT_EQ(tree.size(), 1u);
    return tree.size() == 1 ? e.params[static_cast<size_t>(tree[0] - 1)] : NAN;
}

/// What every refinement owes: its scores and solution are the search's own for its equation.
void expect_consistent(const Refinement &r, const MeasuredData &data)
{
    std::vector<double> y_res;
    const Fitness f = score_equation(r.equation, data, y_res);
    EXPECT_EQ(r.fitness.hodn_nejmensi_ctverce, f.hodn_nejmensi_ctverce);
    EXPECT_EQ(r.fitness.hodn_korelace, f.hodn_korelace);
    ASSERT_EQ(r.y_res.size(), y_res.size());
    for (size_t k = 0; k < y_res.size(); k++)
        EXPECT_TRUE(r.y_res[k] == y_res[k] || (std::isnan(r.y_res[k]) && std::isnan(y_res[k]))) << "sample " << k;
}

TEST(Refine, ReachesOffGridConstantsFromTheRightStructure)
{
    const std::vector<std::pair<const char *, std::vector<double>>> starts = {
        {"the nearest grid values", {-3.6, -0.4}},
        {"too stiff", {-4.0, -0.4}},
        {"both off by 0.4", {-3.2, -0.8}},
    };
    for (const auto &[what, c] : starts) {
        SCOPED_TRACE(what);
        const Equation start = constant_coefficients(c);
        std::vector<double> y_start;
        const Fitness before = score_equation(start, damped(), y_start);
        const Refinement r = refine(start, damped());
        EXPECT_TRUE(r.accepted);
        EXPECT_LT(r.fitness.hodn_nejmensi_ctverce, before.hodn_nejmensi_ctverce);
        EXPECT_NEAR(coefficient(r.equation, 0), -3.7, 1e-4);
        EXPECT_NEAR(coefficient(r.equation, 1), -0.23, 1e-4);
        EXPECT_EQ(r.y_res.size(), damped().y_dane.size());
        expect_consistent(r, damped());
    }
}

TEST(Refine, FreesTheEstimatedInitialValuesOnlyWhenAsked)
{
    // damped() with an estimate of y'(0) off by 0.05.
    MeasuredData estimated = damped();
    estimated.y_poc[1] = 1.05;
    estimated.derivatives_estimated = true;
    const Equation start = constant_coefficients({-3.6, -0.4});
    RefineLimits freeing;
    freeing.initial_values = true;

    const Refinement kept = refine(start, estimated);
    EXPECT_EQ(kept.y_poc, estimated.y_poc);
    const Refinement freed = refine(start, estimated, freeing);
    ASSERT_TRUE(freed.accepted);
    EXPECT_NEAR(freed.y_poc[1], 1.0, 1e-4);
    EXPECT_EQ(freed.y_poc[0], estimated.y_poc[0]);
    EXPECT_NEAR(coefficient(freed.equation, 0), -3.7, 1e-4);
    EXPECT_NEAR(coefficient(freed.equation, 1), -0.23, 1e-4);
    EXPECT_LT(freed.fitness.hodn_nejmensi_ctverce, kept.fitness.hodn_nejmensi_ctverce);
    // Its scores and solution are the search's own from the refined initial values.
    MeasuredData moved = estimated;
    moved.y_poc = freed.y_poc;
    expect_consistent(freed, moved);

    // Initial values that were measured stay as they are.
    MeasuredData measured = estimated;
    measured.derivatives_estimated = false;
    EXPECT_EQ(refine(start, measured, freeing).y_poc, measured.y_poc);
}

TEST(Refine, FreesAMeasuredFirstValueAndStartsWhereItIsTold)
{
    // damped() whose first sample, y(0), was measured 0.02 off.
    MeasuredData measured = damped();
    measured.y_poc[0] = measured.y_dane[0] = 0.02;
    measured.initial_value_measured = true;
    const Equation start = constant_coefficients({-3.6, -0.4});
    RefineLimits freeing;
    freeing.initial_values = true;
    EXPECT_EQ(free_initial_values(measured, freeing), std::vector<int>{0});
    EXPECT_TRUE(free_initial_values(measured, {}).empty());

    EXPECT_EQ(refine(start, measured).y_poc, measured.y_poc);
    const Refinement freed = refine(start, measured, freeing);
    ASSERT_TRUE(freed.accepted);
    // The samples after it tell where the solution starts: within a tenth
    // of the first one's error, which fewer of them share as it decays.
    EXPECT_NEAR(freed.y_poc[0], 0, 0.002);
    EXPECT_EQ(freed.y_poc[1], measured.y_poc[1]);
    EXPECT_NEAR(coefficient(freed.equation, 0), -3.7, 0.002);
    EXPECT_NEAR(coefficient(freed.equation, 1), -0.23, 0.002);

    // From initial values given, what it leaves is the search's own from them.
    const std::vector<double> given = {0.01, 1.0};
    const Refinement from_given = refine(start, measured, {}, {}, given);
    EXPECT_EQ(from_given.y_poc, given);
    MeasuredData moved = measured;
    moved.y_poc = given;
    expect_consistent(from_given, moved);
}

TEST(Refine, ReachesOffGridConstantsAfterFoldingTreesOfTheRightStructure)
{
    // y'' = (-0.4 / (cos(0) + cos(0)))*y' + (-2*2 - (-0.4))*y as the search's trees would hold it.
    Random rng;
    GPContext ctx(rng, 500);
    ctx.set_constants({-0.4, 2.0, 0.0, -2.0});
    Diff_R dr(2, false);
    const std::vector<int> f1 = {DIV, 1, ADD, COS, 3, COS, 3}, f0 = {SUB, MUL, 4, 2, 1};
    dr.tree(1).set_code(f1.data(), static_cast<int>(f1.size()));
    dr.tree(0).set_code(f0.data(), static_cast<int>(f0.size()));
    const Equation simple = simplify(from_candidate(dr, ctx), true);
    EXPECT_EQ(equation_text(simple), "y'' = -0.2*y' - 3.6*y");
    const Refinement r = refine(simple, damped());
    EXPECT_TRUE(r.accepted);
    EXPECT_NEAR(coefficient(r.equation, 0), -3.7, 1e-4);
    EXPECT_NEAR(coefficient(r.equation, 1), -0.23, 1e-4);
}

TEST(Refine, ASeededSearchFindsTheStructureAndTheRefinementTheConstants)
{
    SearchConfig p;
    p.depth = 3;
    p.seed = 2;
    const SearchResult result = search_with(p, damped(), 2);

    const Equation simple = simplify(result.best_equation, times_finite(damped()));
    std::vector<double> y_res;
    const Fitness folded = score_equation(simple, damped(), y_res);
    EXPECT_EQ(folded.hodn_nejmensi_ctverce, result.best_fitness.hodn_nejmensi_ctverce);
    EXPECT_EQ(folded.hodn_korelace, result.best_fitness.hodn_korelace);
    EXPECT_EQ(equation_text(simple), "y'' = -0.2315098251*y' - 3.6*y");

    const Refinement r = refine(simple, damped());
    EXPECT_TRUE(r.accepted);
    EXPECT_NEAR(coefficient(r.equation, 0), -3.7, 1e-4);
    EXPECT_NEAR(coefficient(r.equation, 1), -0.23, 1e-4);
    EXPECT_LT(r.fitness.hodn_nejmensi_ctverce, 1e-6);
}

TEST(Refine, ResidualsAreTheSearchsDifferencesWhileTheSolutionIsReasonable)
{
    for (const std::vector<double> &c : {std::vector<double>{-3.6, -0.4}, {-3.7, -0.23}, {0.1, -0.05}}) {
        const Equation e = constant_coefficients(c);
        std::vector<double> r, y_res;
        const Fitness f = score_equation(e, damped(), y_res);
        ASSERT_TRUE(residuals(e, damped(), r));
        ASSERT_EQ(r.size(), damped().y_dane.size());
        double sum = 0.0;
        for (size_t k = 0; k < r.size(); k++) {
            EXPECT_EQ(r[k], damped().y_dane[k] - y_res[k]);
            sum += r[k] * r[k];
        }
        EXPECT_EQ(sum, f.hodn_nejmensi_ctverce);
        EXPECT_EQ(sum, least_squared(damped().y_dane, y_res));
    }
}

TEST(Refine, ResidualsOfABlownUpSolutionStayFiniteAndOrdered)
{
    // y' = 10 y grows to some 1e173 by t = 40, y' = 25 y overflows on the way,
    // y' = -1e10 y makes RK4 itself explode.
    std::vector<double> huge, overflowing, exploding;
    EXPECT_FALSE(residuals(constant_coefficients({10.0}), decay(), huge));
    EXPECT_FALSE(residuals(constant_coefficients({25.0}), decay(), overflowing));
    EXPECT_FALSE(residuals(constant_coefficients({-1e10}), decay(), exploding));
    double largest_finite = 0;
    for (const std::vector<double> *r : {&huge, &overflowing, &exploding})
        for (double d : *r) {
            EXPECT_TRUE(std::isfinite(d));
            largest_finite = std::max(largest_finite, std::fabs(d));
        }
    // The samples that stopped being finite count more than every finite one.
    EXPECT_EQ(overflowing.back(), largest_finite);
    EXPECT_EQ(exploding.back(), largest_finite);
    EXPECT_LT(std::fabs(huge.back()), largest_finite);
    EXPECT_GT(std::fabs(huge.back()), std::fabs(huge[200]));
}

TEST(Refine, StartsThatBlowUpEndCleanly)
{
    struct Case {
        double c;
        bool reaches;
    };
    // From y' = 25 y the graded residuals lead back to -0.7; from the others
    // every trial point blows up as the start does.
    for (const Case &k : {Case{25.0, true}, Case{1e10, false}, Case{-1e10, false}, Case{1e300, false}}) {
        SCOPED_TRACE(k.c);
        const Equation start = constant_coefficients({k.c});
        const Refinement r = refine(start, decay());
        EXPECT_EQ(r.accepted, k.reaches);
        if (k.reaches) {
            EXPECT_NEAR(coefficient(r.equation, 0), -0.7, 1e-4);
        } else {
            EXPECT_EQ(r.equation.params, start.params);
            EXPECT_EQ(r.fitness.hodn_nejmensi_ctverce, INF);
            EXPECT_EQ(r.fitness.hodn_korelace, -INF);
        }
        expect_consistent(r, decay());
    }
}

TEST(Refine, KeepsTheStartWhenNothingCanBeLowered)
{
    // The data's own equation, integrated the same way: least squares 0.
    const Equation truth = constant_coefficients({-3.7, -0.23});
    MeasuredData exact = damped();
    score_equation(truth, damped(), exact.y_dane);
    exact.y_dane.resize(exact.t_dane.size());
    // y' = t*y has no number to change.
    Equation no_numbers;
    no_numbers.degree = 1;
    no_numbers.trees = {{MUL, 0, 0}};
    struct Case {
        const Equation *start;
        const MeasuredData *data;
    };
    for (const Case &k : {Case{&truth, &exact}, Case{&no_numbers, &decay()}}) {
        const Refinement r = refine(*k.start, *k.data);
        EXPECT_FALSE(r.accepted);
        EXPECT_EQ(r.equation.params, k.start->params);
        expect_consistent(r, *k.data);
    }
    EXPECT_EQ(refine(no_numbers, decay()).integrations, 0);
}

TEST(Refine, WorkStaysWithinItsBound)
{
    const Equation start = constant_coefficients({-3.6, -0.4});
    // One integration of this equation on these data is 401 samples x (2 codes + 1).
    const long per_integration = 401 * 3;
    for (long integrations : {0L, 1L, 4L, 9L}) {
        SCOPED_TRACE(integrations);
        RefineLimits limits;
        limits.max_work = integrations * per_integration;
        const Refinement r = refine(start, damped(), limits);
        EXPECT_LE(r.integrations, integrations);
        expect_consistent(r, damped());
    }
    RefineLimits one_step;
    one_step.max_iterations = 1;
    EXPECT_EQ(refine(start, damped(), one_step).iterations, 1);
}

TEST(Refine, AStopRequestEndsItBeforeTheNextIteration)
{
    const Equation start = constant_coefficients({-3.6, -0.4});
    const std::atomic<int> never{0}, signalled{2};
    for (const StopRequest &stop : {StopRequest(never, std::chrono::steady_clock::now()), StopRequest(signalled)}) {
        const Refinement r = refine(start, damped(), {}, stop);
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.iterations, 0);
        EXPECT_FALSE(r.accepted);
        expect_consistent(r, damped());
    }
    EXPECT_FALSE(refine(start, damped()).stopped);
}

TEST(Refine, StandardErrorsMeasureHowFarTheNumbersAreFromTheTruth)
{
    const Equation truth = constant_coefficients({-3.7, -0.23});
    const MeasuredData noisy = sampled_equation(truth, {0.0, 1.0}, 0.01);
    for (const MeasuredData *data : {&damped(), &noisy}) {
        const Refinement r = refine(constant_coefficients({-3.6, -0.4}), *data);
        const std::vector<double> se = standard_errors(r.equation, *data);
        ASSERT_EQ(se.size(), 2u);
        for (int i = 0; i < 2; i++) {
            const double error = std::fabs(coefficient(r.equation, i) - coefficient(truth, i));
            const double s = se[static_cast<size_t>(r.equation.trees[static_cast<size_t>(i)][0] - 1)];
            EXPECT_GT(s, 0);
            EXPECT_LT(error, 5 * s) << "coefficient " << i;
            // The noise makes them larger by orders of magnitude.
            if (data == &noisy) {
                EXPECT_GT(s, 1e-4);
            }
        }
    }
    // A zero is no free parameter; without free parameters there is nothing to estimate.
    const Equation with_zero = constant_coefficients({-3.7, 0.0});
    EXPECT_EQ(standard_errors(with_zero, damped())[0], 0.0);
    Equation no_numbers;
    no_numbers.degree = 1;
    no_numbers.trees = {{MUL, 0, 0}};
    EXPECT_TRUE(standard_errors(no_numbers, decay()).empty());
}

TEST(Refine, StandardErrorsAreThoseOfTheRefinedInitialValues)
{
    // damped() with an estimate of y'(0) off by 0.05, refined away: at the
    // data's estimate the residuals are those of the wrong start, and so
    // are the errors computed there.
    MeasuredData estimated = damped();
    estimated.y_poc[1] = 1.05;
    estimated.derivatives_estimated = true;
    RefineLimits freeing;
    freeing.initial_values = true;
    const Refinement r = refine(constant_coefficients({-3.6, -0.4}), estimated, freeing);
    ASSERT_TRUE(r.accepted);
    const std::vector<double> at_start = standard_errors(r.equation, estimated);
    const std::vector<double> refined = standard_errors(r.equation, estimated, freeing, r.y_poc);
    ASSERT_EQ(refined.size(), 2u);
    ASSERT_EQ(at_start.size(), 2u);
    for (size_t k = 0; k < 2; k++) {
        EXPECT_GT(refined[k], 0);
        EXPECT_LT(refined[k], 1e-5);
        EXPECT_GT(at_start[k], 100 * refined[k]);
    }
    // The initial value freed counts among the parameters: on as many
    // samples as parameters there is nothing to estimate.
    MeasuredData few = estimated;
    few.t_dane.resize(3);
    few.y_dane.resize(3);
    EXPECT_EQ(standard_errors(r.equation, few).size(), 2u);
    EXPECT_TRUE(standard_errors(r.equation, few, freeing, r.y_poc).empty());
}

TEST(Refine, ReportShowsBothEquationsAndTheRefinedScores)
{
    Refinement r;
    r.equation = constant_coefficients({-3.7, -0.23});
    r.fitness = {0.000123, 26.0661};
    EXPECT_EQ(refinement_report(constant_coefficients({-3.6, -0.4}), r),
              "\nZjednodusene reseni:\ny'' = -0.4*y' - 3.6*y\n"
              "\nZpresnene reseni:\ny'' = -0.23*y' - 3.7*y\n"
              "\nFitness: ctverce = 0.000123, korelace = 26.066100\n");
    // Known standard errors shorten the refined numbers to what they allow.
    r.equation = constant_coefficients({-3.70123, -0.230045});
    r.standard_errors = {0.0002, 0.002};
    EXPECT_EQ(refinement_report(constant_coefficients({-3.6, -0.4}), r),
              "\nZjednodusene reseni:\ny'' = -0.4*y' - 3.6*y\n"
              "\nZpresnene reseni:\ny'' = -0.23*y' - 3.701*y\n"
              "\nFitness: ctverce = 0.000123, korelace = 26.066100\n");
}

} // namespace
