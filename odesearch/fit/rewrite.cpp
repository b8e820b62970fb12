#include "fit/rewrite.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/gp.h"
#include "core/prefix.h"

namespace odesearch {

namespace {

/// Code of a number in an Expr.
const int NUMBER = -1;
/// Deeper trees are left as they are: the rewriting recurses.
const int DEEPEST = 400;

/// A tree as nodes, so that sums and products can be regrouped.
struct Expr {
    int code = NUMBER;
    double value = 0;
    /// The uncertainty of a number.
    double u = 0;
    std::vector<Expr> kids;
};

Expr number(double v, double u = 0)
{
    Expr e;
    e.value = v;
    e.u = u;
    return e;
}

Expr node(int code, std::vector<Expr> kids)
{
    Expr e;
    e.code = code;
    e.kids = std::move(kids);
    return e;
}

bool is_number(const Expr &e)
{
    return e.code == NUMBER;
}

/// A product: the numeric factors merged into m / d (d > 0), the others in
/// order, multipliers and divisors apart.
struct Product {
    double m = 1, d = 1;
    /// Square of the relative uncertainty of m / d.
    double rel2 = 0;
    std::vector<Expr> muls, divs;
    double coefficient() const { return m / d; }
};

/// A sum: its terms in order, and its numbers merged into k.
struct Sum {
    /// A tree too deep to rewrite, kept as it is (one term).
    const std::vector<int> *as_is = nullptr;
    std::vector<Product> terms;
    double k = 0;
    /// Square of the uncertainty of k.
    double u2 = 0;
};

Product product_of(const Expr &e);

void multiply(Product &p, const Product &q)
{
    p.m *= q.m;
    p.d *= q.d;
    p.rel2 += q.rel2;
    p.muls.insert(p.muls.end(), q.muls.begin(), q.muls.end());
    p.divs.insert(p.divs.end(), q.divs.begin(), q.divs.end());
}

/// Divides by the number `v`; the trees' division by 0 gives the dividend.
void divide(Product &p, double v, double u)
{
    if (v == 0)
        return;
    p.d *= std::fabs(v);
    if (v < 0)
        p.m = -p.m;
    p.rel2 += (u / v) * (u / v);
}

/// Whether `e` is a unary that rewrites as exp does.
bool exponential(const Expr &e)
{
    return arity(e.code) == 1 && primitive(e.code).rewriting == Rewriting::exponential;
}

/// Divides by the product `d` when its factors are a number, finite and not
/// 0, and exp's alone: x / (c exp(u)) is (x/c) / exp(u), whose divisor is
/// 0 only where exp(u) underflows (there the trees' division gives x).
bool divide_by_exponentials(Product &p, const Product &d)
{
    const double c = d.coefficient();
    if (!d.divs.empty() || d.muls.empty() || c == 0 || !std::isfinite(c) ||
        !std::all_of(d.muls.begin(), d.muls.end(), exponential))
        return false;
    divide(p, c, std::fabs(c) * std::sqrt(d.rel2));
    p.divs.insert(p.divs.end(), d.muls.begin(), d.muls.end());
    return true;
}

Product product_of(const Expr &e)
{
    Product p;
    if (is_number(e)) {
        p.m = e.value;
        if (e.value != 0)
            p.rel2 = (e.u / e.value) * (e.u / e.value);
    } else if (e.code == MUL) {
        p = product_of(e.kids[0]);
        multiply(p, product_of(e.kids[1]));
    } else if (e.code == DIV) {
        p = product_of(e.kids[0]);
        if (is_number(e.kids[1]))
            divide(p, e.kids[1].value, e.kids[1].u);
        else if (!divide_by_exponentials(p, product_of(e.kids[1])))
            p.divs.push_back(e.kids[1]);
    } else {
        p.muls.push_back(e);
    }
    return p;
}

Sum sum_of(const Expr &e)
{
    Sum s;
    if (is_number(e)) {
        s.k = e.value;
        s.u2 = e.u * e.u;
    } else if (e.code == ADD || e.code == SUB) {
        s = sum_of(e.kids[0]);
        Sum b = sum_of(e.kids[1]);
        const double sign = e.code == ADD ? 1 : -1;
        for (Product &t : b.terms) {
            t.m *= sign;
            s.terms.push_back(std::move(t));
        }
        s.k += sign * b.k;
        s.u2 += b.u2;
    } else {
        s.terms.push_back(product_of(e));
    }
    return s;
}

Expr chain(int code, Expr first, const std::vector<Expr> &rest)
{
    for (const Expr &x : rest)
        first = node(code, {std::move(first), x});
    return first;
}

Expr product_expr(const Product &p)
{
    const double c = p.coefficient();
    const double u = std::fabs(c) * std::sqrt(p.rel2);
    if (p.muls.empty() && p.divs.empty())
        return number(c, u);
    if (p.muls.empty())
        return chain(DIV, node(DIV, {number(c, u), p.divs[0]}), {p.divs.begin() + 1, p.divs.end()});
    Expr e = chain(MUL, p.muls[0], {p.muls.begin() + 1, p.muls.end()});
    // Numbers that only divided stay a divisor: x/(a*b) rather than 1/(a*b)*x.
    const bool divided_only = std::fabs(p.m) == 1 && p.d != 1;
    if (!divided_only && c != 1)
        e = node(MUL, {number(c, u), std::move(e)});
    e = chain(DIV, std::move(e), p.divs);
    if (divided_only) {
        e = node(DIV, {std::move(e), number(p.d, p.d * std::sqrt(p.rel2))});
        if (p.m < 0)
            e = node(MUL, {number(-1), std::move(e)});
    }
    return e;
}

bool same(const Expr &a, const Expr &b);

bool same_factors(const std::vector<Expr> &a, const std::vector<Expr> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); k++)
        if (!same(a[k], b[k]))
            return false;
    return true;
}

