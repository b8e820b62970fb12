/*
 * Hands out run numbers from process 0 on demand and gathers what comes back into one RunJob.
 * serve_runs drives the loop through the private OtherPlaces overrides, with the local runs
 * alongside. The count of open places per process decides which reports are accepted, who is told
 * to stop and when the other processes are done.
 */
#include "dealer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <mpi.h>

#include "app/interrupt.h"
#include "protocol.h"
#include "search/outcome_wire.h"

namespace odesearch {

namespace {

/// How long the dealer waits for a finished run here before it looks for messages again.
constexpr std::chrono::milliseconds POLL(1);

} // namespace

Dealer::Dealer(int workers_) : workers(workers_), open(static_cast<size_t>(workers_) + 1, 0) {}

void Dealer::run(const SearchConfig &config, int runs, const MeasuredData &data, Executor &executor,
                const StopRequest &stop, RunListener &listener, const ScorerFactory &scoring)
{
    const int processes = workers + 1;
    // Rounded up: 10 runs on 4 processes give 2 + 1 = 3. It only sizes the thread plan, as runs
    // are dealt on demand.
    const int share = runs / processes + (runs % processes != 0 ? 1 : 0);
    LocalRuns own(config, data, executor, plan_threads(share, executor.workers()), scoring);
    RunJob job(runs, config.seed, stop, listener);
    serve_runs(job, &own, *this, POLL);
    job.finish();
}

void Dealer::release()
{
    if (closed())
        return;
    halt();
    const StopRequest none;
    RunListener nobody;
    // A job of 0 runs has nothing to deal, so each place that still asks is closed.
    RunJob nothing(0, 0, none, nobody);
    serve_runs(nothing, nullptr, *this, POLL);
}

bool Dealer::serve(RunJob &job)
{
    bool heard = false;
    for (Message m; take_message(MPI_ANY_SOURCE, m); heard = true)
        answer(job, m);
    return heard;
}

void Dealer::answer(RunJob &job, const Message &m)
{
    const size_t from = static_cast<size_t>(m.source);
    if (m.source < 1 || m.source > workers)
        m.fault();
    switch (m.tag) {
    case TAG_HELLO: {
        const int places = m.value<int>();
        if (places < 1)
            m.fault();
        greeted++;
        // Added before dealing, since deal() takes closed places off again: 3 places with one run
        // left end at 1.
        open[from] += places;
        for (int place = 0; place < places; place++)
            deal(job, m.source);
        return;
    }
    case TAG_OUTCOME: {
        RunOutcome outcome;
        if (open[from] < 1 || !deserialize_outcome(m.bytes.data(), m.bytes.size(), outcome))
            m.fault();
        job.take(std::move(outcome));
        deal(job, m.source);
        return;
    }
    case TAG_FAILED:
        if (open[from] < 1)
            m.fault();
        job.fail(nullptr);
        deal(job, m.source);
        return;
    case TAG_MISMATCH:
        job.kernel_mismatched();
        return;
    case TAG_SIGNAL: {
        // As if the signal had come here: the report says so and the exit code is 128 + the signal.
        const int sig = m.value<int>();
        // Keeps the first signal when several processes pass theirs on.
        if (stop_flag().load() == 0)
            request_stop(sig);
        job.forward_stop();
        return;
    }
    default:
        m.fault();
    }
}

void Dealer::deal(RunJob &job, int to)
{
    Deal deal{job.next_run(), 0, 0};
    if (deal.run == 0) {
        open[static_cast<size_t>(to)]--;
    } else {
        deal.seed = job.seed_of(deal.run);
        // Sent as time remaining, because steady_clock readings of different machines cannot be
        // compared.
        deal.seconds_left = seconds_until(job.stop_request().deadline);
    }
    send_value(to, TAG_DEAL, deal);
}

void Dealer::halt()
{
    for (int process = 1; process <= workers; process++)
        if (open[static_cast<size_t>(process)] > 0)
            send_bytes(process, TAG_STOP, nullptr, 0);
}

bool Dealer::closed() const
{
    // Before any greeting all counts are 0, so they alone would look closed; with 0 workers this
    // holds at once.
    return greeted == workers && std::all_of(open.begin(), open.end(), [](int places) { return places == 0; });
}

} // namespace odesearch
