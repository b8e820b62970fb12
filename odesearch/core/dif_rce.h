// Candidate equations: y^(n) = f_{n-1}(t) y^(n-1) + ... + f_0(t) y [+ g(t)].
#ifndef ODESEARCH_DIF_RCE_H
#define ODESEARCH_DIF_RCE_H

#include <memory>
#include <string>

#include "core/gp.h"

namespace odesearch {

/// One candidate linear ODE of order `degree`: tree i < degree is the
/// coefficient of the i-th derivative of y, tree `degree` is g when
/// `right_side` is set. The tree array may hold more trees than `f_count`
/// after an assignment from an equation with fewer; those take no part.
class Diff_R {
public:
    /// An equation of order `dg` with `dg` (+1 when `right_s`) empty trees.
    Diff_R(int dg, bool right_s);
    Diff_R(const Diff_R &) = delete;
    /// Makes this equation a copy of `r`; a new tree array only when this one has fewer trees.
    Diff_R &operator=(const Diff_R &r);

    /// The order of the equation.
    int get_degree() const { return degree; }
    /// Whether the equation carries g(t).
    bool has_right_side() const { return right_side; }
    /// Number of trees in use.
    int get_f_count() const { return f_count; }
    /// Tree `i` (coefficient of y^(i), or g for i = degree).
    GPTree &tree(int i) { return functions[i]; }
    const GPTree &tree(int i) const { return functions[i]; }

    /// Grows tree 0 to `depth` and every other tree to `other_depth`, in index order.
    void generate_random(int depth, GPContext &ctx, int other_depth = 1);
    /// y^(n)(t) for the state y[0] = y, ..., y[degree-1] = y^(n-1): trees from
    /// degree-1 down to 0, each times its state element, then g unmultiplied.
    double evaluate(double t, const double *y, const GPContext &ctx) const;
    /// Replaces `s` by the infix text "A*y(n-1)+...+B*y(0)[+G]".
    void print(std::string &s, const GPContext &ctx) const;
    /// Point-mutates every tree, g included, with per-code probability `Pm`.
    void Mutation(float Pm, GPContext &ctx);
    /// With probability `P`, replaces a random subtree of a random tree by a
    /// random tree grown as generate_random grows that tree, unless the tree
    /// would then be longer than `max_length` codes.
    void subtree_mutation(float P, int depth, int other_depth, GPContext &ctx, int max_length = INT_MAX);

    friend void Crossover(const Diff_R *rodic1, const Diff_R *rodic2, Diff_R *potomek1, Diff_R *potomek2,
                          Random &random, int max_length);

private:
    int degree;
    bool right_side;
    std::unique_ptr<GPTree[]> functions;
    int f_count;
};

/// Writes two offspring of `rodic1` and `rodic2` (which may be the same) into
/// `potomek1` and `potomek2`: one cut index over all trees, the trees before it
/// from one parent, after it from the other, and at it a subtree crossover,
/// which keeps the tree of the offspring's own parent where it would make one
/// longer than `max_length` codes.
void Crossover(const Diff_R *rodic1, const Diff_R *rodic2, Diff_R *potomek1, Diff_R *potomek2, Random &random,
               int max_length = INT_MAX);

} // namespace odesearch

#endif
