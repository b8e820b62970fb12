// What a job of many runs prints: a line per run, the best run, and progress.
#ifndef ODESEARCH_MULTI_REPORT_H
#define ODESEARCH_MULTI_REPORT_H

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/fitness.h"
#include "app/search_report.h"
#include "search/multi_run.h"

namespace odesearch {

/// Writes the line of asterisks and the heading of the table of runs, with
/// the column of g after the seed when `with_g` (the runs alternate it).
void print_runs_heading(std::FILE *fo, bool with_g = false);

/// Writes the table line of `outcome`: run, seed, with `with_g` whether its
/// equations carry g (ano, ne), least squares, correlation and the equation,
/// marked " (prerusen)" when the run was stopped early.
void print_run_line(std::FILE *fo, const RunOutcome &outcome, bool with_g = false);

/// Writes "Nejlepsi beh: K (semeno S)" and the report of `best`, whose run
/// time is replaced by that of the whole job, `run_time`.
void print_best_run(std::FILE *fo, const RunOutcome &best, long run_time);

/// Whether `stream` is a terminal.
bool on_terminal(std::FILE *stream);

/// A line on `out` that rewrites itself while runs go: how many have
/// finished (of `runs`, when above 0), the best least squares so far and its
/// run, the seconds since the start and, with a time limit, the seconds
/// left. Shown only when `out` is a terminal, so that logs and pipes stay clean.
class RunProgress {
public:
    /// Of `runs` runs (0: as many as the time allows) compared by
    /// `comparison`, `time_limit` seconds from now at most (negative: none).
    RunProgress(std::FILE *out, int runs, const Comparison &comparison, double time_limit = -1);
    /// Counts a finished run, in any order.
    void arrived(const RunOutcome &outcome);
    /// Redraws the line.
    void show();
    /// Wipes the line, so that other text can take its place.
    void clear();
    /// Ends the line with what the runs came to (without the time left), as
    /// a line of its own above what follows.
    void keep();

private:
    struct Leader {
        int run;
        Fitness fitness;
    };
    /// The text of the line; `going` adds the time left.
    std::string text(bool going) const;
    /// Writes `line` over the line shown before.
    void draw(const std::string &line);

    std::FILE *out;
    bool shown;
    int runs;
    double time_limit;
    int finished = 0;
    Comparison comparison;
    std::optional<Leader> best;
    std::chrono::steady_clock::time_point start;
    size_t width = 0;
};

} // namespace odesearch

#endif
