#include "app/driver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <new>
#include <system_error>
#include <string>
#include <vector>

#include "app/answer_report.h"
#include "app/interrupt.h"
#include "app/multi_report.h"
#include "app/result_files.h"
#include "app/search_report.h"
#include "app/standard_streams.h"
#include "fit/refine.h"
#include "io/output_file.h"
#include "search/job.h"
#include "search/search.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace odesearch {

namespace {

/// Drops every output (-l, -o, -g, in this order) that would write over the
/// data file or over the file of an output before it, with a message.
void refuse_shared_outputs(RunParams &p, RunOutputs &outputs)
{
    std::vector<std::string> taken = {p.vst_soubor};
    for (std::string *name : {&p.log_file, &p.csv_file, &p.plot_file}) {
        if (name->empty())
            continue;
        const auto same = [name](const std::string &other) { return same_file(*name, other); };
        if (std::any_of(taken.begin(), taken.end(), same)) {
            std::fprintf(stderr, "Soubor %s nelze pouzit pro vystup, je to vstupni soubor nebo jiny vystup!\n",
                         name->c_str());
            name->clear();
            outputs.lost = true;
        } else {
            taken.push_back(*name);
        }
    }
}

/// Opens the log `name` for the whole run: standard output or error as it
/// stands when it is their file, else the file itself, held against other
/// processes; a message when it cannot be.
void open_log(const std::string &name, RunOutputs &outputs)
{
    outputs.log = stream_named(name, {stdout, stderr});
    if (outputs.log != nullptr)
        return;
    bool held_elsewhere = false;
    outputs.log = open_held(name, held_elsewhere);
    if (outputs.log != nullptr)
        return;
    if (held_elsewhere)
        std::fprintf(stderr, "Soubor pro statistiku %s pouziva jiny proces!\n", name.c_str());
    else
        std::fprintf(stderr, "Soubor pro statistiku %s nelze otevrit!\n", name.c_str());
    outputs.lost = true;
}

} // namespace

int prepare_run(int argc, char **argv, RunParams &p, MeasuredData &data, RunOutputs &outputs)
{
    // The clock is read first, as the seed of a run without -s.
    const unsigned clock_seed = static_cast<unsigned>(std::time(nullptr));
    int rc = parse_command_line(argc, argv, p);
    if (rc != 0)
        return rc;
    if (!p.has_seed)
        p.seed = clock_seed;
    rc = load_data(p.vst_soubor, p.rad, data, std::cerr, p.reading);
    if (rc != 0)
        return rc;
    // Only now that the data is in may a file be created or emptied.
    refuse_shared_outputs(p, outputs);
    if (!p.log_file.empty())
        open_log(p.log_file, outputs);
    for (FILE *fo : {stdout, outputs.log}) {
        if (fo == nullptr)
            continue;
        print_param(fo, p);
        print_estimates(fo, data);
    }
    return 0;
}

namespace {

/// The wait at the end of a complete run. Only a person at a terminal is
/// asked: standard input and output are the terminal and the run is in its
/// foreground (a job in the background would be stopped by reading it); a
/// pipe, a redirected output, a script or CI goes on at once.
void wait_for_key()
{
#ifdef _WIN32
    std::system("PAUSE");
#else
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp())
        return;
    std::fputs("Pokracujte stisknutim klavesy Enter...", stdout);
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
#endif
}

/// The message that memory ran out, and its exit code.
int no_memory()
{
    std::fputs("Nedostatek pameti!\n", stderr);
    return EXIT_NO_MEMORY;
}

/// Closes the log of the run, if one is open, with the message when it could not be written.
void close_log(const std::string &name, RunOutputs &outputs)
{
    if (outputs.log == nullptr)
        return;
    // Standard output or error as the log stays open for what comes after.
    const bool standard = outputs.log == stdout || outputs.log == stderr;
    if (!(standard ? flush_checked(outputs.log) : close_checked(outputs.log))) {
        std::fprintf(stderr, "Soubor %s nelze zapsat!\n", name.c_str());
        outputs.lost = true;
    }
    outputs.log = nullptr;
}

