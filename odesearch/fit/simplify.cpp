#include "fit/simplify.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/gp.h"
#include "core/prefix.h"

namespace odesearch {

namespace {

/// A subtree as folding leaves it, with what is known of its values.
struct Folded {
    bool has_t;
    /// The value of a subtree without t.
    double value;
    /// The code of a subtree with t; its terminals index the pool of numbers.
    std::vector<int> code;
    ValueFacts facts;
};

Folded number(double v)
{
    return {false, v, {}, {!(v == 0 && std::signbit(v)), !std::signbit(v) || std::isnan(v), std::isfinite(v)}};
}

/// The variable: the integrator's times are 0.0 and sums of a positive step.
Folded variable(bool finite_times)
{
    return {true, 0.0, {0}, {true, true, finite_times}};
}

/// Whether c + x equals x to the last bit for every value of x: -0 adds
/// nothing to anything, +0 turns -0 into +0.
bool adds_nothing(double c, const Folded &x)
{
    return c == 0 && (std::signbit(c) || x.facts.never_minus_zero);
}

/// Whether the number `n`, an operand that `neutral` describes, leaves the other operand `x` as it is.
bool leaves_as_is(Neutral neutral, double n, const Folded &x)
{
    switch (neutral) {
    case Neutral::addend: return adds_nothing(n, x);
    case Neutral::subtrahend: return adds_nothing(-n, x);
    case Neutral::one: return n == 1;
    case Neutral::one_or_zero: return n == 1 || n == 0;
    default: return false;
    }
}

/// Appends the code of `f` to `out`, a number as a new entry of `pool`.
void append_code(std::vector<int> &out, const Folded &f, std::vector<double> &pool)
{
    if (f.has_t) {
        out.insert(out.end(), f.code.begin(), f.code.end());
        return;
    }
    pool.push_back(f.value);
    out.push_back(static_cast<int>(pool.size()));
}

/// The node `c` over `a` (first operand) and `b`, at least one of them with t,
/// kept as it is: with the facts that hold of its values whatever t is.
Folded kept(int c, const Folded &a, const Folded &b, std::vector<double> &pool)
{
    const Primitive &p = primitive(c);
    Folded f{true, 0.0, {c}, p.facts(a.facts, b.facts)};
    append_code(f.code, a, pool);
    if (p.arity == 2)
        append_code(f.code, b, pool);
    return f;
}

/// The node `c` over the folded operands `a` (first) and `b`.
Folded combine(int c, Folded a, Folded b, std::vector<double> &pool)
{
    const Primitive &p = primitive(c);
    if (!a.has_t && (p.arity < 2 || !b.has_t))
        return number(apply_function(c, a.value, b.value));
    if (p.arity == 2) {
        if (!a.has_t && leaves_as_is(p.first_neutral, a.value, b))
            return b;
        if (!b.has_t && leaves_as_is(p.second_neutral, b.value, a))
            return a;
        // A subtree with t known to be finite is t under unaries alone,
        // without numbers, so equal codes are the same function.
        if (p.cancels && a.has_t && b.has_t && a.facts.finite && a.code == b.code)
            return number(0.0);
    }
    return kept(c, a, b, pool);
}

/// The code of `tree` folded, its numbers appended to `pool` and referred to by it.
std::vector<int> fold(const std::vector<int> &tree, const std::vector<double> &params, bool finite_times,
                      std::vector<double> &pool)
{
    std::vector<Folded> stack;
    const Folded whole = walk_prefix<Folded>(
        tree.data(), static_cast<int>(tree.size()), stack,
        [&](int i) {
            const int c = tree[static_cast<size_t>(i)];
            return c == 0 ? variable(finite_times) : number(params[static_cast<size_t>(c - 1)]);
        },
        [&](int i, Folded a, Folded b) { return combine(tree[static_cast<size_t>(i)], std::move(a), std::move(b), pool); },
        number(0.0));
    std::vector<int> code;
    append_code(code, whole, pool);
    return code;
}

/// Text of a subtree: how tightly it binds (1 sum, 2 product, 3 a single
/// operand), whether it starts with a minus sign, and whether it is a number.
struct Text {
    std::string s;
    int level;
    bool minus;
    bool is_number = false;
    double value = 0;
    /// Its reciprocal as a factor, where a unary that rewrites as exp does has
    /// one: exp(-u) of exp(u); else empty.
    std::string reciprocal = {};
};

const int SUM = 1, PRODUCT = 2, OPERAND = 3;

/// The error a printed parameter `k` may have.
double allowed_error(const std::vector<double> &allowed, size_t k)
{
    return k < allowed.size() && std::isfinite(allowed[k]) ? allowed[k] : 0.0;
}

/// `v` to the fewest significant digits (at most ten) that keep it within
/// `allowed` of its value, written as %.10g writes that number.
Text number_text(double v, double allowed = 0)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", printed_number(v, allowed));
    return {buf, OPERAND, buf[0] == '-', true, v};
}

Text parenthesized(const Text &t)
{
    return {"(" + t.s + ")", OPERAND, false};
}

/// -`t`, as a person writes it.
Text negated(const Text &t)
{
    return {"-" + (t.level < PRODUCT || t.minus ? parenthesized(t) : t).s, PRODUCT, true};
}

/// -`t` as a person writes it: the leading minus of a product or a number dropped.
Text negative(const Text &t)
{
    if (t.minus && t.level >= PRODUCT)
        return {t.s.substr(1), t.level, false, t.is_number, -t.value};
    return negated(t);
}

/// `a` + `b` or `a` - `b`, a leading minus of `b` turning the operator over;
/// 0 - b reads -b.
Text sum_text(const Text &a, bool add, const Text &b)
{
    if (!add && a.is_number && a.value == 0)
        return negated(b);
    if (!add && b.level == SUM)
        return {a.s + " - " + parenthesized(b).s, SUM, a.minus};
    const bool plus = add != b.minus;
    return {a.s + (plus ? " + " : " - ") + (b.minus ? b.s.substr(1) : b.s), SUM, a.minus};
}

/// `a` * `b` or `a` / `b`, a divisor with a reciprocal a factor of it; a
/// factor that reads 1 or -1 is left out.
Text product_text(const Text &a, bool multiply, const Text &b)
{
    if (!multiply && !b.reciprocal.empty())
        return product_text(a, true, {b.reciprocal, OPERAND, false});
    if (multiply && a.is_number && (a.s == "1" || a.s == "-1"))
        return a.s == "1" ? b : negated(b);
    const Text left = a.level < PRODUCT ? parenthesized(a) : a;
    const int tightest_right = multiply ? PRODUCT : OPERAND;
    const Text right = b.level < tightest_right || b.minus ? parenthesized(b) : b;
    return {left.s + (multiply ? "*" : "/") + right.s, PRODUCT, left.minus};
}

Text node_text(int c, const Text &a, const Text &b)
{
    switch (c) {
    case ADD: return sum_text(a, true, b);
    case SUB: return sum_text(a, false, b);
    case MUL: return product_text(a, true, b);
    case DIV: return product_text(a, false, b);
    default: break;
    }
    if (!is_function(c))
        return number_text(0.0);
    const Primitive &p = primitive(c);
    if (p.arity == 0)
        return {p.symbol, OPERAND, false};
    Text f{p.symbol + ("(" + a.s + ")"), OPERAND, false};
    if (p.rewriting == Rewriting::exponential)
        f.reciprocal = p.symbol + ("(" + negative(a).s + ")");
    return f;
}

/// The text of the terminal `c` of a tree: t, or a parameter.
Text leaf_text(int c, const std::vector<double> &params, const std::vector<double> &allowed)
{
    if (c == 0)
        return Text{"t", OPERAND, false};
    const size_t k = static_cast<size_t>(c - 1);
    return number_text(params[k], allowed_error(allowed, k));
}

Text tree_text(const std::vector<int> &tree, const std::vector<double> &params, const std::vector<double> &allowed)
{
    std::vector<Text> stack;
    return walk_prefix<Text>(
        tree.data(), static_cast<int>(tree.size()), stack,
        [&](int i) { return leaf_text(tree[static_cast<size_t>(i)], params, allowed); },
        [&](int i, const Text &a, const Text &b) { return node_text(tree[static_cast<size_t>(i)], a, b); },
        number_text(0.0));
}

/// A top-level summand of a tree: its text and the parameters it holds.
struct Summand {
    std::string text;
    std::vector<int> params;
};

/// A subtree written as tree_text writes it, with the summands of its
/// outermost sum (itself alone when it is no sum or difference).
struct Summed {
    Text text;
    std::vector<Summand> summands;
};

/// The subtree `whole` as a single summand holding the parameters of its operands `a` and `b`.
std::vector<Summand> one_summand(const Text &whole, const Summed &a, const Summed &b)
{
    Summand s{whole.s, {}};
    for (const Summed *operand : {&a, &b})
        for (const Summand &part : operand->summands)
            s.params.insert(s.params.end(), part.params.begin(), part.params.end());
    return {s};
}

Summed summed_node(int c, const Summed &a, const Summed &b)
{
    Summed out{node_text(c, a.text, b.text), {}};
    if (c != ADD && c != SUB)
        out.summands = one_summand(out.text, a, b);
    else {
        out.summands = a.summands;
        out.summands.insert(out.summands.end(), b.summands.begin(), b.summands.end());
    }
    return out;
}

/// The summands of `tree`'s outermost sum, written with the same walk and
/// the same texts as tree_text.
std::vector<Summand> tree_summands(const std::vector<int> &tree, const std::vector<double> &params,
                                   const std::vector<double> &allowed)
{
    std::vector<Summed> stack;
    const Summed missing{number_text(0.0), {}};
    return walk_prefix<Summed>(
               tree.data(), static_cast<int>(tree.size()), stack,
               [&](int i) {
                   const int c = tree[static_cast<size_t>(i)];
                   const Text text = leaf_text(c, params, allowed);
                   return Summed{text, {{text.s, c == 0 ? std::vector<int>{} : std::vector<int>{c - 1}}}};
               },
               [&](int i, const Summed &a, const Summed &b) {
                   return summed_node(tree[static_cast<size_t>(i)], a, b);
               },
               missing)
        .summands;
}

/// The term of tree `i`: its coefficient times the derivative, or g itself.
Text term_text(const Equation &e, int i, const std::vector<double> &allowed)
{
    const std::vector<int> &tree = e.trees[static_cast<size_t>(i)];
    const Text coefficient = tree_text(tree, e.params, allowed);
    if (i == e.degree)
        return coefficient;
    return product_text(coefficient, true, {derivative_name(i), OPERAND, false});
}

} // namespace