bool same(const Expr &a, const Expr &b)
{
    return a.code == b.code && (!is_number(a) || a.value == b.value) && same_factors(a.kids, b.kids);
}

/// Whether `x` is the variable t.
bool is_time(const Expr &x)
{
    return x.code == 0 && x.kids.empty();
}

/// A value this share of the magnitudes that make it lies beyond what
/// roundings of them can move.
const double BEYOND_ROUNDING = 1e-9;

/// Whether the factor `x` is a finite number other than 0 at every time from
/// `earliest` on: t when that is positive; c*t + k (c, k numbers), which
/// moves away from 0 as t grows, when its value there has the sign of c by
/// more than a rounding.
bool nonzero_from(const Expr &x, double earliest)
{
    if (is_time(x))
        return earliest > 0;
    if (x.code != ADD && x.code != SUB)
        return false;
    const Sum s = sum_of(x);
    if (s.terms.size() != 1 || !s.terms[0].divs.empty() || s.terms[0].muls.size() != 1 ||
        !is_time(s.terms[0].muls[0]))
        return false;
    const double c = s.terms[0].coefficient();
    const double v = c * earliest + s.k;
    return std::isfinite(v) && std::signbit(v) == std::signbit(c) &&
           std::fabs(v) > BEYOND_ROUNDING * (std::fabs(c * earliest) + std::fabs(s.k));
}

/// `p` without each divisor that one of its multipliers is, and without that
/// multiplier, where the divisor is no 0 at any time from `earliest` on: there
/// x*d/d is x, and the trees' division by 0 never happens.
Product cancelled(Product p, double earliest)
{
    for (size_t j = 0; j < p.divs.size();) {
        const Expr &d = p.divs[j];
        const auto m = std::find_if(p.muls.begin(), p.muls.end(), [&](const Expr &x) { return same(x, d); });
        if (m == p.muls.end() || !nonzero_from(d, earliest)) {
            j++;
            continue;
        }
        p.muls.erase(m);
        p.divs.erase(p.divs.begin() + static_cast<std::ptrdiff_t>(j));
    }
    return p;
}

/// The terms of `s` with those of the same factors added into the first of them: t - t is 0, 2*x + x is 3*x.
std::vector<Product> like_terms_added(const std::vector<Product> &terms)
{
    std::vector<Product> out;
    for (const Product &t : terms) {
        const auto like = std::find_if(out.begin(), out.end(), [&](const Product &o) {
            return same_factors(o.muls, t.muls) && same_factors(o.divs, t.divs);
        });
        if (like == out.end()) {
            out.push_back(t);
            continue;
        }
        const double a = like->coefficient(), b = t.coefficient();
        const double u2 = a * a * like->rel2 + b * b * t.rel2;
        like->m = a + b;
        like->d = 1;
        like->rel2 = like->m != 0 ? u2 / (like->m * like->m) : 0;
    }
    return out;
}

