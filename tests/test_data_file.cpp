// The reader of the measured-data file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "io/data_file.h"
#include "support.h"

using namespace odesearch;

namespace {

// The messages are spelled out here instead of being taken from the reader, so a changed word or a
// lost line feed fails the tests. This one and kBadSample end without a line feed, while the
// complete messages below them carry their own.
const std::string kBadInitial = "Chyba pri cteni pocat. podminek!";
// Only the start of the message: a case appends the offending line as it must be echoed, for
// instance kBadSample + "0.1?0.5" for a line with a carriage return between the two numbers.
const std::string kBadSample = "Chyba pri cteni vstupnich dat!Radek: ";
const std::string kNoSamples = "Chyba: vstupni data musi obsahovat alespon jeden vzorek s casem vetsim nez 0!\n";
// Also only a start, completed by the step and a line feed. The step is not simply the largest gap
// between the times: 0, 0.5, 1.5 expects 0.5, and 0, 0.5, 0.7 expects 0.2.
const std::string kIntegratedFrom0 = "Reseni rovnic se integruje od casu 0 do casu kazdeho vzorku s krokem nejvyse ";
// A table that is too short returns the same code as lines without a sample, EXIT_NO_SAMPLES, so
// this text is what tells the two apart.
const std::string kNoTable = "Chyba: tabulka musi obsahovat alespon dva radky s daty!\n";

/// The message of a sample whose time at line `line` does not follow the time `before`.
std::string falling(const std::string &t, int line, const std::string &before)
{
    // The times are passed as text because the message shows the number that was read, not the
    // characters of the file: a table's "0,1" after "0,2" is expected as 0.1 and 0.2, with decimal
    // points.
    return "Chyba: cas " + t + " na radku " + std::to_string(line) + " neni vetsi nez cas " + before +
           " predchoziho vzorku!\n";
}

/// The message of a table's row at line `line` that cannot be read.
std::string bad_row(int line, const std::string &text)
{
    // Unlike the message of a falling time, this one echoes the row as it was written, decimal
    // commas included. It also names the line and ends in a line feed, which kBadSample does not.
    return "Chyba pri cteni vstupnich dat na radku " + std::to_string(line) + ": " + text + "\n";
}

// One input and everything the read must leave behind. The messages are compared on success too,
// so a case with rc 0 and an empty err states that no warning is printed, and one with rc 0 and a
// text expects exactly that warning.
struct ReadCase {
    std::string name;
    std::string text; ///< with LF line endings
    // The order handed to the reader, which is also the length of y_poc after a successful read:
    // with order 2 the line "0 1 2 x 3" gives {1, 2}, with order 1 the line "0 1 2" gives {1}.
    int rad;
    int rc;
    std::string err;
    // The initial value is stored as the first sample, so y_dane[0] equals y_poc[0] and lines of
    // numbers give one entry more than they have samples. In a table the first usable row plays
    // that part and adds nothing.
    std::vector<double> y_poc, t_dane, y_dane; ///< all empty when the read fails
    // Last and with a default, so that the cases which choose neither columns nor estimates can
    // leave it out.
    DataChoices choices = {};
};

// Three tests go through these cases, with LF, CR LF and CR line ends. A new case must therefore
// hold for each of them with the same expected messages, unless its text contains a carriage
// return, which the CR test passes over.
const std::vector<ReadCase> &read_cases()
{
    // Built on the first call and then shared by reference. The grid cases pin the tolerance from
    // both sides: with a first sample time of 0.1 a hundredth of the step is 0.001, so 0.2009 (off
    // by 0.0009) passes in silence and 0.2011 (off by 0.0011) is warned about.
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
        // Samples off the grid k * h of the first sample time h: read, warned
        // once, and integrated to their own times.
        {"off the grid, warned for the first only", "0 0 1\n0.1 1\n0.2 2\n0.35 3\n0.5 4\n", 2, 0,
         "Varovani: cas vzorku 3 je 0.35, pri kroku 0.1 ocekavan 0.3\n" + kIntegratedFrom0 + "0.15\n", {0, 1},
         {0, 0.1, 0.2, 0.35, 0.5},
         {0, 1, 2, 3, 4}},
        {"a missing sample", "0 0 1\n0.5 1\n1.5 2\n", 2, 0,
         "Varovani: cas vzorku 2 je 1.5, pri kroku 0.5 ocekavan 1\n" + kIntegratedFrom0 + "0.5\n", {0, 1},
         {0, 0.5, 1.5}, {0, 1, 2}},
        {"within a hundredth of the step", "0 0 1\n0.1 1\n0.2009 2\n0.2991 3\n", 2, 0, "", {0, 1},
         {0, 0.1, 0.2009, 0.2991}, {0, 1, 2, 3}},
        {"just past a hundredth of the step", "0 0 1\n0.1 1\n0.2011 2\n", 2, 0,
         "Varovani: cas vzorku 2 je 0.2011, pri kroku 0.1 ocekavan 0.2\n" + kIntegratedFrom0 + "0.1011\n", {0, 1},
         {0, 0.1, 0.2011}, {0, 1, 2}},
    };
    return cases;
}

