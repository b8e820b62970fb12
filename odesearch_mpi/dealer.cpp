#include "dealer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>
#include <utility>

#include <mpi.h>

#include "app/interrupt.h"
#include "local_runs.h"
#include "protocol.h"
#include "scoring/scorer.h"
#include "scoring/scoring_pool.h"
#include "search/outcome_wire.h"

namespace odesearch {

namespace {

/// How long the dealer waits for a finished run here before it looks for messages again.
constexpr std::chrono::milliseconds POLL(1);

/// How often the progress line is redrawn.
constexpr std::chrono::milliseconds PROGRESS(100);

} // namespace

/// The runs of one job, and what has become of them.
struct Dealer::Job {
    Job(int runs, unsigned first_seed, const StopRequest &stop, const RunListener &listener)
        : runs(runs), first_seed(first_seed), stop(stop), listener(listener), in_order(listener)
    {
    }

    /// Whether the runs that go are to stop, and no more are to start.
    bool halting() const { return failed || forwarded || stop.requested(); }

    /// The run that a free place gets next, or 0 for none. The first run
    /// always goes, as a single search always scores generation 0.
    int next_run()
    {
        if (next > runs || (next > 1 && halting()))
            return 0;
        return next++;
    }

    void take(RunOutcome outcome)
    {
        // A run that ran out of memory still shows what it found; the job ends with it.
        failed = failed || outcome.result.out_of_memory;
        in_order.take(std::move(outcome));
    }

    const int runs;
    const unsigned first_seed;
    const StopRequest &stop;
    const RunListener &listener;
    InOrder in_order;
    int next = 1;
    /// A run here or elsewhere threw or ran out of memory.
    bool failed = false;
    /// Another process took a signal.
    bool forwarded = false;
    /// The searches that go have been asked to stop.
    bool halted = false;
    /// Another process found that its vector integration differs from GSL's stepper.
    bool mismatch_elsewhere = false;
    /// That has been said.
    bool mismatch_told = false;
};

Dealer::Dealer(int workers_) : workers(workers_), open(static_cast<size_t>(workers_) + 1, 0) {}

int Dealer::run(const RunParams &p, const MeasuredData &data, const StopRequest &stop, const RunListener &listener)
{
    const int processes = workers + 1;
    const int share = p.runs / processes + (p.runs % processes != 0 ? 1 : 0);
    LocalRuns own(p, data, plan_threads(share, p.threads > 0 ? p.threads : default_threads()));
    Job job(p.runs, p.seed, stop, listener);
    serve(job, &own);
    if (job.failed)
        throw std::bad_alloc();
    job.in_order.flush();
    return job.in_order.reported();
}

void Dealer::release()
{
    if (all_closed())
        return;
    stop_others();
    const std::atomic<int> never{0};
    const StopRequest none{never};
    const RunListener nobody;
    Job nothing(0, 0, none, nobody);
    serve(nothing, nullptr);
}

void Dealer::serve(Job &job, LocalRuns *own)
{
    int busy_here = 0;
    if (own != nullptr)
        for (int place = 0; place < own->places(); place++)
            busy_here += deal_here(job, *own);
    auto shown = std::chrono::steady_clock::now();
    std::vector<LocalEnd> ended;
    while (busy_here > 0 || !all_closed()) {
        bool heard = false;
        for (Message m; take_message(MPI_ANY_SOURCE, m);) {
            answer(job, m);
            heard = true;
        }
        if (own != nullptr) {
            own->collect(heard ? std::chrono::milliseconds(0) : POLL, ended);
            for (LocalEnd &end : ended) {
                busy_here--;
                if (end.failed)
                    job.failed = true;
                else
                    job.take(std::move(end.outcome));
                busy_here += deal_here(job, *own);
            }
            ended.clear();
        } else if (!heard) {
            std::this_thread::sleep_for(POLL);
        }
        if (own != nullptr && !job.mismatch_told && (job.mismatch_elsewhere || own->kernel_mismatched())) {
            // A job says it once, as odesearch's threads do.
            job.mismatch_told = true;
            std::fputs(KERNEL_MISMATCH, stderr);
        }
        if (job.halting() && !job.halted) {
            job.halted = true;
            if (own != nullptr)
                own->halt();
            stop_others();
        }
        const auto now = std::chrono::steady_clock::now();
        if (job.listener.waiting && now - shown >= PROGRESS) {
            job.listener.waiting();
            shown = now;
        }
    }
}

void Dealer::answer(Job &job, const Message &m)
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
        job.failed = true;
        deal(job, m.source);
        return;
    case TAG_MISMATCH:
        job.mismatch_elsewhere = true;
        return;
    case TAG_SIGNAL: {
        // As if the signal had come here: the report says so and the exit code is 128 + the signal.
        const int sig = m.value<int>();
        if (stop_flag().load() == 0)
            request_stop(sig);
        job.forwarded = true;
        return;
    }
    default:
        m.fault();
    }
}

void Dealer::deal(Job &job, int to)
{
    Deal deal{job.next_run(), 0, 0};
    if (deal.run == 0) {
        open[static_cast<size_t>(to)]--;
    } else {
        deal.seed = run_seed(job.first_seed, deal.run);
        deal.seconds_left = seconds_until(job.stop.deadline);
    }
    send_value(to, TAG_DEAL, deal);
}

int Dealer::deal_here(Job &job, LocalRuns &own)
{
    const int run = job.next_run();
    if (run == 0)
        return 0;
    own.start(run, run_seed(job.first_seed, run), job.stop.deadline);
    return 1;
}

void Dealer::stop_others()
{
    for (int process = 1; process <= workers; process++)
        if (open[static_cast<size_t>(process)] > 0)
            send_bytes(process, TAG_STOP, nullptr, 0);
}

bool Dealer::all_closed() const
{
    return greeted == workers && std::all_of(open.begin(), open.end(), [](int places) { return places == 0; });
}

} // namespace odesearch
