// The equation as a person writes it: subtrees without t folded into their
// values, identities removed, and the text y'' = -0.23*y' - 3.7*y.
#ifndef ODESEARCH_SIMPLIFY_H
#define ODESEARCH_SIMPLIFY_H

#include <string>
#include <vector>

#include "core/equation.h"

namespace odesearch {

/// `e` with every subtree without t replaced by its value, and x + (-0),
/// (-0) + x, x - 0, x * 1, 1 * x, x / 1 and x / 0 (which the trees' division
/// turns into x) replaced by x, as are x + 0, 0 + x and x - (-0) where x can
/// never be -0; with `finite_times`, x - x is 0 where x is finite for every
/// finite t (t, and each unary of such an x whose grammar row keeps it finite:
/// sin, cos, log). Every value of the result, at every
/// t whose sign bit is clear (all times the integrator uses) and that is
/// finite if `finite_times`, equals the value of `e` to the last bit, so on
/// data whose times_finite holds its solution and scores are those of `e`.
/// Parameters are numbered anew.
Equation simplify(const Equation &e, bool finite_times);

/// The text of `e` as a person writes it: the highest derivative on the left,
/// y, y', y'', y''', y^(4) ..., terms whose coefficient is the number 0 left
/// out (they are still evaluated: 0*y is not 0 when y overflows), operators
/// with the usual precedence and no more parentheses than it needs, the sign
/// of a negative number that follows + or - merged into the operator, 0 - x
/// and -1*x written -x, a coefficient that reads 1 or -1 written y or -y, a
/// divisor exp(u) written as the factor exp(-u) (-1/exp(t) reads -exp(-t)).
/// Parameter k is written with the fewest significant digits (at most ten,
/// %.10g) that keep it within `allowed[k]` of its value; without an entry
/// (or with 0), with ten. A unary reads as its name before its argument in
/// parentheses (sin(t), exp(-t)); a code PI, which simplify folds into
/// 3.1415926535 like any subtree without t, reads PI.
std::string equation_text(const Equation &e, const std::vector<double> &allowed = {});

/// `v` as equation_text writes it when it may be off by `allowed`, read
/// back: the fewest significant digits (at most ten) within `allowed` of it.
double printed_number(double v, double allowed);

/// `e` with each parameter k as equation_text(e, allowed) writes it
/// (printed_number): the function that its text is, whose text it has.
Equation printed_equation(const Equation &e, const std::vector<double> &allowed);

/// Name of the i-th derivative of y: y, y', y'', y''', then y^(4), y^(5), ...
std::string derivative_name(int i);

/// Indices of the parameters that a refinement may change: every number
/// that is finite and not 0. A 0 stands for something the equation lacks (a
/// term left out, x + 0, x*0), which a refinement does not add.
std::vector<int> free_parameters(const Equation &e);

/// Where a parameter of an equation sits: the tree that holds it (i < degree
/// the coefficient of y^(i), degree g) and the text of the summand of that
/// tree's outermost sum that holds it, as equation_text writes the tree (the
/// whole tree when it is no sum; a subtracted summand without the minus that
/// subtracts it, so that its text holds the parameter's own value).
struct ParameterPlace {
    int parameter;
    int tree;
    std::string summand;
};

/// The place of each free parameter of `e` (free_parameters, in that order),
/// its numbers written as equation_text(e, allowed) writes them.
std::vector<ParameterPlace> parameter_places(const Equation &e, const std::vector<double> &allowed = {});

} // namespace odesearch

#endif
