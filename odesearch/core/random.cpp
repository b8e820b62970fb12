#include "core/random.h"

namespace odesearch {

Random::Random(unsigned seed_value)
{
    seed(seed_value);
}

void Random::seed(unsigned seed_value)
{
    if (seed_value == 0)
        seed_value = 1;
    // The state starts as a Lehmer sequence, 16807 * x mod (2^31 - 1), done
    // in 32-bit signed arithmetic by Schrage's method as the C library does,
    // seeds above 2^31 - 1 included.
    std::int32_t word = static_cast<std::int32_t>(seed_value);
    state[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < DEGREE; i++) {
        const long hi = word / 127773;
        const long lo = word % 127773;
        word = static_cast<std::int32_t>(16807 * lo - 2836 * hi);
        if (word < 0)
            word += 2147483647;
        state[i] = static_cast<std::uint32_t>(word);
    }
    front = SEPARATION;
    rear = 0;
    // The first values mix the state poorly; the C library throws them away.
    for (int i = 0; i < 10 * DEGREE; i++)
        rand();
}

int Random::rand()
{
    const std::uint32_t value = state[front] += state[rear];
    front = front + 1 == DEGREE ? 0 : front + 1;
    rear = rear + 1 == DEGREE ? 0 : rear + 1;
    // The lowest bit is the least random one.
    return static_cast<int>(value >> 1);
}

} // namespace odesearch
