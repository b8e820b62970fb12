// A candidate equation with its numbers as parameters, so that they can be
// changed one by one: the form that is simplified, printed and refined.
#ifndef ODESEARCH_EQUATION_H
#define ODESEARCH_EQUATION_H

#include <vector>

#include "core/dif_rce.h"
#include "core/fitness.h"
#include "core/prefix.h"

namespace odesearch {

/// y^(n) = f_{n-1}(t) y^(n-1) + ... + f_0(t) y [+ g(t)] with trees in
/// GPTree's prefix code, where a terminal k >= 1 stands for params[k - 1]
/// instead of an entry of the constant table. Every terminal refers to a
/// parameter of its own, numbered in the order in which the equation is read:
/// the trees from degree-1 down to 0, then g, each from left to right.
struct Equation {
    int degree = 1;
    bool right_side = false;
    /// Tree i < degree is the coefficient of y^(i); tree degree is g when right_side.
    std::vector<std::vector<int>> trees;
    std::vector<double> params;

    int get_degree() const { return degree; }
    /// y^(n)(t) for the state y[0 ... degree-1], summed in the order and with
    /// the arithmetic of Diff_R::evaluate.
    double evaluate(double t, const double *y) const;
};

/// Whether `code`, a code of an equation's tree, stands for one of its
/// parameters (params[code - 1]); of a candidate's tree, for a constant.
inline bool is_parameter(int code)
{
    return code >= 1 && code < FCE_START;
}

/// Whether tree `i` of `e` is the number 0: a term that is not written and
/// does not count in the equation's size.
bool vanishes(const Equation &e, int i);

/// The codes of all the trees of `e`.
size_t code_count(const Equation &e);

/// The equation `dr`, whose table constants are those of `ctx`, with each
/// constant of its trees (of the table or its own) made a parameter of that
/// value: the same function to the last bit.
Equation from_candidate(const Diff_R &dr, const GPContext &ctx);

/// Makes `dr` the candidate of `e`: its trees' codes, with every parameter
/// a number of the tree's own; the inverse of from_candidate, again the
/// same function to the last bit.
void to_candidate(const Equation &e, Diff_R &dr);

/// Indices of the trees in reading order: degree-1 down to 0, then g.
std::vector<int> reading_order(const Equation &e);

/// Renumbers the terminals of `e` into parameters of their own in reading
/// order; a terminal k refers to values[k - 1] before and to e.params[k - 1] after.
void number_parameters(Equation &e, const std::vector<double> &values);

} // namespace odesearch

#endif
