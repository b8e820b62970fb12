// The weak form of a linear equation sum_i p_i(t) y^(i) = q(t) with p_i and
// q sums of known terms: the equation integrated against smooth test
// functions of compact support, every derivative moved onto the test function
// by parts, so that it is linear in the terms' numbers and takes no
// derivative of the data.
#ifndef ODESEARCH_WEAK_FORM_H
#define ODESEARCH_WEAK_FORM_H

#include <vector>

#include "io/data_file.h"

namespace odesearch {

/// What multiplies a term's power of t.
enum class Wave : unsigned char { none, sine, cosine };

/// A term of the library: t^power * wave(frequency * t), in the coefficient
/// p_slot of y^(slot) for slot <= order, in q for slot == order + 1.
struct WeakTerm {
    int slot = 0;
    int power = 0;
    Wave wave = Wave::none;
    double frequency = 0;
    bool operator==(const WeakTerm &o) const
    {
        return slot == o.slot && power == o.power && wave == o.wave && frequency == o.frequency;
    }
};

/// The value of `term` (its t^power * wave, whatever its slot) at `t`.
double term_value(const WeakTerm &term, double t);

/// A fit of some terms of a library: sum over them of coefficient * term, in
/// its slot, is the equation.
struct WeakFit {
    /// Indices of the terms in the library.
    std::vector<int> columns;
    /// Their numbers, the weighted columns' vector of unit length.
    std::vector<double> coefficients;
    /// The smallest singular value of the weighted, normalised columns over
    /// the part of the residual that the highest derivative's terms make: how
    /// far the other terms are from explaining that part; 0 for an exact law.
    double residual = 0;
    /// That unit vector: what each term counts for in the fit.
    std::vector<double> weights;
};

/// The weak form of one data set for a library of terms: a row for each
/// test function ((t - a)(b - t))^8 on supports of a tenth, a fifth and two
/// fifths of the samples (at least 40 steps of a uniform grid), their ends on
/// sample times, four to a support's length; each row weighted so that the
/// highest derivative counts alike in all of them, each column normalised.
/// Data whose times are uneven or few are resampled by a cubic spline onto a
/// uniform grid, for these integrals only.
class WeakSystem {
public:
    /// The system of `data` for an equation of order `order` (1 ... 6) in
    /// the terms `library`; usable() tells whether the data allow one.
    WeakSystem(const MeasuredData &data, int order, std::vector<WeakTerm> library);

    /// Whether the data had samples enough (20 or more) for test functions,
    /// and every column of the library is a finite one that is not zero.
    bool usable() const { return ok; }
    /// The order of the equation.
    int order() const { return n; }
    /// The terms, column k the term k.
    const std::vector<WeakTerm> &library() const { return terms; }

    /// The residual of the columns `columns` (at least two, one of them of
    /// the highest derivative), from the normal matrix: what a search over
    /// subsets ranks by. HUGE_VAL where the highest derivative's terms cancel.
    double residual(const std::vector<int> &columns) const;
    /// The fit of `columns` by the singular value decomposition of their
    /// weighted, normalised columns: the right singular vector of the smallest
    /// singular value, in the terms' own units.
    WeakFit fit(const std::vector<int> &columns) const;

private:
    /// Normalises the columns and makes the normal matrix; false when a
    /// column is zero or not finite.
    bool normalise();
    /// The weighted column `k` at row r: matrix[r * K + k].
    double entry(int r, int k) const { return matrix[static_cast<size_t>(r) * terms.size() + k]; }

    int n;
    std::vector<WeakTerm> terms;
    int row_count = 0;
    bool ok = false;
    /// Rows of the weighted columns, each column of unit length.
    std::vector<double> matrix;
    /// The length of each column before it was normalised.
    std::vector<double> scale;
    /// The normal matrix of the normalised columns, K x K.
    std::vector<double> gram;
};

} // namespace odesearch

#endif
