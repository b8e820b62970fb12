#include "core/fitness.h"

#include <cmath>

namespace odesearch {

namespace {

double weighted_sum(const Fitness &f, const Comparison &c)
{
    return c.w1 * f.hodn_nejmensi_ctverce + c.w2 / std::fabs(f.hodn_korelace);
}

} // namespace

bool Fitness::je_lepsi(const Fitness &druhy, const Comparison &c) const
{
    // Every comparison is a strict, ordered one, so NaN on either side is false.
    switch (c.metoda) {
    case KORELACE:
        return hodn_korelace > druhy.hodn_korelace;
    case VAZSOUCET:
        return weighted_sum(*this, c) < weighted_sum(druhy, c);
    case CTVERCE:
    default:
        return hodn_nejmensi_ctverce < druhy.hodn_nejmensi_ctverce;
    }
}

int best_of(const Fitness *fitness, int n, const Comparison &c)
{
    int best = 0;
    for (int i = 1; i < n; i++)
        if (fitness[i].je_lepsi(fitness[best], c))
            best = i;
    return best;
}

} // namespace odesearch
