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
    if (owner == scorer_id)
        return;
    owner = scorer_id;
    // A block of values may be read up to a padding beyond its last time.
    stride = times + BLOCK_ALIGN;
    capacity = static_cast<int>(std::min<size_t>(CACHE_ENTRIES_MAX, BUDGET / stride));
    if (allocated < static_cast<size_t>(capacity) * stride) {
        allocated = static_cast<size_t>(capacity) * stride;
        storage.reset(new double[allocated]);
    }
    size_t slots = 1;
    while (slots < 2 * static_cast<size_t>(capacity))
        slots *= 2;
    table.resize(slots);
    clear();
}

void SubtreeCache::clear()
{
    entries.clear();
    keys.clear();
    std::fill(table.begin(), table.end(), -1);
    kept = 0;
}

void SubtreeCache::begin_batch()
{
    if (static_cast<int>(entries.size()) >= capacity && capacity > 0)
        clear();
    kept = static_cast<int>(entries.size());
}

void SubtreeCache::end_batch(bool whole)
{
    // Linear probing: entries taken out in the reverse of their order leave the table as it was.
    while (!whole && static_cast<int>(entries.size()) > kept) {
        table[entries.back().slot] = -1;
        keys.resize(entries.back().key);
        entries.pop_back();
    }
    kept = static_cast<int>(entries.size());
}

int SubtreeCache::find(const std::uint64_t *key, size_t length, std::uint64_t hash) const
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

int SubtreeCache::add(const std::uint64_t *key, size_t length, std::uint64_t hash)
{
    if (static_cast<int>(entries.size()) >= capacity || find(key, length, hash) >= 0)
        return -1;
    size_t s = home(hash);
    while (table[s] >= 0)
        s = (s + 1) & (table.size() - 1);
    const int e = static_cast<int>(entries.size());
    entries.push_back({hash, keys.size(), length, s});
    keys.insert(keys.end(), key, key + length);
    table[s] = e;
    return e;
}

} // namespace odesearch
