/*
 * Ranks candidates by the criterion in the static metoda, which best_of applies through je_lepsi
 * in one pass.
 */
#include "fitness.h"

#include <cmath>

double Fitness::w1 = 1.0;
double Fitness::w2 = 1.0;
TMetoda Fitness::metoda = CTVERCE;

namespace {

double weighted_sum(const Fitness &f)
{
    // Smaller is better: with both weights 1, squares 2 and correlation -0.5 give 2 + 1/0.5 = 4.
    return Fitness::w1 * f.hodn_nejmensi_ctverce + Fitness::w2 / std::fabs(f.hodn_korelace);
}

} // namespace

bool Fitness::je_lepsi(const Fitness &druhy) const
{
    // Every comparison is a strict, ordered one, so NaN on either side is false.
    switch (metoda) {
    case KORELACE:
        return hodn_korelace > druhy.hodn_korelace;
    case VAZSOUCET:
        return weighted_sum(*this) < weighted_sum(druhy);
    case CTVERCE:
    default:
        return hodn_nejmensi_ctverce < druhy.hodn_nejmensi_ctverce;
    }
}

int best_of(const Fitness *fitness, int n)
{
    int best = 0;
    // A tie keeps the earlier index: squares 3, 1, 1 return 1; n below 2 returns 0.
    for (int i = 1; i < n; i++)
        if (fitness[i].je_lepsi(fitness[best]))
            best = i;
    return best;
}
