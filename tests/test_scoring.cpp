// Scoring of candidate equations: the sums, the integration against the data
// and the choice of the best candidate of a population.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv.h>

#include "core/dif_rce.h"
#include "core/equation.h"
#include "core/fitness.h"
#include "core/gp.h"
#include "io/data_file.h"
#include "io/sample_times.h"
#include "core/stop_request.h"
#include "scoring/scoring.h"
#include "support.h"

using namespace odesearch;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

/// Equal as doubles, NaN equal to NaN.
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

/// Within rounding of each other, or the same infinity.
bool near(double a, double b)
{
    return a == b || std::fabs(a - b) <= 1e-12;
}

/// An equation of order `degree` whose tree i has the code trees[i]; a tree
/// beyond the order is g.
std::unique_ptr<Diff_R> equation(int degree, const std::vector<std::vector<int>> &trees)
{
    const bool right_side = static_cast<int>(trees.size()) > degree;
    auto eq = std::make_unique<Diff_R>(degree, right_side);
    for (size_t i = 0; i < trees.size(); i++)
        eq->tree(static_cast<int>(i)).set_code(trees[i].data(), static_cast<int>(trees[i].size()));
    return eq;
}

/// The times 0, h, ..., (count - 1) * h.
std::vector<double> grid(double h, int count)
{
    std::vector<double> t;
    for (int k = 0; k < count; k++)
        t.push_back(k * h);
    return t;
}

/// The sum of products of the two signals, each scaled by its own largest magnitude.
double normalised_correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> na, nb;
    normalise_signal(a, na);
    normalise_signal(b, nb);
    return correlation(na, nb);
}

// Constant codes of the table the Scoring fixture installs.
const int C_4_4 = 1, C_8_8 = 2, C_ZERO = 3, C_ONE = 4, C_MINUS_ONE = 5, C_NAN = 6, C_STEEP = 7;
// Grows y' = C_STEEP * y by about 1e36 a step of 0.1: finite for eight steps, infinite on the ninth.
const double STEEP = 1.4e6;

class Scoring : public ::testing::Test {
protected:
    void SetUp() override { ctx.set_constants({4.4, 8.8, 0.0, 1.0, -1.0, NaN, STEEP}); }

    Random rng;
    GPContext ctx{rng, 500};
    Comparison cmp;
};

// The library needs no set-up from main: once it is used, GSL reports a
// failure as a result instead of aborting the process (which would end this
// test program here).
TEST(Library, GslReportsFailuresOnceTheLibraryIsUsed)
{
    Equation e;
    e.degree = 1;
    e.trees = {{1}};
    e.params = {-0.5};
    std::vector<double> y_res;
    score_equation(e, parsed_data("0 1\n0.1 0.95\n", 1), y_res);
    gsl_error("a failure that GSL would abort the process for", __FILE__, __LINE__, GSL_ENOMEM);
    SUCCEED();
}

