// The search as a whole: odesearch run as a process on odesample's data, with
// a fixed seed so that every run can be compared with another or with a
// reviewed copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/prefix.h"
#include "io/data_file.h"
#include "app/search_report.h"
#include "search/search.h"
#include "support.h"

using namespace odesearch;

namespace {

// What the console prints between the parameter block and the table heading. The log goes without
// it, so the tests add it only when they rebuild standard output.
const std::string BANNERS = "************************\n\n**********************\n";
// Starts with the blank line that separates the table from what stands before it. Console and log
// share it.
const std::string HEADING = "\nGener.\tCtverce\tKorelace\n";

/// A complete run ends with 0 and writes nothing on standard error, where the
/// sanitizers of an instrumented build would report.
void expect_complete(const ProcessResult &r)
{
    // Both checks are EXPECT, so a run that fails shows its exit code together with what it wrote
    // on standard error, and the calling test goes on.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

/// One line of the progress table, its numeric columns as printed.
struct TableLine {
    // The whole line with its newline put back, so that joined() yields the table exactly as it
    // was printed.
    std::string text;
    int iter;
    // Both numeric columns and the tab between them, kept as text so that two lines can be
    // compared without a tolerance.
    std::string fitness;
    // Carries only the four decimals of the table. A comparison with a more precise value has to
    // allow half a unit of the fourth, 5e-5.
    double least_squares;
    int index;
};

/// `s` as a line of the progress table, if it is one: a line that equals its
/// own numbers written with the table's format.
bool parse_table_line(const std::string &s, TableLine &row)
{
    int iter, index;
    double least_squares, correlation;
    // sscanf is lenient about blanks and about text after the last number, so four conversions
    // alone do not prove a table line. The comparison with the rewritten text below does.
    if (std::sscanf(s.c_str(), "%d\t%lf\t%lf\tindex = %d", &iter, &least_squares, &correlation, &index) != 4)
        return false;
    // snprintf cuts at 199 characters, so a longer line never equals the rewritten text and is not
    // taken for a row.
    char text[200];
    std::snprintf(text, sizeof text, "%d\t%.4f\t%.4f\tindex = %d", iter, least_squares, correlation, index);
    if (s != text)
        return false;
    // The columns lie between the first tab and the one before "index". In
    // "3\t1.5000\t0.2000\tindex = 4" these tabs are at 1 and 15, so 15 - 1 - 1 = 13 characters are
    // taken from position 2: "1.5000\t0.2000".
    const size_t first = s.find('\t');
    row = {s + "\n", iter, s.substr(first + 1, s.find("\tindex") - first - 1), least_squares, index};
    return true;
}

/// The progress table lines of `text`, in order.
std::vector<TableLine> table(const std::string &text)
{
    std::vector<TableLine> rows;
    std::istringstream in(text);
    std::string s;
    // Reused for every line. parse_table_line writes it only when it returns true, so a rejected
    // line leaves nothing half filled to be stored.
    TableLine row;
    while (std::getline(in, s))
        if (parse_table_line(s, row))
            rows.push_back(row);
    return rows;
}

std::string joined(const std::vector<TableLine> &rows)
{
    std::string s;
    for (const TableLine &r : rows)
        s += r.text;
    return s;
}

/// Everything before the first banner line: the parameter block.
std::string parameter_block(const std::string &out)
{
    // Without banners find returns npos and the whole text comes back, which then fails the
    // comparisons of the callers instead of throwing.
    return out.substr(0, out.find(BANNERS));
}

/// The closing block: from the run-time line to the end.
std::string closing_block(const std::string &text)
{
    // Runs to the very end of the text, so anything printed after the report is part of the block
    // and shows up when the block is compared with a report printed anew.
    const size_t at = text.find("Cas behu: ");
    return at == std::string::npos ? "" : text.substr(at);
}

/// The values the closing block `closing` shows, read back.
SearchResult report_values(const std::string &closing)
{
    SearchResult result;
    // The -1 values mark what could not be read. They are printed back by report_text, and the
    // text then differs from the closing block.
    result.run_time = -1;
    result.best_fitness = {-1, -1};
    std::sscanf(closing.c_str(), "Cas behu: %ld", &result.run_time);
    const std::string heading = "Nejlepsi reseni:\n";
    const size_t equation = closing.find(heading);
    if (equation != std::string::npos) {
        const size_t start = equation + heading.size();
        // The equation is the one line below the heading, taken without its newline.
        result.rovnice = closing.substr(start, closing.find('\n', start) - start);
    }
    const size_t fitness = closing.find("Fitness: ");
    if (fitness != std::string::npos)
        std::sscanf(closing.c_str() + fitness, "Fitness: ctverce = %lf, korelace = %lf",
                    &result.best_fitness.hodn_nejmensi_ctverce, &result.best_fitness.hodn_korelace);
    return result;
}

/// The text print_report writes for `result`.
std::string report_text(const SearchResult &result)
{
    // print_report writes to a FILE, so a temporary file takes the text before it is turned into a
    // string.
    std::FILE *f = std::tmpfile();
    print_report(f, result);
    return drained(f);
}

// The first two arguments of search_reference are the population and the number of generations
// after generation 0. The run with seed 6 guards against a seed that is read but has no effect,
// which the two equal runs alone would not reveal.
TEST(SearchRun, SameSeedSameText)
{
    const ProcessResult first = search_reference(20, 10, {"-s", "5"});
    const ProcessResult again = search_reference(20, 10, {"-s", "5"});
    const ProcessResult other = search_reference(20, 10, {"-s", "6"});
    for (const ProcessResult *r : {&first, &again, &other})
        expect_complete(*r);
    // The run-time line depends on the clock, so it is dropped before texts are compared.
    EXPECT_EQ(without_run_time(first.out), without_run_time(again.out));
    EXPECT_NE(without_run_time(first.out), without_run_time(other.out));
}

TEST(SearchRun, OutputIsBlockBannersTableAndReport)
{
    // With I = 0 only generation 0 is scored, and the table still has its one line.
    for (int I : {10, 0}) {
        SCOPED_TRACE("I = " + std::to_string(I));
        // A fresh, empty working directory for each run, so that any file the search leaves behind
        // is seen.
        const TempDir workdir;
        const ProcessResult r = search_reference(20, I, {"-s", "5"}, workdir.path());
        expect_complete(r);
        EXPECT_TRUE(std::filesystem::is_empty(workdir.path())) << "without -l nothing but standard output";
        const std::vector<TableLine> rows = table(r.out);
        // Generation 0 has a line of its own, hence I + 1. The check is an ASSERT because the loop
        // below indexes the rows.
        ASSERT_EQ(rows.size(), static_cast<size_t>(I) + 1);
        for (int k = 0; k <= I; k++)
            EXPECT_EQ(rows[static_cast<size_t>(k)].iter, k);

        // The banners follow the seed line, the last of the parameter block.
        const std::string seed_line = "Semeno generatoru:          5\n";
        const std::string block = parameter_block(r.out);
        // Must hold before the subtraction in the next check: sizes are unsigned, and a shorter
        // block would wrap round to a huge position.
        ASSERT_GE(block.size(), seed_line.size());
        EXPECT_EQ(block.substr(block.size() - seed_line.size()), seed_line);
        // The output is put together again from its parts, so a stray or missing character
        // anywhere between them fails here, even in a line that table() would skip.
        EXPECT_EQ(r.out, block + BANNERS + HEADING + joined(rows) + closing_block(r.out));

        // The report shows its values in print_report's formats, the equation
        // as order 2 without g prints it.
        const std::string closing = closing_block(r.out);
        const SearchResult shown = report_values(closing);
        // Reading the values and printing them again has to give the same text. This checks the
        // format without knowing which values the search found.
        EXPECT_EQ(report_text(shown), closing);
        // An equation of order 2 prints the y(1) term, a plus sign and the y(0) term. A right side
        // g would add something after it, so the text has to end here.
        const std::string last_term = "*y(0)";
        EXPECT_NE(shown.rovnice.find("*y(1)+"), std::string::npos) << shown.rovnice;
        ASSERT_GE(shown.rovnice.size(), last_term.size()) << shown.rovnice;
        EXPECT_EQ(shown.rovnice.substr(shown.rovnice.size() - last_term.size()), last_term);
    }
}

// The log is compared with the parameter block and the report of the same run's console output,
// but with its own table lines, since the fitness columns of the two tables differ on purpose.
TEST(SearchRun, LogHoldsBlockTableAndReportWithoutBanners)
{
    const TempDir dir;
    const ProcessResult r = search_reference(20, 10, {"-s", "5", "-l", dir.file("stat.txt")});
    expect_complete(r);
    const std::string log = read_file(dir.file("stat.txt"));
    const std::vector<TableLine> rows = table(log);
    ASSERT_EQ(rows.size(), 11u);
    for (int k = 0; k <= 10; k++)
        EXPECT_EQ(rows[static_cast<size_t>(k)].iter, k);
    EXPECT_EQ(log, parameter_block(r.out) + HEADING + joined(rows) + closing_block(r.out));
    EXPECT_EQ(log.find("**********************"), std::string::npos);
}

// Rebuilds the console column from the log. If the log's least squares were 5, 3, 4, the console
// would show 5, 5, 3: generation 1 still shows generation 0's value, and generation 2 shows the 3
// found in generation 1.
TEST(SearchRun, ConsoleShowsTheBestFoundBeforeEachGeneration)
{
    const TempDir dir;
    const ProcessResult r = search_reference(20, 10, {"-s", "5", "-l", dir.file("stat.txt")});
    expect_complete(r);
    const std::vector<TableLine> console = table(r.out);
    const std::vector<TableLine> log = table(read_file(dir.file("stat.txt")));
    ASSERT_EQ(console.size(), 11u);
    ASSERT_EQ(log.size(), 11u);

    // The log line of a generation shows its own best, the console line the
    // best of the generations before it (for generation 1: generation 0's).
    EXPECT_EQ(console[0].text, log[0].text);
    // Index of the log line with the lowest least squares among the generations before k.
    size_t best_before = 0;
    bool columns_differ = false;
    for (size_t k = 1; k < console.size(); k++) {
        SCOPED_TRACE("generation " + std::to_string(k));
        EXPECT_EQ(console[k].fitness, log[best_before].fitness);
        // Unlike the fitness, the index on the console belongs to the generation of the line
        // itself, so it is compared with the log line of the same k.
        EXPECT_EQ(console[k].index, log[k].index);
        columns_differ = columns_differ || console[k].fitness != log[k].fitness;
        // Updated only after the checks, because line k of the console must not yet know
        // generation k. The strict comparison keeps the earlier generation on a tie.
        if (log[k].least_squares < log[best_before].least_squares)
            best_before = k;
    }
    EXPECT_TRUE(columns_differ) << "the run never improved, so the two columns were not told apart";

    const size_t at = r.out.find("Fitness: ctverce = ");
    ASSERT_NE(at, std::string::npos);
    // 19 is the length of "Fitness: ctverce = ", and stod stops at the comma behind the number.
    // After the loop best_before covers the last generation too, as the final report does.
    EXPECT_NEAR(std::stod(r.out.substr(at + 19)), log[best_before].least_squares, 5e-5);
}

// With two slots both are taken by copies of the best candidate, so the fitness of generation 0
// has to stand in every later line.
TEST(SearchRun, TwoCandidatesKeepTheBestOfGenerationZero)
{
    const TempDir dir;
    const ProcessResult r = search_reference(2, 5, {"-s", "5", "-l", dir.file("stat.txt")});
    expect_complete(r);
    // As the best never changes, the console's best so far and the log's best of the generation
    // agree, and one set of checks serves both texts.
    for (const std::string &text : {r.out, read_file(dir.file("stat.txt"))}) {
        const std::vector<TableLine> rows = table(text);
        ASSERT_EQ(rows.size(), 6u);
        // Starts at 1 because in generation 0 the two candidates may differ and the best may sit
        // in either slot.
        for (size_t k = 1; k < rows.size(); k++) {
            SCOPED_TRACE("generation " + std::to_string(k));
            EXPECT_EQ(rows[k].fitness, rows[0].fitness);
            EXPECT_EQ(rows[k].index, 0) << "two equal elite copies: the lower slot";
        }
        const size_t at = text.find("Fitness: ctverce = ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NEAR(std::stod(text.substr(at + 19)), rows[0].least_squares, 5e-5);
    }
}

// 3725 = 1 * 3600 + 2 * 60 + 5 gives 1:02:05, with minutes and seconds padded to two digits and
// the hours not. 90000 s are 25 hours: the hours run on past 24 instead of turning into days.
TEST(SearchReport, RunTimeInSecondsAndHoursMinutesSeconds)
{
    struct Case {
        long run_time;
        const char *line;
    };
    const Case cases[] = {
        {3725, "Cas behu: 3725 sec., (1:02:05)\n"},
        {90000, "Cas behu: 90000 sec., (25:00:00)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.run_time);
        SearchResult result;
        result.best_fitness = {1.5, -0.25};
        result.rovnice = "t*y(1)+3.000000*y(0)";
        result.run_time = c.run_time;
        EXPECT_EQ(report_text(result), std::string(c.line) +
                                           "\n\nNejlepsi reseni:\nt*y(1)+3.000000*y(0)\n"
                                           "\nFitness: ctverce = 1.500000, korelace = -0.250000\n");
    }
}

TEST(SearchRun, ReproducesTheReviewedRun)
{
    // The run was read and found sound when the copies were stored; any change
    // to the draws, the scoring or the formats shows up here. The copies are
    // the run's standard output and log without their run-time lines:
    //   odesearch data 2 3 ne 0.8 0.2 100 100 CTVERCE -s 7 [-l log] | grep -v '^Cas behu: '
    const std::string expected_out = read_file(TEST_DATA_DIR "/search_seed7.out");
    const std::string expected_log = read_file(TEST_DATA_DIR "/search_seed7.log");
    // Checked first, so that an empty copy is reported as such and not as a difference in every
    // run below.
    ASSERT_FALSE(expected_out.empty());
    ASSERT_FALSE(expected_log.empty());

    struct Case {
        const char *what;
        std::vector<std::string> options;
        bool with_log;
    };
    const TempDir dir;
    const std::string log_file = dir.file("stat.txt");
    // The three runs share one seed and one pair of copies, so neither the number of threads nor
    // the writing of a log may change a draw or a printed digit. Without -j the program picks the
    // number of threads itself.
    const std::vector<Case> cases = {
        {"one thread per core", {"-s", "7"}, false},
        {"one thread", {"-s", "7", "-j", "1"}, false},
        {"with a log", {"-s", "7", "-l", log_file}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = search_reference(100, 100, c.options);
        expect_complete(r);
        EXPECT_EQ(without_run_time(r.out), expected_out);
        if (c.with_log) {
            EXPECT_EQ(without_run_time(read_file(log_file)), expected_log);
        }
    }
}

} // namespace

// A search owns everything it draws from and decides by, so searches that run
// side by side in one process each print what they print alone.
TEST(SearchRun, SearchesSideBySideEachPrintWhatTheyPrintAlone)
{
    const MeasuredData data = reference_measured();
    std::vector<SearchConfig> runs(4);
    // Runs 0 and 3 use the same method, so the last check of this test can put their difference
    // down to the seed.
    const TMetoda methods[] = {CTVERCE, KORELACE, VAZSOUCET, CTVERCE};
    for (size_t k = 0; k < runs.size(); k++) {
        runs[k].depth = 3;
        runs[k].popul_size = 30;
        runs[k].iter_num = 15;
        runs[k].zadana_metoda = methods[k];
        runs[k].seed = static_cast<unsigned>(100 + k);
    }
    // Even runs get one thread and odd runs two, so both kinds of scoring are under way at the
    // same time.
    const auto threads = [](size_t k) { return 1 + static_cast<int>(k % 2); };
    std::vector<PrintedSearch> alone;
    for (size_t k = 0; k < runs.size(); k++)
        alone.push_back(printed_search(runs[k], data, threads(k)));

    // Sized before any thread starts. Each thread writes only its own element, so no lock is
    // needed and the vector must not grow meanwhile.
    std::vector<PrintedSearch> together(runs.size());
    std::vector<std::thread> side_by_side;
    // k is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    for (size_t k = 0; k < runs.size(); k++)
        side_by_side.emplace_back([&, k] { together[k] = printed_search(runs[k], data, threads(k)); });
    for (std::thread &t : side_by_side)
        t.join();
    for (size_t k = 0; k < runs.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(together[k].out, alone[k].out);
        EXPECT_EQ(together[k].log, alone[k].log);
        // Compared exactly, which catches differences too small for the printed decimals.
        EXPECT_EQ(together[k].result.convergence, alone[k].result.convergence);
    }
    EXPECT_NE(alone[0].out, alone[3].out) << "the seeds make different runs";
}

namespace {

// A small search that is quick to repeat. The tests below change single settings of it and differ
// otherwise only by the seed.
SearchConfig limited_search(unsigned seed)
{
    SearchConfig p;
    p.depth = 4;
    p.popul_size = 40;
    p.iter_num = 40;
    p.seed = seed;
    return p;
}

} // namespace

// Crossover keeps a parent's tree where it would make a longer one than the
// limit, so no tree outgrows the limit or the longest tree of generation 0.
TEST(SearchLimits, NoCrossoverMakesATreeLongerThanTheLimit)
{
    const MeasuredData data = reference_measured(2);
    // Counts trees after generation 0 that are exactly as long as the limit. Were it to stay 0,
    // the bound would have held without ever being put to the test.
    int limited_trees = 0;
    for (int max_length : {1, 5, 9, 20}) {
        for (unsigned seed = 1; seed <= 6; seed++) {
            SCOPED_TRACE(testing::Message() << "limit " << max_length << ", seed " << seed);
            SearchConfig p = limited_search(seed);
            // Even seeds search with a right side, so its tree is held to the limit as well.
            p.prava_strana = seed % 2 == 0;
            p.max_length = max_length;
            // Generation 0 is not held to the limit, so its longest tree may raise the bound. With
            // a limit of 5 and an initial tree of 12, later trees may be up to 12 long.
            int bound = max_length;
            Observer observer;
            observer.on_scored = [&](int iter, Diff_R *const *gener, const Fitness *, int n, const GPContext &) {
                for (int k = 0; k < n; k++)
                    for (int i = 0; i < gener[k]->get_f_count(); i++) {
                        const int length = gener[k]->tree(i).get_length();
                        // Relies on generation 0 being reported before the others: the bound is
                        // complete by the time it is first checked.
                        if (iter == 0)
                            bound = std::max(bound, length);
                        else
                            ASSERT_LE(length, bound) << "generation " << iter << ", slot " << k << ", tree " << i;
                        limited_trees += iter > 0 && length == max_length;
                    }
            };
            search_with(p, data, 1, &observer);
        }
    }
    EXPECT_GT(limited_trees, 0) << "the limit was never reached";

    // A limit that nothing reaches changes nothing.
    SearchConfig p = limited_search(3);
    const PrintedSearch free = printed_search(p, data);
    p.max_length = 1000000;
    EXPECT_EQ(printed_search(p, data).out, free.out);
    // The counterpart: a tight limit has to change the run, or the equality above would also hold
    // for a setting that is ignored.
    p.max_length = 3;
    EXPECT_NE(printed_search(p, data).out, free.out);
}

// A search with a target ends after the first generation whose best ever
// reaches it; the same generations as without the target up to there.
TEST(SearchLimits, TargetEndsTheSearchAfterTheGenerationThatReachesIt)
{
    const MeasuredData data = reference_measured(2);
    SearchConfig p = limited_search(7);
    const PrintedSearch full = printed_search(p, data);
    const std::vector<double> &convergence = full.result.convergence;
    // Turns the best of each generation into the best so far: 5, 7, 3 becomes 5, 5, 3. The target
    // is judged by this running minimum.
    double best = convergence[0];
    std::vector<double> best_ever;
    for (double v : convergence)
        best_ever.push_back(best = std::min(best, v));
    ASSERT_LT(best_ever.back(), best_ever.front()) << "the run must improve for the test to mean something";

    for (size_t g : {size_t{0}, size_t{1}, best_ever.size() / 2, best_ever.size() - 1}) {
        SCOPED_TRACE(testing::Message() << "target reached in generation " << g);
        // The first generation that reaches the target can come before g when the best stood
        // still. With 5, 5, 3 and g = 1 the target is 5, and generation 0 already meets it.
        const size_t reached = static_cast<size_t>(
            std::find_if(best_ever.begin(), best_ever.end(), [&](double v) { return v <= best_ever[g]; }) -
            best_ever.begin());
        p.has_target = true;
        // Exactly a value the search attains, so a target that is merely equalled has to count as
        // reached.
        p.target = best_ever[g];
        const PrintedSearch cut = printed_search(p, data);
        // Counts the generations after generation 0, so it is 0 when the first population already
        // meets the target, while convergence then has one element.
        EXPECT_EQ(cut.result.generations, static_cast<int>(reached));
        // Reaching the target is a regular end. Only a stop request sets this flag, as the
        // deadline test below shows.
        EXPECT_FALSE(cut.result.stopped);
        EXPECT_EQ(cut.result.best_fitness.hodn_nejmensi_ctverce, best_ever[reached]);
        EXPECT_EQ(std::vector<double>(convergence.begin(), convergence.begin() + static_cast<long>(reached) + 1),
                  cut.result.convergence);
        const std::vector<TableLine> rows = table(cut.log);
        ASSERT_EQ(rows.size(), reached + 1);
        const std::vector<TableLine> full_rows = table(full.log);
        // The log is used because its lines show each generation's own best. The shortened table
        // must be a prefix of the full one, character for character.
        EXPECT_EQ(joined(rows),
                  joined(std::vector<TableLine>(full_rows.begin(), full_rows.begin() + static_cast<long>(reached) + 1)));
    }
}

// A deadline that has passed leaves generation 0 alone, as a stopped search.
TEST(SearchLimits, DeadlineEndsTheSearchBeforeTheNextGeneration)
{
    const MeasuredData data = reference_measured(2);
    // A flag that stays lowered, so that only the deadline can end the search. It must outlive the
    // search that looks at it.
    const std::atomic<int> never{0};
    const SearchResult r =
        search_with(limited_search(5), data, 1, nullptr, StopRequest(never, std::chrono::steady_clock::now()));
    EXPECT_EQ(r.generations, 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.convergence.size(), 1u);
}

// The expected counts fit population times samples divided by CANDIDATE_STEPS_PER_THREAD, rounded
// down, at most the number of CPUs and at least 1. Two candidates with exactly that many samples
// pay for two threads; one sample fewer leaves one.
TEST(SearchThreads, AsManyAsTheWorkOfAGenerationPaysFor)
{
    struct Case {
        const char *what;
        int popul_size;
        size_t samples;
        int cpus;
        int threads;
    };
    const Case cases[] = {
        {"the worked example", 100, 401, 15, 1},
        {"a large search on 8 CPUs", 1000, 5001, 8, 8},
        {"a large search on one CPU", 1000, 5001, 1, 1},
        {"a small population on long data", 100, 5001, 15, 3},
        {"just enough for two", 2, CANDIDATE_STEPS_PER_THREAD, 4, 2},
        {"just too little for two", 2, CANDIDATE_STEPS_PER_THREAD - 1, 4, 1},
        {"no candidates", 0, 401, 4, 1},
        {"no CPU said", 1000, 5001, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(search_threads(c.popul_size, c.samples, c.cpus), c.threads) << c.what;
}

// What a search cannot run is refused by name before anything is drawn: an
// odd population once wrote past the end of the new generation.
TEST(SearchConfig, SettingsThatASearchCannotRunAreRefusedByName)
{
    // `named` is how the message of the exception has to begin, and `spoil` makes a single setting
    // unusable. The lambdas capture nothing, so a plain function pointer holds them.
    struct Case {
        const char *named;
        void (*spoil)(SearchConfig &);
    };
    const Case cases[] = {
        {"the population", [](SearchConfig &c) { c.popul_size = 1; }},
        {"the population", [](SearchConfig &c) { c.popul_size = 3; }},
        {"the population", [](SearchConfig &c) { c.popul_size = 0; }},
        {"the population", [](SearchConfig &c) { c.popul_size = -2; }},
        {"the order", [](SearchConfig &c) { c.rad = 0; }},
        {"the depth", [](SearchConfig &c) { c.depth = 0; }},
        {"the generations", [](SearchConfig &c) { c.iter_num = -1; }},
        {"Pc", [](SearchConfig &c) { c.Pc = 1.5f; }},
        {"Pc", [](SearchConfig &c) { c.Pc = -0.1f; }},
        {"Pc", [](SearchConfig &c) { c.Pc = NAN; }},
        {"Pm", [](SearchConfig &c) { c.Pm = INFINITY; }},
        {"Pm", [](SearchConfig &c) { c.Pm = NAN; }},
        {"the method", [](SearchConfig &c) { c.zadana_metoda = static_cast<TMetoda>(3); }},
        {"max_length", [](SearchConfig &c) { c.max_length = -1; }},
        {"the target", [](SearchConfig &c) { c.has_target = true, c.target = NAN; }},
        {"restart_after", [](SearchConfig &c) { c.restart_after = -1; }},
        {"the proposals", [](SearchConfig &c) { c.proposals = -1; }},
        {"the deep share", [](SearchConfig &c) { c.deep_share = -1; }},
        {"the deep share", [](SearchConfig &c) { c.deep_share = 101; }},
        {"the generations between refinements", [](SearchConfig &c) { c.refinement.every = -1; }},
        {"the candidates refined", [](SearchConfig &c) { c.refinement.count = -1; }},
        {"the bounds of a refinement", [](SearchConfig &c) { c.refinement.limits.max_iterations = -1; }},
        {"the bounds of a refinement", [](SearchConfig &c) { c.refinement.limits.max_work = -1; }},
        {"the table of constants", [](SearchConfig &c) { c.num_const = 0; }},
        {"the table of constants", [](SearchConfig &c) { c.num_const = OWN_NUMBER; }},
        {"the bounds of the constants", [](SearchConfig &c) { c.const_min = NAN; }},
        {"the bounds of the constants", [](SearchConfig &c) { c.const_max = INFINITY; }},
        {"the bounds of the constants", [](SearchConfig &c) { c.const_min = 1, c.const_max = -1; }},
        {"the functions", [](SearchConfig &c) { c.functions = {ADD}; }},
        {"the functions", [](SearchConfig &c) { c.functions = {SIN, 0}; }},
    };
    const MeasuredData &data = reference_measured();
    for (const Case &c : cases) {
        // A fresh configuration for each case, so that the spoiled setting is the only reason for
        // a refusal.
        SearchConfig config = limited_search(3);
        c.spoil(config);
        Observer heard;
        bool told = false;
        // Would be called as soon as a generation is scored, so `told` staying false shows that
        // the refusal came before that.
        heard.on_scored = [&](int, Diff_R *const *, const Fitness *, int, const GPContext &) { told = true; };
        try {
            search_with(config, data, 2, &heard);
            // Reached only if the search came back without throwing. An exception of another type
            // is not caught here and fails the test on its own.
            ADD_FAILURE() << c.named << ": not refused";
        } catch (const std::invalid_argument &e) {
            // rfind from position 0 can match only at the start, so the result 0 means that the
            // message begins with the name.
            EXPECT_EQ(std::string(e.what()).rfind(c.named, 0), 0u) << e.what();
        }
        EXPECT_FALSE(told) << c.named;
        // Many runs refuse them before a place starts.
        RunObserver nobody;
        EXPECT_THROW(runs_with(config, 3, 2, data, StopRequest(), nobody), std::invalid_argument) << c.named;
    }
}

// The edges of the ranges are settings like any other.
TEST(SearchConfig, TheEdgesOfTheRangesRun)
{
    // Each value is the last one allowed on its side: the smallest even population, a crossover
    // rate of 0, a mutation rate of 1, no generation after the first, and a table of one constant
    // whose bounds coincide at 2.5.
    SearchConfig config = limited_search(3);
    config.popul_size = 2;
    config.Pc = 0;
    config.Pm = 1;
    config.iter_num = 0;
    config.num_const = 1;
    config.const_min = config.const_max = 2.5;
    EXPECT_NO_THROW(check_config(config));
    const SearchResult r = search_with(config, reference_measured());
    EXPECT_EQ(r.generations, 0);
    // The opposite ends of the two rates and the largest table, one below the OWN_NUMBER refused
    // above. These are only checked, not run.
    config.Pc = 1;
    config.Pm = 0;
    config.num_const = OWN_NUMBER - 1;
    EXPECT_NO_THROW(check_config(config));
}
