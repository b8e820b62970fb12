/*
 * Checks what a run leaves on disk beside its report: the CSV of samples and solution, the SVG
 * picture, and the messages and exit status when one of them cannot be written. One group of tests
 * starts the built program with a fixed seed and holds the files against its console output.
 * Another calls the writing and drawing functions in process on four hand-made samples, with
 * standard error captured at descriptor level. Pictures are judged by their decoded text, their
 * size and whether a separate renderer accepts them. The rest test the thinning of long curves on
 * plain vectors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/decimation.h"
#include "app/options.h"
#include "app/plplot_guard.h"
#include "app/result_files.h"
#include "app/result_plot.h"
#include "io/data_file.h"
#include "support.h"

#ifdef ODE_HAVE_PLPLOT
#include <plplot/plplot.h>
/// PLplot's end of the program on an error it cannot go on from (its own
/// header plplotP.h declares it).
extern "C" void plexit(const char *message);
#endif

using namespace odesearch;

namespace {

const double inf = std::numeric_limits<double>::infinity();
// Only ever an input here: NaN is unequal to itself, so an expected value holding it could not
// match.
const double nan = std::numeric_limits<double>::quiet_NaN();

// One data row, its fields in the order of the header's columns.
struct CsvRow {
    double t;
    double measured;
    double solved;
};

/// The data rows of a CSV file whose first line must be the header.
std::vector<CsvRow> read_csv(const std::string &path)
{
    std::istringstream in(read_file(path));
    std::string line;
    std::getline(in, line);
    // EXPECT and not ASSERT, since the ASSERT macros need a function that returns void; after a
    // wrong header the rows are still read.
    EXPECT_EQ(line, "t,namerene,reseni");
    std::vector<CsvRow> rows;
    while (std::getline(in, line)) {
        // Zeroed first, so a line that sscanf reads only in part leaves zeros and not
        // indeterminate values. The row is added even then, which keeps the row count equal to the
        // line count.
        CsvRow r{};
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &r.t, &r.measured, &r.solved), 3) << line;
        rows.push_back(r);
    }
    return rows;
}

/// The SVG text with the character references that PLplot writes for text (&#x41;) decoded.
std::string decoded(const std::string &svg)
{
    std::string text;
    for (size_t i = 0; i < svg.size(); i++) {
        unsigned code = 0;
        // %n stores how many characters were consumed and does not count in sscanf's result, so
        // one conversion is success. It stays 0 when the closing semicolon is missing, and the
        // text is then copied as it is.
        int used = 0;
        if (svg.compare(i, 3, "&#x") == 0 && std::sscanf(svg.c_str() + i, "&#x%x;%n", &code, &used) == 1 &&
            used > 0 && code < 128) {
            // For "&#x41;" the code is 0x41 and 6 characters are used: 'A' is appended and i moves
            // on by 5, the loop's own step making the sixth. Codes from 128 up do not fit one
            // ASCII character and stay undecoded.
            text += static_cast<char>(code);
            i += static_cast<size_t>(used) - 1;
        } else {
            text += svg[i];
        }
    }
    return text;
}

/// Renders `svg` to `png` with a renderer of its own; returns its exit status.
int render(const std::string &svg, const std::string &png)
{
    return run_program("rsvg-convert", {svg, "-o", png}).exit_code;
}

/// The reference data as odesearch reads it.
MeasuredData reference()
{
    std::istringstream in(reference_data());
    std::ostringstream err;
    MeasuredData data;
    EXPECT_EQ(read_data(in, "data", 2, data, err), 0);
    return data;
}

/// A small seeded search on the reference data, with the options `extra`.
class SmallRun : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each gets its own folder with a newly written
    // data file.
    void SetUp() override { write_file(dir.file("ref.txt"), reference_data()); }

    ProcessResult run(const std::vector<std::string> &extra) const
    {
        // The seed is fixed because the tests compare one run with another and with exact numbers.
        std::vector<std::string> args = {dir.file("ref.txt"), "2", "3", "ne", "0.8", "0.2", "20", "5", "CTVERCE",
                                         "-s", "7"};
        // The extra options follow the fixed ones, so a test that passes -s itself gives that
        // option twice, its own value last.
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(ODESEARCH_BIN, args);
    }

    TempDir dir;
};

/// The least squares of the report, as printed.
std::string printed_least_squares(const std::string &out)
{
    const std::string key = "Fitness: ctverce = ";
    const size_t at = out.find(key);
    // Without the key the result is empty, so the caller's comparison fails instead of substr
    // throwing on a position past the end.
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    // From "Fitness: ctverce = 0.000123, korelace = ..." this cuts "0.000123". It stays text
    // because the report prints fewer digits than a double holds.
    return out.substr(start, out.find(',', start) - start);
}

TEST_F(SmallRun, CsvHoldsEverySampleAndReproducesTheReportedLeastSquares)
{
    const ProcessResult r = run({"-o", dir.file("fit.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const MeasuredData data = reference();
    const std::vector<CsvRow> rows = read_csv(dir.file("fit.csv"));
    // Must be an ASSERT: the lines below index the rows and the data side by side.
    ASSERT_EQ(rows.size(), data.y_dane.size());

    // The first row is the starting point itself, where the solution equals the given initial
    // value without any integration step.
    EXPECT_EQ(rows[0].t, 0.0);
    EXPECT_EQ(rows[0].measured, data.y_poc[0]);
    EXPECT_EQ(rows[0].solved, data.y_poc[0]);
    double sum = 0.0;
    for (size_t k = 0; k < rows.size(); k++) {
        // Exact equality on purpose: the file has to carry enough digits for each double to come
        // back unchanged.
        EXPECT_EQ(rows[k].t, data.t_dane[k]) << "row " << k;
        EXPECT_EQ(rows[k].measured, data.y_dane[k]) << "row " << k;
        const double d = rows[k].measured - rows[k].solved;
        sum += d * d;
    }
    char text[64];
    // The sum is rounded to six decimals as the report prints it, and the two are compared as
    // text.
    std::snprintf(text, sizeof text, "%f", sum);
    EXPECT_EQ(text, printed_least_squares(r.out));
}

TEST_F(SmallRun, FilesLeaveTheConsoleOutputAsItWas)
{
    // Both runs share the seed, so apart from the run time, which is taken out before comparing,
    // their output can differ only through the file options.
    const ProcessResult plain = run({});
    const ProcessResult with_files = run({"-o", dir.file("fit.csv"), "-g", dir.file("fit.svg")});
    ASSERT_EQ(plain.exit_code, 0);
    ASSERT_EQ(with_files.exit_code, 0);
    EXPECT_EQ(without_run_time(with_files.out), without_run_time(plain.out));
    if (pictures_available()) {
        EXPECT_EQ(with_files.err, "");
    }
}

TEST_F(SmallRun, PictureShowsBothPanelsAndRendersElsewhere)
{
    if (!pictures_available())
        GTEST_SKIP() << "built without PLplot";
    const ProcessResult r = run({"-g", dir.file("fit.svg")});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // PLplot writes the labels as character references, so a search in the raw SVG would not find
    // them.
    const std::string text = decoded(read_file(dir.file("fit.svg")));
    for (const char *label : {"namerena data", "nejlepsi reseni", "Konvergence hledani", "generace"})
        EXPECT_NE(text.find(label), std::string::npos) << label;

    ASSERT_EQ(render(dir.file("fit.svg"), dir.file("fit.png")), 0);
    // A white page with a line of text renders to about 12 kB; 401 samples, a
    // line and two sets of axes to several times that.
    EXPECT_GT(read_file(dir.file("fit.png")).size(), 50000u);
}

TEST_F(SmallRun, PictureOfManyRefinedRunsShowsTheRefinedSolutionAndEveryRun)
{
    if (!pictures_available())
        GTEST_SKIP() << "built without PLplot";
    const ProcessResult plain = run({"-s", "3", "-r", "3", "-g", dir.file("runs.svg")});
    const ProcessResult refined = run({"-s", "3", "-r", "3", "-p", "-g", dir.file("refined.svg")});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    ASSERT_EQ(refined.exit_code, 0) << refined.err;
    const std::string runs = decoded(read_file(dir.file("runs.svg")));
    const std::string with_refined = decoded(read_file(dir.file("refined.svg")));
    EXPECT_EQ(runs.find("zpresnene reseni"), std::string::npos);
    EXPECT_NE(with_refined.find("zpresnene reseni"), std::string::npos);
    // Every run has its thin, muted convergence curve below the best run's.
    const auto muted = [](const std::string &svg) {
        // Counts the occurrences of the grey stroke, each search starting one character after the
        // last hit. The expected counts are exact, so anything else drawn in this grey would upset
        // them.
        size_t n = 0;
        for (size_t at = svg.find("stroke=\"#BEBEBE\""); at != std::string::npos; at = svg.find("stroke=\"#BEBEBE\"", at + 1))
            n++;
        return n;
    };
    // One curve for each of the three runs that -r 3 asks for; a single run, checked below, has
    // none.
    EXPECT_EQ(muted(runs), 3u);
    const ProcessResult single = run({"-s", "3", "-g", dir.file("one.svg")});
    ASSERT_EQ(single.exit_code, 0);
    EXPECT_EQ(muted(decoded(read_file(dir.file("one.svg")))), 0u);
    ASSERT_EQ(render(dir.file("refined.svg"), dir.file("refined.png")), 0);
}

// The axes carry the names of a table's columns; with -p the picture names
// the refined equation as the report does, with its least squares, and has a
// panel of its residuals, which a picture without -p has not.
TEST_F(SmallRun, PictureNamesItsAxesAfterTheTableAndShowsTheAnswer)
{
    if (!pictures_available())
        GTEST_SKIP() << "built without PLplot";
    std::istringstream lines(reference_data());
    std::string table = "cas [s];napeti #1\n", line;
    // The first line of the reference data is read and dropped; the header with the column names
    // takes its place.
    std::getline(lines, line);
    // Times and values are copied as strings, so the table holds the same digits as the reference
    // and nothing is rounded on the way.
    for (std::string t, y; lines >> t >> y;)
        table += t + ";" + y + "\n";
    write_file(dir.file("table.csv"), table);
    for (const bool refined : {false, true}) {
        SCOPED_TRACE(refined ? "with -p" : "without -p");
        std::vector<std::string> args = {dir.file("table.csv"), "2", "3", "ne", "0.8", "0.2", "20", "5", "CTVERCE",
                                         "-s", "7", "-g", dir.file("fit.svg")};
        if (refined)
            args.push_back("-p");
        const ProcessResult r = run_program(ODESEARCH_BIN, args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string svg = decoded(read_file(dir.file("fit.svg")));
        // The angle brackets around the name make the match cover the whole content of a text
        // element, so a label with anything before or after it fails.
        EXPECT_NE(svg.find(">cas [s]<"), std::string::npos);
        EXPECT_NE(svg.find(">napeti #1<"), std::string::npos) << "PLplot's escape character is written as it is";
        // Both sides are truth values: the text must be absent without -p and present with it.
        EXPECT_EQ(svg.find("Rezidua") == std::string::npos, !refined);
        EXPECT_EQ(svg.find("Zpresnene reseni: ") == std::string::npos, !refined);
        if (!refined)
            continue;
        const size_t at = r.out.find("Zpresnene reseni:\n");
        ASSERT_NE(at, std::string::npos) << r.out;
        // The heading with its line break is 18 characters long, so the equation starts at at + 18
        // and runs to the next line break. Changing the heading means changing this number too.
        const std::string equation = r.out.substr(at + 18, r.out.find('\n', at + 18) - at - 18);
        EXPECT_NE(svg.find("Zpresnene reseni: " + equation + "   (ctverce "), std::string::npos) << equation;
        EXPECT_NE(svg.find("Rezidua zpresneneho reseni"), std::string::npos);
    }
}

TEST_F(SmallRun, FileThatCannotBeWrittenIsReportedAndTheRunGoesOn)
{
    // The folder "missing" is never made, so neither file can be opened for writing.
    const std::string csv = dir.file("missing/fit.csv");
    const std::string svg = dir.file("missing/fit.svg");
    const std::string picture_message = pictures_available()
                                            ? "Soubor " + svg + " nelze zapsat!\n"
                                            : "Obrazky nejsou v tomto sestaveni k dispozici, soubor " + svg +
                                                  " nevznikne.\n";
    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::string err;
    };
    // The CSV's message is expected before the picture's even when -g is given first: the order
    // follows the writing and not the command line. Without PLplot the picture has a message of
    // its own, chosen above.
    const std::vector<Case> cases = {
        {"csv", {"-o", csv}, "Soubor " + csv + " nelze zapsat!\n"},
        {"picture", {"-g", svg}, picture_message},
        {"both, in this order", {"-g", svg, "-o", csv}, "Soubor " + csv + " nelze zapsat!\n" + picture_message},
        {"a folder", {"-o", dir.path()}, "Soubor " + dir.path() + " nelze zapsat!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run(c.options);
        EXPECT_EQ(r.exit_code, shell_status(EXIT_UNWRITTEN));
        EXPECT_EQ(r.err, c.err);
        // The report has to be printed in spite of the failed file, so a long search is not lost
        // with it.
        EXPECT_NE(r.out.find("Nejlepsi reseni:"), std::string::npos);
    }
}

TEST_F(SmallRun, PictureIgnoresPlplotFilesInTheWorkingFolderAndPatternsInItsName)
{
    if (!pictures_available())
        GTEST_SKIP() << "built without PLplot";
    // A font file whose index claims more memory than there is: PLplot would
    // read it from the working folder and end the program.
    write_file(dir.file("plxtnd5.fnt"), "\xff\xff\xff\xff");
    struct Case {
        const char *name;
        const char *picture;
    };
    for (const Case c : {Case{"plain name", "fit.svg"}, Case{"family pattern", "fit_100%n.svg"},
                         Case{"other patterns", "%d%s|-.svg"}}) {
        SCOPED_TRACE(c.name);
        const std::string picture = dir.file(c.picture);
        // Runs inside the test's folder and names its files without a path, because only then does
        // the planted font file lie in the program's working folder.
        const ProcessResult r = run_program(ODESEARCH_BIN,
                                            {"ref.txt", "2", "3", "ne", "0.8", "0.2", "20", "5", "CTVERCE", "-s", "7",
                                             "-g", c.picture},
                                            dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(decoded(read_file(picture)).find("Konvergence hledani"), std::string::npos);
        EXPECT_EQ(render(picture, dir.file("fit.png")), 0);
        // Both files are removed so that the listing below can be exact and the next case cannot
        // pass on this one's picture.
        std::filesystem::remove(picture);
        std::filesystem::remove(dir.file("fit.png"));
        // Nothing but the picture was made.
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // The order of a directory listing is unspecified, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"plxtnd5.fnt", "ref.txt"}));
    }
}

/// Everything written to the process's standard error (where PLplot warns)
/// while the object lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, because a C library writes there directly and swapping the
    // buffer of std::cerr would not catch it. A duplicate of the old descriptor is kept for the
    // way back.
    explicit StderrCapture(const std::string &path)
        : path_(path), saved_(dup(2))
    {
        // Anything still buffered belongs to the time before the capture and has to reach the old
        // target first.
        std::fflush(stderr);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        // After dup2 descriptor 2 keeps the file open, so this second one is no longer needed.
        close(fd);
    }
    // Covers the tests that leave early through an ASSERT without asking for the text.
    ~StderrCapture() { restore(); }
    // A copy would share the saved descriptor, and both objects would restore and close it.
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    /// Ends the capture and returns what was written.
    std::string text()
    {
        // Restoring comes first: it flushes what is pending into the file before the file is read.
        restore();
        return read_file(path_);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        // Marks the capture as ended, so the destructor after text() does nothing and cannot close
        // a descriptor number that has since been given to another file.
        saved_ = -1;
    }
    std::string path_;
    int saved_;
};

/// Four samples at 0, 0.5, 1 and 1.5 and a result to write them with.
class ResultFiles : public ::testing::Test {
protected:
    // The first initial value equals the first sample. y_best stays empty here; the tests that
    // draw or write a solution set it themselves.
    ResultFiles()
    {
        data.y_poc = {1.0, 0.0};
        data.t_dane = {0.0, 0.5, 1.0, 1.5};
        data.y_dane = {1.0, 2.0, 3.0, 4.0};
        result.convergence = {5.0, 1.0};
    }

    /// write_result_files with `p`; returns what it reported.
    std::string write(const RunParams &p) const
    {
        std::ostringstream err;
        write_result_files(p, data, result, err);
        return err.str();
    }

    TempDir dir;
    MeasuredData data;
    ShownResult result;
};

TEST_F(ResultFiles, CsvEndsWhereTheSolutionStopsBeingFinite)
{
    struct Case {
        const char *name;
        std::vector<double> y_best;
        size_t rows;
        std::string err;
    };
    const std::string name = dir.file("fit.csv");
    const std::string tail = ", soubor " + name + " obsahuje jen ";
    // The rows expected are the leading finite values of the solution, at most one for each of the
    // four samples, so the fifth value 99 is dropped. The message gives the time of the first
    // sample left out: with two good values that is t_dane[2] = 1. A NaN at the second sample ends
    // the file after one row, although finite values follow it.
    const std::vector<Case> cases = {
        {"one sample more than the data", {1.0, 2.5, 3.5, 4.5, 99.0}, 4, ""},
        {"a step failed after two samples", {1.0, 2.5}, 2,
         "Reseni nejlepsi rovnice neni konecne od casu 1" + tail + "2 radku.\n"},
        {"overflow at the third sample", {1.0, 2.5, inf, inf}, 2,
         "Reseni nejlepsi rovnice neni konecne od casu 1" + tail + "2 radku.\n"},
        {"not a number at the second sample", {1.0, nan, 3.5, 4.5}, 1,
         "Reseni nejlepsi rovnice neni konecne od casu 0.5" + tail + "1 radku.\n"},
    };
    RunParams p;
    p.csv_file = name;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases write to one name in turn, so the row counts also show that a longer file from
        // the case before is replaced and not partly kept.
        result.y_best = c.y_best;
        EXPECT_EQ(write(p), c.err);
        const std::vector<CsvRow> rows = read_csv(name);
        ASSERT_EQ(rows.size(), c.rows);
        for (size_t k = 0; k < rows.size(); k++) {
            EXPECT_EQ(rows[k].t, data.t_dane[k]);
            EXPECT_EQ(rows[k].measured, data.y_dane[k]);
            EXPECT_EQ(rows[k].solved, c.y_best[k]);
        }
    }
}

TEST_F(ResultFiles, PictureOfADegenerateResultIsDrawnWithoutWarnings)
{
    if (!pictures_available())
        GTEST_SKIP() << "built without PLplot";
    struct Case {
        const char *name;
        std::vector<double> y_best;
        std::vector<double> convergence;
    };
    // Inputs that leave an axis little or nothing to span: a single generation has no width,
    // scores that are all infinite give no range, and a score of 0 has no logarithm. The last case
    // stretches the values from 1e-300 to 1e300.
    const std::vector<Case> cases = {
        {"failed generations and an exact fit", {1.0, 2.0, 3.0, 4.0}, {inf, 3.0, 0.0, 0.0}},
        {"generation 0 only", {1.0, 2.5, 3.5, 4.5}, {2.0}},
        {"no generation with a finite score", {1.0, inf}, {inf, inf}},
        {"a solution that runs away", {1.0, 1e10, 1e200, -1e300}, {1e300, 1e-300}},
    };
    RunParams p;
    p.plot_file = dir.file("fit.svg");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        result.y_best = c.y_best;
        result.convergence = c.convergence;
        StderrCapture capture(dir.file("stderr"));
        const std::string reported = write(p);
        // Ends the capture before the renderer starts, so only the drawing's own output is
        // checked.
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(reported, "");
        EXPECT_EQ(render(p.plot_file, dir.file("fit.png")), 0);
    }
}

#ifdef ODE_HAVE_PLPLOT

/// Whether the file descriptor `fd` is open.
bool is_open(int fd)
{
    // F_GETFD changes nothing and fails on a number that is not open.
    return fcntl(fd, F_GETFD) != -1;
}

// PLplot's errors, those that abort a call and those after which PLplot would
// end the program, make the page fail: the program goes on, nothing is
// printed, the stream is closed once, and the next page is drawn as ever.
TEST_F(ResultFiles, PlplotErrorsFailThePageAndEndNothingElse)
{
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas below may not capture; anything a drawing needs
        // would come through the argument, which is null here.
        void (*draw)(const void *);
        bool drawn;
    };
    // The order matters: the last case repeats the first to show that a page can still be drawn
    // after the errors before it.
    const Case cases[] = {
        {"an empty page", [](const void *) { plinit(); }, true},
        {"a call aborted", [](const void *) {
             plinit();
             const PLFLT x[] = {0, 1};
             plline(2, x, x); // no window set up yet
         }, false},
        {"a fatal error before PLplot starts", [](const void *) { plexit("before plinit"); }, false},
        {"a fatal error on the page", [](const void *) {
             plinit();
             pladv(0);
             plexit("while drawing");
         }, false},
        {"an empty page after them", [](const void *) { plinit(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.file("page.svg");
        FILE *out = std::fopen(name.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // Noted while the stream is open: plplot_page closes it, and asking a closed stream for
        // its descriptor is undefined.
        const int fd = fileno(out);
        StderrCapture capture(dir.file("stderr"));
        EXPECT_EQ(plplot_page(out, "svg", c.draw, nullptr), c.drawn);
        EXPECT_EQ(capture.text(), "");
        // Holds for failed pages as well: the stream is given away with the call, and the caller
        // must not close it again.
        EXPECT_FALSE(is_open(fd));
        // Only a page reported as drawn has to be complete, which the closing tag at its end
        // shows.
        if (c.drawn) {
            EXPECT_NE(read_file(name).find("</svg>"), std::string::npos);
        }
    }
}

// PLplot without its drivers cannot start: the picture is a file that could
// not be written, an older one stays as it was, and the next picture is drawn.
TEST_F(ResultFiles, APictureThatPlplotCannotDrawIsNotWritten)
{
    const PlplotFolders installed = installed_plplot();
    bool loads_drivers = false;
    // A .driver_info file tells that drivers are loaded at run time. If they are built in, an
    // empty driver folder would not keep PLplot from starting, and the test would prove nothing.
    for (const auto &entry : std::filesystem::directory_iterator(installed.drivers))
        loads_drivers = loads_drivers || entry.path().extension() == ".driver_info";
    if (!loads_drivers)
        GTEST_SKIP() << "this PLplot has its drivers built in";
    std::filesystem::create_directory(dir.file("no drivers"));
    const std::string name = dir.file("fit.svg");
    write_file(name, "older");
    result.y_best = {1.0, 2.5, 3.5, 4.5};
    StderrCapture capture(dir.file("stderr"));
    // The data folder is the real one and only the drivers are missing, so the failure comes from
    // them.
    EXPECT_FALSE(write_picture(name, data, result, {}, {installed.data, dir.file("no drivers")}));
    EXPECT_EQ(read_file(name), "older");
    // Without folders given the same picture must succeed, in the same process and over the older
    // file.
    EXPECT_TRUE(write_picture(name, data, result, {}));
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(render(name, dir.file("fit.png")), 0);
}

#endif

TEST(ConvergencePoints, KeepTheLowestOfEachRunSoNoImprovementIsLost)
{
    using Points = std::vector<std::pair<size_t, double>>;
    struct Case {
        const char *name;
        std::vector<double> convergence;
        size_t max_points;
        Points points;
    };
    // Six generations within a limit of 10 are kept one by one with their own numbers, less the
    // inf and the NaN. Seven with a limit of 4 make runs of two: (5,4), (4,4), (9,2) and (7),
    // giving generations 1, 2, 5 and 6; in the run of equal values the first one wins.
    const std::vector<Case> cases = {
        {"few generations are all drawn, but those without a finite value", {5, inf, 3, nan, 3, 0}, 10,
         {{0, 5}, {2, 3}, {4, 3}, {5, 0}}},
        {"runs of two, the lowest of each, the first of equals", {5, 4, 4, 4, 9, 2, 7}, 4,
         {{1, 4}, {2, 4}, {5, 2}, {6, 7}}},
        {"a run with no finite value gives no point", {inf, nan, 1, 2}, 2, {{2, 1}}},
        {"no generation", {}, 5, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convergence_points(c.convergence, c.max_points), c.points);
    }

    // A long run: one sharp improvement and the final value survive.
    std::vector<double> convergence(300001, 10.0);
    convergence[123457] = 0.5;
    // After the dip the values fall slowly from 1.0 to about 0.982, so 0.5 stays the lowest of
    // all. The last value is also the lowest of its run, which is why the last point must equal
    // it.
    for (size_t g = 123458; g < convergence.size(); g++)
        convergence[g] = 1.0 - 1e-7 * static_cast<double>(g - 123458);
    const Points points = convergence_points(convergence, 2000);
    // 300001 is just over 2000 times 150: runs of 150 would give 2001 points, so the run length
    // has to be rounded up.
    ASSERT_LE(points.size(), 2000u);
    ASSERT_FALSE(points.empty());
    EXPECT_NE(std::find(points.begin(), points.end(), std::make_pair(size_t{123457}, 0.5)), points.end());
    EXPECT_EQ(points.back().second, convergence.back());
    for (size_t k = 1; k < points.size(); k++)
        EXPECT_LT(points[k - 1].first, points[k].first);
}

TEST_F(ResultFiles, PictureOfAVeryLongRunStaysSmall)
{
    if (!pictures_available())
        GTEST_SKIP() << "built without PLplot";
    result.y_best = {1.0, 2.5, 3.5, 4.5};
    result.convergence.assign(300001, 1.0);
    // A sawtooth from 1 to 97, so neighbouring generations differ and the full curve would be long
    // in drawn lines too.
    for (size_t g = 0; g < result.convergence.size(); g++)
        result.convergence[g] = 1.0 + static_cast<double>(g % 97);
    RunParams p;
    p.plot_file = dir.file("fit.svg");
    EXPECT_EQ(write(p), "");
    // About 1 MB; every generation drawn took about 150 MB.
    EXPECT_LT(read_file(p.plot_file).size(), 2000000u);
    EXPECT_EQ(render(p.plot_file, dir.file("fit.png")), 0);
}

TEST(SignalPoints, KeepTheExtremesOfEachRunSoNoPeakIsLost)
{
    using Points = std::vector<size_t>;
    struct Case {
        const char *name;
        std::vector<double> values;
        size_t n, max_points;
        Points points;
    };
    // Each run can give two points, so nine values with a limit of 6 make three runs of three.
    // From (5,9,1) come indices 1 and 2, in order of position and not of value; (2,2,2) has its
    // lowest and highest at the same place and gives index 3 once; (0,7,4) gives 6 and 7. Five
    // values with a limit of 4 make runs of three and two.
    const std::vector<Case> cases = {
        {"a short signal is drawn whole", {3, 1, 2}, 3, 4, {0, 1, 2}},
        {"only the first n count", {3, 1, 2, 9}, 3, 4, {0, 1, 2}},
        {"runs of three: the lowest and the highest of each, in order", {5, 9, 1, 2, 2, 2, 0, 7, 4}, 9, 6,
         {1, 2, 3, 6, 7}},
        {"the last run shorter", {1, 2, 3, 4, 5}, 5, 4, {0, 2, 3, 4}},
        {"nothing", {}, 0, 4, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signal_points(c.values, c.n, c.max_points), c.points);
    }

    // A million samples of a slow wave with one spike.
    std::vector<double> values(1000000);
    for (size_t k = 0; k < values.size(); k++)
        values[k] = std::sin(1e-5 * static_cast<double>(k));
    // The wave stays within 1, so the spike is the highest value of its run. Taking one sample at
    // regular steps would most likely miss it.
    values[654321] = 50;
    const Points points = signal_points(values, values.size(), 2000);
    ASSERT_LE(points.size(), 2000u);
    // The first index after the spike's position that matches is enough; the loop below shows that
    // no index comes twice.
    EXPECT_NE(std::find(points.begin(), points.end(), size_t{654321}), points.end());
    for (size_t k = 1; k < points.size(); k++)
        EXPECT_LT(points[k - 1], points[k]);
}

TEST_F(ResultFiles, PictureOfAMillionUnevenSamplesStaysSmall)
{
    if (!pictures_available())
        GTEST_SKIP() << "built without PLplot";
    const size_t n = 1000000;
    data.t_dane.resize(n);
    data.y_dane.resize(n);
    result.y_best.resize(n);
    result.y_refined.resize(n);
    for (size_t k = 0; k < n; k++) {
        // The steps are uneven, but neighbouring times still rise: the sine term changes by less
        // than 3e-4 from one sample to the next, against a step of 1e-3.
        data.t_dane[k] = 1e-3 * static_cast<double>(k) + 3e-4 * std::sin(static_cast<double>(k));
        data.y_dane[k] = std::sin(data.t_dane[k]);
        result.y_best[k] = 0.9 * data.y_dane[k];
        result.y_refined[k] = data.y_dane[k];
    }
    RunParams p;
    p.plot_file = dir.file("fit.svg");
    EXPECT_EQ(write(p), "");
    // Some 3 MB, most of them the dashes of the refined solution up and down
    // 160 periods; every sample drawn took some 476 MB.
    EXPECT_LT(read_file(p.plot_file).size(), 5000000u);
    EXPECT_EQ(render(p.plot_file, dir.file("fit.png")), 0);
}

TEST_F(ResultFiles, BuildWithoutPicturesSaysSoAndMakesNoFile)
{
    // The reverse of the other skips: this test has something to check only when PLplot is not
    // built in.
    if (pictures_available())
        GTEST_SKIP() << "built with PLplot";
    RunParams p;
    p.plot_file = dir.file("fit.svg");
    EXPECT_EQ(write(p), "Obrazky nejsou v tomto sestaveni k dispozici, soubor " + p.plot_file + " nevznikne.\n");
    EXPECT_EQ(read_file(p.plot_file), "");
}

} // namespace
