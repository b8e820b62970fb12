// The grammar of the coefficient trees as one table: every function and
// operator of the prefix code is one row, which growth, mutation, evaluation,
// printing, simplification, rewriting, the scorer and the Python module read.
#ifndef ODESEARCH_GRAMMAR_H
#define ODESEARCH_GRAMMAR_H

#include <cstddef>
#include <string>
#include <vector>

#include "core/block_op.h"

namespace odesearch {

/// Function codes of the prefix code. Codes 0 ... 9999 are terminals: 0 is the
/// variable t, OWN_NUMBER a number that the tree holds itself, any other k
/// the constant k - 1 of the context's table. The binaries come first, then
/// the unaries, then the numbers, so that a walk over the code tells the
/// operands of a node from its code alone, as fast as the walk must.
enum Funkce { ADD = 10000, SUB, MUL, DIV, SIN, COS, EXP, LOG, PI };

/// First function code.
const int FCE_START = 10000;
/// Last function code.
const int FCE_END = PI;
/// The last binary and the last unary: the ends of their ranges of codes.
const int LAST_BINARY = DIV;
const int LAST_UNARY = LOG;
/// The terminal of a number that its tree holds at the terminal's position,
/// one that no table needs to have (a refined constant); tables stay below it.
const int OWN_NUMBER = FCE_START - 1;

/// The value of the code PI: this ten-decimal number, not the library's pi.
constexpr double PI_HODNOTA = 3.1415926535;

/// Division as the trees do it: a divisor of zero (either sign) gives the dividend.
inline double protected_div(double a, double b)
{
    return b == 0 ? a : a / b;
}

/// The logarithm as the trees take it, defined everywhere as their division
/// is: log |x| for x != 0, and 0 for x = 0 (either sign).
double protected_log(double x);

/// What is known of every value of a subtree whatever t is.
struct ValueFacts {
    /// No value is -0.
    bool never_minus_zero;
    /// No value but NaN has its sign bit set: all lie in [+0, +inf].
    bool sign_clear;
    /// Every value is finite.
    bool finite;
};

/// The numbers n that leave the other operand x of a binary operator as it
/// is, to the last bit, so that simplify may drop them.
enum class Neutral : unsigned char {
    none,
    /// n + x, x + n: n is -0, or +0 where x is never -0.
    addend,
    /// x - n: -n is such an addend.
    subtrahend,
    /// 1 (x * 1, 1 * x, x / 1).
    one,
    /// 1 or 0 (x / 1, and x / 0, which the trees' division makes x).
    one_or_zero,
};

/// How rewrite writes a unary f of a sum x + k (k its number) as a person
/// would, beside the phase rule of a periodic f (its QuarterTurn), by which k
/// is reduced into (-pi, pi] and near a multiple of pi/2 turned into the
/// function it then is.
enum class Rewriting : unsigned char {
    /// As it is (but for a phase rule).
    as_is,
    /// f(x + k) = f(k) f(x) and 1 / f(x) = f(-x) (exp): f(k) becomes a
    /// factor, a divisor of a number and f's has the number taken out, and a
    /// person's text writes a divisor f(x) as the factor f(-x).
    exponential,
};

/// The phase rule of a periodic unary f: f(x + pi/2) is `sign` times the
/// unary `code` at x, and four such turns give f back. Code 0: no such rule.
struct QuarterTurn {
    int code;
    double sign;
};

/// One function or operator of the grammar.
struct Primitive {
    int code;
    /// The name of its code as the Python module exports it: "ADD", "SIN".
    const char *key;
    /// Operands: 2, 1 or 0.
    int arity;
    /// How the search's infix text (GPTree::print) and a person's
    /// (equation_text) write it: a binary's operator ("+"), the name of a
    /// unary before its argument in parentheses ("sin"), the number's name
    /// ("PI"). A unary is chosen by this name (-f, Python's `functions`).
    const char *symbol;
    /// The same in SymPy's words, of the operands x and y: "x + y", "sin(x)",
    /// with the trees' values where SymPy's own differ (a division by zero,
    /// log of 0 or of a negative number) as a Piecewise.
    const char *sympy;
    /// A binary: its operation, of every evaluation (binary_value) and of the lanes.
    BlockOp op;
    /// A unary: its value at a, as every evaluation of a tree computes it.
    double (*unary)(double a);
    /// A unary: `unary` at x[0 ... m-1] into out[0 ... m-1] (out may be x),
    /// what the scorer's compiled programs run; the same bits as `unary`.
    void (*over_block)(const double *x, double *out, std::size_t m);
    /// No operand (PI): its value.
    double number;
    /// The work of its node over the times, in operations of the lanes: what
    /// the scorer weighs the subtrees that it keeps by.
    int work;
    /// The facts of its values from those of its first operand and its second.
    ValueFacts (*facts)(const ValueFacts &a, const ValueFacts &b);
    /// A binary: the numbers that leave the other operand as it is, as its
    /// first operand and as its second.
    Neutral first_neutral, second_neutral;
    /// A binary: x op x is +0 for every finite x.
    bool cancels;
    /// A unary: how rewrite writes it, and its phase rule.
    Rewriting rewriting;
    QuarterTurn quarter_turn;
    /// A unary: whether a search grows it without a choice of its own (-f).
    bool by_default;
};

/// Number of rows: one for each code FCE_START ... FCE_END.
const int PRIMITIVE_COUNT = FCE_END - FCE_START + 1;

/// The table, the row of code c at c - FCE_START, in the order of the codes.
extern const Primitive PRIMITIVES[PRIMITIVE_COUNT];

/// Whether `code` is a function code: one of the table's rows.
inline bool is_function(int code)
{
    return code >= FCE_START && code <= FCE_END;
}

/// The row of the function code `code` (is_function(code) must hold).
inline const Primitive &primitive(int code)
{
    return PRIMITIVES[code - FCE_START];
}

/// Number of operands of `code`: its row's arity, 0 for a terminal and for a code beyond FCE_END.
inline int arity(int code)
{
    return code < FCE_START ? 0 : code <= LAST_BINARY ? 2 : code <= LAST_UNARY ? 1 : 0;
}

/// The operation of the binary `code`: the binaries' codes are in the order
/// of BlockOp, so that evaluation takes it from the code without a load.
constexpr BlockOp binary_op(int code)
{
    return static_cast<BlockOp>(code - FCE_START);
}

/// `op` of a and b, as the lanes compute it.
inline double binary_value(BlockOp op, double a, double b)
{
    switch (op) {
    case BlockOp::add: return a + b;
    case BlockOp::sub: return a - b;
    case BlockOp::mul: return a * b;
    default: return protected_div(a, b);
    }
}

/// The value of the function code `c` with first operand `a` and second `b`
/// (a unary ignores b, PI both), as every evaluation of a tree computes it;
/// 0.0 for a code that is none.
inline double apply_function(int c, double a, double b)
{
    if (!is_function(c))
        return 0.0;
    if (c <= LAST_BINARY)
        return binary_value(binary_op(c), a, b);
    if (c <= LAST_UNARY)
        return primitive(c).unary(a);
    return primitive(c).number;
}

/// The binary operators, in the table's order: what mutation turns a binary into.
const std::vector<int> &binary_codes();

/// Every unary function, in the table's order.
const std::vector<int> &unary_codes();

/// The unary functions of a search without a choice of its own: sin, cos.
const std::vector<int> &default_unaries();

/// The code of the unary named `name` (its symbol), or 0 when none is.
int unary_named(const std::string &name);

/// The codes of the unaries `names` (each a unary's symbol), in the table's
/// order whatever theirs, each once; false, with `codes` left as it was,
/// when a name is none's or there is no name at all.
bool unaries_named(const std::vector<std::string> &names, std::vector<int> &codes);

/// unaries_named of the names of `list`, separated by commas ("sin,exp").
bool unaries_listed(const std::string &list, std::vector<int> &codes);

/// The symbols of `codes`: the names of unaries.
std::vector<std::string> unary_names(const std::vector<int> &codes);

/// The symbols of `codes`, separated by commas: "sin,cos".
std::string unary_list(const std::vector<int> &codes);

/// What growth draws from with the unaries `unaries`: every row that is no
/// unary, and those unaries, in the table's order. With the default ones
/// ADD SUB MUL DIV SIN COS PI.
std::vector<int> growth_functions(const std::vector<int> &unaries);

} // namespace odesearch

#endif