DataChoices columns(const std::string &x, const std::string &y)
{
    // A column is given as text, either its name in the header or its number counted from 1:
    // columns("3", "1") takes the time from the third column and the signal from the first. The
    // false leaves the estimate of -i off.
    return {x, y, false};
}

/// What files that were errors (or gave meaningless data) before are now:
/// times off the grid and from other origins, tables, the choices of -x, -y
/// and -i. Tables are read with order 1 here, which estimates nothing.
const std::vector<ReadCase> &new_form_cases()
{
    // The byte-order mark is a literal of its own because a hexadecimal escape runs on over every
    // hexadecimal digit that follows: joined with "0 1 0" or "cas", the last escape would swallow
    // the 0 or the "ca".
    static const std::vector<ReadCase> cases = {
        {"a byte-order mark before line 1", "\xEF\xBB\xBF" "0 1 0\n0.1 0.5\n", 2, 0, "", {1, 0}, {0, 0.1}, {1, 0.5}},
        // The time of line 1 counts where the grid of the first sample time does not.
        {"samples off the grid after the time of line 1 start from it", "100 1 0\n100.1 0.9\n100.2 0.8\n", 2, 0,
         "Varovani: cas vzorku 2 je 100.2, pri kroku 100.1 ocekavan 200.2\n"
         "Reseni rovnic se integruje od casu 100 do casu kazdeho vzorku s krokem nejvyse 0.1\n",
         {1, 0}, {100, 100.1, 100.2}, {1, 0.9, 0.8}},
        {"negative times after a negative time of line 1", "-1 1 0\n-0.9 0.9\n-0.8 0.8\n", 2, 0,
         "Varovani: cas vzorku 2 je -0.8, pri kroku -0.9 ocekavan -1.8\n"
         "Reseni rovnic se integruje od casu -1 do casu kazdeho vzorku s krokem nejvyse 0.1\n",
         {1, 0}, {-1, -0.9, -0.8}, {1, 0.9, 0.8}},
        {"one sample after a negative time of line 1", "-1 1 0\n-0.5 0.9\n", 2, 0, "", {1, 0}, {-1, -0.5}, {1, 0.9}},
        {"a time of line 1 after the first sample is still ignored off the grid", "5 1 0\n0.1 0.5\n0.22 0.6\n", 2, 0,
         "Varovani: cas vzorku 2 je 0.22, pri kroku 0.1 ocekavan 0.2\n" + kIntegratedFrom0 + "0.12\n", {1, 0},
         {0, 0.1, 0.22}, {1, 0.5, 0.6}},
        {"a long gap is crossed in sub-steps", "0 1 0\n0.1 1\n0.2 2\n0.3 3\n1.3 4\n", 2, 0,
         "Varovani: cas vzorku 4 je 1.3, pri kroku 0.1 ocekavan 0.4\n" + kIntegratedFrom0 + "0.1\n", {1, 0},
         {0, 0.1, 0.2, 0.3, 1.3}, {1, 1, 2, 3, 4}},
        // Times must rise; the line is named (line 4 is empty).
        {"a falling time", "0 1 0\n0.1 0.5\n0.3 0.6\n\n0.2 0.7\n", 2, EXIT_BAD_SAMPLE, falling("0.2", 5, "0.3"), {},
         {}, {}},
        {"a repeated time", "0 1 0\n0.1 0.5\n0.1 0.6\n", 2, EXIT_BAD_SAMPLE, falling("0.1", 3, "0.1"), {}, {}, {}},
        {"a time of line 1 that the first sample does not follow is ignored", "0.5 1 0\n0.5 0.5\n0.7 0.6\n", 2, 0,
         "Varovani: cas vzorku 2 je 0.7, pri kroku 0.5 ocekavan 1\n" + kIntegratedFrom0 + "0.2\n", {1, 0},
         {0, 0.5, 0.7}, {1, 0.5, 0.6}},
        {"no time above 0 and none after line 1 is still no sample", "0 1 0\n-0.1 0.5\n-0.2 0.6\n", 2,
         EXIT_NO_SAMPLES, kNoSamples, {}, {}, {}},
        {"-i reads y(0) only", "0 1\n0.1 0.5\n", 1, 0, "", {1}, {0, 0.1}, {1, 0.5}, {"", "", true}},
        {"-i still needs y(0)", "0\n0.1 0.5\n", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}, {"", "", true}},
        {"-x on a file of lines", "0 1 0\n0.1 0.5\n", 2, EXIT_BAD_SAMPLE,
         "Chyba: sloupce -x a -y lze zvolit jen v tabulce oddelene strednikem, carkou nebo tabulatorem!\n", {}, {}, {},
         columns("1", "")},
        {"-y on a file of what is no table", "0 x\n", 2, EXIT_BAD_SAMPLE,
         "Chyba: sloupce -x a -y lze zvolit jen v tabulce oddelene strednikem, carkou nebo tabulatorem!\n", {}, {}, {},
         columns("", "2")},
        // Tables: the first row of numbers is the initial sample.
        {"commas and a header", "t,y\n0,1\n0.1,0.9\n0.2,0.8\n", 1, 0, "", {1}, {0, 0.1, 0.2}, {1, 0.9, 0.8}},
        {"semicolons, decimal commas and a byte-order mark", "\xEF\xBB\xBF" "cas;hodnota\n0;1,5\n0,1;1,25\n0,2;1\n", 1,
         0, "", {1.5}, {0, 0.1, 0.2}, {1.5, 1.25, 1}},
        {"decimal points with semicolons", "cas;hodnota\n0;1.5\n0.1;1.25\n", 1, 0, "", {1.5}, {0, 0.1}, {1.5, 1.25}},
        {"quoted names and a quoted decimal comma", "\"time\",\"value\"\n\"0\",\"1,5\"\n0.1, 2 \n", 1, 0, "", {1.5},
         {0, 0.1}, {1.5, 2}},
        {"no header, the separator on every line", "0;1\n0,1;2\n", 1, 0, "", {1}, {0, 0.1}, {1, 2}},
        {"more columns than two", "t;y;z\n0;1;x\n0,1;2;\n", 1, 0, "", {1}, {0, 0.1}, {1, 2}},
        {"empty rows are skipped", "t;y\n0;1\n;\n\n  \n0,1;2\n;;\n", 1, 0, "", {1}, {0, 0.1}, {1, 2}},
        {"columns by name", "a;t;y\n9;0;1\n8;0,1;2\n", 1, 0, "", {1}, {0, 0.1}, {1, 2}, columns("t", "y")},
        {"columns by number", "a;b;c\n1;9;0\n2;8;0,1\n", 1, 0, "", {1}, {0, 0.1}, {1, 2}, columns("3", "1")},
        {"-y alone leaves the time in the first other column", "s;t\n1;0\n2;0,1\n", 1, 0, "", {1}, {0, 0.1}, {1, 2},
         columns("", "1")},
        {"-x alone leaves the signal in the first other column", "s;t\n1;0\n2;0,1\n", 1, 0, "", {1}, {0, 0.1},
         {1, 2}, columns("2", "")},
        {"a table from a time other than 0, evenly", "t;y\n100;1\n100,1;2\n100,2;3\n", 1, 0, "", {1},
         {100, 100.1, 100.2}, {1, 2, 3}},
        {"a table of uneven times", "t,y\n0,1\n0.1,2\n0.22,3\n", 1, 0, kIntegratedFrom0 + "0.12\n", {1},
         {0, 0.1, 0.22}, {1, 2, 3}},
        {"an unknown column", "t;y\n0;1\n0,1;2\n", 1, EXIT_BAD_SAMPLE, "Chyba: sloupec z v tabulce neni!\n", {}, {},
         {}, columns("z", "")},
        {"a column beyond the table", "t;y\n0;1\n0,1;2\n", 1, EXIT_BAD_SAMPLE, "Chyba: sloupec 3 v tabulce neni!\n",
         {}, {}, {}, columns("", "3")},
        {"column 0", "t;y\n0;1\n0,1;2\n", 1, EXIT_BAD_SAMPLE, "Chyba: sloupec 0 v tabulce neni!\n", {}, {}, {},
         columns("0", "")},
        {"a name without a header", "0;1\n0,1;2\n", 1, EXIT_BAD_SAMPLE, "Chyba: sloupec t v tabulce neni!\n", {}, {},
         {}, columns("t", "")},
        {"the same column twice", "t;y\n0;1\n0,1;2\n", 1, EXIT_BAD_SAMPLE,
         "Chyba: cas a signal nemohou byt v tomtez sloupci!\n", {}, {}, {}, columns("2", "y")},
        {"a row without its value", "t;y\n0;1\n0,1\n", 1, EXIT_BAD_SAMPLE, bad_row(3, "0,1"), {}, {}, {}},
        {"a row with another separator", "t;y\n0;1\n0.1,2\n", 1, EXIT_BAD_SAMPLE, bad_row(3, "0.1,2"), {}, {}, {}},
        {"letters in a row", "t,y\n0,1\n\n0.1,abc\n", 1, EXIT_BAD_SAMPLE, bad_row(4, "0.1,abc"), {}, {}, {}},
        {"a thousands separator", "t;y\n0;1\n0,1;1.000,5\n", 1, EXIT_BAD_SAMPLE, bad_row(3, "0,1;1.000,5"), {}, {},
         {}},
        // Read as the columns 0, 1 and 2, whose time repeats that of the row before.
        {"a decimal comma in a comma table", "t,y\n0,1\n0,1,2\n", 1, EXIT_BAD_SAMPLE, falling("0", 3, "0"), {}, {},
         {}},
        {"a falling time in a table", "t;y\n0;1\n0,2;2\n0,1;3\n", 1, EXIT_BAD_SAMPLE, falling("0.1", 4, "0.2"), {},
         {}, {}},
        {"the time of the first row repeated", "t;y\n0;1\n0;2\n", 1, EXIT_BAD_SAMPLE, falling("0", 3, "0"), {}, {},
         {}},
        {"a header and one row", "t;y\n0;1\n", 1, EXIT_NO_SAMPLES, kNoTable, {}, {}, {}},
        {"a header only", "t;y\n", 1, EXIT_NO_SAMPLES, kNoTable, {}, {}, {}},
        // What is neither stays the error it was.
        {"line 1 of lines, then a table", "0 1 0\n0,1;0,5\n", 2, EXIT_BAD_SAMPLE, kBadSample + "0,1;0,5", {}, {}, {}},
        {"a row of numbers and blanks", "0 1;0 5\n0.1 1\n", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"a number and a name", "0;y\n0,1;1\n", 1, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
    };
    return cases;
}

