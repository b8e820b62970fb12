// Data as it is measured and saved: times off the grid of one step, from a
// time other than 0, with gaps, a spreadsheet's export and no y'(0). Each
// once gave a wrong equation or an error; each is now a real run that finds
// the equation the data was sampled from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace {

// y'' = -0.3 y' - 4 y from y(0) = 1, y'(0) = 0.
const double DAMPING = 0.15;
const double FREQUENCY = std::sqrt(4 - DAMPING * DAMPING);

double oscillation(double t)
{
    return std::exp(-DAMPING * t) * (std::cos(FREQUENCY * t) + DAMPING / FREQUENCY * std::sin(FREQUENCY * t));
}

/// `format` of the two numbers.
std::string printed(const char *format, double a, double b)
{
    char text[100];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

/// A file of lines as odesample prints them: line 1 at `t0` (y(0) and y'(0),
/// or y(0) alone), then the oscillation at each of `times` after t0.
std::string file_of_lines(double t0, const std::vector<double> &times, bool slope = true)
{
    std::string text = slope ? printed("%.5e %.5e", t0, 1.0) + " 0.00000e+00\n" : printed("%.5e %.5e\n", t0, 1.0);
    for (double t : times)
        text += printed("%.5e\t%.5e \n", t0 + t, oscillation(t));
    return text;
}

/// The times that `time` gives the step numbers 1 ... 200, but NaN.
template <typename Time> std::vector<double> times_of(Time time)
{
    std::vector<double> times;
    for (int k = 1; k <= 200; k++)
        if (!std::isnan(time(k)))
            times.push_back(time(k));
    return times;
}

double tenths(int k)
{
    return 0.1 * k;
}

/// What a Czech spreadsheet exports: a byte-order mark, a header, semicolons,
/// decimal commas and CR LF, from the sample at time 0.
std::string spreadsheet()
{
    std::string text = "\xEF\xBB\xBF" "cas;signal\r\n";
    for (int k = 0; k <= 200; k++) {
        std::string row = printed("%.6g;%.6g\r\n", 0.1 * k, oscillation(0.1 * k));
        std::replace(row.begin(), row.end(), '.', ',');
        text += row;
    }
    return text;
}

/// The line of `out` after `key`, or "" when `key` is not there.
std::string line_after(const std::string &out, const std::string &key)
{
    const size_t at = out.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return out.substr(start, out.find('\n', start) - start);
}

/// The coefficients a, b of the refined equation y'' = a*y' + b*y that `out`
/// reports; false when it is of another form.
bool refined_coefficients(const std::string &out, double &a, double &b)
{
    const std::string line = line_after(out, "Zpresnene reseni:\ny'' = ");
    char sign = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%lf*y' %c %lf*y%n", &a, &sign, &b, &used) != 3 ||
        static_cast<size_t>(used) != line.size() || (sign != '+' && sign != '-'))
        return false;
    b = sign == '-' ? -b : b;
    return true;
}

/// The number that the line of `out` after `key` holds, NaN when it holds none.
double number_after(const std::string &out, const std::string &key)
{
    const std::string line = line_after(out, key);
    char *end = nullptr;
    const double v = std::strtod(line.c_str(), &end);
    return line.empty() || *end != '\0' ? NAN : v;
}

struct Finding {
    const char *what;
    std::string name;
    std::string text;
    std::vector<std::string> options;
};

std::vector<Finding> findings()
{
    const auto jittered = [](int k) { return 0.1 * k + 0.015 * std::sin(12.9898 * k); };
    const auto gappy = [](int k) { return k % 7 != 3 && (k < 30 || k > 44) ? 0.1 * k : NAN; };
    const auto compressed = [](int k) { return 0.1 * k - 0.05; };
    return {
        {"times jittered by up to 0.015", "jittered.dat", file_of_lines(0, times_of(jittered)), {}},
        {"times from 100 on", "offset.dat", file_of_lines(100, times_of(tenths)), {}},
        {"samples missing, one gap of 1.5", "uneven.dat", file_of_lines(0, times_of(gappy)), {}},
        {"the first sample half a step after line 1", "compressed.dat", file_of_lines(0, times_of(compressed)), {}},
        {"a spreadsheet's export", "export.csv", spreadsheet(), {}},
        {"no y'(0), with -i", "no_slope.dat", file_of_lines(0, times_of(tenths), false), {"-i"}},
    };
}

} // namespace

TEST(MeasuredForms, EachFindsTheEquationItWasSampledFrom)
{
    TempDir dir;
    for (const Finding &c : findings()) {
        SCOPED_TRACE(c.what);
        write_file(dir.file(c.name), c.text);
        std::vector<std::string> args = {dir.file(c.name), "2", "3", "ne", "0.8", "0.2", "100", "30", "CTVERCE",
                                         "-s",             "7", "-p"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = run_program(ODESEARCH_BIN, args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        double a = NAN, b = NAN;
        EXPECT_TRUE(refined_coefficients(r.out, a, b)) << r.out.substr(r.out.find("Nejlepsi reseni"));
        EXPECT_NEAR(a, -0.3, 1e-3);
        EXPECT_NEAR(b, -4, 1e-3);
    }
}

TEST(MeasuredForms, MinusIRefinesTheEstimatedSlopeWithTheEquation)
{
    TempDir dir;
    write_file(dir.file("no_slope.dat"), file_of_lines(0, times_of(tenths), false));
    const ProcessResult r = run_program(ODESEARCH_BIN, {dir.file("no_slope.dat"), "2", "3", "ne", "0.8", "0.2", "100",
                                                        "30", "CTVERCE", "-s", "7", "-p", "-i"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The estimate is shown before the search, the refined values at the end
    // of the report: y(0) too, which -i makes a measurement.
    EXPECT_NEAR(number_after(r.out, "\nOdhad y'(0):"), 0, 0.03);
    EXPECT_NEAR(number_after(r.out, "\nZpresnene pocatecni podminky:\ny(0) = "), 1, 1e-4);
    EXPECT_NEAR(number_after(r.out, "\ny'(0) = "), 0, 1e-3);
}
