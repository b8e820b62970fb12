// Searches as the benchmarks make them: on an executor of their own, their
// table printed into a file that nobody reads, as odesearch prints it.
#ifndef ODESEARCH_BENCH_SEARCHES_H
#define ODESEARCH_BENCH_SEARCHES_H

#include <cstdio>
#include <functional>
#include <vector>

#include "app/search_report.h"
#include "core/executor.h"
#include "search/multi_run.h"
#include "search/search.h"

/// The search of `config` on `data` on `threads` threads, its table printed
/// into a sink; `observer`, when not null, hears every call too.
inline odesearch::SearchResult quiet_search(const odesearch::SearchConfig &config, const odesearch::MeasuredData &data,
                                            int threads, odesearch::SearchListener *observer = nullptr,
                                            const odesearch::ScorerFactory &scoring = odesearch::fast_scoring())
{
    using namespace odesearch;
    std::FILE *sink = std::tmpfile();
    TableListener table(sink, true);
    std::vector<SearchListener *> listeners = {&table};
    if (observer != nullptr)
        listeners.push_back(observer);
    ListenerList all(listeners);
    Executor executor(threads - 1);
    SearchResult r = run_search(config, data, executor.team(), all, StopRequest(), scoring);
    std::fclose(sink);
    return r;
}

/// Calls `on_scored` with every scored generation of a search.
struct ScoredObserver : odesearch::SearchListener {
    explicit ScoredObserver(std::function<void(int iter, odesearch::Diff_R *const *gener, int n,
                                               const odesearch::GPContext &trees)>
                                on_scored)
        : on_scored(std::move(on_scored))
    {
    }
    void scored(int iter, odesearch::Diff_R *const *gener, const odesearch::Fitness *, int n,
                const odesearch::GPContext &trees) override
    {
        on_scored(iter, gener, n, trees);
    }
    std::function<void(int, odesearch::Diff_R *const *, int, const odesearch::GPContext &)> on_scored;
};

#endif
