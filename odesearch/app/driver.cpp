#include "app/driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
#include "core/executor.h"
#include "fit/answer.h"
#include "fit/budget.h"
#include "fit/final_equations.h"
#include "fit/simplify.h"
#include "io/output_file.h"
#include "scoring/scoring.h"
#include "scoring/scoring_pool.h"
#include "search/multi_run.h"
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

/// What the search leaves once it has ended: standard error says why it
/// ended early; `progress` tells how far it got.
void search_ended(const RunParams &p, bool stopped, const std::string &progress)
{
    if (const int sig = stop_flag().load())
        std::fprintf(stderr, "Vypocet prerusen signalem %d po %s.\n", sig, progress.c_str());
    else if (stopped)
        std::fprintf(stderr, "Vypocet ukoncen po %g s.\n", p.time_limit);
}

/// The end of every run: `report` (and the lines of -p) on standard output
/// and into the log, the log closed, the result files of `best` (and the
/// refined solution `y_refined`) written; the exit code.
int finish(const RunParams &p, const MeasuredData &data, RunOutputs &outputs, const SearchResult &best,
           const std::function<void(FILE *)> &report, const std::string &refined, std::vector<double> y_refined,
           bool &finished, const std::vector<std::vector<double>> &other_runs = {})
{
    for (FILE *fo : {stdout, outputs.log}) {
        if (fo == nullptr)
            continue;
        report(fo);
        std::fputs(refined.c_str(), fo);
    }
    close_log(p.log_file, outputs);
    if (!p.csv_file.empty() || !p.plot_file.empty()) {
        const ShownResult shown{best_solution(best, data), std::move(y_refined), best.convergence};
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


/// The lines of -p (none without it) for `finals`, the first of them the best
/// run's, whose equation as the report shows it is `simplified`: with
/// `with_front` the table of the front too; the chosen solution goes to
/// `y_refined`. The answers end at the job's end, and the first signal that
/// comes during them ends them with what they reached, as one during the
/// search ends the search (after a signal during the search they are made
/// within the time left, and a second signal ends the program). From here on
/// a signal ends the program at once (the files written hold it back only
/// while a temporary file exists).
std::string answer_lines(const RunParams &p, const MeasuredData &data, const Equation &simplified,
                         const std::function<std::vector<FinalEquation>()> &finals, Team team,
                         const JobBudget &budget, bool with_front, std::vector<double> &y_refined)
{
    std::string lines;
    if (p.refine) {
        refinement_started();
        const bool signalled = stop_flag().load() != 0;
        Answer answer = answer_in_budget(finals(), data, team, stop_flag(), budget);
        y_refined = std::move(answer.chosen.y_res);
        lines = answer_report(simplified, answer, with_front);
        if (data.derivatives_estimated)
            lines += refined_initial_values(data, answer.chosen);
        if (const int sig = stop_flag().load(); sig != 0 && !signalled)
            std::fprintf(stderr, "Zpresnovani preruseno signalem %d.\n", sig);
    }
    end_at_once_on_interrupt();
    return lines;
}

/// One search, its table printed as it goes.
int run_one(const RunParams &p, const MeasuredData &data, RunOutputs &outputs, Executor &executor,
            const JobBudget &budget, bool &finished)
{
    TableListener console(stdout, true), log(outputs.log, false);
    std::vector<SearchListener *> tables = {&console};
    if (outputs.log != nullptr)
        tables.push_back(&log);
    ListenerList listeners(tables);
    SearchResult result = run_search(p, data, executor.team(), listeners, StopRequest(stop_flag(), budget.single_search_end()));
    search_ended(p, result.stopped, "generaci " + std::to_string(result.generations));
    std::vector<double> y_refined;
    const Equation simplified = simplify(result.best_equation, times_finite(data));
    const std::string refined = answer_lines(
        p, data, simplified,
        [&] { return std::vector<FinalEquation>{{simplified, result.best_fitness.hodn_nejmensi_ctverce, {1}}}; },
        executor.team(), budget, false, y_refined);
    return finish(p, data, outputs, result, [&](FILE *fo) { print_report(fo, result); }, refined,
                  std::move(y_refined), finished);
}

/// What the driver makes of the runs of a job as they come: the table of
/// runs on the console and in the log, the progress line, the best run, the
/// final equations for -p and the convergences for -g. With a budget for
/// -p it raises `halt` (the searches' stop flag) once the time left is what
/// the answers of the final equations found so far, and of the runs that go,
/// are expected to take, or when a signal came.
class JobReport : public RunListener {
public:
    JobReport(const RunParams &p, const MeasuredData &data, RunOutputs &outputs, const JobBudget &budget,
              std::atomic<int> &halt)
        : p(p), outputs(outputs), comparison(comparison_of(p)), best(comparison), progress(p.runs, comparison),
          equations(times_finite(data)), budget(budget), watch(budget, p.runs), halt(halt)
    {
    }
    void arrived(const RunOutcome &o) override
    {
        progress.arrived(o);
        watch.arrived(o.result.generations);
    }
    void finished(const RunOutcome &o) override
    {
        progress.clear();
        for (FILE *fo : {stdout, outputs.log})
            if (fo != nullptr)
                print_run_line(fo, o);
        best.offer(o);
        if (p.refine)
            equations.add(o.result.best_equation, o.result.best_fitness.hodn_nejmensi_ctverce, o.run);
        if (!p.plot_file.empty())
            convergences.push_back(o.result.convergence);
        cut_short = cut_short || o.result.stopped;
        done++;
        keep_time();
    }
    void waiting() override
    {
        progress.show();
        keep_time();
    }
    void warning(const char *message) override { std::fputs(message, stderr); }

    const RunParams &p;
    RunOutputs &outputs;
    Comparison comparison;
    BestRun best;
    RunProgress progress;
    DistinctEquations equations;
    std::vector<std::vector<double>> convergences;
    bool cut_short = false;

private:
    void keep_time()
    {
        if (budget.probe == 0)
            return;
        if (const int h = watch.halt(equations, done, stop_flag().load()))
            halt.store(h);
    }

    JobBudget budget;
    AnswersWatch watch;
    std::atomic<int> &halt;
    long done = 0;
    static Comparison comparison_of(const RunParams &p)
    {
        Comparison c;
        c.metoda = p.zadana_metoda;
        return c;
    }
};

/// Many runs (-r): a table line per run in run order, then the best run.
int run_many(const RunParams &p, const MeasuredData &data, RunOutputs &outputs, Executor &executor,
             const JobBudget &budget, const RunEngine &engine, bool &finished)
{
    const std::time_t start = std::time(nullptr);
    for (FILE *fo : {stdout, outputs.log})
        if (fo != nullptr)
            print_runs_heading(fo);
    // With a budget for -p the job's listener stops the searches, and passes a signal on.
    std::atomic<int> halt{0};
    JobReport job(p, data, outputs, budget, halt);
    const StopRequest search_stop(budget.probe == 0 ? stop_flag() : halt, budget.end);
    int reported = 0;
    bool out_of_memory = false;
    try {
        reported = engine(p, p.runs, data, executor, search_stop, job);
    } catch (const std::bad_alloc &) {
        // As after a single search: what the runs found so far is reported first.
        if (!job.best.best())
            throw;
        out_of_memory = true;
    }
    job.progress.clear();
    const long run_time = static_cast<long>(std::time(nullptr) - start);
    // Runs that ran out of memory cut the others short; that is no time limit.
    search_ended(p, !out_of_memory && (job.cut_short || reported < p.runs),
                 std::to_string(reported) + " z " + std::to_string(p.runs) + " behu");
    RunOutcome winner = *job.best.best();
    winner.result.out_of_memory = out_of_memory;
    // With many runs every distinct final equation is refined, and the simplest that fits as well as the best shown.
    std::vector<double> y_refined;
    const Equation simplified = simplify(winner.result.best_equation, times_finite(data));
    const std::string refined = answer_lines(
        p, data, simplified, [&] { return job.equations.starting_with(simplified, winner.run); }, executor.team(),
        budget, true, y_refined);
    return finish(p, data, outputs, winner.result, [&](FILE *fo) { print_best_run(fo, winner, run_time); },
                  refined, std::move(y_refined), finished, job.convergences);
}


/// The run up to the end of the search's outputs; `finished` tells whether
/// the search ran to its end (and so the user is asked to press Enter). When
/// memory ran out during the search, the best found before is reported and
/// written like a result before the message.
int run_odesearch(int argc, char **argv, const RunEngine &engine, bool &finished)
{
    const auto start = std::chrono::steady_clock::now();
    RunParams p;
    MeasuredData data;
    RunOutputs outputs;
    const int rc = prepare_run(argc, argv, p, data, outputs);
    if (rc != 0)
        return rc;

    install_interrupt_handlers();
    // Many runs are dealt from this thread to workers; a single search scores
    // on this thread too, on as many as its generations pay for unless -j says.
    const int threads = job_threads(p.threads, p.runs, p.popul_size, data.t_dane.size());
    const JobBudget budget =
        job_budget(job_end(p.has_time_limit ? p.time_limit : -1, start), p.time_limit, data, p.rad, threads, p.refine);
    Executor executor(job_workers(threads, p.runs, p.popul_size));
    return p.runs > 1 ? run_many(p, data, outputs, executor, budget, engine, finished)
                      : run_one(p, data, outputs, executor, budget, finished);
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

int local_runs(const SearchConfig &config, int runs, const MeasuredData &data, Executor &executor,
               const StopRequest &stop, RunListener &listener)
{
    return run_searches(config, runs, data, executor, stop, listener);
}

int odesearch_main(int argc, char **argv, const RunEngine &engine)
{
    prepare_standard_streams();
    bool finished = false;
    int rc;
    try {
        rc = run_odesearch(argc, argv, engine, finished);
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
