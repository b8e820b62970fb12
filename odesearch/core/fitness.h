// The two scores of a candidate and their comparison.
#ifndef ODESEARCH_FITNESS_H
#define ODESEARCH_FITNESS_H

namespace odesearch {

/// How two fitness records are compared.
enum TMetoda {
    CTVERCE = 0,  ///< smaller least squares is better
    KORELACE = 1, ///< larger correlation is better
    VAZSOUCET = 2 ///< smaller w1 * least squares + w2 / |correlation| is better
};

/// The comparison of one search: its method and the weights of VAZSOUCET.
struct Comparison {
    /// The method of every comparison of the search.
    TMetoda metoda = CTVERCE;
    /// Weight of the least-squares term of VAZSOUCET.
    double w1 = 1.0;
    /// Weight of the correlation term of VAZSOUCET.
    double w2 = 1.0;
};

/// The scores of one candidate; a failed integration scores +inf and -inf.
class Fitness {
public:
    /// Sum of squared differences between the measured and the solved signal.
    double hodn_nejmensi_ctverce;
    /// Sum of products of the two signals, each scaled to a largest magnitude of 1.
    double hodn_korelace;

    /// True when this record is strictly better than `druhy` under `c`;
    /// false when worse, equal or not comparable (NaN).
    bool je_lepsi(const Fitness &druhy, const Comparison &c) const;
};

/// The index of the best of fitness[0 ... n-1] (n > 0) under je_lepsi, the lowest among equals.
int best_of(const Fitness *fitness, int n, const Comparison &c);

} // namespace odesearch

#endif
