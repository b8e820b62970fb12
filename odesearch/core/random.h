// The random sequence of one search.
#ifndef ODESEARCH_RANDOM_H
#define ODESEARCH_RANDOM_H

#include <cstdint>

namespace odesearch {

/// A random sequence that a search owns. It yields exactly what srand(seed)
/// followed by rand() yields with the GNU C library (its additive feedback
/// generator of degree 31), so a seeded run prints the same text on every
/// platform, and two searches in one process never share a sequence.
class Random {
public:
    /// The largest value of rand().
    static const int MAX = 2147483647;

    /// The sequence of srand(seed).
    explicit Random(unsigned seed = 1);
    /// Starts the sequence of srand(seed) again.
    void seed(unsigned seed);
    /// The next value, 0 ... MAX.
    int rand();

private:
    static const int DEGREE = 31;
    static const int SEPARATION = 3;
    std::uint32_t state[DEGREE];
    int front;
    int rear;
};

} // namespace odesearch

#endif
