// What odesearch prints of one search: the banners and the progress table as
// it goes, and the closing report.
#ifndef ODESEARCH_SEARCH_REPORT_H
#define ODESEARCH_SEARCH_REPORT_H

#include <cstdio>
#include <vector>

#include "search/search.h"

namespace odesearch {

/// The progress table of a search in one file. On the console (`console`)
/// the banners come too, each line shows the best fitness before its
/// generation, and warnings go to standard error; in the log each line shows
/// the generation's own best. Each line is flushed: even a killed run leaves
/// a readable table.
class TableListener : public SearchListener {
public:
    TableListener(std::FILE *fo, bool console) : fo(fo), console(console) {}
    void scoring_started() override;
    void generation(const GenerationSummary &summary) override;
    void warning(const char *message) override;

private:
    std::FILE *fo;
    bool console;
};

/// Hands every call on to each of `listeners` in turn.
class ListenerList : public SearchListener {
public:
    explicit ListenerList(std::vector<SearchListener *> listeners) : listeners(std::move(listeners)) {}
    void scoring_started() override;
    void generation(const GenerationSummary &summary) override;
    void scored(int iter, Diff_R *const *generation, const Fitness *fitness, int n, const GPContext &trees) override;
    void warning(const char *message) override;

private:
    std::vector<SearchListener *> listeners;
};

/// Writes the closing report (run time, best equation, fitness) to `fo`.
void print_report(std::FILE *fo, const SearchResult &result);

} // namespace odesearch

#endif