Expr sum_expr(const Sum &s)
{
    Expr e;
    bool first = true;
    for (const Product &t : like_terms_added(s.terms)) {
        if (t.coefficient() == 0)
            continue;
        if (first) {
            e = product_expr(t);
            first = false;
            continue;
        }
        Product positive = t;
        if (t.m < 0)
            positive.m = -t.m;
        e = node(t.m < 0 ? SUB : ADD, {std::move(e), product_expr(positive)});
    }
    const double u = std::sqrt(s.u2);
    if (first)
        return number(s.k, u);
    if (s.k != 0)
        e = node(s.k < 0 ? SUB : ADD, {std::move(e), number(std::fabs(s.k), u)});
    return e;
}

/// The unary `code` that rewrites as exp does of the sum `arg`, its number
/// k taken out as the factor exp(k) where that is a normal number.
Expr exponential_of(int code, Sum arg)
{
    const double factor = apply_function(code, arg.k, 0.0);
    if (arg.k == 0 || !std::isnormal(factor))
        return node(code, {sum_expr(arg)});
    const double u = factor * std::sqrt(arg.u2);
    arg.k = 0;
    arg.u2 = 0;
    return product_expr(product_of(node(MUL, {number(factor, u), node(code, {sum_expr(arg)})})));
}

/// The periodic unary `code` (sin, cos) of the sum `arg` whose phase is
/// reduced by the unary's quarter turns: with the phase a multiple of pi/2,
/// the function it then is.
Expr periodic(int code, Sum arg)
{
    double sign = 1;
    if (arg.k != 0) {
        double r = std::remainder(arg.k, 2 * M_PI);
        if (r <= -M_PI)
            r += 2 * M_PI;
        const double quarters = std::nearbyint(r / (M_PI / 2));
        const double floor = PHASE_FLOOR * std::max(1.0, std::fabs(arg.k));
        if (std::fabs(r - quarters * (M_PI / 2)) <= std::max(floor, std::sqrt(arg.u2))) {
            // sin(x + pi/2) = cos(x), cos(x + pi/2) = -sin(x): a turn at a time.
            for (int q = (static_cast<int>(quarters) + 4) % 4; q > 0; q--) {
                const QuarterTurn &turn = primitive(code).quarter_turn;
                sign *= turn.sign;
                code = turn.code;
            }
            r = 0;
        }
        arg.k = r;
    }
    Expr f = node(code, {sum_expr(arg)});
    return sign < 0 ? node(MUL, {number(-1), std::move(f)}) : f;
}

/// The node `code` over operands already rewritten, for times from `earliest` on.
Expr rewritten(int code, Expr a, Expr b, double earliest)
{
    if (arity(code) == 0)
        return number(apply_function(code, 0.0, 0.0));
    if (is_number(a) && (arity(code) == 1 || is_number(b)))
        return number(apply_function(code, a.value, b.value));
    switch (code) {
    case ADD:
    case SUB: return sum_expr(sum_of(node(code, {std::move(a), std::move(b)})));
    case MUL:
    case DIV: return product_expr(cancelled(product_of(node(code, {std::move(a), std::move(b)})), earliest));
    default: break;
    }
    const Primitive &p = primitive(code);
    if (p.quarter_turn.code != 0)
        return periodic(code, sum_of(a));
    if (p.rewriting == Rewriting::exponential)
        return exponential_of(code, sum_of(a));
    return node(code, {std::move(a)});
}

int depth(const std::vector<int> &tree)
{
    std::vector<int> stack;
    return walk_prefix<int>(
        tree.data(), static_cast<int>(tree.size()), stack, [](int) { return 1; },
        [](int, int a, int b) { return 1 + std::max(a, b); }, 0);
}

/// The tree as nodes, rewritten on the way up for times from `earliest` on.
Expr expr_of(const std::vector<int> &tree, const std::vector<double> &params, const std::vector<double> &uncertainty,
             double earliest)
{
    std::vector<Expr> stack;
    return walk_prefix<Expr>(
        tree.data(), static_cast<int>(tree.size()), stack,
        [&](int i) {
            const int c = tree[static_cast<size_t>(i)];
            if (c == 0)
                return node(0, {});
            const size_t k = static_cast<size_t>(c - 1);
            return number(params[k], k < uncertainty.size() ? uncertainty[k] : 0.0);
        },
        [&](int i, Expr a, Expr b) {
            return rewritten(tree[static_cast<size_t>(i)], std::move(a), std::move(b), earliest);
        },
        number(0.0));
}

