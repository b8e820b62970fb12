// Expression trees over the variable t, stored as a flat prefix code.
#ifndef ODESEARCH_GP_H
#define ODESEARCH_GP_H

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/prefix.h"
#include "core/random.h"

namespace odesearch {

/// What the trees of one search share: the table of random constants that
/// their codes refer to, the functions and probabilities of growth, and the
/// random sequence that growth and mutation draw from. Each search has its
/// own, so searches can run side by side.
class GPContext {
public:
    /// Settings of the defaults, drawing from `random`, for a table of
    /// `num_const` constants (1 ... OWN_NUMBER - 1, else std::invalid_argument)
    /// that gener_const or set_constants fills.
    GPContext(Random &random, int num_const);
    GPContext(const GPContext &) = delete;
    GPContext &operator=(const GPContext &) = delete;

    /// Number of constants in the table; fixed before the first tree is grown.
    int num_const;
    /// Probability that growth places a terminal at a node above the depth limit.
    float P_liter = 0.5f;
    /// Probability that a terminal placed by growth is t rather than a constant.
    float P_prom = 0.5f;
    /// The sequence that growth, mutation and the constant table draw from.
    Random &random;

    /// Makes `unaries` (codes of unary functions of the grammar, in any order,
    /// repeats counting once; else std::invalid_argument) the unaries of
    /// growth and mutation; until then they are default_unaries().
    void set_unaries(const std::vector<int> &unaries);
    /// What growth draws a function from: growth_functions of the unaries.
    const std::vector<int> &growth() const { return growth_list; }
    /// The unaries of growth and mutation, in the grammar's order.
    const std::vector<int> &unaries() const { return unary_list; }

    /// (Re)fills the table with `num_const` values min + (r / 100.0) * (max - min), r = rand() % 100.
    void gener_const(double min, double max);
    /// Empties the table.
    void free_const();
    /// Replaces the table with `values` and sets `num_const` to their count
    /// (1 ... OWN_NUMBER - 1 of them, else std::invalid_argument).
    void set_constants(const std::vector<double> &values);
    /// The table, or null when there is none; it must not change while trees refer to it.
    const double *get_constants() const { return constants.empty() ? nullptr : constants.data(); }

private:
    std::vector<double> constants;
    std::vector<int> growth_list, unary_list;
};

/// One coefficient function: a tree of `length` codes in prefix order, a node
/// followed by the subtree of its first operand, then that of its second.
/// Storage is one malloc'ed array per tree that grows by realloc and is never
/// shared. A tree may hold numbers of its own (code OWN_NUMBER), kept beside
/// the code at the same positions, which copies, crossover and mutation carry
/// along with their codes. Growth, crossover and mutation draw from the context's random
/// sequence in a fixed order, so a seeded run reproduces exactly. Every walk
/// over the code is iterative, so trees of any depth are safe to evaluate,
/// print and cut.
class GPTree {
public:
    /// Number of codes by which growth enlarges a full array.
    static const int STEP = 20;

    /// An empty tree: no array, capacity 0, length 0.
    GPTree();
    /// A deep copy with the capacity of `g`.
    GPTree(const GPTree &g);
    /// Copies the code of `right`, reusing this tree's array when its capacity suffices.
    GPTree &operator=(const GPTree &right);
    ~GPTree();

    /// Replaces the tree by a random tree of depth at most `depth` (root at level 0).
    void gener_random(int depth, GPContext &ctx);
    /// The value of the tree at `t`, division by zero giving the dividend; needs a non-empty tree.
    double evaluate(double t, const GPContext &ctx) const;
    /// Appends the infix text of the tree to `s`.
    void print(std::string &s, const GPContext &ctx) const;
    /// Writes into `offspring` this tree with a random subtree replaced by a
    /// random subtree of `parent2`; a result longer than `max_length` codes
    /// is replaced by a copy of this tree (the draws are made all the same).
    void crossover(const GPTree &parent2, GPTree &offspring, Random &random, int max_length = INT_MAX) const;
    /// Writes into `offspring` a copy of this tree in which each code changes
    /// with probability `Pm`: a number of the table becomes another one or
    /// t, a number of the tree's own moves by up to 10 % of itself or becomes
    /// t, a binary becomes one of the binaries, a unary another of the
    /// context's unaries (drawn only when there are two others or more: with
    /// sin and cos, sin becomes cos and cos sin), PI a terminal.
    void mutation(GPTree &offspring, float Pm, GPContext &ctx) const;
    /// Replaces the subtree at a random position by a random tree of depth at
    /// most `depth`, unless the tree would then be longer than `max_length`
    /// codes (the draws are made all the same); an empty tree stays empty.
    void replace_subtree(int depth, GPContext &ctx, int max_length = INT_MAX);

    /// The position just after the subtree rooted at `position`, or -1 when
    /// `position` lies outside the tree or the code there is not a valid one.
    int traverse(int position) const;

    /// Replaces the tree by a copy of the `n` codes of `code` (capacity `n`), without numbers of its own.
    void set_code(const int *code, int n);
    /// Makes the terminal at `position` the tree's own number `value`.
    void set_own_number(int position, double value);
    /// The tree's own numbers by position (where the code is OWN_NUMBER), or null when it has none.
    const double *get_numbers() const { return numbers.empty() ? nullptr : numbers.data(); }
    /// The value of the terminal constant at `position` (OWN_NUMBER or a table index).
    double constant_at(int position, const GPContext &ctx) const;
    int *get_buffer() { return buffer; }
    const int *get_buffer() const { return buffer; }
    int get_length() const { return length; }
    /// Recorded capacity of the code array.
    int get_aloc_length() const { return aloc_length; }
    /// Copies the `length` codes into `b`, which holds at least that many; returns `length`.
    int copy_buffer(int *b) const;

private:
    /// Writes a random subtree at `position` with depth limit `depth`; returns the position after it.
    int expand(int position, int depth, GPContext &ctx);
    /// Makes the recorded capacity at least `n` codes (exactly `n` when it grows).
    void reserve(int n);
    /// Writes into `offspring` this tree with codes start ... end-1 replaced by
    /// codes donor_start ... donor_end-1 of `donor`, own numbers with them.
    void splice(int start, int end, const GPTree &donor, int donor_start, int donor_end, GPTree &offspring) const;

    int *buffer;
    int aloc_length;
    int length;
    /// Empty, or one entry per code: the own number at an OWN_NUMBER code, else 0.
    std::vector<double> numbers;
};

/// The test of a probability `p` against a draw r = rand() % 100 that
/// growth and mutation make: p x 100 > r with the float widened to double
/// before multiplying, so 0.2f passes for r = 0 ... 20.
inline bool passes(float p, int r)
{
    return static_cast<double>(p) * 100 > r;
}

/// The value at `t` of the prefix code code[0 ... length-1], a terminal
/// OWN_NUMBER at position i standing for numbers[i], any other k >= 1 for
/// constants[k - 1]: the evaluation of GPTree and of every other holder of
/// such code. Missing operands read as 0.0; an empty code is 0.0.
double evaluate_code(const int *code, int length, double t, const double *constants,
                     const double *numbers = nullptr);

} // namespace odesearch

#endif
