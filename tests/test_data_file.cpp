// The reader of the measured-data file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "io/data_file.h"
#include "support.h"

using namespace odesearch;

namespace {

const std::string kBadInitial = "Chyba pri cteni pocat. podminek!";
const std::string kBadSample = "Chyba pri cteni vstupnich dat!Radek: ";
const std::string kNoSamples = "Chyba: vstupni data musi obsahovat alespon jeden vzorek s casem vetsim nez 0!\n";

struct ReadCase {
    std::string name;
    std::string text; ///< with LF line endings
    int rad;
    int rc;
    std::string err;
    std::vector<double> y_poc, t_dane, y_dane; ///< all empty when the read fails
};

const std::vector<ReadCase> &read_cases()
{
    static const std::vector<ReadCase> cases = {
        // The first line: a time, then the initial values.
        {"empty file", "", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"empty first line is not skipped", "\n0 1 2\n0.1 1\n", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"time only", "0\n0.1 1\n", 1, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"rad numbers only, the first taken as the time", "1 2\n0.1 1\n", 2, EXIT_BAD_INITIAL, kBadInitial,
         {}, {}, {}},
        {"letters among the initial values", "0 1 a\n0.1 1\n", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"inf is not a number", "0 inf 1\n0.1 1\n", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"decimal comma in the initial values", "0 0,5 1\n0.1 1\n", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"first time is discarded", "5 1 0\n0.1 0.5\n", 2, 0, "", {1, 0}, {0, 0.1}, {1, 0.5}},
        {"values after the first rad are ignored", "0 1 2 x 3\n0.1 5\n", 2, 0, "", {1, 2}, {0, 0.1}, {1, 5}},
        {"order 1 of a three-number line", "0 1 2\n0.1 5\n", 1, 0, "", {1}, {0, 0.1}, {1, 5}},
        {"signs, exponents, blanks and tabs", " \t0\t-3  1.5e-3\n\t0.1  +2.5E+001\n", 2, 0, "", {-3, 0.0015},
         {0, 0.1}, {-3, 25}},
        // The sample lines.
        {"empty lines are skipped anywhere after line 1", "0 1 0\n\n\n0.1 0.5\n\n0.2 0.6\n\n", 2, 0, "", {1, 0},
         {0, 0.1, 0.2}, {1, 0.5, 0.6}},
        {"a blank line is an error that echoes the blanks", "0 1 0\n0.1 0.5\n  \t \n0.3 0.7\n", 2,
         EXIT_BAD_SAMPLE, kBadSample + "  \t ", {}, {}, {}},
        {"text after the two numbers is ignored", "0 1 0\n0.1 0.5 garbage 7\n", 2, 0, "", {1, 0}, {0, 0.1},
         {1, 0.5}},
        {"one number only", "0 1 0\n0.1\n", 2, EXIT_BAD_SAMPLE, kBadSample + "0.1", {}, {}, {}},
        {"letters", "0 1 0\n0.1 0.5\nabc\n", 2, EXIT_BAD_SAMPLE, kBadSample + "abc", {}, {}, {}},
        {"decimal comma", "0 1 0\n0,1 0,5\n", 2, EXIT_BAD_SAMPLE, kBadSample + "0,1 0,5", {}, {}, {}},
        // A number ends where its field ends; what is glued to it spoils the line.
        {"a value with a decimal comma", "0 1 0\n0.1 0,0979\n", 2, EXIT_BAD_SAMPLE, kBadSample + "0.1 0,0979", {},
         {}, {}},
        {"letters glued to a value", "0 1 0\n0.1 0.98abc\n", 2, EXIT_BAD_SAMPLE, kBadSample + "0.1 0.98abc", {}, {},
         {}},
        {"two decimal points", "0 1 0\n0.1 1.5.3\n", 2, EXIT_BAD_SAMPLE, kBadSample + "0.1 1.5.3", {}, {}, {}},
        {"two exponents", "0 1 0\n0.1 1e5e5\n", 2, EXIT_BAD_SAMPLE, kBadSample + "0.1 1e5e5", {}, {}, {}},
        {"a minus glued to a time", "0 1 0\n1-2 0.5\n", 2, EXIT_BAD_SAMPLE, kBadSample + "1-2 0.5", {}, {}, {}},
        {"a carriage return inside the line", "0 1 0\n0.1\r0.5\n", 2, EXIT_BAD_SAMPLE, kBadSample + "0.1?0.5", {},
         {}, {}},
        {"a glued time on the initial line", "0x 1 0\n0.1 0.5\n", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"a glued initial value", "0 1 0;\n0.1 0.5\n", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"the fields after the numbers are not read", "0 1 0 1,5x\n0.2 0.8e+00 7 8\n0.4 9.5E-1 extra,text\n",
         2, 0, "", {1, 0}, {0, 0.2, 0.4}, {1, 0.8, 0.95}},
        // A line echoed in a message cannot steer the terminal nor flood it.
        {"control characters are shown as ?", "0 1 0\n\x1b[2J\tx\x7f\n", 2, EXIT_BAD_SAMPLE,
         kBadSample + "?[2J\tx?", {}, {}, {}},
        {"a long line is cut after 80 bytes", "0 1 0\n" + std::string(81, 'x') + "\n", 2, EXIT_BAD_SAMPLE,
         kBadSample + std::string(80, 'x') + "...", {}, {}, {}},
        {"a line of 80 bytes is shown whole", "0 1 0\n" + std::string(80, 'x') + "\n", 2, EXIT_BAD_SAMPLE,
         kBadSample + std::string(80, 'x'), {}, {}, {}},
        {"inf is not a number", "0 1 0\ninf 0.5\n", 2, EXIT_BAD_SAMPLE, kBadSample + "inf 0.5", {}, {}, {}},
        {"nan is not a number", "0 1 0\n0.1 nan\n", 2, EXIT_BAD_SAMPLE, kBadSample + "0.1 nan", {}, {}, {}},
        {"the last line without a line feed is read", "0 1 0\n0.1 0.5\n0.2 0.6", 2, 0, "", {1, 0},
         {0, 0.1, 0.2}, {1, 0.5, 0.6}},
        {"a bad last line without a line feed is reported", "0 1 0\n0.1 0.5\n0.2", 2, EXIT_BAD_SAMPLE,
         kBadSample + "0.2", {}, {}, {}},
        // A step must be there to be taken: the first sample time above 0.
        {"line 1 only", "0 1 0\n", 2, EXIT_NO_SAMPLES, kNoSamples, {}, {}, {}},
        {"line 1 only, without a line feed", "0 1 0", 2, EXIT_NO_SAMPLES, kNoSamples, {}, {}, {}},
        {"line 1 and empty lines", "0 1 0\n\n\n", 2, EXIT_NO_SAMPLES, kNoSamples, {}, {}, {}},
        {"first sample at time 0", "0 1 0\n0 0.5\n0.1 0.6\n", 2, EXIT_NO_SAMPLES, kNoSamples, {}, {}, {}},
        {"first sample at a negative time", "0 1 0\n-0.1 0.5\n", 2, EXIT_NO_SAMPLES, kNoSamples, {}, {}, {}},
        {"a bad line is reported before the time check", "0 1 0\n0 0.5\nx\n", 2, EXIT_BAD_SAMPLE,
         kBadSample + "x", {}, {}, {}},
        // Samples off the grid k * h of the first sample time h: read, warned once.
        {"off the grid, warned for the first only", "0 0 1\n0.1 1\n0.2 2\n0.35 3\n0.5 4\n", 2, 0,
         "Varovani: cas vzorku 3 je 0.35, pri kroku 0.1 ocekavan 0.3\n", {0, 1}, {0, 0.1, 0.2, 0.35, 0.5},
         {0, 1, 2, 3, 4}},
        {"a missing sample", "0 0 1\n0.5 1\n1.5 2\n", 2, 0, "Varovani: cas vzorku 2 je 1.5, pri kroku 0.5 ocekavan 1\n",
         {0, 1}, {0, 0.5, 1.5}, {0, 1, 2}},
        {"within a hundredth of the step", "0 0 1\n0.1 1\n0.2009 2\n0.2991 3\n", 2, 0, "", {0, 1},
         {0, 0.1, 0.2009, 0.2991}, {0, 1, 2, 3}},
        {"just past a hundredth of the step", "0 0 1\n0.1 1\n0.2011 2\n", 2, 0,
         "Varovani: cas vzorku 2 je 0.2011, pri kroku 0.1 ocekavan 0.2\n", {0, 1}, {0, 0.1, 0.2011}, {0, 1, 2}},
    };
    return cases;
}

std::string with_crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

void expect_read(const ReadCase &c, const std::string &text)
{
    std::istringstream in(text);
    std::ostringstream err;
    // Whatever the caller's data held before is replaced.
    MeasuredData data{{9}, {9}, {9}};
    EXPECT_EQ(read_data(in, "data", c.rad, data, err), c.rc);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(data.y_poc, c.y_poc);
    EXPECT_EQ(data.t_dane, c.t_dane);
    EXPECT_EQ(data.y_dane, c.y_dane);
}

} // namespace

