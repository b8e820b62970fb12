#include "scoring/scoring_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <utility>

#include "scoring/scoring.h"
#include "scoring/subtree_cache.h"
#include "scoring/tree_program.h"

namespace odesearch {

ScoringPool::ScoringPool(const Scorer &scorer_, Team team_, const Comparison &comparison_)
    : scorer(scorer_), comparison(comparison_), team(team_), workspaces(static_cast<size_t>(team_.size()))
{
}

// The table becomes a power of two of at least 2n slots, so that a mask can wrap the index and a
// free slot always ends a search: n = 100 gives 256.
void ScoringPool::Keys::reset(int n)
{
    words.clear();
    keys.clear();
    size_t slots = 16;
    while (slots < 2 * static_cast<size_t>(n))
        slots *= 2;
    table.assign(slots, -1);
}

// `a` indexes the words of this object, `b` those of `owner`. The words themselves decide, since
// different keys can share a hash.
bool ScoringPool::Keys::same(const Key &a, const Keys &owner, const Key &b) const
{
    return a.hash == b.hash && a.length == b.length &&
           std::memcmp(words.data() + a.first, owner.words.data() + b.first, a.length * sizeof(std::uint64_t)) == 0;
}

// Looks up key k of `owner` and returns the index of the equal candidate here, or -1.
int ScoringPool::Keys::find(const Keys &owner, int k) const
{
    // Before the first generation there is no table, and the mask below would wrap around.
    if (table.empty())
        return -1;
    const Key &key = owner.keys[static_cast<size_t>(k)];
    const size_t mask = table.size() - 1;
    for (size_t s = static_cast<size_t>(key.hash) & mask;; s = (s + 1) & mask) {
        const int e = table[s];
        if (e < 0 || same(keys[static_cast<size_t>(e)], owner, key))
            return e;
    }
}

// Needs keys[k] in place. Returns k when its key is new, else the index of the equal key inserted
// earlier.
int ScoringPool::Keys::insert(int k)
{
    const Key &key = keys[static_cast<size_t>(k)];
    const size_t mask = table.size() - 1;
    for (size_t s = static_cast<size_t>(key.hash) & mask;; s = (s + 1) & mask) {
        const int e = table[s];
        if (e < 0)
            return table[s] = k;
        if (same(keys[static_cast<size_t>(e)], *this, key))
            return e;
    }
}

void ScoringPool::deal_jobs()
{
    dealt.clear();
    batch_start.clear();
    for (size_t first = 0, end = 0; first < jobs.size(); first = end) {
        end = first;
        while (end < jobs.size() && kinds[static_cast<size_t>(jobs[end])] == kinds[static_cast<size_t>(jobs[first])])
            end++;
        deal_batches(first, end, scorer.batch_size(static_cast<int>(end - first), threads()));
    }
    batch_start.push_back(static_cast<int>(dealt.size()));
}

template <typename Body> void ScoringPool::for_each_batch(const Body &body)
{
    const int batches = static_cast<int>(batch_start.size()) - 1;
    const auto score = [&](int b, ScoringWorkspace &ws) {
        const int first = batch_start[static_cast<size_t>(b)];
        body(first, batch_start[static_cast<size_t>(b) + 1] - first, ws);
    };
    if (threads() == 1 || scorer.vector_unit() == VectorUnit::gsl) {
        team.for_each(batches, [&](int b, int member) { score(b, workspaces[static_cast<size_t>(member)]); });
        return;
    }
    // Each thread takes batches while there are; then, while others still
    // score theirs, it takes the tasks of the blocks they share.
    std::atomic<int> next{0}, finished{0};
    team.for_each(threads(), [&](int, int member) {
        ScoringWorkspace &ws = workspaces[static_cast<size_t>(member)];
        for (int b = next.fetch_add(1); b < batches; b = next.fetch_add(1)) {
            struct Finished {
                std::atomic<int> &count;
                ~Finished() { count.fetch_add(1, std::memory_order_release); }
            } counted{finished};
            score(b, ws);
        }
        help_until(finished, batches, ws);
    });
}

void ScoringPool::help_until(const std::atomic<int> &finished, int batches, ScoringWorkspace &scratch)
{
    // Batches whose trees read or store subtrees share nothing: after a
    // while without a task the wait is no longer spent spinning.
    const int spins = 16;
    for (int idle = 0; finished.load(std::memory_order_acquire) < batches;) {
        bool took = false;
        for (ScoringWorkspace &other : workspaces)
            for (BlockShare &share : other.shares)
                took = share.help(scratch) || took;
        idle = took ? 0 : idle + 1;
        if (idle < spins)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

long ScoringPool::work_of(const Diff_R &dr)
{
    // The integration of a candidate costs about this much of the work of the grammar's nodes.
    const long integration = 4;
    long work = integration;
    for (int i = 0; i < dr.get_f_count(); i++)
        work += tree_work(dr.tree(i), workspaces[0]);
    return work;
}

void ScoringPool::deal_batches(size_t first, size_t end, int size)
{
    // Each job, the dearest first, goes to the batch with the least work that
    // has room: one dear candidate does not make its batch the one that all
    // the threads wait for.
    const size_t count = end - first;
    const size_t batches = (count + static_cast<size_t>(size) - 1) / static_cast<size_t>(size);
    batch_work.assign(batches, 0);
    batch_fill.assign(batches, 0);
    batch_of.resize(count);
    for (size_t j = 0; j < count; j++) {
        size_t least = batches;
        for (size_t b = 0; b < batches; b++)
            if (batch_fill[b] < size && (least == batches || batch_work[b] < batch_work[least]))
                least = b;
        batch_work[least] += works[static_cast<size_t>(jobs[first + j])];
        batch_fill[least]++;
        batch_of[j] = static_cast<int>(least);
    }
    for (size_t b = 0; b < batches; b++) {
        batch_start.push_back(static_cast<int>(dealt.size()));
        for (size_t j = 0; j < count; j++)
            if (batch_of[j] == static_cast<int>(b))
                dealt.push_back(jobs[first + j]);
    }
}

int ScoringPool::score_all(Diff_R *const *gener, Fitness *fitness, int n)
{
    // Each distinct code new to this generation is integrated once; the other
    // slots take the score of the slot or the previous candidate they equal.
    current.reset(n);
    // Room for every slot at once, so that no later generation needs more.
    for (std::vector<int> *v : {&jobs, &dealt, &batch_start, &batch_fill, &batch_of})
        v->reserve(static_cast<size_t>(n) + 1);
    for (std::vector<long> *v : {&works, &batch_work})
        v->reserve(static_cast<size_t>(n) + 1);
    for (std::vector<unsigned char> *v : {&survived, &slot_survived})
        v->reserve(static_cast<size_t>(n));
    for (std::vector<double> *v : {&tops, &slot_tops})
        v->reserve(static_cast<size_t>(n));
    copies.reserve(static_cast<size_t>(n));
    current.keys.reserve(static_cast<size_t>(n));
    copies.clear();
    jobs.clear();
    kinds.resize(static_cast<size_t>(n));
    works.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) {
        const size_t first = current.words.size();
        const std::uint64_t hash = append_candidate_key(*gener[k], current.words);
        current.keys.push_back({first, current.words.size() - first, hash});
        const int known = previous.find(current, k);
        if (known >= 0) {
            fitness[k] = previous_fitness[static_cast<size_t>(known)];
            continue;
        }
        const int equal = current.insert(k);
        if (equal != k) {
            copies.emplace_back(k, equal);
            continue;
        }
        jobs.push_back(k);
        kinds[static_cast<size_t>(k)] = Scorer::batch_kind(*gener[k]);
        // On one thread no batch waits for another: the work need not be known.
        works[static_cast<size_t>(k)] = threads() > 1 ? work_of(*gener[k]) : 0;
    }
    // Candidates of one kind integrate together, the dearer kinds (t in the
    // coefficients) first; within a kind the dearest first, so that no
    // thread is left with a dear one at the end while the others wait.
    std::sort(jobs.begin(), jobs.end(), [&](int a, int b) {
        const int ka = kinds[static_cast<size_t>(a)], kb = kinds[static_cast<size_t>(b)];
        const long wa = works[static_cast<size_t>(a)], wb = works[static_cast<size_t>(b)];
        const size_t la = current.keys[static_cast<size_t>(a)].length, lb = current.keys[static_cast<size_t>(b)].length;
        return ka != kb ? ka > kb : wa != wb ? wa > wb : la != lb ? la > lb : a < b;
    });
    integrated += static_cast<long>(jobs.size());
    // A candidate that fails costs almost nothing, and on a long signal most
    // that fail do so early: the first steps of all tell them apart, and the
    // others, which integrate to the end, are dealt anew by their work.
    if (threads() > 1 && scorer.screened_blocks() > 0) {
        deal_jobs();
        survived.resize(dealt.size());
        for_each_batch([&](int first, int count, ScoringWorkspace &ws) {
            scorer.screen_batch(gener, fitness, dealt.data() + first, count, survived.data() + first, ws);
        });
        slot_survived.resize(static_cast<size_t>(n));
        for (size_t p = 0; p < dealt.size(); p++)
            slot_survived[static_cast<size_t>(dealt[p])] = survived[p];
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                  [&](int k) { return slot_survived[static_cast<size_t>(k)] == 0; }),
                   jobs.end());
    }
    deal_jobs();
    if (threads() > 1 && scorer.keeps_part()) {
        // Which candidates need a second integration for their correlation is
        // known at the end of their first: they go again, dealt anew.
        tops.resize(dealt.size());
        for_each_batch([&](int first, int count, ScoringWorkspace &ws) {
            scorer.score_batch_once(gener, fitness, dealt.data() + first, count, tops.data() + first, ws);
        });
        slot_tops.resize(static_cast<size_t>(n));
        for (size_t p = 0; p < dealt.size(); p++)
            slot_tops[static_cast<size_t>(dealt[p])] = tops[p];
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [&](int k) { return slot_tops[static_cast<size_t>(k)] < 0; }),
                   jobs.end());
        deal_jobs();
        for (size_t p = 0; p < dealt.size(); p++)
            tops[p] = slot_tops[static_cast<size_t>(dealt[p])];
        for_each_batch([&](int first, int count, ScoringWorkspace &ws) {
            scorer.correlate_batch(gener, fitness, dealt.data() + first, count, tops.data() + first, ws);
        });
    } else {
        for_each_batch([&](int first, int count, ScoringWorkspace &ws) {
            scorer.score_batch(gener, fitness, dealt.data() + first, count, ws);
        });
    }
    for (const auto &c : copies)
        fitness[c.first] = fitness[c.second];

    // Every candidate of this generation is known to the next.
    std::swap(previous, current);
    std::fill(previous.table.begin(), previous.table.end(), -1);
    for (int k = 0; k < n; k++)
        previous.insert(k);
    previous_fitness.assign(fitness, fitness + n);

    return best_of(fitness, n, comparison);
}

