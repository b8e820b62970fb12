#include "scoring/scoring_pool.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>
#if defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

#include "core/signals.h"

namespace odesearch {

int default_threads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

ScoringPool::ScoringPool(const Scorer &scorer_, int threads, const Comparison &comparison_)
    : scorer(scorer_), comparison(comparison_)
{
    workspaces.resize(static_cast<size_t>(std::max(threads, 1)));
    // Room first: a vector that grew with a thread running would destroy it
    // joinable if the growth failed.
    workers.reserve(workspaces.size() - 1);
    // The workers inherit the mask: Ctrl-C and SIGTERM go to the calling thread.
    const InterruptsHeld held;
    try {
        for (size_t id = 1; id < workspaces.size(); id++)
            workers.emplace_back(&ScoringPool::worker_loop, this, id);
    } catch (const std::system_error &) {
        // Fewer threads than asked for score the same, only slower.
    } catch (...) {
        stop_workers();
        throw;
    }
}

ScoringPool::~ScoringPool()
{
    stop_workers();
}

void ScoringPool::stop_workers()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto &w : workers)
        w.join();
    workers.clear();
}

void ScoringPool::work(ScoringWorkspace &ws)
{
    try {
        for (int b = next.fetch_add(1); b < job_n; b = next.fetch_add(1)) {
            const int first = batch_start[static_cast<size_t>(b)];
            scorer.score_batch(job_gener, job_fitness, dealt.data() + first,
                               batch_start[static_cast<size_t>(b) + 1] - first, ws);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure)
            failure = std::current_exception();
        next = job_n;
    }
}

namespace {

/// Tells the processor that this is a spin loop.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

/// Spins for a short while until `ready()` holds. The work of the next
/// generation comes within a millisecond or so, sooner than a sleeping thread
/// is woken, so a thread spins first and sleeps only when it does not.
template <typename Ready> bool spin_until(Ready ready)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    for (unsigned i = 1;; i++) {
        if (ready())
            return true;
        cpu_relax();
        if (i % 64 == 0 && std::chrono::steady_clock::now() > limit)
            return false;
    }
}

} // namespace

void ScoringPool::worker_loop(size_t id)
{
    unsigned long seen = 0;
    for (;;) {
        if (!spin_until([&] { return generation.load() != seen; })) {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || generation.load() != seen; });
            if (stopping)
                return;
        }
        seen = generation.load();
        work(workspaces[id]);
        if (busy.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(mutex);
            done.notify_one();
        }
    }
}

void ScoringPool::run_jobs()
{
    if (jobs.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        job_n = static_cast<int>(batch_start.size()) - 1;
        next = 0;
        busy = static_cast<int>(workers.size());
        generation++;
    }
    wake.notify_all();
    work(workspaces[0]);
    if (!spin_until([&] { return busy.load() == 0; })) {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return busy.load() == 0; });
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (failure)
        std::rethrow_exception(std::exchange(failure, nullptr));
}

void ScoringPool::deal_batches(int size)
{
    // Like cards: each batch gets long and short candidates in turn, so that
    // the batches cost about the same.
    const size_t batches = (jobs.size() + static_cast<size_t>(size) - 1) / static_cast<size_t>(size);
    dealt.clear();
    batch_start.clear();
    for (size_t b = 0; b < batches; b++) {
        batch_start.push_back(static_cast<int>(dealt.size()));
        for (size_t j = b; j < jobs.size(); j += batches)
            dealt.push_back(jobs[j]);
    }
    batch_start.push_back(static_cast<int>(dealt.size()));
}

int ScoringPool::score_all(Diff_R *const *gener, Fitness *fitness, int n)
{
    // Each distinct code new to this generation is integrated once; the other
    // slots take the score of the slot or the previous candidate they equal.
    std::vector<std::string> keys(static_cast<size_t>(n));
    std::unordered_map<std::string_view, int> first_slot;
    std::vector<std::pair<int, int>> copies;
    jobs.clear();
    for (int k = 0; k < n; k++) {
        std::string &key = keys[static_cast<size_t>(k)];
        key = candidate_key(*gener[k]);
        const auto known = previous.find(key);
        if (known != previous.end()) {
            fitness[k] = known->second;
            continue;
        }
        const auto first = first_slot.emplace(key, k);
        if (first.second)
            jobs.push_back(k);
        else
            copies.emplace_back(k, first.first->second);
    }
    // The longest candidates first, so that no thread is left with a long
    // one at the end while the others wait.
    std::stable_sort(jobs.begin(), jobs.end(), [&](int a, int b) { return keys[a].size() > keys[b].size(); });
    deal_batches(scorer.batch_size(static_cast<int>(jobs.size()), threads()));
    job_gener = gener;
    job_fitness = fitness;
    run_jobs();
    integrated += static_cast<long>(jobs.size());
    for (const auto &c : copies)
        fitness[c.first] = fitness[c.second];

    previous.clear();
    for (int k = 0; k < n; k++)
        previous.emplace(std::move(keys[static_cast<size_t>(k)]), fitness[k]);

    return best_of(fitness, n, comparison);
}

std::string candidate_key(const Diff_R &dr)
{
    std::string key;
    const auto append = [&key](const void *bytes, size_t size) {
        key.append(static_cast<const char *>(bytes), size);
    };
    const int header[3] = {dr.get_degree(), dr.has_right_side() ? 1 : 0, dr.get_f_count()};
    append(header, sizeof header);
    for (int i = 0; i < dr.get_f_count(); i++) {
        const GPTree &tree = dr.tree(i);
        const int length = tree.get_length();
        append(&length, sizeof length);
        append(tree.get_buffer(), sizeof(int) * static_cast<size_t>(length));
    }
    return key;
}

} // namespace odesearch