void emit(const Expr &e, std::vector<int> &code, std::vector<double> &pool)
{
    if (is_number(e)) {
        pool.push_back(e.value);
        code.push_back(static_cast<int>(pool.size()));
        return;
    }
    code.push_back(e.code);
    for (const Expr &k : e.kids)
        emit(k, code, pool);
}

/// Tree `i` of `e` as a sum, rewritten for times from `earliest` on; a tree too deep is one term.
Sum tree_sum(const Equation &e, int i, const std::vector<double> &uncertainty, double earliest)
{
    const std::vector<int> &tree = e.trees[static_cast<size_t>(i)];
    if (depth(tree) > DEEPEST) {
        Sum s;
        s.as_is = &tree;
        return s;
    }
    Sum s = sum_of(expr_of(tree, e.params, uncertainty, earliest));
    s.terms = like_terms_added(s.terms);
    return s;
}

/// `e` with its trees made from `sums`.
Equation from_sums(const Equation &e, const std::vector<Sum> &sums)
{
    Equation out;
    out.degree = e.degree;
    out.right_side = e.right_side;
    std::vector<double> pool;
    for (const Sum &s : sums) {
        std::vector<int> code;
        if (s.as_is != nullptr) {
            for (int c : *s.as_is) {
                if (is_parameter(c)) {
                    pool.push_back(e.params[static_cast<size_t>(c - 1)]);
                    c = static_cast<int>(pool.size());
                }
                code.push_back(c);
            }
        } else {
            emit(sum_expr(s), code, pool);
        }
        out.trees.push_back(std::move(code));
    }
    number_parameters(out, pool);
    return out;
}

std::vector<Sum> sums_of(const Equation &e, const std::vector<double> &uncertainty = {},
                         double earliest = -INFINITY)
{
    std::vector<Sum> sums;
    for (int i = 0; i < static_cast<int>(e.trees.size()); i++)
        sums.push_back(tree_sum(e, i, uncertainty, earliest));
    return sums;
}

/// Summands of a sum as written: its nonzero terms, then its number.
int summands(const Sum &s)
{
    if (s.as_is != nullptr)
        return 1;
    int n = 0;
    for (const Product &t : s.terms)
        n += t.coefficient() != 0;
    return n + (s.k != 0);
}

/// `s` without its summand `j`, counted as summands counts them.
Sum without_summand(Sum s, int j)
{
    int k = 0;
    for (Product &t : s.terms) {
        if (t.coefficient() == 0)
            continue;
        if (k++ == j)
            t.m = 0;
    }
    if (k == j)
        s.k = 0;
    return s;
}

void add_variants(const Expr &x, std::vector<Expr> &out);

/// `factors` without its entry `j`.
std::vector<Expr> without_entry(std::vector<Expr> factors, size_t j)
{
    factors.erase(factors.begin() + static_cast<std::ptrdiff_t>(j));
    return factors;
}

/// The variants of the product `p` (add_variants): without one of its
/// multipliers or divisors, when something else is left, then with one of
/// them a variant of its own; last without a multiplier and a divisor
/// together, which may be all but equal (f(t)/f(1.0000002*t)).
void add_product_variants(const Product &p, std::vector<Expr> &out)
{
    const size_t parts = (p.coefficient() != 1) + p.muls.size() + p.divs.size();
    for (std::vector<Expr> Product::*factors : {&Product::muls, &Product::divs})
        for (size_t j = 0; j < (p.*factors).size(); j++) {
            if (parts >= 2) {
                Product without = p;
                without.*factors = without_entry(p.*factors, j);
                out.push_back(product_expr(without));
            }
            std::vector<Expr> inner;
            add_variants((p.*factors)[j], inner);
            for (Expr &v : inner) {
                Product with = p;
                (with.*factors)[j] = std::move(v);
                out.push_back(product_expr(with));
            }
        }
    for (size_t m = 0; m < p.muls.size(); m++)
        for (size_t d = 0; d < p.divs.size(); d++) {
            Product without = p;
            without.muls = without_entry(p.muls, m);
            without.divs = without_entry(p.divs, d);
            out.push_back(product_expr(without));
        }
}