/// The warning of a table's row at line `line` that lacks its time or its signal.
std::string no_value(int line)
{
    // Lines are counted from 1 with the header and the comments included. Each skipped row has a
    // warning of its own, in file order, and the warnings stay in front of an error that follows,
    // as in no_value(3) + kNoTable.
    return "Varovani: radek " + std::to_string(line) + " tabulky nema cas nebo signal, preskakuji jej\n";
}

/// Tables separated by tabs, comments, rows with an empty cell and lines
/// ended by CR alone; and the files of these kinds that were read before,
/// read as they were.
const std::vector<ReadCase> &instrument_cases()
{
    // Tabs are blanks as well, so "0\t1" can be read both as a line of numbers and as a row. The
    // case with -y shows what a choice of columns decides: the text is then a table, while the
    // same choice on lines separated by blanks is an error.
    static const std::vector<ReadCase> cases = {
        {"a table of tabs with a header", "t\ty\n0\t1\n0.1\t0.9\n0.2\t0.8\n", 1, 0, "", {1}, {0, 0.1, 0.2},
         {1, 0.9, 0.8}},
        {"tabs, decimal commas and names with blanks", "cas [s]\tU [V]\n0\t1,5\n0,1\t1,25\n", 1, 0, "", {1.5},
         {0, 0.1}, {1.5, 1.25}},
        {"a row of a table of tabs with a blank for the tab", "t\ty\n0\t1\n0.1 2\n", 1, EXIT_BAD_SAMPLE,
         bad_row(3, "0.1 2"), {}, {}, {}},
        {"numbers between tabs, too few for the order, stay an error", "0\t1\n0.1\t2\n", 2, EXIT_BAD_INITIAL,
         kBadInitial, {}, {}, {}},
        {"numbers between tabs as a table with -y", "0\t1\n0.1\t2\n", 1, 0, "", {1}, {0, 0.1}, {1, 2},
         columns("", "2")},
        {"comments anywhere among lines of numbers", "# odesample\n#\n\n0 1 0\n# pause\n0.1 0.5\n  # x\n0.2 0.6\n",
         2, 0, "", {1, 0}, {0, 0.1, 0.2}, {1, 0.5, 0.6}},
        {"comments anywhere in a table", "# device X, channel 2\ncas;signal\n0;1\n# pause;;\n0,1;2\n", 1, 0, "",
         {1}, {0, 0.1}, {1, 2}},
        {"comments only", "# a\n# b\n", 2, EXIT_BAD_INITIAL, kBadInitial, {}, {}, {}},
        {"an empty line 1 before a comment stays an error", "\n# a\n0 1 0\n0.1 0.5\n", 2, EXIT_BAD_INITIAL,
         kBadInitial, {}, {}, {}},
        {"lines are counted with the comments", "# a\n0 1 0\n0.2 0.5\n# b\n0.1 0.6\n", 2, EXIT_BAD_SAMPLE,
         falling("0.1", 5, "0.2"), {}, {}, {}},
        // Comments that were read before are read as they were.
        {"a commented header whose next row holds a sample names the columns", "#t;y;note\n0;1;start\n0,1;2;\n", 1,
         0, "", {1}, {0, 0.1}, {1, 2}},
        {"the name of a commented header", "#t;y\n\n0;1\n0,1;2\n", 1, 0, "", {1}, {0, 0.1}, {1, 2},
         columns("", "y")},
        {"a commented header before a comment is a comment", "#t;y\n# note\n0;1\n0,1;2\n", 1, EXIT_BAD_SAMPLE,
         "Chyba: sloupec y v tabulce neni!\n", {}, {}, {}, columns("", "y")},
        {"a commented row with a sample in its columns is a sample", "n;t;y\n# a;0;1\n# b;0,1;2\n", 1, 0, "", {1},
         {0, 0.1}, {1, 2}, columns("2", "3")},
        // An empty cell in the time or the signal skips its row; what is no number stays an error.
        {"rows without a time or a signal", "t;y;z\n0;1;5\n;2;5\n0,1;;5\n0,2;3;5\n", 1, 0,
         no_value(3) + no_value(4), {1}, {0, 0.2}, {1, 3}},
        {"the first row without its signal", "t\ty\n0\t\n0.1\t1\n0.2\t2\n", 1, 0, no_value(2), {1}, {0.1, 0.2},
         {1, 2}},
        {"line 1 of numbers without its signal", "0;;7\n0,1;2;7\n0,2;3;7\n", 1, 0, no_value(1), {2}, {0.1, 0.2},
         {2, 3}},
        {"an empty time and a word", "t;y\n0;1\n;abc\n", 1, EXIT_BAD_SAMPLE, bad_row(3, ";abc"), {}, {}, {}},
        {"rows without values leave too few", "t;y\n0;1\n0,1;\n", 1, EXIT_NO_SAMPLES, no_value(3) + kNoTable, {},
         {}, {}},
        // Lines ended by CR alone, in a file without a line feed.
        {"lines of numbers ended by CR", "0 1 0\r0.1 0.5\r\r0.2 0.6\r", 2, 0, "", {1, 0}, {0, 0.1, 0.2},
         {1, 0.5, 0.6}},
        {"a table ended by CR after a byte-order mark", "\xEF\xBB\xBF" "t;y\r0;1\r0,1;2", 1, 0, "", {1}, {0, 0.1},
         {1, 2}},
        {"a CR in line 1 of a file of line feeds stays in its line", "0 1 0\r0.1 0.5\n0.2 0.6\n", 1, 0, "", {1},
         {0, 0.2}, {1, 0.6}},
    };
    return cases;
}