// Appends to `words` without clearing them; the hash covers only the words added here.
std::uint64_t append_candidate_key(const Diff_R &dr, std::vector<std::uint64_t> &words)
{
    KeyWords key{words};
    // Degree 2 with a right side and 3 trees gives 0x500000003.
    key.add(static_cast<std::uint64_t>(dr.get_degree()) << 33 | (dr.has_right_side() ? 1ULL << 32 : 0) |
            static_cast<std::uint32_t>(dr.get_f_count()));
    for (int i = 0; i < dr.get_f_count(); i++) {
        const GPTree &tree = dr.tree(i);
        // The length marks where each tree ends, so codes cannot shift from one tree to the next
        // unnoticed.
        key.add(static_cast<std::uint32_t>(tree.get_length()));
        key.add_codes(tree, 0, tree.get_length());
    }
    return key.finished();
}

namespace {

/// A Scorer on a ScoringPool, built for one search.
class FastScoring : public GenerationScoring {
public:
    FastScoring(const ScoringSetup &s, const ScorerOptions &options)
        : scorer(s.data.t_dane, s.data.y_dane, s.data.y_poc.data(), s.rad, s.trees, options),
          pool(scorer, s.team, s.comparison)
    {
    }
    int score_all(Diff_R *const *gener, Fitness *fitness, int n) override { return pool.score_all(gener, fitness, n); }

private:
    // Declared before `pool`, whose constructor takes it: members are initialised in this order.
    const Scorer scorer;
    ScoringPool pool;
};

// Integrates every candidate afresh in index order, duplicates included, and keeps nothing between
// generations.
class PlainScoring : public GenerationScoring {
public:
    explicit PlainScoring(const ScoringSetup &s) : data(s.data), trees(s.trees), comparison(s.comparison) {}
    int score_all(Diff_R *const *gener, Fitness *fitness, int n) override
    {
        return Calc_all_fitness(gener, data.t_dane, data.y_dane, data.y_poc.data(), fitness, n, trees, comparison);
    }

private:
    // Held by reference, so these objects must outlive the scoring.
    const MeasuredData &data;
    const GPContext &trees;
    const Comparison &comparison;
};

} // namespace

ScorerFactory fast_scoring(VectorUnit widest, bool spoil_probe)
{
    return [widest, spoil_probe](const ScoringSetup &s) -> std::unique_ptr<GenerationScoring> {
        ScorerOptions options(widest);
        options.spoil_probe = spoil_probe;
        options.on_mismatch = s.on_mismatch;
        return std::make_unique<FastScoring>(s, options);
    };
}

ScorerFactory plain_scoring()
{
    return [](const ScoringSetup &s) -> std::unique_ptr<GenerationScoring> { return std::make_unique<PlainScoring>(s); };
}

std::string candidate_key(const Diff_R &dr)
{
    std::vector<std::uint64_t> words;
    append_candidate_key(dr, words);
    // The raw bytes may contain zeros, hence the explicit length; the string serves as a key, not
    // as text.
    return std::string(reinterpret_cast<const char *>(words.data()), words.size() * sizeof(std::uint64_t));
}

} // namespace odesearch
