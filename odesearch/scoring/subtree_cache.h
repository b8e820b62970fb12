// The subtree cache of the fast scoring and the words of its keys.
#ifndef ODESEARCH_SUBTREE_CACHE_H
#define ODESEARCH_SUBTREE_CACHE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/gp.h"

namespace odesearch {

/// The words of a key of tree codes and their running hash (FNV-1a over the
/// words): the one form of the keys of the subtree cache and of the pool's
/// candidates, so that equal codes with equal own numbers make equal words.
struct KeyWords {
    std::vector<std::uint64_t> &words;
    std::uint64_t hash = 0xcbf29ce484222325ULL;

    void add(std::uint64_t word)
    {
        words.push_back(word);
        hash = (hash ^ word) * 0x100000001b3ULL;
    }
    /// Adds codes start ... end-1 of `tree`, each own number's bits after its code.
    void add_codes(const GPTree &tree, int start, int end);
    /// The hash of the words added, its high bits folded into the low ones that index a table.
    std::uint64_t finished() const { return hash ^ (hash >> 29); }
};

/// Values at every distinct time of subtrees that depend on t, by their code
/// (and the numbers a tree holds among them): many candidates of a generation
/// and of the next share such subtrees (sin(t), cos(t) above all), and the
/// unary functions are the dearest part of an evaluation. It holds at most a
/// fixed number of doubles; when it is full it forgets the half of its
/// subtrees that were used longest ago. Its values hold for the times and the
/// constant table of one Scorer; the table must not change while a Scorer is
/// in use. The entries added during a batch are filled while the batch is
/// scored and are kept only if it was scored whole. Once it has served a
/// Scorer it allocates nothing more for it.
class SubtreeCache {
public:
    /// Doubles that a cache holds at most.
    static const std::size_t BUDGET = std::size_t{1} << 19;

    /// Forgets everything unless it holds the values of the Scorer `scorer_id`, of `times` distinct times.
    void serve(unsigned long scorer_id, std::size_t times);
    /// Starts a batch: when it is full, forgets the half of its entries that were used longest ago.
    void begin_batch();
    /// Ends a batch: the entries it added stay when `whole`, else they go.
    void end_batch(bool whole);
    /// The entry of key[0 ... length-1] (hash `hash`), or -1; an entry found counts as used by this batch.
    int find(const std::uint64_t *key, std::size_t length, std::uint64_t hash);
    /// A new entry for the key, whose values the caller fills; -1 when the key is there or no room is left.
    int add(const std::uint64_t *key, std::size_t length, std::uint64_t hash);
    /// Whether it can hold anything: the values of a subtree fit in its budget.
    bool usable() const { return capacity > 0; }
    /// The values of `entry` at every time slot, padded for the lane arithmetic.
    double *values(int entry) { return storage.get() + entries[static_cast<std::size_t>(entry)].place * stride; }

private:
    struct Entry {
        std::uint64_t hash;
        std::size_t key;
        std::size_t length;
        std::size_t slot;
        /// Where its values are, in strides of `storage`.
        std::size_t place;
        /// The last batch that used it.
        unsigned long used;
    };
    /// Where `hash` begins its search in `table`.
    std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & (table.size() - 1); }
    /// The entry of the key, or -1, touching nothing.
    int locate(const std::uint64_t *key, std::size_t length, std::uint64_t hash) const;
    /// Puts entry `e` into `table`.
    void insert(int e);
    void clear();
    /// Keeps the entries used since the batch that about half of them were last used in.
    void forget_least_used();

    std::vector<Entry> entries;
    /// Open addressing: an entry's index, or -1.
    std::vector<int> table;
    std::vector<std::uint64_t> keys;
    /// Left uninitialised: an entry is written before it is read.
    std::unique_ptr<double[]> storage;
    std::size_t allocated = 0;
    std::size_t stride = 0;
    int capacity = 0;
    /// Places of `storage` that no entry holds, and scratch for forgetting.
    std::vector<std::size_t> free_places;
    std::vector<unsigned long> uses;
    /// Entries before the batch that runs, and the batches begun.
    int kept = 0;
    unsigned long batches = 0;
    unsigned long owner = 0;
};

} // namespace odesearch

#endif
