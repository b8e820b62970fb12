#include "worker.h"

#include <chrono>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <mpi.h>

#include "app/driver.h"
#include "app/interrupt.h"
#include "protocol.h"
#include "core/executor.h"
#include "search/multi_run.h"
#include "search/outcome_wire.h"

namespace odesearch {

namespace {

/// How long a finished run is waited for before the messages are looked at again.
constexpr std::chrono::milliseconds POLL(1);

/// Sends what became of a run that ended here; its place asks for the next.
void report(const LocalEnd &end)
{
    if (end.failure) {
        send_bytes(0, TAG_FAILED, nullptr, 0);
        return;
    }
    std::vector<char> bytes;
    try {
        bytes = serialize_outcome(end.outcome);
    } catch (const std::bad_alloc &) {
        send_bytes(0, TAG_FAILED, nullptr, 0);
        return;
    }
    send_bytes(0, TAG_OUTCOME, bytes.data(), bytes.size());
}

} // namespace

void make_runs_for_dealer(const RunParams &p, const MeasuredData &data, int processes)
{
    const int share = p.runs / processes + (p.runs % processes != 0 ? 1 : 0);
    std::optional<Executor> executor;
    std::optional<LocalRuns> own;
    try {
        executor.emplace(p.threads > 0 ? p.threads : default_threads());
        // The searches of process 0's settings, as odesearch makes them of the command line.
        own.emplace(search_config(p), data, *executor, plan_threads(share, executor->workers()));
    } catch (const std::exception &) {
        // Out of memory or of threads: one place fails every run dealt to it,
        // and process 0 ends the job with what the others found.
        own.reset();
        executor.reset();
    }
    install_interrupt_handlers();
    int open = own ? own->places() : 1;
    send_value(0, TAG_HELLO, open);
    bool signalled = false;
    bool mismatch_told = false;
    std::vector<LocalEnd> ended;
    while (open > 0) {
        bool heard = false;
        for (Message m; take_message(0, m); heard = true) {
            if (m.tag == TAG_DEAL) {
                const Deal deal = m.value<Deal>();
                if (deal.run == 0)
                    open--;
                else if (own)
                    own->start(deal.run, deal.seed, deadline_in(deal.seconds_left));
                else
                    send_bytes(0, TAG_FAILED, nullptr, 0);
            } else if (m.tag == TAG_STOP) {
                if (own)
                    own->halt();
            } else {
                m.fault();
            }
        }
        if (own)
            own->collect(heard ? std::chrono::milliseconds(0) : POLL, ended);
        else if (!heard)
            std::this_thread::sleep_for(POLL);
        // Said before the outcome of the run that found it, so process 0 knows it by the end of the job.
        if (own && own->kernel_mismatched() && !mismatch_told) {
            mismatch_told = true;
            send_bytes(0, TAG_MISMATCH, nullptr, 0);
        }
        for (const LocalEnd &end : ended)
            report(end);
        ended.clear();
        if (const int sig = stop_flag().load(); sig != 0 && !signalled) {
            signalled = true;
            if (own)
                own->halt();
            send_value(0, TAG_SIGNAL, sig);
        }
    }
    // The handlers stay while this process waits for process 0 to end: a
    // signal to every process (Slurm's before its time limit) would otherwise
    // end this one at once, and the launcher process 0 with it before its
    // refinements and report. A second signal still ends it at once.
}

} // namespace odesearch