TEST(ScoringSums, Examples)
{
    struct Case {
        const char *what;
        std::function<std::vector<double>()> compute;
        std::vector<double> expected;
    };
    const auto normalised = [](const std::vector<double> &v) {
        std::vector<double> out{123.0};
        normalise_signal(v, out);
        return out;
    };
    const std::vector<Case> cases = {
        {"least squares run over y_given only", [] { return std::vector{least_squared({1, 2}, {1, 4, 9})}; }, {4}},
        {"least squares of a NaN sum", [] { return std::vector{least_squared({NaN, 1}, {1, 1})}; }, {INF}},
        {"least squares of inf - inf", [] { return std::vector{least_squared({INF}, {INF})}; }, {INF}},
        {"correlation is the plain sum of products", [] { return std::vector{correlation({1, 0.5}, {-1, 1})}; },
         {-0.5}},
        {"correlation of a NaN sum", [] { return std::vector{correlation({INF, 1}, {0, 1})}; }, {-INF}},
        {"correlation of an infinite sum stays infinite", [] { return std::vector{correlation({INF}, {1})}; },
         {INF}},
        {"normalise by the largest magnitude", [&] { return normalised({-2, 1}); }, {-1, 0.5}},
        {"normalise an empty signal", [&] { return normalised({}); }, {}},
        {"normalise a zero signal", [&] { return normalised({0, 0}); }, {NaN, NaN}},
        {"normalise with an infinite maximum", [&] { return normalised({1, -INF, -3}); }, {0, NaN, 0}},
        {"a NaN never becomes the maximum", [&] { return normalised({1, NaN, -2}); }, {0.5, NaN, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> actual = c.compute();
        ASSERT_EQ(actual.size(), c.expected.size());
        for (size_t i = 0; i < actual.size(); i++)
            EXPECT_TRUE(same(actual[i], c.expected[i])) << "element " << i << ": " << actual[i];
    }
}

TEST_F(Scoring, GeneratingEquationReproducesTheReferenceData)
{
    // y'' = 0 * y' + ((cos t - 4.4) - 8.8) * y, the equation odesample integrates.
    const auto eq = equation(2, {{SUB, SUB, COS, 0, C_4_4, C_8_8}, {C_ZERO}});
    const MeasuredData data = reference_measured();
    ASSERT_EQ(data.t_dane.size(), 401u);

    std::vector<double> y_res;
    ASSERT_TRUE(solve(eq.get(), data.t_dane, data.y_poc.data(), y_res, ctx));
    ASSERT_EQ(y_res.size(), 401u) << "400 steps of 0.1 up to 40";
    // The data carry six significant digits, so each sample is off by at most
    // half a unit in the sixth.
    double bound = 0.0;
    for (size_t k = 0; k < y_res.size(); k++) {
        const double rounding = 5.0001e-6 * std::fabs(data.y_dane[k]);
        EXPECT_LE(std::fabs(y_res[k] - data.y_dane[k]), rounding) << "sample " << k;
        bound += rounding * rounding;
    }

    Fitness f;
    Calc_fitness(eq.get(), data.t_dane, data.y_dane, data.y_poc.data(), f, ctx);
    EXPECT_LE(f.hodn_nejmensi_ctverce, bound);
    // A sum of products of scaled signals, not a count: the data against themselves.
    EXPECT_NEAR(f.hodn_korelace, normalised_correlation(data.y_dane, data.y_dane), 1e-3);
}

TEST_F(Scoring, SolutionPairedWithTheDataStepByStep)
{
    // Eight additions of 0.1 fall just short of 0.8, so data up to 0.8 get a
    // ninth step: y(0.9) is solved but has no measured partner.
    const std::vector<double> to_0_8 = grid(0.1, 9);
    std::vector<double> twice_t;
    for (double t : to_0_8)
        twice_t.push_back(2 * t);
    const double sum_k2 = 204; // 0^2 + 1^2 + ... + 8^2

    struct Case {
        const char *what;
        std::vector<std::vector<int>> trees; // of an equation of order 1
        std::vector<double> t_dane;
        std::vector<double> y_dane;
        double least_squares;
        double correlation;
    };
    const std::vector<Case> cases = {
        // y = t against 2t: the solution is scaled by y(0.9), the data by 1.6.
        {"the extra sample is scaled by but not compared", {{C_ZERO}, {C_ONE}}, to_0_8, twice_t, 0.01 * sum_k2,
         sum_k2 / (8 * 9)},
        {"a measured signal of zeros", {{C_ZERO}, {C_ONE}}, to_0_8, std::vector<double>(9, 0.0), 0.01 * sum_k2,
         -INF},
        {"a solution turning into NaN", {{C_NAN}}, to_0_8, twice_t, INF, -INF},
        {"data ending below the grid", {{C_ZERO}, {C_ONE}}, {0, 0.1, 0.2, 0.3, 0.15}, {0, 0.1, 0.2, 0.3, 0.4}, INF,
         -INF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto eq = equation(1, c.trees);
        const double y0 = 0.0;
        Fitness f;
        Calc_fitness(eq.get(), c.t_dane, c.y_dane, &y0, f, ctx);
        EXPECT_TRUE(near(f.hodn_nejmensi_ctverce, c.least_squares)) << f.hodn_nejmensi_ctverce;
        EXPECT_TRUE(near(f.hodn_korelace, c.correlation)) << f.hodn_korelace;
    }
}

TEST_F(Scoring, InfiniteExtraSampleScalesTheSolutionToZero)
{
    const auto eq = equation(1, {{C_STEEP}});
    const std::vector<double> t_dane = grid(0.1, 9);
    const double y0 = 1.0;
    std::vector<double> y_res;
    solve(eq.get(), t_dane, &y0, y_res, ctx);
    ASSERT_EQ(y_res.size(), 10u);
    for (size_t k = 0; k < 9; k++)
        ASSERT_TRUE(std::isfinite(y_res[k])) << "sample " << k;
    ASSERT_EQ(y_res[9], INF) << "the stepper no longer overflows on the extra step";

    const std::vector<double> y_dane(y_res.begin(), y_res.begin() + 9);
    Fitness f;
    Calc_fitness(eq.get(), t_dane, y_dane, &y0, f, ctx);
    EXPECT_EQ(f.hodn_nejmensi_ctverce, 0.0);
    EXPECT_EQ(f.hodn_korelace, 0.0);
}

TEST_F(Scoring, FailedCandidateLeavesTheOthersScored)
{
    const auto rising = equation(1, {{C_ZERO}, {C_ONE}});
    const auto broken = equation(1, {{C_NAN}});
    const auto falling = equation(1, {{C_ZERO}, {C_MINUS_ONE}});
    Diff_R *gener[] = {rising.get(), broken.get(), falling.get()};
    const std::vector<double> t_dane = grid(0.1, 11);
    const std::vector<double> y_dane(t_dane);
    const double y0 = 0.0;

    struct Case {
        const char *what;
        std::vector<double> t_dane;
        bool rest_scored;
    };
    // A failure of a whole population must not linger into the next scoring.
    const std::vector<Case> cases = {
        {"on the grid", t_dane, true},
        {"every candidate failing", {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.35}, false},
        {"on the grid again", t_dane, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fitness fitness[3];
        EXPECT_EQ(Calc_all_fitness(gener, c.t_dane, y_dane, &y0, fitness, 3, ctx, cmp), 0);
        EXPECT_EQ(fitness[1].hodn_nejmensi_ctverce, INF);
        EXPECT_EQ(fitness[1].hodn_korelace, -INF);
        for (int i : {0, 2}) {
            Fitness alone;
            Calc_fitness(gener[i], c.t_dane, y_dane, &y0, alone, ctx);
            EXPECT_EQ(fitness[i].hodn_nejmensi_ctverce, alone.hodn_nejmensi_ctverce) << "candidate " << i;
            EXPECT_EQ(fitness[i].hodn_korelace, alone.hodn_korelace) << "candidate " << i;
            EXPECT_EQ(std::isfinite(alone.hodn_korelace), c.rest_scored) << "candidate " << i;
        }
    }
}

TEST_F(Scoring, BestIsTheLowestIndexAmongEquals)
{
    const auto rising = equation(1, {{C_ZERO}, {C_ONE}});
    const auto rising_too = equation(1, {{C_ZERO}, {C_ONE}});
    const auto falling = equation(1, {{C_ZERO}, {C_MINUS_ONE}});
    const auto broken = equation(1, {{C_NAN}});
    Diff_R *gener[] = {falling.get(), rising.get(), rising_too.get(), broken.get()};
    const std::vector<double> t_dane = grid(0.1, 11);
    const std::vector<double> y_dane(t_dane);
    const double y0 = 0.0;

    for (TMetoda m : {CTVERCE, KORELACE, VAZSOUCET}) {
        SCOPED_TRACE(m);
        cmp.metoda = m;
        Fitness fitness[4];
        EXPECT_EQ(Calc_all_fitness(gener, t_dane, y_dane, &y0, fitness, 4, ctx, cmp), 1);
    }

    Fitness fitness[2] = {{-1, -1}, {-1, -1}};
    EXPECT_EQ(Calc_all_fitness(gener, t_dane, y_dane, &y0, fitness, 1, ctx, cmp), 0);
    EXPECT_GT(fitness[0].hodn_nejmensi_ctverce, 0) << "the one candidate is scored";
    EXPECT_EQ(fitness[1].hodn_nejmensi_ctverce, -1) << "nothing beyond n is written";
}

} // namespace

namespace {

/// y' = 1 (for the order the system has, y^(n) = 1), noting the time of every call.
int slope_one(double t, const double y[], double f[], void *params)
{
    auto &calls = *static_cast<std::vector<double> *>(params);
    calls.push_back(t);
    (void)y;
    f[0] = 1;
    return GSL_SUCCESS;
}

/// y' = -cos(t) y.
int fading(double t, const double y[], double f[], void *)
{
    f[0] = -std::cos(t) * y[0];
    return GSL_SUCCESS;
}

} // namespace

TEST(SampleTimes, GridTypicalStepAndSubsteps)
{
    struct Grid {
        std::vector<double> t;
        bool on_grid;
        double typical;
    };
    const Grid grids[] = {
        {{0, 0.1, 0.2, 0.3}, true, 0.1},
        {{0, 0.1, 0.2009, 0.2991}, true, 0.1},
        {{0, 0.1, 0.2011}, false, 0.1},
        // The median gap, but at least a quarter of the mean gap.
        {{0, 0.1, 0.2, 0.3, 1.3}, false, 0.1},
        {{0, 0.1, 100}, false, 12.5},
        {{100, 100.1, 100.2}, false, 100.1 - 100},
        {{0, -0.1}, false, 0},
        // Only the times that rise count.
        {{0, 0.1, 0.05, 7}, false, 0.1},
        {{0}, false, 0},
    };
    for (const Grid &g : grids) {
        SCOPED_TRACE(::testing::PrintToString(g.t));
        EXPECT_EQ(on_step_grid(g.t), g.on_grid);
        EXPECT_NEAR(typical_step(g.t), g.typical, 1e-15);
    }
    struct Gap {
        double gap, typical;
        size_t steps;
    };
    const Gap gaps[] = {
        {0.1, 0.1, 1},    {0.149, 0.1, 1},  {0.151, 0.1, 2}, {0.2, 0.1, 2},      {1.0, 0.1, 10}, {0.05, 0.1, 1},
        {1.0, 0.0, 1},    {NaN, 0.1, 1},    {INF, INF, 1},    {1e300, 1e-300, 1}, {1e30, 1, 1ULL << 53},
    };
    for (const Gap &g : gaps) {
        SCOPED_TRACE(std::to_string(g.gap) + " / " + std::to_string(g.typical));
        EXPECT_EQ(substeps(g.gap, g.typical), g.steps);
    }
}

TEST(Integration, OffTheGridLandsOnEverySampleTime)
{
    struct Case {
        const char *what;
        std::vector<double> t_dane;
        size_t samples, steps;
    };
    const Case cases[] = {
        {"jittered times", {0, 0.1, 0.21, 0.29, 0.42}, 5, 4},
        {"times from 100 on", {100, 100.1, 100.2, 100.3}, 4, 3},
        {"a gap of ten typical steps in ten", {0, 0.1, 0.2, 0.3, 1.3}, 5, 13},
        {"a time that falls back ends the solution", {0, 0.1, 0.2, 0.15, 0.3}, 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> calls;
        gsl_odeiv_system sys = {slope_one, nullptr, 1, &calls};
        const double y0 = 5;
        std::vector<double> y_res;
        EXPECT_TRUE(integrate_rk4(sys, c.t_dane, &y0, y_res));
        // RK4 is exact on a straight line: sample k lies at its own time.
        ASSERT_EQ(y_res.size(), c.samples);
        for (size_t k = 0; k < y_res.size(); k++)
            EXPECT_NEAR(y_res[k], y0 + (c.t_dane[k] - c.t_dane[0]), 1e-12) << "sample " << k;
        // GSL's RK4 with its error estimate calls 11 times a step, once more at the start.
        EXPECT_EQ(calls.size(), 1 + 11 * c.steps);
        EXPECT_EQ(calls.front(), c.t_dane[0]);
        EXPECT_LE(*std::max_element(calls.begin(), calls.end()), c.t_dane[c.samples - 1] + 1e-12);
    }
}

// A solution over a span of any length (a simulation from Python, say) ends
// early when asked to, on the grid and off it; unasked it is as it was.
TEST(Integration, AStopRequestEndsASolutionOfAnySpan)
{
    Equation decay; // y' = -0.5 y
    decay.trees = {{1}};
    decay.params = {-0.5};
    const std::vector<double> y0 = {1.0};
    const std::atomic<int> raised{2}, lowered{0};
    struct Stop {
        const char *what;
        StopRequest stop;
    };
    const Stop stops[] = {{"a raised flag", StopRequest(raised)},
                          {"a deadline passed", StopRequest(lowered, std::chrono::steady_clock::now())}};
    struct Span {
        const char *what;
        std::vector<double> times;
    };
    // Some 1e13 steps of 0.1 off the grid, and 1e6 on it.
    const Span spans[] = {{"off the grid", {0, 0.5, 1e12}}, {"on the grid", grid(0.1, 1000001)}};
    for (const Span &span : spans)
        for (const Stop &s : stops) {
            SCOPED_TRACE(std::string(span.what) + ", " + s.what);
            std::vector<double> y_res;
            EXPECT_FALSE(solve_equation_at(decay, span.times, y0, 0.1, y_res, s.stop));
            EXPECT_LT(y_res.size(), span.times.size());
        }
    const std::vector<double> times = {0, 0.5, 20};
    std::vector<double> unasked, plain;
    EXPECT_TRUE(solve_equation_at(decay, times, y0, 0.1, unasked, StopRequest(lowered)));
    EXPECT_TRUE(solve_equation_at(decay, times, y0, 0.1, plain));
    ASSERT_EQ(unasked.size(), times.size());
    EXPECT_EQ(std::memcmp(unasked.data(), plain.data(), plain.size() * sizeof(double)), 0);
}

// Times coarser than the data's step (a prediction at whole seconds of data
// sampled every 0.1) are reached in sub-steps of about the data's step, so
// the solution there is the one at the data's own times; at those times it
// is the data's solution bit for bit.
TEST(Integration, ASolutionAtCoarserTimesKeepsTheDataStep)
{
    Equation oscillator; // y'' = -0.4 y' - 4 y
    oscillator.degree = 2;
    oscillator.trees = {{2}, {1}};
    oscillator.params = {-0.4, -4.0};
    const std::vector<double> y0 = {0.0, 1.0};
    const std::vector<double> fine = grid(0.1, 401);
    std::vector<double> at_fine;
    ASSERT_TRUE(solve_equation_at(oscillator, fine, y0, 0.1, at_fine));
    MeasuredData data;
    data.t_dane = fine;
    data.y_dane.assign(fine.size(), 0.0);
    data.y_poc = y0;
    std::vector<double> scored;
    ASSERT_TRUE(solve_equation(oscillator, data, scored));
    EXPECT_EQ(std::memcmp(at_fine.data(), scored.data(), scored.size() * sizeof(double)), 0);
    for (const int every : {2, 10, 40}) {
        SCOPED_TRACE(every);
        std::vector<double> coarse, at_coarse;
        for (size_t k = 0; k < fine.size(); k += static_cast<size_t>(every))
            coarse.push_back(fine[k]);
        ASSERT_TRUE(solve_equation_at(oscillator, coarse, y0, 0.1, at_coarse));
        ASSERT_EQ(at_coarse.size(), coarse.size());
        for (size_t j = 0; j < coarse.size(); j++)
            EXPECT_NEAR(at_coarse[j], at_fine[j * static_cast<size_t>(every)], 1e-9) << coarse[j];
    }
}

TEST(Integration, OnTheGridStepsAsItAlwaysDid)
{
    // The steps of one h from 0 while below the last time, the time
    // accumulated, the solution after k steps for sample k.
    const auto stepped = [](const std::vector<double> &t_dane, double y0) {
        gsl_odeiv_system sys = {fading, nullptr, 1, nullptr};
        gsl_odeiv_step *s = gsl_odeiv_step_alloc(gsl_odeiv_step_rk4, 1);
        double y = y0, y_err, dydt_in, dydt_out, t = 0.0;
        const double h = t_dane[1] - t_dane[0];
        std::vector<double> y_res = {y};
        GSL_ODEIV_FN_EVAL(&sys, t, &y, &dydt_in);
        while (t_dane.back() > t) {
            gsl_odeiv_step_apply(s, t, h, &y, &y_err, &dydt_in, &dydt_out, &sys);
            dydt_in = dydt_out;
            t += h;
            y_res.push_back(y);
        }
        gsl_odeiv_step_free(s);
        return y_res;
    };
    const std::vector<std::vector<double>> on_grid = {
        grid(0.1, 401),
        {0, 0.1, 0.2009, 0.2991, 0.4},
        {0, 0.3, 0.6, 0.9000001},
    };
    for (const std::vector<double> &t_dane : on_grid) {
        SCOPED_TRACE(::testing::PrintToString(t_dane.size()));
        gsl_odeiv_system sys = {fading, nullptr, 1, nullptr};
        const double y0 = 1;
        std::vector<double> y_res;
        integrate_rk4(sys, t_dane, &y0, y_res);
        const std::vector<double> expected = stepped(t_dane, y0);
        ASSERT_EQ(y_res.size(), expected.size());
        for (size_t k = 0; k < y_res.size(); k++)
            EXPECT_EQ(std::memcmp(&y_res[k], &expected[k], sizeof(double)), 0) << "sample " << k;
    }
}
