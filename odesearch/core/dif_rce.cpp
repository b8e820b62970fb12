/*
 * Holds a candidate equation as an array of expression trees and implements the operations on it:
 * random growth, evaluation, printing, mutation and crossover. Each method walks the trees by
 * index and leaves the work inside a tree to GPTree. The first f_count trees are the equation,
 * with g last when there is a right side.
 */
#include "core/dif_rce.h"

#include <cstdio>

namespace odesearch {

Diff_R::Diff_R(int dg, bool right_s)
    : degree(dg), right_side(right_s), f_count(right_s ? dg + 1 : dg)
{
    // Allocated in the body because functions is declared before f_count, which would still be
    // unset in the initializer list.
    functions.reset(new GPTree[f_count]);
}

Diff_R &Diff_R::operator=(const Diff_R &r)
{
    if (this == &r)
        return *this;
    // The decision rests on the counts, not on the real size of the array.
    if (f_count < r.f_count)
        functions.reset(new GPTree[r.f_count]);
    degree = r.degree;
    right_side = r.right_side;
    f_count = r.f_count;
    for (int i = 0; i < f_count; i++)
        functions[i] = r.functions[i];
    return *this;
}

void Diff_R::generate_random(int depth, GPContext &ctx, int other_depth)
{
    for (int i = 0; i < f_count; i++)
        functions[i].gener_random(i == 0 ? depth : other_depth, ctx);
}

double Diff_R::evaluate(double t, const double *y, const GPContext &ctx) const
{
    double sum = 0.0;
    // The summation order affects rounding; Equation::evaluate repeats it to give the same bits.
    for (int i = degree - 1; i >= 0; i--)
        sum += functions[i].evaluate(t, ctx) * y[i];
    if (right_side)
        sum += functions[degree].evaluate(t, ctx);
    return sum;
}

void Diff_R::print(std::string &s, const GPContext &ctx) const
{
    s.clear();
    std::string fce;
    char index[16];
    for (int i = degree - 1; i >= 0; i--) {
        fce.clear();
        functions[i].print(fce, ctx);
        if (i != degree - 1)
            s += "+";
        s += fce;
        std::snprintf(index, sizeof index, "%d", i);
        s += "*y(";
        s += index;
        s += ")";
    }
    if (right_side) {
        s += "+";
        // Unlike the coefficients, g is appended straight to s, as nothing follows it.
        functions[degree].print(s, ctx);
    }
}

void Diff_R::Mutation(float Pm, GPContext &ctx)
{
    // The mutated copy goes into a tree kept from call to call, so that a
    // generation's mutations allocate nothing once the trees stop growing.
    thread_local GPTree fce;
    for (int i = 0; i < f_count; i++) {
        functions[i].mutation(fce, Pm, ctx);
        functions[i] = fce;
    }
}

void Diff_R::subtree_mutation(float P, int depth, int other_depth, GPContext &ctx, int max_length)
{
    if (!passes(P, ctx.random.rand() % 100))
        return;
    // Drawn only after the probability test passed, so a rejected call uses up a single random
    // number.
    const int i = ctx.random.rand() % f_count;
    functions[i].replace_subtree(i == 0 ? depth : other_depth, ctx, max_length);
}

void Crossover(const Diff_R *rodic1, const Diff_R *rodic2, Diff_R *potomek1, Diff_R *potomek2, Random &random,
               int max_length)
{
    // The parents and offspring must have the same number of trees: n comes from rodic1 alone, and
    // the offspring's own counts are not set here. The offspring must not be the parents either,
    // which are read again for potomek2.
    const int n = rodic1->f_count;
    // With n = 3 and bod = 1, potomek1 gets tree 0 of rodic1, a crossed tree 1 and tree 2 of
    // rodic2; potomek2 gets the reverse.
    const int bod = random.rand() % n;
    for (int i = 0; i < bod; i++)
        potomek1->functions[i] = rodic1->functions[i];
    rodic1->functions[bod].crossover(rodic2->functions[bod], potomek1->functions[bod], random, max_length);
    for (int i = bod + 1; i < n; i++)
        potomek1->functions[i] = rodic2->functions[i];

    for (int i = 0; i < bod; i++)
        potomek2->functions[i] = rodic2->functions[i];
    rodic2->functions[bod].crossover(rodic1->functions[bod], potomek2->functions[bod], random, max_length);
    for (int i = bod + 1; i < n; i++)
        potomek2->functions[i] = rodic1->functions[i];
}

} // namespace odesearch