/// The end of every run: `report` (and the lines of -p) on standard output
/// and into the log, then `warning` on standard error, the log closed, the
/// result files of `best` (and of the answer in `shown`, which this
/// completes) written; the exit code.
int finish(const RunParams &p, const MeasuredData &data, RunOutputs &outputs, const SearchResult &best,
           const std::function<void(FILE *)> &report, const std::string &refined, const std::string &warning,
           ShownResult shown, bool &finished, const std::vector<std::vector<double>> &other_runs)
{
    for (FILE *fo : {stdout, outputs.log}) {
        if (fo == nullptr)
            continue;
        report(fo);
        std::fputs(refined.c_str(), fo);
    }
    // Said after the report that it is about.
    std::fflush(stdout);
    std::fputs(warning.c_str(), stderr);
    close_log(p.log_file, outputs);
    if (!p.csv_file.empty() || !p.plot_file.empty()) {
        shown.y_best = best_solution(best, data);
        shown.convergence = best.convergence;
        if (!write_result_files(p, data, shown, std::cerr, other_runs))
            outputs.lost = true;
    }
    if (best.out_of_memory)
        return no_memory();
    if (const int sig = stop_flag().load())
        return 128 + sig;
    finished = true;
    return outputs.lost ? EXIT_UNWRITTEN : EXIT_DONE;
}

/// Whether the console gets the progress line of -a in place of the table of
/// runs: a person at a terminal would get a line for every run of it.
bool runs_in_place(const RunParams &p, Console console)
{
    return p.has_recommended && p.runs > 1 && console == Console::own && on_terminal(stdout);
}

/// What the program shows of its job as it goes: a single search's table on
/// the console and in the log; for many runs the table of runs there (on a
/// terminal, the runs of -a only in the log), the progress line (on the
/// console in place of the table of -a, else on a standard error that is a
/// terminal) and the convergences for -g; on standard error why the
/// searches ended early. Once the answers begin, a first signal says that
/// they end (they end with what they reached, as the search does).
class JobReport : public JobListener {
public:
    JobReport(const RunParams &p, RunOutputs &outputs, Console shown)
        : p(p), outputs(outputs), console(stdout, true), log(outputs.log, false), tables(tables_of(console, log, outputs)),
          in_place(runs_in_place(p, shown)), progress(in_place ? stdout : stderr, in_place && !p.has_runs ? 0 : p.runs,
                                               comparison_of(p), p.has_time_limit ? p.time_limit : -1)
    {
    }
    void scoring_started() override { tables.scoring_started(); }
    void generation(const GenerationSummary &summary) override { tables.generation(summary); }
    void warning(const char *message) override
    {
        progress.clear();
        std::fputs(message, stderr);
    }
    void searches_started() override
    {
        if (p.runs > 1)
            for (FILE *fo : run_tables())
                if (fo != nullptr)
                    print_runs_heading(fo, p.alternate_g);
    }
    void arrived(const RunOutcome &o) override { progress.arrived(o); }
    void finished(const RunOutcome &o) override
    {
        for (FILE *fo : run_tables()) {
            // A line on the terminal takes the place of the progress line.
            if (fo == stdout || fo == stderr)
                progress.clear();
            if (fo != nullptr)
                print_run_line(fo, o, p.alternate_g);
        }
        if (!p.plot_file.empty())
            convergences.push_back(o.result.convergence);
    }
    void waiting() override { progress.show(); }
    void searches_ended(const JobResult &r) override
    {
        if (in_place)
            progress.keep();
        else
            progress.clear();
        const std::string how_far = p.runs > 1 ? std::to_string(r.reported) + " z " + std::to_string(p.runs) + " behu"
                                               : "generaci " + std::to_string(r.best.result.generations);
        if (r.signal != 0)
            std::fprintf(stderr, "Vypocet prerusen signalem %d po %s.\n", r.signal, how_far.c_str());
        else if (r.stopped)
            std::fprintf(stderr, "Vypocet ukoncen po %g s.\n", p.time_limit);
    }
    void answers_started(int) override { refinement_started(); }

    /// The convergence of every run, for -g.
    std::vector<std::vector<double>> convergences;

private:
    static std::vector<SearchListener *> tables_of(TableListener &console, TableListener &log, const RunOutputs &o)
    {
        std::vector<SearchListener *> tables = {&console};
        if (o.log != nullptr)
            tables.push_back(&log);
        return tables;
    }
    /// Where the table of runs goes: the console (but in place of it the
    /// progress line) and the log.
    std::array<FILE *, 2> run_tables() const { return {in_place ? nullptr : stdout, outputs.log}; }

