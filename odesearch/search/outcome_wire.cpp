/*
 * Turns a run outcome into one flat byte sequence and back, with no tags or names in it: position
 * alone says what a value is. serialize_outcome appends the fields through a Writer, and
 * deserialize_outcome takes them through a Reader whose remaining bytes shrink with each read. The
 * two field lists must stay in step, so a field added, moved or widened in one needs the same
 * change in the other. Reading ends at the first value that does not fit.
 */
#include "search/outcome_wire.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace odesearch {

namespace {

/// Appends values to a byte buffer: numbers as they lie in memory, sequences
/// as their length and then their elements.
class Writer {
public:
    template <typename T> void put(T value)
    {
        static_assert(std::is_arithmetic<T>::value, "numbers only");
        const char *raw = reinterpret_cast<const char *>(&value);
        bytes.insert(bytes.end(), raw, raw + sizeof value);
    }

    template <typename T> void put_all(const std::vector<T> &values)
    {
        // The length goes first as 8 bytes, so three doubles take 8 + 24 = 32 bytes.
        put(static_cast<uint64_t>(values.size()));
        for (T v : values)
            put(v);
    }

    void put_text(const std::string &text)
    {
        put(static_cast<uint64_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }

    void put_flag(bool flag) { put(static_cast<uint8_t>(flag ? 1 : 0)); }

    std::vector<char> bytes;
};

/// Takes values back in the order a Writer put them, checking each against
/// the bytes that are left.
class Reader {
public:
    Reader(const char *bytes, size_t size) : at(bytes), left(size) {}

    template <typename T> bool get(T &value)
    {
        if (left < sizeof value)
            return false;
        // Copied rather than read through a cast pointer, since `at` may be unaligned, for
        // instance after a text of odd length.
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        left -= sizeof value;
        return true;
    }

    template <typename T> bool get_all(std::vector<T> &values)
    {
        uint64_t n;
        // Dividing avoids the overflow that n * sizeof(T) could have. With 20 bytes left after the
        // length, at most 20 / 8 = 2 doubles pass. This check comes before the resize, and it is
        // why the gets below cannot fail.
        if (!get(n) || n > left / sizeof(T))
            return false;
        values.resize(static_cast<size_t>(n));
        for (T &v : values)
            get(v);
        return true;
    }

    bool get_text(std::string &text)
    {
        uint64_t n;
        if (!get(n) || n > left)
            return false;
        text.assign(at, static_cast<size_t>(n));
        at += n;
        left -= static_cast<size_t>(n);
        return true;
    }

    bool get_flag(bool &flag)
    {
        // Taken as a byte first, so that no value but 0 or 1 reaches the bool.
        uint8_t b;
        if (!get(b) || b > 1)
            return false;
        flag = b == 1;
        return true;
    }

    /// The bytes not taken yet.
    size_t remaining() const { return left; }

private:
    // `at` and `left` move together: `left` counts the bytes from `at` to the end.
    const char *at;
    size_t left;
};

/// Reads into `value` a number that travels with the fixed width of `Wide`;
/// false when it does not fit `value`.
template <typename T, typename Wide> bool get_as(Reader &in, T &value)
{
    Wide wide;
    if (!in.get(wide))
        return false;
    value = static_cast<T>(wide);
    // Casting back shows a loss: 5000000000 read into a 32-bit long becomes 705032704, which
    // differs.
    return static_cast<Wide>(value) == wide;
}

} // namespace

std::vector<char> serialize_outcome(const RunOutcome &outcome)
{
    const SearchResult &r = outcome.result;
    Writer out;
    out.put(static_cast<int32_t>(outcome.run));
    out.put(static_cast<uint32_t>(outcome.seed));
    out.put(r.best_fitness.hodn_nejmensi_ctverce);
    out.put(r.best_fitness.hodn_korelace);
    out.put_text(r.rovnice);
    out.put(static_cast<int64_t>(r.run_time));
    out.put_all(r.convergence);
    out.put(static_cast<int32_t>(r.generations));
    out.put_flag(r.stopped);
    out.put_flag(r.out_of_memory);
    out.put(static_cast<int32_t>(r.best_equation.degree));
    out.put_flag(r.best_equation.right_side);
    out.put(static_cast<uint64_t>(r.best_equation.trees.size()));
    for (const std::vector<int> &tree : r.best_equation.trees)
        out.put_all(tree);
    out.put_all(r.best_equation.params);
    // A member of a local is not moved by a plain return, so without std::move the buffer would be
    // copied.
    return std::move(out.bytes);
}

bool deserialize_outcome(const char *bytes, size_t size, RunOutcome &outcome)
{
    // Trees are vectors of int, written and read at the width of int itself, not through get_as.
    static_assert(sizeof(int) == sizeof(int32_t), "ints travel as 32 bits");
    SearchResult &r = outcome.result;
    Reader in(bytes, size);
    uint64_t trees;
    // The || chain reads strictly left to right, in the order of the puts, and stops at the first
    // failure.
    if (!get_as<int, int32_t>(in, outcome.run) || !get_as<unsigned, uint32_t>(in, outcome.seed) ||
        !in.get(r.best_fitness.hodn_nejmensi_ctverce) || !in.get(r.best_fitness.hodn_korelace) ||
        !in.get_text(r.rovnice) || !get_as<long, int64_t>(in, r.run_time) || !in.get_all(r.convergence) ||
        !get_as<int, int32_t>(in, r.generations) || !in.get_flag(r.stopped) ||
        !in.get_flag(r.out_of_memory) || !get_as<int, int32_t>(in, r.best_equation.degree) ||
        !in.get_flag(r.best_equation.right_side) || !in.get(trees))
        return false;
    // Every tree takes at least the bytes of its length: a count beyond that is no count.
    if (trees > in.remaining() / sizeof(uint64_t))
        return false;
    r.best_equation.trees.assign(static_cast<size_t>(trees), {});
    for (std::vector<int> &tree : r.best_equation.trees)
        if (!in.get_all(tree))
            return false;
    // Bytes left over after the last field also make the input invalid.
    return in.get_all(r.best_equation.params) && in.remaining() == 0;
}

} // namespace odesearch
