// Structures that the weak form proposes to a search: sparse choices of the
// terms of a library that fit the data, each written as the grammar's trees.
#ifndef ODESEARCH_PROPOSALS_H
#define ODESEARCH_PROPOSALS_H

#include <vector>

#include "core/equation.h"
#include "fit/weak_form.h"
#include "io/data_file.h"

namespace odesearch {

/// The library of the proposals and how many are chosen. The defaults are
/// what the textbook equations of bench/bench_textbook need: nearly all of
/// them are, times a common denominator, sum_i p_i y^(i) = q with
/// polynomials p_i of low degree, or have waves of a few frequencies in
/// their coefficients and forcing.
struct ProposalSettings {
    /// Highest power of t in each p_i.
    int coefficient_degree = 3;
    /// Frequencies k of sin kt and cos kt in p_0 and q; the first of them in
    /// the other p_i but the highest's, and in t^j sin kt, t^j cos kt of q.
    std::vector<double> frequencies{1, 2, 3};
    /// Highest power of t in q, alone and before the waves of the first frequency.
    int forcing_degree = 4;
    /// Choices of terms kept of each size while they grow, and proposed of each.
    int per_size = 30;
    /// Most terms in one choice.
    int largest_size = 7;
};

/// The terms of the library for equations of order `order`, with q when
/// `with_g`: the powers 0 ... coefficient_degree of t in every p_i, the
/// waves in p_0 ... p_{order-1}, and in q the powers, the waves and the
/// powers times the waves of the first frequency.
std::vector<WeakTerm> proposal_library(int order, bool with_g, const ProposalSettings &settings);

/// The equation y^(n) = f_{n-1} y^(n-1) + ... + f_0 y [+ g] of `fit`, its
/// terms those of `library` in the slots of order `order`: f_i = -p_i / p_n
/// and g = q / p_n, with g (0 where the fit has no q) when `with_g`. A
/// quotient has the highest power of its denominator written without a
/// number, and loses a power of t common to both; a denominator that is a
/// power of t alone divides each term. A coefficient without a term is the
/// number 0.
Equation fitted_equation(const WeakFit &fit, const std::vector<WeakTerm> &library, int order, bool with_g);

/// Up to per_size structures of each size 2 ... largest_size (fewer where
/// fewer fit), each the equation (fitted_equation) of a choice of terms of
/// proposal_library that the weak form of `data` fits: choices grown a term
/// at a time from the best of each size, ranked by their residual. A choice
/// loses each term that counts for less than a thousandth of its largest
/// (in the weighted, normalised columns), one after the other, and is fitted
/// again; one that is then another times a power of t is left out, and so
/// is one whose p_n changes sign or vanishes at a sample time after the
/// first (a singular point among the data). The best of each size first, then the second of
/// each, and so on. Empty when the data allow no weak form. Deterministic.
std::vector<Equation> propose_structures(const MeasuredData &data, int order, bool with_g,
                                         const ProposalSettings &settings = {});

} // namespace odesearch

#endif
