#include "core/grammar.h"

#include <algorithm>
#include <cmath>

namespace odesearch {

double protected_log(double x)
{
    return x == 0 ? 0.0 : std::log(std::fabs(x));
}

namespace {

template <double (*F)(double)> void unary_over_block(const double *x, double *out, std::size_t m)
{
    for (std::size_t j = 0; j < m; j++)
        out[j] = F(x[j]);
}

ValueFacts sum_facts(const ValueFacts &a, const ValueFacts &b)
{
    // A sum is -0 only when both addends are -0.
    return {a.never_minus_zero || b.never_minus_zero, a.sign_clear && b.sign_clear, false};
}

ValueFacts difference_facts(const ValueFacts &a, const ValueFacts &)
{
    // a - b is -0 only for a = -0, b = +0.
    return {a.never_minus_zero, false, false};
}

ValueFacts product_facts(const ValueFacts &a, const ValueFacts &b)
{
    // Signs multiply; a division by zero gives the dividend, itself sign-clear.
    const bool sign_clear = a.sign_clear && b.sign_clear;
    return {sign_clear, sign_clear, false};
}

ValueFacts sine_facts(const ValueFacts &a, const ValueFacts &)
{
    // sin of a double is zero only at zero, with its sign.
    return {a.never_minus_zero, false, a.finite};
}

ValueFacts cosine_facts(const ValueFacts &a, const ValueFacts &)
{
    // No double is an odd multiple of pi/2, so cos is never zero.
    return {true, false, a.finite};
}

ValueFacts number_facts(const ValueFacts &, const ValueFacts &)
{
    return {true, true, true};
}

ValueFacts exponential_facts(const ValueFacts &, const ValueFacts &)
{
    // exp lies in [+0, +inf]; a finite argument overflows from about 709.8 on.
    return {true, true, false};
}

ValueFacts logarithm_facts(const ValueFacts &a, const ValueFacts &)
{
    // log |x| is zero only at |x| = 1, as +0, and so is the 0 of x = 0; of a
    // finite x, the smallest subnormal included, it is finite.
    return {true, false, a.finite};
}

constexpr QuarterTurn NO_TURN = {0, 0.0};

/// A binary operator's row.
constexpr Primitive binary(int code, const char *key, const char *symbol, const char *sympy, BlockOp op,
                           ValueFacts (*facts)(const ValueFacts &, const ValueFacts &), Neutral first,
                           Neutral second, bool cancels)
{
    return {code,  key,    2,      symbol,  sympy,           op,      nullptr, nullptr, 0.0,
            1,     facts,  first,  second,  cancels, Rewriting::as_is, NO_TURN, false};
}

/// A unary function's row, F its value: the C library's own function where
/// there is one, called directly, for it decides the bits, the same in every
/// evaluation and in the scorer's lanes.
template <double (*F)(double)>
constexpr Primitive unary(int code, const char *key, const char *symbol, const char *sympy,
                          ValueFacts (*facts)(const ValueFacts &, const ValueFacts &), Rewriting rewriting,
                          QuarterTurn turn, bool by_default)
{
    // Against one operation of the lanes, a function of the C library costs about this much.
    const int work = 16;
    return {code, key,   1,             symbol,        sympy, BlockOp::add, F,    unary_over_block<F>, 0.0,
            work, facts, Neutral::none, Neutral::none, false, rewriting,    turn, by_default};
}

} // namespace

constexpr Primitive PRIMITIVES[PRIMITIVE_COUNT] = {
    binary(ADD, "ADD", "+", "x + y", BlockOp::add, sum_facts, Neutral::addend, Neutral::addend, false),
    binary(SUB, "SUB", "-", "x - y", BlockOp::sub, difference_facts, Neutral::none, Neutral::subtrahend, true),
    binary(MUL, "MUL", "*", "x*y", BlockOp::mul, product_facts, Neutral::one, Neutral::one, false),
    // The trees' division by zero gives the dividend, and so does its SymPy form.
    binary(DIV, "DIV", "/", "Piecewise((x/y, Ne(y, 0)), (x, True))", BlockOp::div, product_facts, Neutral::none,
           Neutral::one_or_zero, false),
    unary<::sin>(SIN, "SIN", "sin", "sin(x)", sine_facts, Rewriting::as_is, {COS, 1.0}, true),
    unary<::cos>(COS, "COS", "cos", "cos(x)", cosine_facts, Rewriting::as_is, {SIN, -1.0}, true),
    unary<::exp>(EXP, "EXP", "exp", "exp(x)", exponential_facts, Rewriting::exponential, NO_TURN, false),
    unary<protected_log>(LOG, "LOG", "log", "Piecewise((log(Abs(x)), Ne(x, 0)), (0, True))", logarithm_facts,
                         Rewriting::as_is, NO_TURN, false),
    {PI, "PI", 0, "PI", "3.1415926535", BlockOp::add, nullptr, nullptr, PI_HODNOTA, 0, number_facts, Neutral::none,
     Neutral::none, false, Rewriting::as_is, NO_TURN, false},
};

namespace {

constexpr bool in_code_order()
{
    for (int k = 0; k < PRIMITIVE_COUNT; k++) {
        const Primitive &p = PRIMITIVES[k];
        const int operands = p.code <= LAST_BINARY ? 2 : p.code <= LAST_UNARY ? 1 : 0;
        if (p.code != FCE_START + k || p.arity != operands || (operands == 2 && p.op != binary_op(p.code)))
            return false;
    }
    return true;
}
static_assert(in_code_order(), "the row of code c is at c - FCE_START, the ranges of codes tell its arity, a binary's code its op");

/// The codes of the rows that `keep` keeps, in the table's order.
template <typename Keep> std::vector<int> codes_where(Keep keep)
{
    std::vector<int> codes;
    for (const Primitive &p : PRIMITIVES)
        if (keep(p))
            codes.push_back(p.code);
    return codes;
}

} // namespace

const std::vector<int> &binary_codes()
{
    static const std::vector<int> codes = codes_where([](const Primitive &p) { return p.arity == 2; });
    return codes;
}

const std::vector<int> &unary_codes()
{
    static const std::vector<int> codes = codes_where([](const Primitive &p) { return p.arity == 1; });
    return codes;
}

const std::vector<int> &default_unaries()
{
    static const std::vector<int> codes =
        codes_where([](const Primitive &p) { return p.arity == 1 && p.by_default; });
    return codes;
}

int unary_named(const std::string &name)
{
    for (int code : unary_codes())
        if (name == primitive(code).symbol)
            return code;
    return 0;
}

bool unaries_named(const std::vector<std::string> &names, std::vector<int> &codes)
{
    std::vector<int> named;
    for (const std::string &name : names) {
        const int code = unary_named(name);
        if (code == 0)
            return false;
        named.push_back(code);
    }
    if (named.empty())
        return false;
    codes = codes_where([&](const Primitive &p) { return std::count(named.begin(), named.end(), p.code) > 0; });
    return true;
}

bool unaries_listed(const std::string &list, std::vector<int> &codes)
{
    std::vector<std::string> names;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return unaries_named(names, codes);
}

std::vector<std::string> unary_names(const std::vector<int> &codes)
{
    std::vector<std::string> names;
    for (int code : codes)
        names.push_back(primitive(code).symbol);
    return names;
}

std::string unary_list(const std::vector<int> &codes)
{
    std::string list;
    for (const std::string &name : unary_names(codes))
        list += (list.empty() ? "" : ",") + name;
    return list;
}

std::vector<int> growth_functions(const std::vector<int> &unaries)
{
    return codes_where([&](const Primitive &p) {
        return p.arity != 1 || std::count(unaries.begin(), unaries.end(), p.code) > 0;
    });
}

} // namespace odesearch