TEST(DataFile, ReadsEveryRuleOfTheFormat)
{
    for (const ReadCase &c : read_cases()) {
        SCOPED_TRACE(c.name);
        expect_read(c, c.text);
    }
}

TEST(DataFile, CrLfLineEndingsReadLikeLf)
{
    for (const ReadCase &c : read_cases()) {
        SCOPED_TRACE(c.name);
        expect_read(c, with_crlf(c.text));
    }
}

TEST(DataFile, LoadsANamedFile)
{
    TempDir dir;
    const std::string name = dir.file("data.txt");
    write_file(name, "0 1 0\r\n0.1 0.5\r\n0.2 0.6");
    MeasuredData data;
    std::ostringstream err;
    EXPECT_EQ(load_data(name, 2, data, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(data.t_dane, (std::vector<double>{0, 0.1, 0.2}));
    EXPECT_EQ(data.y_dane, (std::vector<double>{1, 0.5, 0.6}));

    const std::string missing = dir.file("missing.txt");
    EXPECT_EQ(load_data(missing, 2, data, err), EXIT_NO_FILE);
    EXPECT_EQ(err.str(), "Vstupni soubor " + missing + " nelze otevrit!\n");
}

TEST(DataFile, ALineBeyondTheMemoryIsOutOfMemoryNotTheEndOfTheData)
{
    SKIP_WITHOUT_ADDRESS_LIMIT();
    // Valid lines, then one of 1 GiB (a sparse file of zero bytes) that a run
    // limited to 300 MB cannot hold; the samples before it must not become
    // the whole data, and no log may be created.
    TempDir dir;
    const std::string data = dir.file("data.txt");
    write_file(data, "0 0 1\n0.1 0.1\n0.2 0.2\n");
    std::filesystem::resize_file(data, std::uintmax_t{1} << 30);
    const ProcessResult r = run_search_limited(
        300000, {data, "2", "3", "ne", "0.8", "0.2", "2", "0", "CTVERCE", "-l", dir.file("log.txt")});
    EXPECT_EQ(r.exit_code, shell_status(EXIT_NO_MEMORY));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Nedostatek pameti!\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("log.txt")));
}

TEST(DataFile, HugeOrderOnAShortLineEndsInItsMessage)
{
    SKIP_WITHOUT_ADDRESS_LIMIT();
    // 2^31 - 1 doubles would take 16 GiB; the run may have 1 GiB.
    TempDir dir;
    write_file(dir.file("data.txt"), "0 1 2\n0.1 1\n");
    const ProcessResult r = run_search_limited(
        1048576, {dir.file("data.txt"), "2147483647", "3", "ne", "0.8", "0.2", "2", "0", "CTVERCE"});
    EXPECT_EQ(r.exit_code, shell_status(EXIT_BAD_INITIAL));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Chyba pri cteni pocat. podminek!");
}