// Only existing line feeds get a carriage return, so a last line without an ending stays without
// one, and a carriage return inside a line is kept where it is.
std::string with_crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // The carriage return goes in before the line feed is copied below: "a\nb" becomes
        // "a\r\nb".
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The text is a parameter apart from the case because the callers pass c.text with other line
// ends, while the expected code, messages and values remain those of the case.
void expect_read(const ReadCase &c, const std::string &text)
{
    std::istringstream in(text);
    std::ostringstream err;
    // Whatever the caller's data held before is replaced.
    MeasuredData data{{9}, {9}, {9}};
    EXPECT_EQ(read_data(in, "data", c.rad, data, err, c.choices), c.rc);
    // The whole stream is compared, so a second warning, or one that no case expects, fails even
    // where the code and the data are right.
    EXPECT_EQ(err.str(), c.err);
    // The doubles are compared exactly: "0.8e+00" must become the same double as the literal 0.8.
    // For a failed read the expected vectors are empty, so these checks also prove that the nines
    // put in above were cleared.
    EXPECT_EQ(data.y_poc, c.y_poc);
    EXPECT_EQ(data.t_dane, c.t_dane);
    EXPECT_EQ(data.y_dane, c.y_dane);
}

} // namespace

TEST(DataFile, ReadsEveryRuleOfTheFormat)
{
    for (const ReadCase &c : read_cases()) {
        // The checks sit in expect_read, on the same lines for all cases, so without the trace a
        // failure would not tell which text it came from. They are EXPECTs, so the remaining cases
        // still run.
        SCOPED_TRACE(c.name);
        expect_read(c, c.text);
    }
}

