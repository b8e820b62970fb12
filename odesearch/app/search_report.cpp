/*
 * Turns the events of a running search into text. A search calls a SearchListener; ListenerList
 * passes each event on in list order, and TableListener writes it to its file as banners and table
 * rows. The closing report is separate and needs only the finished SearchResult.
 */
#include "app/search_report.h"

#include <utility>

namespace odesearch {

namespace {

void print_table_line(std::FILE *fo, int iter, const Fitness &f, int best_index)
{
    std::fprintf(fo, "%d\t%.4f\t%.4f\tindex = %d\n", iter, f.hodn_nejmensi_ctverce, f.hodn_korelace, best_index);
    std::fflush(fo);
}

} // namespace

void TableListener::scoring_started()
{
    if (console)
        std::fprintf(fo, "************************\n");
}

void TableListener::generation(const GenerationSummary &g)
{
    // Generation 0 opens the table, so the column header appears once per search, in the log too.
    if (g.iter == 0) {
        if (console)
            std::fprintf(fo, "\n**********************\n");
        std::fprintf(fo, "\nGener.\tCtverce\tKorelace\n");
    }
    print_table_line(fo, g.iter, console ? g.best_before : g.generation_best, g.best_index);
}

void TableListener::warning(const char *message)
{
    // Only the console listener prints, so a console and a log table together show a warning once;
    // fputs adds no newline.
    if (console)
        std::fputs(message, stderr);
}

void ListenerList::scoring_started()
{
    for (SearchListener *l : listeners)
        l->scoring_started();
}

void ListenerList::generation(const GenerationSummary &summary)
{
    for (SearchListener *l : listeners)
        l->generation(summary);
}

void ListenerList::scored(int iter, Diff_R *const *generation, const Fitness *fitness, int n, const GPContext &trees)
{
    for (SearchListener *l : listeners)
        l->scored(iter, generation, fitness, n, trees);
}

void ListenerList::warning(const char *message)
{
    for (SearchListener *l : listeners)
        l->warning(message);
}

void print_report(std::FILE *fo, const SearchResult &result)
{
    const long run_time = result.run_time;
    // Hours are not wrapped into days: 3725 s gives 1:02:05, and 90000 s gives 25:00:00.
    std::fprintf(fo, "Cas behu: %ld sec., (%ld:%02ld:%02ld)\n", run_time, run_time / 3600, (run_time / 60) % 60,
                 run_time % 60);
    std::fprintf(fo, "\n\nNejlepsi reseni:\n");
    std::fprintf(fo, "%s\n", result.rovnice.c_str());
    std::fprintf(fo, "\nFitness: ctverce = %f, korelace = %f\n", result.best_fitness.hodn_nejmensi_ctverce,
                 result.best_fitness.hodn_korelace);
}

} // namespace odesearch
