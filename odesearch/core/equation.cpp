/*
 * Converts between a candidate, whose numbers are constants of its trees, and an Equation, whose
 * numbers sit in one params vector. from_candidate pulls the constants out, to_candidate puts them
 * back, and number_parameters restores the numbering after terminals have changed. All numbering
 * follows reading_order, which differs from the storage order of the trees.
 */
#include "core/equation.h"

#include <cmath>

#include "core/gp.h"

namespace odesearch {

double Equation::evaluate(double t, const double *y) const
{
    const double *values = params.data();
    double sum = 0.0;
    for (int i = degree - 1; i >= 0; i--) {
        const std::vector<int> &f = trees[static_cast<size_t>(i)];
        sum += evaluate_code(f.data(), static_cast<int>(f.size()), t, values) * y[i];
    }
    if (right_side) {
        const std::vector<int> &g = trees[static_cast<size_t>(degree)];
        sum += evaluate_code(g.data(), static_cast<int>(g.size()), t, values);
    }
    return sum;
}

std::vector<int> reading_order(const Equation &e)
{
    std::vector<int> order;
    // For degree 2 with a right side the result is 1, 0, 2.
    for (int i = e.degree - 1; i >= 0; i--)
        order.push_back(i);
    if (e.right_side)
        order.push_back(e.degree);
    return order;
}

void number_parameters(Equation &e, const std::vector<double> &values)
{
    // Clearing comes first, so `values` must not be e.params itself.
    e.params.clear();
    for (int i : reading_order(e))
        for (int &c : e.trees[static_cast<size_t>(i)])
            if (is_parameter(c)) {
                // The old code is used before it is overwritten. A terminal that occurs twice gets
                // two parameters: codes 3, 3 with values {5, 6, 7} become 1, 2 with params {7, 7}.
                e.params.push_back(values[static_cast<size_t>(c - 1)]);
                c = static_cast<int>(e.params.size());
            }
}

bool vanishes(const Equation &e, int i)
{
    // Only a lone parameter counts; a longer tree that always evaluates to 0 is not recognised.
    // The size and code tests guard the index into params.
    const std::vector<int> &tree = e.trees[static_cast<size_t>(i)];
    return tree.size() == 1 && is_parameter(tree[0]) && e.params[static_cast<size_t>(tree[0] - 1)] == 0;
}

size_t code_count(const Equation &e)
{
    size_t codes = 0;
    for (const std::vector<int> &tree : e.trees)
        codes += tree.size();
    return codes;
}

Equation from_candidate(const Diff_R &dr, const GPContext &ctx)
{
    Equation e;
    e.degree = dr.get_degree();
    e.right_side = dr.has_right_side();
    for (int i = 0; i < dr.get_f_count(); i++) {
        const GPTree &tree = dr.tree(i);
        e.trees.emplace_back(tree.get_buffer(), tree.get_buffer() + tree.get_length());
    }
    for (int i : reading_order(e)) {
        std::vector<int> &code = e.trees[static_cast<size_t>(i)];
        for (size_t k = 0; k < code.size(); k++)
            if (is_parameter(code[k])) {
                // The value is read from dr by position k, so renumbering the copied code does not
                // disturb it.
                e.params.push_back(dr.tree(i).constant_at(static_cast<int>(k), ctx));
                code[k] = static_cast<int>(e.params.size());
            }
    }
    return e;
}

void to_candidate(const Equation &e, Diff_R &dr)
{
    // Starts from empty trees of the right count, so nothing of dr's former equation remains in
    // use.
    dr = Diff_R(e.degree, e.right_side);
    for (size_t i = 0; i < e.trees.size(); i++) {
        const std::vector<int> &code = e.trees[i];
        GPTree &tree = dr.tree(static_cast<int>(i));
        tree.set_code(code.data(), static_cast<int>(code.size()));
        for (size_t k = 0; k < code.size(); k++)
            if (is_parameter(code[k]))
                tree.set_own_number(static_cast<int>(k), e.params[static_cast<size_t>(code[k] - 1)]);
    }
}

} // namespace odesearch
