// The refined equation as a person writes it: constants of a sum merged,
// numeric factors of a product merged, phases of sin and cos reduced, and
// the terms that pruning may take away.
#ifndef ODESEARCH_REWRITE_H
#define ODESEARCH_REWRITE_H

#include <cmath>
#include <vector>

#include "core/equation.h"

namespace odesearch {

/// A phase p of sin or cos within this share of max(1, |p|) of a multiple
/// of pi/2 is taken as that multiple even where nothing is known of its
/// uncertainty: a few roundings, so that the function stays what it was (PI
/// of the trees, 3.1415926535, is 9e-11 from pi and stays).
const double PHASE_FLOOR = 8 * 2.220446049250313e-16;

/// `e` with every tree written as a person writes it, the same function up
/// to rounding and phase: a sum's numbers merged into one, written last
/// (a + x + b is x + (a+b)), its like terms added (x - x is 0), its terms
/// with a negative factor subtracted; a product's numeric factors merged
/// into one, written first (2*x*3 is 6*x), or as one divisor when they only
/// divided (x/(-a)/b is -x/(a*b)), its other divisors last; +0, *1, /1 left
/// out; sin(x + p) and cos(x + p) (every unary with a quarter turn in the
/// grammar's table) with p reduced into (-pi, pi], and with p
/// within max(u, PHASE_FLOOR * max(1, |p|)) of a multiple of pi/2 written as
/// the function it is (sin(t + pi/2) is cos(t)), where u is the uncertainty
/// of p: `uncertainty[k]` that of parameter k (none when empty), merged
/// numbers adding theirs in quadrature; exp(x + k) (every unary that
/// rewrites as exp does) written exp(k)*exp(x) where exp(k) is a normal
/// number. Divisions by a subtree with t are never regrouped, since the
/// trees' division by 0 gives the dividend, but for a divisor of a finite
/// number other than 0 and exp's, whose number is taken out: it is 0 only
/// where an exp underflows; and but for a divisor that is also a multiplier
/// of the same product and never 0 at a time from `earliest` on (t when
/// `earliest` is positive, c*t + k when it moves away from 0 from there),
/// which cancels with it: x*t/t is x, where every time the equation is
/// evaluated at lies at `earliest` or after it and is finite.
/// Parameters are numbered anew.
Equation rewrite(const Equation &e, const std::vector<double> &uncertainty = {}, double earliest = -INFINITY);

/// Codes of `e`'s trees that are not the number 0: how large a person finds it.
int equation_size(const Equation &e);

/// A part of a tree of a rewritten equation that pruning may take away:
/// the whole tree `tree` (part -1), or the part that the variant `part` of
/// the tree lacks: summand `part` of its top sum (terms_of), or a part
/// nested deeper (nested_terms_of).
struct Term {
    int tree;
    int part;
};

/// The terms of the rewritten `e`: for each tree that is not the number 0,
/// every summand of its top sum (when it has two or more) and the tree itself.
std::vector<Term> terms_of(const Equation &e);

/// The parts of the trees of the rewritten `e` nested deeper than terms_of
/// reaches, that can go while something stays: a summand of a sum inside a
/// product or a function (t + 8e-06 without either), a factor of a product
/// other than its number (cos(t)*cos(2*t) without either, -0.08*x without
/// x), a divisor, a factor and a divisor together (cos(t)/cos(1.0000002*t)
/// without both), and so on inside each of them; in reading order, each
/// part before the parts inside it, and a part whose loss reads as the tree,
/// as the loss of the whole tree or of a term before it left out.
std::vector<Term> nested_terms_of(const Equation &e);

/// The rewritten `e` without `term`: a tree taken away becomes the number 0,
/// a summand is left out of its sum, a factor or a divisor out of its product
/// (as if it were 1); rewrite merges what is left (-0.08*70 is -5.6).
Equation without_term(const Equation &e, const Term &term);

/// Whether `a` and `b` have the same codes and their numbers differ by at
/// most `relative` of the larger (plus `absolute`): the same equation for a
/// person.
bool same_equation(const Equation &a, const Equation &b, double relative, double absolute);

} // namespace odesearch

#endif