/// Every variant of `x` with one of its parts taken away, anywhere inside
/// it, appended to `out`: a sum without one of its summands (when it has
/// two or more), these first; a product without a multiplier (as if it were
/// 1), a divisor, or one of each, its number kept; and so inside the
/// summands, the factors and the operands of every other node.
void add_variants(const Expr &x, std::vector<Expr> &out)
{
    if (x.code == ADD || x.code == SUB) {
        const Sum s = sum_of(x);
        const int n = summands(s);
        for (int j = 0; n >= 2 && j < n; j++)
            out.push_back(sum_expr(without_summand(s, j)));
        for (size_t j = 0; j < s.terms.size(); j++) {
            std::vector<Expr> inner;
            add_product_variants(s.terms[j], inner);
            for (const Expr &v : inner) {
                Sum with = s;
                with.terms[j] = product_of(v);
                out.push_back(sum_expr(with));
            }
        }
    } else if (x.code == MUL || x.code == DIV) {
        add_product_variants(product_of(x), out);
    } else {
        for (size_t i = 0; i < x.kids.size(); i++) {
            std::vector<Expr> inner;
            add_variants(x.kids[i], inner);
            for (Expr &v : inner) {
                Expr with = x;
                with.kids[i] = std::move(v);
                out.push_back(std::move(with));
            }
        }
    }
}

/// The variants of the tree whose sum is `s` (add_variants): the summands
/// of its top sum taken away first, in order; none of a tree too deep.
std::vector<Expr> tree_variants(const Sum &s)
{
    std::vector<Expr> out;
    if (s.as_is == nullptr)
        add_variants(sum_expr(s), out);
    return out;
}

/// The code and numbers of a tree of `x` rewritten (as from_sums writes it):
/// equal for variants that read the same.
std::pair<std::vector<int>, std::vector<double>> written(const Expr &x)
{
    std::vector<int> code, again;
    std::vector<double> pool, numbers;
    emit(x, code, pool);
    emit(sum_expr(sum_of(expr_of(code, pool, {}, -INFINITY))), again, numbers);
    return {again, numbers};
}

} // namespace

Equation rewrite(const Equation &e, const std::vector<double> &uncertainty, double earliest)
{
    return from_sums(e, sums_of(e, uncertainty, earliest));
}

int equation_size(const Equation &e)
{
    int size = 0;
    for (size_t i = 0; i < e.trees.size(); i++)
        if (!vanishes(e, static_cast<int>(i)))
            size += static_cast<int>(e.trees[i].size());
    return size;
}

std::vector<Term> terms_of(const Equation &e)
{
    std::vector<Term> terms;
    const std::vector<Sum> sums = sums_of(e);
    for (int i : reading_order(e)) {
        const int n = summands(sums[static_cast<size_t>(i)]);
        if (n >= 2)
            for (int j = 0; j < n; j++)
                terms.push_back({i, j});
        if (n >= 1)
            terms.push_back({i, -1});
    }
    return terms;
}

std::vector<Term> nested_terms_of(const Equation &e)
{
    std::vector<Term> terms;
    const std::vector<Sum> sums = sums_of(e);
    for (int i : reading_order(e)) {
        const Sum &s = sums[static_cast<size_t>(i)];
        const int n = summands(s);
        const std::vector<Expr> variants = tree_variants(s);
        // The variants before `top` take away the summands of the top sum (terms_of).
        const size_t top = n >= 2 ? static_cast<size_t>(n) : 0;
        std::vector<std::pair<std::vector<int>, std::vector<double>>> seen = {written(sum_expr(s)), written(number(0))};
        for (size_t j = 0; j < variants.size(); j++) {
            auto key = written(variants[j]);
            if (std::find(seen.begin(), seen.end(), key) != seen.end())
                continue;
            seen.push_back(std::move(key));
            if (j >= top)
                terms.push_back({i, static_cast<int>(j)});
        }
    }
    return terms;
}

Equation without_term(const Equation &e, const Term &term)
{
    std::vector<Sum> sums = sums_of(e);
    Sum &s = sums[static_cast<size_t>(term.tree)];
    const int n = summands(s);
    if (term.part < 0)
        s = Sum{};
    else if (n >= 2 && term.part < n)
        s = without_summand(s, term.part);
    else
        s = sum_of(tree_variants(s).at(static_cast<size_t>(term.part)));
    return from_sums(e, sums);
}

bool same_equation(const Equation &a, const Equation &b, double relative, double absolute)
{
    if (a.degree != b.degree || a.right_side != b.right_side || a.trees != b.trees || a.params.size() != b.params.size())
        return false;
    for (size_t k = 0; k < a.params.size(); k++) {
        const double x = a.params[k], y = b.params[k];
        if (!(std::fabs(x - y) <= relative * std::max(std::fabs(x), std::fabs(y)) + absolute))
            return false;
    }
    return true;
}

} // namespace odesearch
