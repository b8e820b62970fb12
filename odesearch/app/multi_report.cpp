/*
 * Prints the table of a job's runs and its best run, and keeps one progress line that rewrites
 * itself on a terminal. RunProgress::arrived only updates the count and the leader; show and keep
 * write what text builds, through draw. They share width with clear: the length of the text now on
 * the line, 0 when there is nothing to wipe.
 */
#include "app/multi_report.h"

#include <algorithm>
#include <cmath>
#include <string>

#ifdef _WIN32
#include <io.h>
#define ODE_ISATTY _isatty
#define ODE_FILENO _fileno
#else
#include <unistd.h>
#define ODE_ISATTY isatty
#define ODE_FILENO fileno
#endif

namespace odesearch {

void print_runs_heading(std::FILE *fo, bool with_g)
{
    std::fprintf(fo, "************************\n");
    std::fprintf(fo, "Beh\tSemeno\t%sCtverce\tKorelace\tRovnice\n", with_g ? "Prava\t" : "");
    std::fflush(fo);
}

void print_run_line(std::FILE *fo, const RunOutcome &outcome, bool with_g)
{
    const SearchResult &r = outcome.result;
    // The value brings its own tab, so without with_g the whole column vanishes, as it does in the
    // heading.
    const char *g = !with_g ? "" : r.best_equation.right_side ? "ano\t" : "ne\t";
    std::fprintf(fo, "%d\t%u\t%s%f\t%f\t%s%s\n", outcome.run, outcome.seed, g, r.best_fitness.hodn_nejmensi_ctverce,
                 r.best_fitness.hodn_korelace, r.rovnice.c_str(), r.stopped ? " (prerusen)" : "");
    // Each line is there as soon as its run is: a long job can be watched, and a killed one keeps its lines.
    std::fflush(fo);
}

void print_best_run(std::FILE *fo, const RunOutcome &best, long run_time)
{
    std::fprintf(fo, "Nejlepsi beh: %d (semeno %u)\n", best.run, best.seed);
    SearchResult shown = best.result;
    shown.run_time = run_time;
    print_report(fo, shown);
}

bool on_terminal(std::FILE *stream)
{
    return ODE_ISATTY(ODE_FILENO(stream)) != 0;
}

RunProgress::RunProgress(std::FILE *out, int runs_, const Comparison &comparison, double time_limit)
    : out(out), shown(on_terminal(out)), runs(runs_), time_limit(time_limit), comparison(comparison),
      start(std::chrono::steady_clock::now())
{
}

void RunProgress::arrived(const RunOutcome &outcome)
{
    finished++;
    // Runs arrive out of order; among equals the lowest run is the one the report will name.
    const Fitness &f = outcome.result.best_fitness;
    // Neither fitness better than the other means a tie: if run 5 leads and run 3 ties, run 3
    // takes over, but a tying run 7 does not.
    if (!best || f.je_lepsi(best->fitness, comparison) ||
        (!best->fitness.je_lepsi(f, comparison) && outcome.run < best->run))
        best = Leader{outcome.run, f};
}

std::string RunProgress::text(bool going) const
{
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string line = "Dokonceno " + std::to_string(finished) + (runs > 0 ? " z " + std::to_string(runs) : "") + " behu";
    char part[100];
    if (best) {
        std::snprintf(part, sizeof part, ", nejlepsi ctverce %f (beh %d)", best->fitness.hodn_nejmensi_ctverce, best->run);
        line += part;
    }
    line += ", " + std::to_string(static_cast<long>(elapsed)) + " s";
    if (going && time_limit >= 0) {
        // Rounding up matches the truncated elapsed time: with a limit of 60 and 58.4 s gone, the
        // line shows 58 s and 2 s left. Past the limit it stays at 0.
        std::snprintf(part, sizeof part, ", zbyva %.0f s", std::ceil(std::max(0.0, time_limit - elapsed)));
        line += part;
    }
    return line;
}

void RunProgress::draw(const std::string &line)
{
    // Blanks wipe what a longer line before left over.
    std::fprintf(out, "\r%s%s", line.c_str(), std::string(width > line.size() ? width - line.size() : 0, ' ').c_str());
    std::fflush(out);
    // The padding is not counted: after 40 characters, a line of 34 gets 6 blanks and leaves width
    // at 34.
    width = line.size();
}

void RunProgress::show()
{
    if (shown)
        draw(text(true));
}

void RunProgress::clear()
{
    if (!shown || width == 0)
        return;
    // The second return puts the cursor at the line's start for the text that follows.
    std::fprintf(out, "\r%s\r", std::string(width, ' ').c_str());
    std::fflush(out);
    width = 0;
}

void RunProgress::keep()
{
    if (!shown)
        return;
    draw(text(false));
    std::fputc('\n', out);
    std::fflush(out);
    // The kept line is finished, so a later clear must find nothing to wipe.
    width = 0;
}

} // namespace odesearch
