// odesample: its exact output, that the output solves the reference equation,
// and that odesearch reads it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "app/options.h"
#include "io/data_file.h"
#include "support.h"

using namespace odesearch;

namespace {

constexpr int kSamples = 400;
constexpr double kStep = 0.1;

/// The lines of `text`, each with its line feed; a last line without one is kept as it is.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

std::string format_sample(double t, double y)
{
    char line[64];
    std::snprintf(line, sizeof line, "%.5e\t%.5e \n", t, y);
    return line;
}

/// The printed samples: t[0], y[0] from the first line, then one pair per sample line.
struct Printed {
    std::vector<double> t, y;
};

Printed parse_printed(const std::vector<std::string> &lines)
{
    Printed p;
    for (const std::string &line : lines) {
        double t = 0, y = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf %lf", &t, &y), 2) << line;
        p.t.push_back(t);
        p.y.push_back(y);
    }
    return p;
}

int reference_rhs(double t, const double y[], double f[], void * /*params*/)
{
    f[0] = y[1];
    f[1] = (std::cos(t) - 4.4 - 8.8) * y[0];
    return GSL_SUCCESS;
}

/// y and y' of the reference equation at t = k * kStep, k = 0 ... kSamples,
/// integrated adaptively far more accurately than the program under test.
struct Exact {
    std::vector<double> y, dy;
};

Exact integrate_exactly()
{
    gsl_odeiv2_system sys = {reference_rhs, nullptr, 2, nullptr};
    gsl_odeiv2_driver *driver = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-3, 1e-12, 1e-12);
    Exact exact;
    double t = 0.0;
    double y[2] = {0.0, 1.0};
    for (int k = 0; k <= kSamples; k++) {
        if (k > 0) {
            EXPECT_EQ(gsl_odeiv2_driver_apply(driver, &t, k * kStep, y), GSL_SUCCESS);
        }
        exact.y.push_back(y[0]);
        exact.dy.push_back(y[1]);
    }
    gsl_odeiv2_driver_free(driver);
    return exact;
}

} // namespace

TEST(Odesample, PrintsTheDataFileFormatIdenticallyOnEveryRun)
{
    const ProcessResult r = run_program(ODESAMPLE_BIN, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reference_data()) << "a second run printed other text";

    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 401u);
    EXPECT_EQ(lines[0], "0.00000e+00 0.00000e+00 1.00000e+00\n");
    EXPECT_EQ(lines[1].substr(0, 12), "1.00000e-01\t");
    EXPECT_EQ(lines[kSamples].substr(0, 12), "4.00000e+01\t");
    // Printing each parsed pair again must give the line back byte for byte,
    // and the times must be the multiples of the step.
    const Printed printed = parse_printed(lines);
    for (int k = 1; k <= kSamples; k++) {
        SCOPED_TRACE("sample line " + std::to_string(k));
        EXPECT_EQ(lines[k], format_sample(printed.t[k], printed.y[k]));
        EXPECT_EQ(lines[k].substr(0, 12), format_sample(k * kStep, 0).substr(0, 12));
    }
}

TEST(Odesample, PrintsTheSolutionOfTheReferenceEquation)
{
    const Printed printed = parse_printed(split_lines(reference_data()));
    ASSERT_EQ(printed.y.size(), static_cast<size_t>(kSamples + 1));
    const Exact exact = integrate_exactly();

    // How far RK4 may stray. GSL's rk4 stepper returns the result of two half
    // steps (the full step only feeds its error estimate), so the printed
    // solution is RK4 at h/2 = 0.05. Freeze the coefficient: y'' = -w^2 y
    // with w^2 = 13.2 - cos t in [12.2, 14.2]. In the coordinates (y, y'/w)
    // the exact step is a rotation by theta = w h/2, and one RK4 step
    // multiplies by the Taylor polynomial of degree 4 of e^(i theta), which
    // lies within theta^5/5! of it (Lagrange remainder). Rotations do not
    // amplify earlier errors, so after t/(h/2) half steps the error of y is at
    // most A (w_max h/2)^5 / 120 * t / (h/2), A the amplitude of (y, y'/w).
    // That is 1.13e-5 * t, 4.5e-4 at t = 40; the measured error stays within
    // 0.86 of it at every sample (the slowly varying coefficient is what the
    // frozen model leaves out). Plain RK4 steps of 0.1 stray 16 times as far,
    // a wrong coefficient far more. Printing to six digits adds at most
    // 5e-6 |y|; the adaptive reference is good to about 1e-10.
    double amplitude = 0;
    for (int k = 0; k <= kSamples; k++) {
        const double w2 = 13.2 - std::cos(k * kStep);
        amplitude = std::max(amplitude, std::sqrt(exact.y[k] * exact.y[k] + exact.dy[k] * exact.dy[k] / w2));
    }
    const double half_step = kStep / 2;
    const double drift_per_time = amplitude * std::pow(std::sqrt(14.2) * half_step, 5) / 120 / half_step;
    for (int k = 0; k <= kSamples; k++) {
        SCOPED_TRACE("sample " + std::to_string(k));
        const double bound = drift_per_time * k * kStep + 5e-6 * std::fabs(printed.y[k]) + 1e-10;
        EXPECT_NEAR(printed.y[k], exact.y[k], bound);
    }
}

TEST(Odesample, OutputReadsAsDataOfOrderOneOrTwo)
{
    const Printed printed = parse_printed(split_lines(reference_data()));
    struct Case {
        int rad;
        int rc;
        std::string err;
        std::vector<double> y_poc;
    };
    const std::vector<Case> cases = {
        {2, 0, "", {0.0, 1.0}},
        {1, 0, "", {0.0}},
        {3, EXIT_BAD_INITIAL, "Chyba pri cteni pocat. podminek!", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.rad));
        std::istringstream in(reference_data());
        std::ostringstream err;
        MeasuredData data;
        EXPECT_EQ(read_data(in, "data", c.rad, data, err), c.rc);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(data.y_poc, c.y_poc);
        if (c.rc != 0)
            continue;
        // The first entries are time 0 and y(0); the printed first line carries them too.
        EXPECT_EQ(data.t_dane, printed.t);
        EXPECT_EQ(data.y_dane, printed.y);
        ASSERT_EQ(data.t_dane.size(), 401u);
        EXPECT_NEAR(data.t_dane[kSamples], 40.0, 1e-12);
    }
}
