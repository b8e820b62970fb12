// The answer of -p on data as they are measured: a first sample as noisy as
// the others, derivatives estimated from the samples, and final equations
// whose junk sits nested in products and quotients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/executor.h"
#include "core/gp.h"
#include "fit/answer.h"
#include "fit/rewrite.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "scoring/scoring.h"
#include "support.h"

using namespace odesearch;

namespace {

using Code = std::vector<int>;

/// A damped oscillation y'' = c1*y' + c0*y + g measured as a table: from
/// y(t0) = y0, y'(t0) = 0, `rows` rows every 0.02 from t0 = 0.02, each off
/// by normal noise of `noise`, but the first, off by `first_error`.
MeasuredData measured_oscillation(double c1, double c0, double g, double y0, double noise, double first_error)
{
    const double rest = -g / c0, decay = -c1 / 2, w = std::sqrt(-c0 - decay * decay);
    const double a = y0 - rest, b = decay * a / w;
    Normal normal(2024);
    std::string table = "t;y\n";
    for (int k = 0; k < 300; k++) {
        const double s = 0.02 * k;
        const double y = rest + std::exp(-decay * s) * (a * std::cos(w * s) + b * std::sin(w * s));
        char row[100];
        std::snprintf(row, sizeof row, "%.6f;%.6f\n", 0.02 + s, y + (k == 0 ? first_error : noise * normal()));
        table += row;
    }
    return parsed_data(table, 2);
}

/// The samples of `truth` from `y0` at t0 + k*h, k = 0 ... n, as another
/// integrator makes them (RK4 at a tenth of the step), written to seven
/// digits; the start is exact, as line 1 of a data file gives it.
MeasuredData late_samples(const Equation &truth, const std::vector<double> &y0, double t0, double h, int n)
{
    MeasuredData fine;
    fine.y_poc = y0;
    for (int k = 0; k <= 10 * n; k++)
        fine.t_dane.push_back(t0 + k * h / 10);
    std::vector<double> y;
    score_equation(truth, fine, y);
    MeasuredData d;
    d.y_poc = y0;
    for (int k = 0; k <= n; k++) {
        char text[40];
        std::snprintf(text, sizeof text, "%.6e", y[static_cast<size_t>(10 * k)]);
        d.t_dane.push_back(t0 + k * h);
        d.y_dane.push_back(k == 0 ? y0[0] : std::strtod(text, nullptr));
    }
    return d;
}

/// Whether `e` has the codes of `law` rewritten and numbers within `relative` of its.
bool is_law(const Equation &e, const Equation &law, double relative)
{
    return same_equation(e, rewrite(law), relative, 0);
}

/// Data, the law that made them and junk that a search finds on them.
struct Junk {
    const char *what;
    MeasuredData data;
    Equation law, junk;
};

// A first sample as noisy as the rest, taken as the exact start, made a term
// that reaches back to it pay: 1/t is large only there.
TEST(MeasuredAnswer, ANoisyFirstSampleIsRefinedNotAbsorbedByATermOfItsOwn)
{
    struct Case {
        const char *what;
        double c1, c0, g, y0, noise, first_error;
        Equation law, junk;
    };
    const Case cases[] = {
        {"a spring about an equilibrium, y'' = -0.3*y' - 25*(y - 4.2)", -0.3, -25, 105, 5.2, 0.06, 0.15,
         numbered_equation(2, {{1}, {2}, {3}}, {-25, -0.3, 105}),
         numbered_equation(2, {{SUB, DIV, 1, 0, 2}, {3}, {4}}, {-0.05, 25, -0.3, 105})},
        {"a ringing, y'' = -0.2*y' - 9*y", -0.2, -9, 0, 1, 0.02, 0.05, numbered_equation(2, {{1}, {2}}, {-9, -0.2}),
         numbered_equation(2, {{MUL, 1, COS, DIV, 2, 0}, {3}}, {-9, -0.072, -0.2})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const MeasuredData data = measured_oscillation(c.c1, c.c0, c.g, c.y0, c.noise, c.first_error);
        ASSERT_TRUE(data.initial_value_measured);
        const Answer a = answer({c.law, c.junk}, data);
        EXPECT_TRUE(is_law(a.chosen.equation, c.law, 0.05)) << chosen_text(a);
        // y(t0) is refined from the first sample towards the truth.
        EXPECT_LT(std::fabs(a.chosen.y_poc[0] - c.y0), c.first_error / 3);
    }
}

// Estimated derivatives refined away from their estimate: what follows the
// refinement starts where it ended, not at the estimate.
TEST(MeasuredAnswer, PruningAndTheStandardErrorsStartFromTheRefinedInitialValues)
{
    MeasuredData estimated = late_samples(numbered_equation(2, {{1}, {2}}, {-4, -0.3}), {1, 0}, 0, 0.1, 300);
    estimated.y_poc[1] = 0.05;
    estimated.derivatives_estimated = true;
    // y'' = -0.3*y' + (-4 + 1e-7*sin(t))*y: a term that barely moves the solution.
    const Equation start = numbered_equation(2, {{ADD, 1, MUL, 2, SIN, 0}, {3}}, {-4, 1e-7, -0.3});
    // Trials of pruning that cannot be refined tell what they start from.
    AnswerSettings unrefined_trials;
    unrefined_trials.limits.initial_values = unrefined_trials.trial_limits.initial_values = true;
    unrefined_trials.trial_limits.max_iterations = 0;
    const Answer a = answer({start}, estimated, unrefined_trials);
    EXPECT_EQ(a.front.at(a.chosen_row).size, 2) << chosen_text(a);
    EXPECT_NEAR(a.chosen.y_poc[1], 0, 1e-4);
    // From the refined start the errors are those of noise-free data's
    // numbers; from the estimate, those of a start 0.05 off.
    const Answer law = answer({numbered_equation(2, {{1}, {2}}, {-3.9, -0.35})}, estimated, unrefined_trials);
    ASSERT_EQ(law.chosen.standard_errors.size(), 2u);
    for (double se : law.chosen.standard_errors) {
        EXPECT_GT(se, 0);
        EXPECT_LT(se, 1e-5);
    }
}

// Junk that pays for the integrator's own error, in the forms the search
// finds it: nested in a product or a quotient, as a divisor, behind t/t.
TEST(MeasuredAnswer, PruningReachesTermsNestedInProductsAndQuotients)
{
    const Equation oscillation = numbered_equation(2, {{1}, {2}}, {-5.6, -0.3});
    const Equation gauss = numbered_equation(1, {{MUL, 1, 0}}, {-2});
    const Equation slow = numbered_equation(2, {{1}, {2}}, {-3, -0.25});
    const Equation squared = numbered_equation(1, {{MUL, MUL, 1, 0, 0}}, {-4});
    const MeasuredData from_50 = late_samples(slow, {1, 0}, 50, 0.1, 300);
    const Junk cases[] = {
        {"a summand in a product: -0.08*(1.3e-06/t + 70)*y", late_samples(oscillation, {1, 0}, 1, 0.05, 300),
         oscillation, numbered_equation(2, {{MUL, 1, ADD, DIV, 2, 0, 3}, {4}}, {-0.08, 1.3e-6, 70, -0.3})},
        {"a divisor: 2*t/cos(-0.0001*(-0.6*t - 6.2) + 3.141)*y", late_samples(gauss, {1}, 0.1, 0.02, 100), gauss,
         numbered_equation(1, {{DIV, MUL, 1, 0, COS, ADD, MUL, 2, SUB, MUL, 3, 0, 4, 5}}, {2, -0.0001, -0.6, 6.2, 3.141})},
        {"a product of cos behind t/t, from t = 50", from_50, slow,
         numbered_equation(2, {{DIV, MUL, SUB, MUL, COS, DIV, ADD, 0, 1, 2, COS, SUB, DIV, 3, ADD, 0, 4, 5, 6, 0, 0}, {7}},
                     {174, 64, -0.0011, 215, 1.5707907, 3.0000014, -0.250000463})},
        {"a summand in a quotient: ((t + 8e-06)/t - 4.0000029)*y", from_50, slow,
         numbered_equation(2, {{SUB, DIV, ADD, 0, 1, 0, 2}, {3}}, {8e-6, 4.0000029, -0.25})},
        {"a factor and a divisor all but equal: -4*cos(cos(cos(t)))*t*t/cos(cos(1.00000025*cos(t)))*y",
         late_samples(squared, {1}, 0, 0.02, 75), squared,
         numbered_equation(1, {{DIV, MUL, MUL, MUL, 1, COS, COS, COS, 0, 0, 0, COS, COS, MUL, 2, COS, 0}},
                     {-4.00000047, 1.00000025})},
    };
    for (const Junk &c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = answer({c.junk}, c.data);
        EXPECT_TRUE(is_law(a.chosen.equation, c.law, 1e-5)) << chosen_text(a);
    }
}

} // namespace