    const RunParams &p;
    RunOutputs &outputs;
    TableListener console, log;
    ListenerList tables;
    const bool in_place;
    RunProgress progress;
};

/// The lines of -p (none without it): the best run's equation simplified,
/// the chosen refined one, and with many runs the front; the chosen
/// solution, its text and least squares go to `shown`. From here on a signal
/// ends the program at once (the files written hold it back only while a
/// temporary file exists).
std::string answer_lines(const RunParams &p, const MeasuredData &data, const JobResult &r, ShownResult &shown)
{
    if (r.answers_signal != 0)
        std::fprintf(stderr, "Zpresnovani preruseno signalem %d.\n", r.answers_signal);
    end_at_once_on_interrupt();
    if (!r.answer)
        return "";
    shown.y_refined = r.answer->chosen.y_res;
    shown.refined_text = r.answer->text;
    shown.refined_least_squares = r.answer->chosen.fitness.hodn_nejmensi_ctverce;
    std::string lines = answer_report(r.simplified, *r.answer, p.runs > 1);
    return lines + refined_initial_values(data, r.answer->chosen);
}

/// The job that `p` asks for, begun at `start`.
JobConfig job_config(const RunParams &p, std::chrono::steady_clock::time_point start)
{
    JobConfig c;
    c.search = search_config(p);
    c.runs = p.runs;
    c.threads = p.threads;
    c.time_limit = p.has_time_limit ? p.time_limit : -1;
    c.start = start;
    c.answer = p.refine;
    return c;
}

/// The run up to the end of the search's outputs; `finished` tells whether
/// the search ran to its end (and so the user is asked to press Enter). When
/// memory ran out during the search, the best found before is reported and
/// written like a result before the message.
int run_odesearch(int argc, char **argv, const RunEngine &engine, Console console, bool &finished)
{
    const auto start = std::chrono::steady_clock::now();
    RunParams p;
    MeasuredData data;
    RunOutputs outputs;
    const int rc = prepare_run(argc, argv, p, data, outputs);
    if (rc != 0)
        return rc;

    install_interrupt_handlers();
    JobReport report(p, outputs, console);
    const JobResult r = run_job(job_config(p, start), data, stop_flag(), report, engine);
    ShownResult shown;
    const std::string refined = answer_lines(p, data, r, shown);
    const auto best = [&](FILE *fo) {
        if (p.runs > 1)
            print_best_run(fo, r.best, r.run_time);
        else
            print_report(fo, r.best.result);
    };
    return finish(p, data, outputs, r.best.result, best, refined, r.answer ? answer_warning(*r.answer) : "",
                  std::move(shown), finished, report.convergences);
}

/// `rc`, or EXIT_UNWRITTEN in place of EXIT_DONE when standard output could
/// not be written (or was closed), which is said last of all outputs.
int with_standard_output_checked(int rc)
{
    if (flush_checked(stdout) && !standard_output_was_closed())
        return rc;
    std::fputs("Standardni vystup nelze zapsat!\n", stderr);
    return rc == EXIT_DONE ? EXIT_UNWRITTEN : rc;
}

} // namespace

SearchConfig search_config(const RunParams &p)
{
    SearchConfig c = p;
    c.Pc = std::clamp(c.Pc, 0.0f, 1.0f);
    c.Pm = std::clamp(c.Pm, 0.0f, 1.0f);
    c.iter_num = std::max(c.iter_num, 0);
    return c;
}

int odesearch_main(int argc, char **argv, const RunEngine &engine, Console console)
{
    prepare_standard_streams();
    bool finished = false;
    int rc = EXIT_DONE;
    try {
        // The help is all that such a run does: no data file, no wait for a key.
        if (help_asked(argc, argv))
            show_help(argc > 0 && argv[0] != nullptr ? argv[0] : "odesearch");
        else
            rc = run_odesearch(argc, argv, engine, console, finished);
    } catch (const std::bad_alloc &) {
        rc = no_memory();
    } catch (const std::system_error &) {
        // A thread that could not be started: the system is out of memory or of threads.
        rc = no_memory();
    }
    rc = with_standard_output_checked(rc);
    if (finished)
        wait_for_key();
    return rc;
}

} // namespace odesearch