Equation simplify(const Equation &e, bool finite_times)
{
    Equation out;
    out.degree = e.degree;
    out.right_side = e.right_side;
    std::vector<double> pool;
    for (const std::vector<int> &tree : e.trees)
        out.trees.push_back(fold(tree, e.params, finite_times, pool));
    number_parameters(out, pool);
    return out;
}

double printed_number(double v, double allowed)
{
    char buf[40];
    double shown = v;
    for (int digits = 1; digits < 10 && allowed > 0; digits++) {
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
        const double rounded = std::strtod(buf, nullptr);
        if (std::fabs(rounded - v) <= allowed) {
            shown = rounded;
            break;
        }
    }
    std::snprintf(buf, sizeof buf, "%.10g", shown);
    return std::strtod(buf, nullptr);
}

Equation printed_equation(const Equation &e, const std::vector<double> &allowed)
{
    Equation printed = e;
    for (size_t k = 0; k < printed.params.size(); k++)
        printed.params[k] = printed_number(e.params[k], allowed_error(allowed, k));
    return printed;
}

std::string derivative_name(int i)
{
    if (i <= 3)
        return "y" + std::string(static_cast<size_t>(i), '\'');
    return "y^(" + std::to_string(i) + ")";
}

std::string equation_text(const Equation &e, const std::vector<double> &allowed)
{
    Text rhs;
    bool first = true;
    for (int i : reading_order(e)) {
        if (vanishes(e, i))
            continue;
        const Text term = term_text(e, i, allowed);
        rhs = first ? term : sum_text(rhs, true, term);
        first = false;
    }
    return derivative_name(e.degree) + " = " + (first ? "0" : rhs.s);
}

std::vector<int> free_parameters(const Equation &e)
{
    std::vector<int> free;
    for (size_t j = 0; j < e.params.size(); j++)
        if (std::isfinite(e.params[j]) && e.params[j] != 0)
            free.push_back(static_cast<int>(j));
    return free;
}

std::vector<ParameterPlace> parameter_places(const Equation &e, const std::vector<double> &allowed)
{
    std::vector<ParameterPlace> places(e.params.size(), ParameterPlace{-1, -1, {}});
    for (int i : reading_order(e))
        for (Summand &s : tree_summands(e.trees[static_cast<size_t>(i)], e.params, allowed))
            for (int k : s.params)
                places[static_cast<size_t>(k)] = {k, i, s.text};
    std::vector<ParameterPlace> named;
    for (int k : free_parameters(e))
        if (places[static_cast<size_t>(k)].tree >= 0)
            named.push_back(places[static_cast<size_t>(k)]);
    return named;
}

} // namespace odesearch
