/*
 * Finds subtrees by keys made of their code words and gives each a place in one block of storage.
 * The table leads from a hash, by linear probing, to the index of an entry, which knows where its
 * key lies in keys. serve sizes all this for a scorer; each batch then runs between begin_batch,
 * which makes room when the cache is full, and end_batch, which keeps or drops what was added.
 * Entries and free places together number capacity.
 */
#include "scoring/subtree_cache.h"

#include <algorithm>
#include <cstring>

#include "core/grammar.h"
#include "scoring/kernels/rk4_kernel.h"

namespace odesearch {

void KeyWords::add_codes(const GPTree &tree, int start, int end)
{
    const int *code = tree.get_buffer();
    for (int i = start; i < end; i++) {
        add(static_cast<std::uint32_t>(code[i]));
        // The bits of the number follow its code, so subtrees that differ only in such a number
        // get different keys.
        if (code[i] == OWN_NUMBER) {
            std::uint64_t bits;
            std::memcpy(&bits, tree.get_numbers() + i, sizeof bits);
            add(bits);
        }
    }
}

namespace {

/// Most entries of a subtree cache: more would rarely be met again.
const int CACHE_ENTRIES_MAX = 512;

} // namespace

void SubtreeCache::serve(unsigned long scorer_id, size_t times)
{
    // A scorer met again keeps its entries; times is not looked at then, so it must stay the same
    // for one id.
    if (owner == scorer_id)
        return;
    owner = scorer_id;
    // A block of values may be read up to a padding beyond its last time.
    stride = times + BLOCK_ALIGN;
    // Comes to 0 when a single block exceeds BUDGET; locate and add then answer -1.
    capacity = static_cast<int>(std::min<size_t>(CACHE_ENTRIES_MAX, BUDGET / stride));
    if (allocated < static_cast<size_t>(capacity) * stride) {
        allocated = static_cast<size_t>(capacity) * stride;
        storage.reset(new double[allocated]);
    }
    // A power of two, as probing wraps with a mask, and at least twice capacity, so that a probe
    // meets an empty slot and ends: capacity 300 gives 1024.
    size_t slots = 1;
    while (slots < 2 * static_cast<size_t>(capacity))
        slots *= 2;
    table.resize(slots);
    entries.reserve(static_cast<size_t>(capacity));
    free_places.reserve(static_cast<size_t>(capacity));
    uses.reserve(static_cast<size_t>(capacity));
    clear();
}

void SubtreeCache::clear()
{
    entries.clear();
    keys.clear();
    std::fill(table.begin(), table.end(), -1);
    free_places.clear();
    // Taken from the back: the places in order.
    for (int p = capacity - 1; p >= 0; p--)
        free_places.push_back(static_cast<size_t>(p));
    kept = 0;
}

void SubtreeCache::insert(int e)
{
    size_t s = home(entries[static_cast<size_t>(e)].hash);
    while (table[s] >= 0)
        s = (s + 1) & (table.size() - 1);
    entries[static_cast<size_t>(e)].slot = s;
    table[s] = e;
}

// Drops the entries last used no later than the middle one: uses of 3, 5, 5 and 8 lose three, and
// equal uses lose all. The rest are renumbered, so an index from an earlier batch no longer holds.
void SubtreeCache::forget_least_used()
{
    uses.clear();
    for (const Entry &e : entries)
        uses.push_back(e.used);
    const auto middle = uses.begin() + static_cast<std::ptrdiff_t>(uses.size() / 2);
    std::nth_element(uses.begin(), middle, uses.end());
    const unsigned long since = *middle;
    // The entries kept move to the front in their order, and so do their keys.
    size_t to = 0, key_to = 0;
    for (const Entry &e : entries) {
        if (e.used <= since) {
            free_places.push_back(e.place);
            continue;
        }
        std::copy(keys.begin() + static_cast<std::ptrdiff_t>(e.key),
                  keys.begin() + static_cast<std::ptrdiff_t>(e.key + e.length),
                  keys.begin() + static_cast<std::ptrdiff_t>(key_to));
        entries[to] = e;
        // Set after the copy, which reads the old key: e may be this very entry.
        entries[to++].key = key_to;
        key_to += e.length;
    }
    entries.resize(to);
    keys.resize(key_to);
    std::fill(table.begin(), table.end(), -1);
    for (size_t e = 0; e < entries.size(); e++)
        insert(static_cast<int>(e));
}

void SubtreeCache::begin_batch()
{
    batches++;
    if (static_cast<int>(entries.size()) >= capacity && capacity > 0)
        forget_least_used();
    kept = static_cast<int>(entries.size());
}

void SubtreeCache::end_batch(bool whole)
{
    // Linear probing: entries taken out in the reverse of their order leave the table as it was.
    while (!whole && static_cast<int>(entries.size()) > kept) {
        table[entries.back().slot] = -1;
        keys.resize(entries.back().key);
        free_places.push_back(entries.back().place);
        entries.pop_back();
    }
    kept = static_cast<int>(entries.size());
}

int SubtreeCache::locate(const std::uint64_t *key, size_t length, std::uint64_t hash) const
{
    if (capacity == 0)
        return -1;
    for (size_t s = home(hash);; s = (s + 1) & (table.size() - 1)) {
        const int e = table[s];
        if (e < 0)
            return -1;
        const Entry &entry = entries[static_cast<size_t>(e)];
        if (entry.hash == hash && entry.length == length &&
            std::memcmp(keys.data() + entry.key, key, length * sizeof *key) == 0)
            return e;
    }
}

// Stamps the entry with the current batch, by which forget_least_used later judges it.
int SubtreeCache::find(const std::uint64_t *key, size_t length, std::uint64_t hash)
{
    const int e = locate(key, length, hash);
    if (e >= 0)
        entries[static_cast<size_t>(e)].used = batches;
    return e;
}

// Answers -1 both when the cache is full and when the key is there already; find tells the two
// apart.
int SubtreeCache::add(const std::uint64_t *key, size_t length, std::uint64_t hash)
{
    if (static_cast<int>(entries.size()) >= capacity || locate(key, length, hash) >= 0)
        return -1;
    const int e = static_cast<int>(entries.size());
    entries.push_back({hash, keys.size(), length, 0, free_places.back(), batches});
    free_places.pop_back();
    keys.insert(keys.end(), key, key + length);
    insert(e);
    return e;
}

} // namespace odesearch