// Because the expected messages are unchanged, the carriage return of a line end must not reach
// the echo, where it would show as "?". Nor may it count towards the length: 80 letters with CR LF
// are still shown whole, without the dots. An empty line must also remain empty and not turn into
// a blank line, which is an error.
TEST(DataFile, CrLfLineEndingsReadLikeLf)
{
    for (const ReadCase &c : read_cases()) {
        SCOPED_TRACE(c.name);
        expect_read(c, with_crlf(c.text));
    }
}

TEST(DataFile, ReadsTimesOffTheGridTablesAndTheChoicesOfTheCommandLine)
{
    for (const ReadCase &c : new_form_cases()) {
        SCOPED_TRACE(c.name);
        expect_read(c, c.text);
        // Traces add up until the end of the iteration, so a failure of the second read shows the
        // case and "CR LF", and one of the first read shows the case alone.
        SCOPED_TRACE("CR LF");
        expect_read(c, with_crlf(c.text));
    }
}

namespace {

/// `text` with every line feed a carriage return.
std::string with_cr(std::string text)
{
    // The parameter is a copy, so the shared case keeps its line feeds. One character replaces one
    // character, so the number of lines and the line numbers in the expected messages stay the
    // same.
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

} // namespace

TEST(DataFile, ReadsWhatInstrumentsWrite)
{
    for (const ReadCase &c : instrument_cases()) {
        SCOPED_TRACE(c.name);
        expect_read(c, c.text);
        if (c.text.find('\r') != std::string::npos)
            continue;
        SCOPED_TRACE("CR LF");
        expect_read(c, with_crlf(c.text));
        SCOPED_TRACE("CR");
        expect_read(c, with_cr(c.text));
    }
}

// A file without a line feed was one line, which no data can be.
TEST(DataFile, CrLineEndingsReadLikeLf)
{
    // The list holds pointers since it cannot hold references. They stay valid because both
    // functions return tables with static storage. The instrument cases are absent here as their
    // own test already reads them with CR.
    for (const auto *cases : {&read_cases(), &new_form_cases()})
        for (const ReadCase &c : *cases) {
            // With CR as the line end, "0.1\r0.5" would be two lines and the error would echo
            // "0.1", not the "0.1?0.5" that the case expects.
            if (c.text.find('\r') != std::string::npos)
                continue;
            SCOPED_TRACE(c.name);
            expect_read(c, with_cr(c.text));
        }
}

namespace {

/// `text` read with order `rad` and `choices`; the read must succeed.
MeasuredData read_ok(const std::string &text, int rad, const DataChoices &choices = {})
{
    std::istringstream in(text);
    std::ostringstream err;
    MeasuredData data;
    // An ASSERT cannot be used in a function that returns a value, so a failed read is reported
    // together with the reader's own message and the function still returns.
    EXPECT_EQ(read_data(in, "data", rad, data, err, choices), 0) << err.str();
    return data;
}

/// Samples of `f` at `times` as lines "t y" (or table rows "t;y" with decimal
/// commas), after a line 1 of the time 0 and y(0) alone (or a header).
template <typename F> std::string sampled(F f, const std::vector<double> &times, bool table)
{
    std::string text = table ? "t;y\n" : "";
    char line[100];
    for (size_t k = 0; k < times.size(); k++) {
        // Five decimals in exponent form are six significant digits, so 0.25 is written as
        // 2.50000e-01. The estimates are therefore tested on rounded values, not on the exact ones
        // of f.
        std::snprintf(line, sizeof line, table ? "%.5e;%.5e\n" : "%.5e %.5e\n", times[k], f(times[k]));
        std::string row = line;
        // Done after formatting and on this row alone: "1.00000e-01;1.20000e+00" becomes
        // "1,00000e-01;1,20000e+00". The semicolon is what keeps these commas from being
        // separators.
        if (table)
            std::replace(row.begin(), row.end(), '.', ',');
        text += row;
    }
    return text;
}

} // namespace

TEST(DataFile, EstimatesTheDerivativesThatLine1DoesNotGive)
{
    // A cubic is its own fit: every estimate is exact but for rounding, on uneven times too.
    const auto cubic = [](double t) { return 1 + 2 * t + 3 * t * t + 0.5 * t * t * t; };
    // The gaps run from 0.05 to 0.2, so an estimate that assumed one common step would miss the
    // derivatives.
    const std::vector<double> times = {0, 0.1, 0.25, 0.3, 0.45, 0.5, 0.6, 0.8, 0.9, 1.0, 1.2, 1.3};
    for (bool table : {false, true}) {
        SCOPED_TRACE(table ? "a table" : "-i");
        // Order 3 needs y, y' and y'' at the start. Lines get the estimate by the choice of -i;
        // the table is read without it, since its rows hold no derivatives and they are estimated
        // unasked.
        const MeasuredData data = read_ok(sampled(cubic, times, table), 3, {"", "", !table});
        EXPECT_TRUE(data.derivatives_estimated);
        ASSERT_EQ(data.y_poc.size(), 3u);
        EXPECT_EQ(data.y_poc[0], 1);
        // The cubic has y' = 2 + 6t + 1.5t^2 and y'' = 6 + 3t, hence 2 and 6 at t = 0. The second
        // derivative gets the wider tolerance because the rounding of the samples is divided by a
        // time squared there, not by a time.
        EXPECT_NEAR(data.y_poc[1], 2, 1e-4);
        EXPECT_NEAR(data.y_poc[2], 6, 1e-3);
        EXPECT_EQ(data.t_dane.size(), times.size());
    }
    // -i replaces the values that line 1 holds; without it they are read.
    const std::string given = "0 1 5\n0.1 1.1\n0.2 1.2\n0.3 1.3\n";
    EXPECT_NEAR(read_ok(given, 2, {"", "", true}).y_poc[1], 1, 1e-9);
    EXPECT_EQ(read_ok(given, 2).y_poc[1], 5);
    EXPECT_FALSE(read_ok(given, 2).derivatives_estimated);
    // Order 1 has no derivative to estimate, so the flag stays false although -i was chosen.
    EXPECT_FALSE(read_ok(given, 1, {"", "", true}).derivatives_estimated);
}

TEST(DataFile, TheFirstValueIsAMeasurementUnlessLine1GivesItExactly)
{
    // `estimate` is the choice of -i passed to the reader and `measured` is the flag expected
    // back.
    struct Case {
        const char *what;
        std::string text;
        int rad;
        bool estimate, measured;
    };
    // Both texts hold the same values 1, 1.1, 1.2 and 1.3 at the same times, so a difference in
    // the flag can come only from the form of the file.
    const std::string lines = "0 1 0\n0.1 1.1\n0.2 1.2\n0.3 1.3\n", table = "t;y\n0;1\n0,1;1,1\n0,2;1,2\n0,3;1,3\n";
    const Case cases[] = {
        {"line 1 of initial conditions", lines, 2, false, false},
        {"line 1 with -i", "0 1\n0.1 1.1\n0.2 1.2\n0.3 1.3\n", 2, true, true},
        {"line 1 of order 1 with -i", "0 1\n0.1 1.1\n", 1, true, true},
        {"a table's first row", table, 2, false, true},
        {"a table of order 1", table, 1, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // This flag is independent of derivatives_estimated: lines of order 1 with -i estimate
        // nothing, yet their y(0) counts as measured. A table's first row counts as measured at
        // order 1 and at order 2, without -i.
        EXPECT_EQ(read_ok(c.text, c.rad, {"", "", c.estimate}).initial_value_measured, c.measured);
    }
}

TEST(DataFile, EstimatesTheFirstDerivativeOfAnOscillationWithinAFewHundredths)
{
    // y'' = -0.3 y' - 4 y sampled every 0.1 and printed to six digits, as odesample prints.
    const double z = 0.15, w = std::sqrt(4 - z * z);
    // The damping z is half of 0.3 and w^2 = 4 - z^2. This solution has y(0) = 1 and y'(0) = -z +
    // w * z / w = 0.
    const auto from_rest = [&](double t) { return std::exp(-z * t) * (std::cos(w * t) + z / w * std::sin(w * t)); };
    // The division by w makes the slope at the start w / w = 1, with y(0) = 0.
    const auto kicked = [&](double t) { return std::exp(-z * t) * std::sin(w * t) / w; };
    std::vector<double> times;
    for (int k = 0; k <= 100; k++)
        times.push_back(0.1 * k);
    // One solution is read as lines with -i and the other as a table without it, so both ways to
    // the estimate meet an oscillation. Unlike the cubic it is not reproduced exactly, hence the
    // tolerance of 0.03.
    EXPECT_NEAR(read_ok(sampled(from_rest, times, false), 2, {"", "", true}).y_poc[1], 0, 0.03);
    EXPECT_NEAR(read_ok(sampled(kicked, times, true), 2).y_poc[1], 1, 0.03);
}

TEST(DataFile, TooFewSamplesForTheDerivativesAreAnError)
{
    struct Case {
        const char *what;
        std::string text;
        int rad;
    };
    // Both cases lack one sample. Order 3 needs two derivatives and has one sample after the
    // initial value; order 4 needs three and has two rows after the first.
    const Case cases[] = {
        {"y' and y'' from one sample", "0 1\n0.1 2\n", 3},
        {"three derivatives from two rows", "t;y\n0;1\n0,1;2\n0,2;3\n", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        std::ostringstream err;
        MeasuredData data;
        EXPECT_EQ(read_data(in, "data", c.rad, data, err, {"", "", true}), EXIT_NO_SAMPLES);
        const size_t samples = std::count(c.text.begin(), c.text.end(), '\n') - (c.text[0] == 't' ? 2 : 1);
        EXPECT_EQ(err.str(), "Chyba: derivace v case 0 nelze z " + std::to_string(samples) + " vzorku odhadnout!\n");
        // Each line of these texts can be read by itself; the failure comes from the estimate, and
        // even then no partial data may be left.
        EXPECT_TRUE(data.y_poc.empty() && data.t_dane.empty());
    }
    // One sample gives y' alone.
    EXPECT_NEAR(read_ok("0 1\n0.5 2\n", 2, {"", "", true}).y_poc[1], 2, 1e-12);
}

TEST(DataFile, LoadsANamedFile)
{
    TempDir dir;
    const std::string name = dir.file("data.txt");
    // The last line has no ending while the others have CR LF, so both forms are met in one file
    // on the disk.
    write_file(name, "0 1 0\r\n0.1 0.5\r\n0.2 0.6");
    MeasuredData data;
    std::ostringstream err;
    EXPECT_EQ(load_data(name, 2, data, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(data.t_dane, (std::vector<double>{0, 0.1, 0.2}));
    EXPECT_EQ(data.y_dane, (std::vector<double>{1, 0.5, 0.6}));

    const std::string missing = dir.file("missing.txt");
    // The stream is used again without being cleared. The whole-text comparison below works
    // because the first load wrote nothing to it, which was checked above.
    EXPECT_EQ(load_data(missing, 2, data, err), EXIT_NO_FILE);
    EXPECT_EQ(err.str(), "Vstupni soubor " + missing + " nelze otevrit!\n");
}

TEST(DataFile, ALineBeyondTheMemoryIsOutOfMemoryNotTheEndOfTheData)
{
    // The test depends on the limit: a run free to take the memory could hold the long line, and
    // nothing would be shown about running out.
    SKIP_WITHOUT_ADDRESS_LIMIT();
    // Valid lines, then one of 1 GiB (a sparse file of zero bytes) that a run
    // limited to 300 MB cannot hold; the samples before it must not become
    // the whole data, and no log may be created.
    TempDir dir;
    const std::string data = dir.file("data.txt");
    write_file(data, "0 0 1\n0.1 0.1\n0.2 0.2\n");
    // Growing the file appends zero bytes, none of which is a line feed, so everything after the
    // last sample is a single line of nearly 2^30 bytes.
    std::filesystem::resize_file(data, std::uintmax_t{1} << 30);
    const ProcessResult r = run_search_limited(
        300000, {data, "2", "3", "ne", "0.8", "0.2", "2", "0", "CTVERCE", "-l", dir.file("log.txt")});
    EXPECT_EQ(r.exit_code, shell_status(EXIT_NO_MEMORY));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Nedostatek pameti!\n");
    // The log was asked for with -l, so its absence shows that the run ended before it opened the
    // file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("log.txt")));
}

TEST(DataFile, HugeOrderOnAShortLineEndsInItsMessage)
{
    SKIP_WITHOUT_ADDRESS_LIMIT();
    // 2^31 - 1 doubles would take 16 GiB; the run may have 1 GiB.
    TempDir dir;
    write_file(dir.file("data.txt"), "0 1 2\n0.1 1\n");
    // The limit counts units of 1024 bytes: 1048576 * 1024 = 2^30, the 1 GiB named above.
    const ProcessResult r = run_search_limited(
        1048576, {dir.file("data.txt"), "2147483647", "3", "ne", "0.8", "0.2", "2", "0", "CTVERCE"});
    EXPECT_EQ(r.exit_code, shell_status(EXIT_BAD_INITIAL));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Chyba pri cteni pocat. podminek!");
}
