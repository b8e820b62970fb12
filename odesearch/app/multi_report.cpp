#include "app/multi_report.h"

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

RunProgress::RunProgress(int runs_, const Comparison &comparison)
    : shown(ODE_ISATTY(ODE_FILENO(stderr)) != 0), runs(runs_), comparison(comparison),
      start(std::chrono::steady_clock::now())
{
}

void RunProgress::arrived(const RunOutcome &outcome)
{
    finished++;
    // Runs arrive out of order; among equals the lowest run is the one the report will name.
    const Fitness &f = outcome.result.best_fitness;
    if (!best || f.je_lepsi(best->fitness, comparison) ||
        (!best->fitness.je_lepsi(f, comparison) && outcome.run < best->run))
        best = Leader{outcome.run, f};
}

void RunProgress::show()
{
    if (!shown)
        return;
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    char line[200];
    if (best)
        std::snprintf(line, sizeof line, "Dokonceno %d z %d behu, nejlepsi ctverce %f (beh %d), %ld s", finished,
                      runs, best->fitness.hodn_nejmensi_ctverce, best->run, seconds);
    else
        std::snprintf(line, sizeof line, "Dokonceno %d z %d behu, %ld s", finished, runs, seconds);
    const std::string text = line;
    // Blanks wipe what a longer line before left over.
    std::fprintf(stderr, "\r%s%s", text.c_str(), std::string(width > text.size() ? width - text.size() : 0, ' ').c_str());
    std::fflush(stderr);
    width = text.size();
}

void RunProgress::clear()
{
    if (!shown || width == 0)
        return;
    std::fprintf(stderr, "\r%s\r", std::string(width, ' ').c_str());
    std::fflush(stderr);
    width = 0;
}

} // namespace odesearch
