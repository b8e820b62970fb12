// How the answer of -p weighs a refined equation: the integrator's check at
// finer steps, the noise of the data from the samples alone, and the
// criterion that counts the samples and the numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/prefix.h"
#include "fit/answer.h"
#include "fit/criterion.h"
#include "fit/refine.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "scoring/scoring.h"
#include "support.h"

using namespace odesearch;

namespace {

/// y = y0 exp(rate (t - t0)) every `step` after t0, `count` samples, each with noise of `share` of its value.
MeasuredData exponential(double rate, double y0, double t0, double step, int count, double share, unsigned seed)
{
    return measured_signal([=](double t) { return y0 * std::exp(rate * (t - t0)); }, t0, step, count, {y0}, share,
                           seed);
}

/// `e` scored from the data's initial values, unrefined.
Refinement scored_on(const Equation &e, const MeasuredData &data)
{
    Refinement r;
    r.equation = e;
    r.y_poc = data.y_poc;
    r.fitness = score_equation(e, data, r.y_res);
    return r;
}

TEST(IntegratorCheck, RK4sAliasRootsAreArtefactsAndTheLawIsNone)
{
    // Growth every half hour: RK4's step polynomial takes the samples of
    // 0.15*y at a rate of -11.24 as well, and those of a decay of -0.7 every
    // 0.1 at -55.2; at a finer step their solutions decay at once.
    const MeasuredData growth = exponential(0.15, 50, 0, 0.5, 40, 0.03, 7);
    const MeasuredData decay = exponential(-0.7, 1, 0, 0.1, 100, 0, 1);
    struct Case {
        const char *what;
        const MeasuredData &data;
        double rate;
        bool artefact;
    } cases[] = {
        {"growth, the law", growth, 0.15, false},
        {"growth, the alias", growth, -11.243, true},
        {"decay, the law", decay, -0.7, false},
        {"decay, the alias", decay, -55, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Refinement r = refine(numbered_equation(1, {{1}}, {c.rate}), c.data);
        const IntegratorCheck check = integrator_check(r, c.data, data_floors(c.data, 0));
        EXPECT_EQ(check.artefact, c.artefact) << equation_text(r.equation) << " D " << check.floor << " ratio "
                                              << check.convergence;
        if (!c.artefact) {
            EXPECT_NEAR(check.convergence, 16, 1.5);
            EXPECT_NEAR(check.finest_least_squares, r.fitness.hodn_nejmensi_ctverce,
                        1e-3 * r.fitness.hodn_nejmensi_ctverce + 1e-12);
        }
    }
    // The alias fits the growth as well as the law; its own solution does not.
    const Refinement law = refine(numbered_equation(1, {{1}}, {0.15}), growth);
    const Refinement alias = refine(numbered_equation(1, {{1}}, {-11.243}), growth);
    EXPECT_NEAR(alias.fitness.hodn_nejmensi_ctverce, law.fitness.hodn_nejmensi_ctverce,
                1e-6 * law.fitness.hodn_nejmensi_ctverce);
    const DataFloors floors = data_floors(growth, 0);
    EXPECT_GT(assess(alias, growth, floors).value, assess(law, growth, floors).value + 100);
}

TEST(IntegratorCheck, OdesamplesDataConvergeAsRK4Does)
{
    // The samples are RK4's own at this step: far from the exact solution
    // (D far above the rounding), yet converging as h^4.
    const Equation truth = numbered_equation(2, {{SUB, COS, 0, 1}, {2}}, {13.2, 0.0});
    const MeasuredData &data = reference_measured();
    const IntegratorCheck check = integrator_check(scored_on(truth, data), data, data_floors(data, 0));
    EXPECT_FALSE(check.artefact);
    EXPECT_GT(check.floor, 1e4 * rounding_floor(data));
    EXPECT_NEAR(check.convergence, 16, 0.5);
}

TEST(IntegratorCheck, ASolutionThatOnlyTheDataStepMakesGrowIsAnArtefact)
{
    // y' = -60*y every 0.1 grows at the data's step (RK4's factor per half
    // step is 1.375) and decays at finer ones.
    const MeasuredData decay = exponential(-0.7, 1, 0, 0.1, 100, 0, 1);
    const Refinement unstable = scored_on(numbered_equation(1, {{1}}, {-60}), decay);
    EXPECT_TRUE(integrator_check(unstable, decay, data_floors(decay, 0)).artefact);
    // A failed fit has nothing to check.
    Refinement failed = unstable;
    failed.fitness.hodn_nejmensi_ctverce = INFINITY;
    const IntegratorCheck none = integrator_check(failed, decay, data_floors(decay, 0));
    EXPECT_FALSE(none.artefact);
    EXPECT_EQ(none.floor, INFINITY);
}

TEST(SampleNoise, IsTheVarianceOfTheNoiseWhateverTheSpacing)
{
    Normal normal(3);
    std::vector<double> even, uneven, t_even, t_uneven, noise_free;
    double t = 0;
    std::mt19937_64 gaps(5);
    for (int k = 0; k < 1000; k++) {
        t_even.push_back(0.05 * k);
        t += 0.02 + 0.06 * static_cast<double>(gaps() >> 11) / 9007199254740992.0;
        t_uneven.push_back(t);
        const double s = std::sin(2 * t_even.back()) * std::exp(-0.1 * t_even.back());
        noise_free.push_back(s);
        even.push_back(s + 0.01 * normal());
        uneven.push_back(std::sin(2 * t) + 0.01 * normal());
    }
    EXPECT_NEAR(sample_noise(t_even, even), 1e-4, 0.15e-4);
    EXPECT_NEAR(sample_noise(t_uneven, uneven), 1e-4, 0.15e-4);
    // A smooth signal alone has next to none.
    EXPECT_LT(sample_noise(t_even, noise_free), 1e-12);
    // Too few samples, and times that do not increase, give no estimate.
    EXPECT_EQ(sample_noise({0, 1}, {1, 2}), 0);
    EXPECT_EQ(sample_noise({0, 0, 0, 0}, {1, 2, 3, 4}), 0);
}

// Counts and growth are measured to a share of each value; a decay measured
// to a share of its largest value, or written to six digits, is not.
TEST(NoiseSpread, GrowsWithTheSignalOnlyWhereTheNoiseIsAShareOfEachValue)
{
    struct Case {
        const char *name;
        int samples;
        double rate, relative, absolute;
        int digits;
        bool grows;
    };
    const Case cases[] = {
        {"counts every hour, 5 % of each", 30, -0.25, 0.05, 0, 0, true},
        {"growth, 3 % of each", 40, 0.15, 0.03, 0, 0, true},
        {"a decay, 1 % of the largest", 400, -0.2, 0, 0.01, 0, false},
        {"a decay to six digits", 400, -0.2, 0, 0, 6, false},
        {"too few samples", 15, -0.25, 0.05, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Normal normal(11);
        std::vector<double> t, y;
        for (int k = 0; k < c.samples; k++) {
            t.push_back(0.5 * k);
            const double s = 1000 * std::exp(c.rate * t.back());
            double v = s * (1 + c.relative * normal()) + 1000 * c.absolute * normal();
            if (c.digits > 0) {
                char text[40];
                std::snprintf(text, sizeof text, "%.*e", c.digits - 1, v);
                v = std::stod(text);
            }
            y.push_back(v);
        }
        const NoiseSpread spread = noise_spread(t, y);
        EXPECT_EQ(spread.grows, c.grows) << spread.quiet_noise << " " << spread.loud_noise;
        if (c.grows) {
            EXPECT_GT(spread.loud_values, spread.quiet_values);
        }
    }
}

TEST(Criterion, CountsTheNumbersAndLeavesFitsBelowTheFloorsEqual)
{
    DataFloors floors;
    floors.samples = 100;
    floors.rounding = 1e-10;
    const double ln_n = std::log(100.0);
    // A number more costs ln n; a fit ten times better buys n ln 10.
    EXPECT_NEAR(criterion(1, 0, 3, floors) - criterion(1, 0, 2, floors), ln_n, 1e-9);
    EXPECT_NEAR(criterion(1, 0, 2, floors) - criterion(0.1, 0, 2, floors), 100 * std::log(10.0), 1e-9);
    // Below the rounding floor, and below twice the integrator's floor, fits are equal.
    EXPECT_EQ(criterion(1e-12, 0, 2, floors), criterion(1e-10, 0, 2, floors));
    EXPECT_EQ(criterion(1e-9, 1e-8, 2, floors), criterion(2e-8, 1e-8, 2, floors));
    EXPECT_LT(criterion(2e-8, 1e-8, 2, floors), criterion(3e-8, 1e-8, 2, floors));
    // A failed fit is infinitely bad; no least squares, not even 0, are below the doubles' precision.
    EXPECT_EQ(criterion(INFINITY, 0, 1, floors), INFINITY);
    EXPECT_TRUE(std::isfinite(criterion(0, 0, 1, DataFloors{100, 0, 0, 0, 0})));
}

// A final equation whose solution overflows (a stiff alias such as
// y'' = -131.39*y' at the data's step) has no integrator floor either; beside
// it the law must keep its own criterion, not become as bad.
TEST(Criterion, ARowWithoutASolutionIsRejectedBesideOneWithIt)
{
    DataFloors floors;
    floors.samples = 400;
    floors.rounding = 1e-12;
    Assessment law, failed;
    law.least_squares = 0.0136;
    law.check.floor = 1e-9;
    law.parameters = 4;
    failed.least_squares = INFINITY;
    failed.check.floor = INFINITY;
    failed.parameters = 1;
    EXPECT_EQ(criterion_beside(law, failed, floors), criterion_beside(law, law, floors));
    EXPECT_EQ(excess(failed, law, floors), INFINITY);
    EXPECT_EQ(excess(law, failed, floors), -INFINITY);
    EXPECT_EQ(excess(failed, failed, floors), 0);
}

} // namespace
