// odesearch -r as a process: every line of the table is the run of its seed
// alone, whatever the threads; limits of size, target and time on real runs;
// the functions that -f chooses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

using namespace odesearch;

namespace {

/// The text from `marker` on, or "" when it is not there.
std::string from(const std::string &text, const std::string &marker)
{
    const size_t at = text.find(marker);
    return at == std::string::npos ? "" : text.substr(at);
}

/// The line of run `run` with seed `seed` that the report of a single run
/// shows, with the column of its g (ano, ne) when `g` is not empty.
std::string table_line(int run, unsigned seed, const std::string &single_out, const std::string &g = "")
{
    const std::string report = from(single_out, "\n\nNejlepsi reseni:\n");
    std::istringstream in(report.substr(std::string("\n\nNejlepsi reseni:\n").size()));
    std::string equation, blank, fitness;
    std::getline(in, equation);
    std::getline(in, blank);
    std::getline(in, fitness);
    // The fitness line prints with %f as the table does, so its text is taken as it stands.
    const std::string numbers = fitness.substr(std::string("Fitness: ctverce = ").size());
    const std::string ls_text = numbers.substr(0, numbers.find(','));
    const std::string corr_text = numbers.substr(numbers.find("korelace = ") + 11);
    return std::to_string(run) + "\t" + std::to_string(seed) + "\t" + (g.empty() ? "" : g + "\t") + ls_text + "\t" +
           corr_text + "\t" + equation + "\n";
}

/// The table lines of a run of `runs` runs, heading excluded; `heading` without the column of g.
std::string table_of(const std::string &out,
                     const std::string &heading = "Beh\tSemeno\tCtverce\tKorelace\tRovnice\n")
{
    const size_t at = out.find(heading);
    if (at == std::string::npos)
        return "";
    const std::string rest = out.substr(at + heading.size());
    return rest.substr(0, rest.find("Nejlepsi beh: "));
}

TEST(Runs, EveryLineIsTheRunOfItsSeedAloneWhateverTheThreads)
{
    const ProcessResult one_thread = search_reference(30, 20, {"-s", "7", "-r", "5", "-j", "1"});
    const ProcessResult many_threads = search_reference(30, 20, {"-s", "7", "-r", "5", "-j", "8"});
    ASSERT_EQ(one_thread.exit_code, 0) << one_thread.err;
    EXPECT_EQ(one_thread.err, "");
    EXPECT_EQ(without_run_time(one_thread.out), without_run_time(many_threads.out));

    std::string expected_table;
    std::vector<std::string> singles;
    for (int run = 1; run <= 5; run++) {
        const unsigned seed = 6 + static_cast<unsigned>(run);
        singles.push_back(search_reference(30, 20, {"-s", std::to_string(seed), "-j", "1"}).out);
        expected_table += table_line(run, seed, singles.back());
    }
    EXPECT_EQ(table_of(one_thread.out), expected_table);

    // The best run's report is that run's own, under the line that names it.
    const std::string best = from(one_thread.out, "Nejlepsi beh: ");
    ASSERT_FALSE(best.empty());
    int run = 0;
    unsigned seed = 0;
    ASSERT_EQ(std::sscanf(best.c_str(), "Nejlepsi beh: %d (semeno %u)", &run, &seed), 2);
    ASSERT_TRUE(run >= 1 && run <= 5);
    EXPECT_EQ(seed, 6u + static_cast<unsigned>(run));
    EXPECT_EQ(without_run_time(best.substr(best.find('\n') + 1)),
              without_run_time(from(singles[static_cast<size_t>(run - 1)], "Cas behu: ")));
}

TEST(Runs, TableAndReportGoToTheLogLineForLine)
{
    TempDir dir;
    const std::string log = dir.file("log.txt");
    const ProcessResult r = search_reference(20, 5, {"-s", "3", "-r", "4", "-l", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(log), r.out);
}

TEST(Runs, EachRunStopsAtTheTargetAsItsSingleRunDoes)
{
    const ProcessResult runs = search_reference(30, 60, {"-s", "20", "-r", "4", "-e", "0.5", "-j", "2"});
    ASSERT_EQ(runs.exit_code, 0) << runs.err;
    std::string expected;
    for (int run = 1; run <= 4; run++) {
        const unsigned seed = 19 + static_cast<unsigned>(run);
        expected += table_line(run, seed, search_reference(30, 60, {"-s", std::to_string(seed), "-e", "0.5"}).out);
    }
    EXPECT_EQ(table_of(runs.out), expected);
}

TEST(Runs, WithRefinedConstantsEveryLineIsStillTheRunOfItsSeedAlone)
{
    const std::vector<std::string> refined = {"-c", "4", "-h"};
    std::vector<std::string> options = {"-s", "7", "-r", "3", "-j", "2"};
    options.insert(options.end(), refined.begin(), refined.end());
    const ProcessResult runs = search_reference(24, 20, options);
    ASSERT_EQ(runs.exit_code, 0) << runs.err;
    std::string expected;
    for (int run = 1; run <= 3; run++) {
        const unsigned seed = 6 + static_cast<unsigned>(run);
        std::vector<std::string> single = {"-s", std::to_string(seed)};
        single.insert(single.end(), refined.begin(), refined.end());
        expected += table_line(run, seed, search_reference(24, 20, single).out);
    }
    EXPECT_EQ(table_of(runs.out), expected);
}

TEST(Runs, TheRecommendedJobIsManyRunsWithRefinedConstantsForItsTime)
{
    // Generations without end: only the time ends the runs.
    const ProcessResult r = search_reference(20, 100000000, {"-s", "1", "-a", "0.5", "-j", "2"});
    EXPECT_EQ(r.exit_code, 0);
    // How far half a second gets depends on the machine, so whether the answer
    // is good enough to go without the warning does too.
    EXPECT_EQ(without_answer_warning(r.err), "Vypocet ukoncen po 0.5 s.\n");
    for (const char *line : {"Casovy limit:               0.5 s\n", "Pocet behu:                 1000000\n",
                             "Zpresneni konstant:         kazdych 20 generaci\n",
                             "Restart populace:           po 10 generacich bez zlepseni\n", "Nejlepsi beh: ",
                             "\nZpresnene reseni:\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

// Data of one's own seldom say whether they need g: the recommended job
// tries both, the odd runs as prava_str asks and the even ones the other way,
// each the search of its seed with that g alone, and the table says which.
TEST(Runs, TheRecommendedJobAlternatesGEachRunItsSeedsSearchWithThatG)
{
    const auto args = [](const std::string &g, const std::vector<std::string> &options) {
        std::vector<std::string> all = {reference_data_file(), "2", "3", g, "0.8", "0.2", "24", "20", "CTVERCE"};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    };
    for (const std::string asked : {"ne", "ano"}) {
        SCOPED_TRACE(asked);
        const std::string other = asked == "ne" ? "ano" : "ne";
        // A time far beyond what the runs take: they end by their count. Without
        // proposals, which would give every run the same answer at once.
        const ProcessResult job = run_program(
            ODESEARCH_BIN, args(asked, {"-s", "7", "-r", "4", "-w", "0", "-k", "0", "-a", "100", "-j", "2"}));
        ASSERT_EQ(job.exit_code, 0) << job.err;
        EXPECT_NE(job.out.find("Prava strana:               " + asked + " v lichych bezich, " + other +
                               " v sudych (-a)\n"),
                  std::string::npos);
        std::string expected;
        for (int run = 1; run <= 4; run++) {
            const std::string g = run % 2 == 1 ? asked : other;
            const unsigned seed = 6 + static_cast<unsigned>(run);
            // -a brings -c 20, and -c the restart.
            const ProcessResult single = run_program(ODESEARCH_BIN, args(g, {"-s", std::to_string(seed), "-c", "20"}));
            expected += table_line(run, seed, single.out, g);
        }
        EXPECT_EQ(table_of(job.out, "Beh\tSemeno\tPrava\tCtverce\tKorelace\tRovnice\n"), expected);
    }
}

TEST(Runs, TimeLimitEndsTheJobWithTheBestFoundSoFar)
{
    // Without the limit either job would run for days.
    const ProcessResult one = search_reference(20, 100000000, {"-s", "1", "-t", "0.5", "-j", "1"});
    EXPECT_EQ(one.exit_code, 0);
    EXPECT_EQ(one.err, "Vypocet ukoncen po 0.5 s.\n");
    EXPECT_NE(one.out.find("\nFitness: ctverce = "), std::string::npos);

    const ProcessResult many = search_reference(20, 100000000, {"-s", "1", "-t", "0.5", "-r", "1000", "-j", "2"});
    EXPECT_EQ(many.exit_code, 0);
    EXPECT_EQ(many.err, "Vypocet ukoncen po 0.5 s.\n");
    const std::string table = table_of(many.out);
    ASSERT_FALSE(table.empty());
    std::istringstream in(table);
    std::string line;
    int expected_run = 1;
    while (std::getline(in, line)) {
        EXPECT_EQ(line.substr(0, line.find('\t')), std::to_string(expected_run++));
        EXPECT_NE(line.find(" (prerusen)"), std::string::npos) << line;
    }
    EXPECT_LE(expected_run - 1, 2) << "runs not started are skipped";
    EXPECT_NE(many.out.find("Nejlepsi beh: "), std::string::npos);
}

} // namespace

namespace {

/// The least squares that a "Fitness: ..." line at `at` of `text` shows.
double least_squares_at(const std::string &text, size_t at)
{
    double ls = -1, corr = 0;
    std::sscanf(text.c_str() + at, "Fitness: ctverce = %lf, korelace = %lf", &ls, &corr);
    return ls;
}

} // namespace

TEST(Refined, PrintsTheSimplifiedAndTheRefinedEquationAfterTheReport)
{
    TempDir dir;
    const std::string log = dir.file("log.txt"), csv = dir.file("fit.csv");
    const ProcessResult plain = search_reference(30, 20, {"-s", "7"});
    const ProcessResult r = search_reference(30, 20, {"-s", "7", "-p", "-l", log, "-o", csv});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The approximant this short search ends at fits far above the data's noise: standard error says so, after the report.
    EXPECT_EQ(r.err.rfind("Varovani: rezidua (RMS ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" jsou daleko nad sumem dat ("), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Varovani"), std::string::npos);
    // Everything up to the end of the usual report is as without -p.
    ASSERT_EQ(without_run_time(r.out).substr(0, without_run_time(plain.out).size()), without_run_time(plain.out));
    const std::string added = r.out.substr(plain.out.size());
    const std::string simplified = "\nZjednodusene reseni:\ny'' = ";
    ASSERT_EQ(added.substr(0, simplified.size()), simplified) << added;
    const size_t refined = added.find("\n\nZpresnene reseni:\ny'' = ");
    ASSERT_NE(refined, std::string::npos) << added;
    const size_t fitness = added.find("\n\nFitness: ctverce = ", refined);
    ASSERT_NE(fitness, std::string::npos) << added;
    // The quality line follows, and the uncertainties of the numbers and a warning end the output.
    const size_t quality = added.find("\n\nKvalita: rezidua RMS ", fitness);
    EXPECT_EQ(quality, added.find('\n', fitness + 2)) << added;
    EXPECT_NE(added.find("\nCisla rovnice a jejich nejistoty:\n", quality), std::string::npos) << added;
    EXPECT_EQ(added.back(), '\n');
    EXPECT_EQ(read_file(log).substr(read_file(log).size() - added.size()), added);

    // The refinement never makes the fit worse than the search's.
    const double searched = least_squares_at(plain.out, plain.out.rfind("Fitness: "));
    const double refined_ls = least_squares_at(added, fitness + 2);
    EXPECT_LE(refined_ls, searched);

    // The CSV's fourth column is the refined solution: its least squares are the shown ones.
    std::istringstream rows(read_file(csv));
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line, "t,namerene,reseni,zpresnene");
    double sum = 0;
    size_t count = 0;
    while (std::getline(rows, line)) {
        double t, measured, solved, refined_value;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &t, &measured, &solved, &refined_value), 4) << line;
        sum += (measured - refined_value) * (measured - refined_value);
        count++;
    }
    EXPECT_EQ(count, 401u);
    char shown[64];
    std::snprintf(shown, sizeof shown, "%f", sum);
    char printed[64];
    std::snprintf(printed, sizeof printed, "%f", refined_ls);
    EXPECT_STREQ(shown, printed);
}

TEST(Refined, ManyRunsRefineTheirFinalEquationsAndShowTheBest)
{
    const ProcessResult r = search_reference(30, 20, {"-s", "7", "-r", "4", "-p", "-j", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const size_t report = r.out.find("Nejlepsi beh: ");
    ASSERT_NE(report, std::string::npos);
    const size_t simplified = r.out.find("\nZjednodusene reseni:\n", report);
    const size_t refined = r.out.find("\n\nZpresnene reseni:\n", report);
    ASSERT_NE(simplified, std::string::npos);
    ASSERT_NE(refined, std::string::npos);
    const double best = least_squares_at(r.out, r.out.find("Fitness: ", report));
    EXPECT_LE(least_squares_at(r.out, r.out.rfind("Fitness: ")), best);
    // The same whatever the threads.
    EXPECT_EQ(without_run_time(search_reference(30, 20, {"-s", "7", "-r", "4", "-p", "-j", "5"}).out), without_run_time(r.out));
}

namespace {

TEST(Refined, TheTableOfManyRunsListsTheTrueEquationWithTheRunsThatFoundIt)
{
    // Run 8 (seed 8) ends at y'' = (cos(t) - 13.2)*y, six of the others at approximants of y'' = -13.2*y.
    const ProcessResult r = search_reference(100, 30, {"-s", "1", "-r", "8", "-p", "-j", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string table = "\nRovnice behu podle velikosti a shody:\n"
                              "Kody\tCtverce\tBIC\tBehu\tRovnice\n"
                              "1\t0.163909\t-3122.8\t6\ty'' = -13.189*y\n"
                              "4\t2.50244e-11\t-6813.4\t1\ty'' = (cos(t) - 13.2)*y (zvolena)\n";
    ASSERT_GE(r.out.size(), table.size());
    EXPECT_EQ(r.out.substr(r.out.size() - table.size()), table) << r.out;
    EXPECT_NE(r.out.find("\nZpresnene reseni:\ny'' = (cos(t) - 13.2)*y\n"), std::string::npos);
    // A single search shows no table.
    const ProcessResult one = search_reference(100, 30, {"-s", "8", "-p"});
    EXPECT_EQ(one.out.find("Rovnice behu"), std::string::npos);
    EXPECT_NE(one.out.find("\nZpresnene reseni:\ny'' = (cos(t) - 13.2)*y\n"), std::string::npos);
}

TEST(Refined, TheTimeLimitBoundsTheRefinementsOfManyRunsToo)
{
    // Without the limit the runs would go on for days; the refinements end with the limit.
    const ProcessResult r = search_reference(20, 100000000, {"-s", "1", "-t", "0.5", "-r", "1000", "-p", "-j", "2"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_answer_warning(r.err), "Vypocet ukoncen po 0.5 s.\n");
    const size_t refined = r.out.find("\n\nZpresnene reseni:\n");
    ASSERT_NE(refined, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n\nFitness: ctverce = ", refined), std::string::npos);
}

} // namespace

namespace {

/// `text` without the lines that start with one of `prefixes`.
std::string without_lines(const std::string &text, const std::vector<std::string> &prefixes)
{
    std::istringstream in(text);
    std::string kept, line;
    while (std::getline(in, line)) {
        bool dropped = false;
        for (const std::string &p : prefixes)
            dropped = dropped || line.rfind(p, 0) == 0;
        if (!dropped)
            kept += line + "\n";
    }
    return kept;
}

/// `number` as the parameter block writes a probability.
std::string three_decimals(const std::string &number)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", std::stod(number));
    return text;
}

/// y' = -exp(-t)*y from y(0) = 1 as GSL's stepper advances it (RK4 in two
/// half steps), a sample every 0.1 up to t = 5, with ten decimals: data that
/// tell -1 from a number near it.
std::string exponential_decay()
{
    const auto f = [](double t, double y) { return -std::exp(-t) * y; };
    std::string text = "0 1\n";
    double t = 0, y = 1;
    const double h = 0.05;
    for (int k = 1; k <= 50; k++) {
        for (int half = 0; half < 2; half++) {
            const double k1 = f(t, y), k2 = f(t + h / 2, y + h / 2 * k1), k3 = f(t + h / 2, y + h / 2 * k2),
                         k4 = f(t + h, y + h * k3);
            y += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
            t += h;
        }
        char line[64];
        std::snprintf(line, sizeof line, "%.1f %.10e\n", k * 0.1, y);
        text += line;
    }
    return text;
}

} // namespace

// Pc and Pm beyond [0, 1] and fewer than 0 generations, which the command
// line takes as they are, draw as their nearest values in range do; the
// parameter block shows what was given.
TEST(Runs, ProbabilitiesOutOfRangeAndNegativeGenerationsDrawAsTheEdgesDo)
{
    struct Case {
        std::vector<std::string> given, edge;
    };
    const Case cases[] = {
        {{"1.5", "-0.5", "8"}, {"1", "0", "8"}},
        {{"-2", "3", "8"}, {"0", "1", "8"}},
        {{"0.8", "0.2", "-3"}, {"0.8", "0.2", "0"}},
    };
    const std::vector<std::string> shown = {"Pravdepodobnost krizeni:", "Pravdepodobnost mutace:", "Pocet iteraci:",
                                            "Cas behu:"};
    for (const Case &c : cases) {
        for (const std::vector<std::string> &more : {std::vector<std::string>{}, {"-r", "3", "-j", "2"}}) {
            std::vector<ProcessResult> runs;
            for (const std::vector<std::string> &values : {c.given, c.edge}) {
                std::vector<std::string> args = {reference_data_file(), "2", "3", "ne", values[0], values[1], "20",
                                                 values[2], "CTVERCE", "-s", "4"};
                args.insert(args.end(), more.begin(), more.end());
                runs.push_back(run_program(ODESEARCH_BIN, args));
            }
            ASSERT_EQ(runs[0].exit_code, 0) << runs[0].err;
            EXPECT_EQ(runs[0].err, "");
            EXPECT_EQ(without_lines(runs[0].out, shown), without_lines(runs[1].out, shown)) << c.given[0];
            for (const std::string &given : {"Pc=" + three_decimals(c.given[0]), "Pm=" + three_decimals(c.given[1]),
                                             "I=" + c.given[2] + "\n"})
                EXPECT_NE(runs[0].out.find(given), std::string::npos) << given;
        }
    }
}

TEST(Functions, TheDefaultOnesChosenInAnyOrderMakeTheRunWithoutThem)
{
    const ProcessResult plain = search_reference(30, 20, {"-s", "7", "-p"});
    const ProcessResult chosen = search_reference(30, 20, {"-s", "7", "-p", "-f", "cos,sin"});
    ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
    EXPECT_NE(chosen.out, plain.out);
    EXPECT_EQ(without_run_time(without_lines(chosen.out, {"Funkce:"})), without_run_time(plain.out));
    // A function more is one more for growth to draw: another search.
    const ProcessResult more = search_reference(30, 20, {"-s", "7", "-p", "-f", "sin,cos,exp"});
    const std::string stars = "************************";
    EXPECT_NE(without_run_time(from(more.out, stars)), without_run_time(from(plain.out, stars)));
}

TEST(Functions, ExpFindsAnExponentiallyDecayingCoefficient)
{
    TempDir dir;
    const std::string data = dir.file("decay.txt");
    write_file(data, exponential_decay());
    // The settings of -a's job, with few runs so that it is seeded and quick.
    const ProcessResult r = run_program(ODESEARCH_BIN, {data, "1", "3", "ne", "0.8", "0.2", "100", "100", "CTVERCE",
                                                        "-s", "1", "-r", "20", "-c", "20", "-p", "-f", "sin,cos,exp",
                                                        "-j", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\nFunkce:                     sin,cos,exp\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nZpresnene reseni:\ny' = -exp(-t)*y\n"), std::string::npos) << r.out;
}
