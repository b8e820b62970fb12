// Reading the equations a program prints and judging them against a known
// law, shared by the benchmarks that count how often the answer is the law.
#ifndef ODESEARCH_BENCH_ANSWER_CHECK_H
#define ODESEARCH_BENCH_ANSWER_CHECK_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/grammar.h"

/// A node of a parsed right-hand side.
struct Node {
    enum Kind { number, time, derivative, binary, unary };
    Kind kind;
    /// A number's value, or a derivative's order.
    double value = 0;
    /// A binary's or a unary's function code (core/grammar).
    int code = 0;
    std::vector<Node> kids;
};

/// Reads the right-hand side of an equation as equation_text writes it:
/// numbers as %.10g prints them, t, y, y', y'', y''', y^(n), PI, every unary
/// of the grammar by its symbol, + - * / and parentheses, a leading minus.
class Parser {
public:
    explicit Parser(const std::string &s) : s(s) {}
    /// Whether all of the text is one expression, which `out` then holds.
    bool parse(Node &out)
    {
        out = sum();
        skip();
        return ok && at == s.size();
    }

private:
    void skip()
    {
        while (at < s.size() && s[at] == ' ')
            at++;
    }
    bool eat(char c)
    {
        skip();
        if (at < s.size() && s[at] == c) {
            at++;
            return true;
        }
        return false;
    }
    bool eat_word(const std::string &w)
    {
        if (s.compare(at, w.size(), w) != 0)
            return false;
        at += w.size();
        return true;
    }
    static Node binary(int code, Node a, Node b) { return {Node::binary, 0, code, {std::move(a), std::move(b)}}; }
    Node sum()
    {
        Node left = product();
        for (;;) {
            if (eat('+'))
                left = binary(odesearch::ADD, left, product());
            else if (eat('-'))
                left = binary(odesearch::SUB, left, product());
            else
                return left;
        }
    }
    Node product()
    {
        Node left = signed_operand();
        for (;;) {
            if (eat('*'))
                left = binary(odesearch::MUL, left, signed_operand());
            else if (eat('/'))
                left = binary(odesearch::DIV, left, signed_operand());
            else
                return left;
        }
    }
    Node signed_operand()
    {
        if (eat('-'))
            return binary(odesearch::SUB, {Node::number, 0, 0, {}}, signed_operand());
        return operand();
    }
    Node operand()
    {
        skip();
        if (eat('(')) {
            Node inner = sum();
            ok = ok && eat(')');
            return inner;
        }
        for (int code : odesearch::unary_codes())
            if (eat_word(std::string(odesearch::primitive(code).symbol) + "(")) {
                Node inner = sum();
                ok = ok && eat(')');
                return {Node::unary, 0, code, {inner}};
            }
        if (eat_word(odesearch::primitive(odesearch::PI).symbol))
            return {Node::number, odesearch::primitive(odesearch::PI).number, 0, {}};
        if (eat_word("t"))
            return {Node::time, 0, 0, {}};
        if (eat_word("y^(")) {
            const Node order = operand_number();
            ok = ok && eat(')');
            return {Node::derivative, order.value, 0, {}};
        }
        if (eat_word("y")) {
            int order = 0;
            while (eat_word("'"))
                order++;
            return {Node::derivative, static_cast<double>(order), 0, {}};
        }
        return operand_number();
    }
    Node operand_number()
    {
        char *end = nullptr;
        const double v = std::strtod(s.c_str() + at, &end);
        if (end == s.c_str() + at)
            ok = false;
        at = static_cast<size_t>(end - s.c_str());
        return {Node::number, v, 0, {}};
    }
    const std::string &s;
    size_t at = 0;
    bool ok = true;
};

/// The value of `n` at time `t` with y^(i) = y[i], as the trees compute it
/// (their division and logarithm); 0 for a derivative beyond y.
inline double value_of(const Node &n, double t, const std::vector<double> &y)
{
    switch (n.kind) {
    case Node::number: return n.value;
    case Node::time: return t;
    case Node::derivative: {
        const size_t i = static_cast<size_t>(n.value);
        return i < y.size() ? y[i] : 0.0;
    }
    case Node::binary:
        return odesearch::binary_value(odesearch::binary_op(n.code), value_of(n.kids[0], t, y),
                                       value_of(n.kids[1], t, y));
    default: return odesearch::primitive(n.code).unary(value_of(n.kids[0], t, y));
    }
}

/// Whether `n` is the leading minus the parser makes: 0 - x.
inline bool is_negation(const Node &n)
{
    return n.kind == Node::binary && n.code == odesearch::SUB && n.kids[0].kind == Node::number &&
           n.kids[0].value == 0;
}

/// A summand of a sum: its node and its sign there (+1 or -1).
struct Summand {
    const Node *node;
    double sign;
};

/// The summands of `n` at its top, each with its sign (`sign` times its own).
inline void top_summands(const Node &n, double sign, std::vector<Summand> &out)
{
    if (is_negation(n)) {
        top_summands(n.kids[1], -sign, out);
    } else if (n.kind == Node::binary && (n.code == odesearch::ADD || n.code == odesearch::SUB)) {
        top_summands(n.kids[0], sign, out);
        top_summands(n.kids[1], n.code == odesearch::ADD ? sign : -sign, out);
    } else {
        out.push_back({&n, sign});
    }
}

/// The order of the derivative in `n`, -1 when none.
inline int order_in(const Node &n)
{
    if (n.kind == Node::derivative)
        return static_cast<int>(n.value);
    for (const Node &k : n.kids) {
        const int o = order_in(k);
        if (o >= 0)
            return o;
    }
    return -1;
}

/// The coefficient of a term c*y or y: what multiplies its derivative.
inline const Node *coefficient_of(const Node &n)
{
    static const Node one{Node::number, 1, 0, {}};
    if (n.kind == Node::derivative)
        return &one;
    if (n.kind == Node::binary && n.code == odesearch::MUL && n.kids[1].kind == Node::derivative)
        return &n.kids[0];
    if (n.kind == Node::binary && n.code == odesearch::MUL && n.kids[0].kind == Node::derivative)
        return &n.kids[1];
    return &n;
}

/// The summands of the coefficient of each of y, y', ... and of g (last) in
/// `rhs`, with their signs, as the equation is written (not expanded through
/// products); false when `rhs` holds a derivative of order `degree` or more.
inline bool coefficient_summands(const Node &rhs, int degree, std::vector<std::vector<Summand>> &slots)
{
    slots.assign(static_cast<size_t>(degree) + 1, {});
    std::vector<Summand> terms;
    top_summands(rhs, 1.0, terms);
    for (const Summand &term : terms) {
        const int o = order_in(*term.node);
        if (o >= degree)
            return false;
        if (o < 0) {
            if (!(term.node->kind == Node::number && term.node->value == 0)) // "y' = 0"
                slots.back().push_back(term);
            continue;
        }
        top_summands(*coefficient_of(*term.node), term.sign, slots[static_cast<size_t>(o)]);
    }
    return true;
}

inline int times_of(const Node &n)
{
    int count = n.kind == Node::time;
    for (const Node &k : n.kids)
        count += times_of(k);
    return count;
}

/// How an equation is written: for each of y, y', ... and g (last), whether
/// it has a term, the summands of its coefficient and how often t occurs in them.
struct Shape {
    std::vector<bool> present;
    std::vector<int> summands, times;
    bool operator==(const Shape &o) const
    {
        return present == o.present && summands == o.summands && times == o.times;
    }
};

inline Shape shape_of(const Node &rhs, int degree)
{
    std::vector<std::vector<Summand>> slots;
    if (!coefficient_summands(rhs, degree, slots))
        return {};
    Shape s;
    for (const std::vector<Summand> &slot : slots) {
        int times = 0;
        for (const Summand &part : slot)
            times += times_of(*part.node);
        s.present.push_back(!slot.empty());
        s.summands.push_back(static_cast<int>(slot.size()));
        s.times.push_back(times);
    }
    return s;
}

/// Parses the right-hand side of "y^(n) = rhs" into `rhs`.
inline bool parse_equation(const std::string &text, Node &rhs)
{
    const size_t eq = text.find(" = ");
    return eq != std::string::npos && Parser(text.substr(eq + 3)).parse(rhs);
}

/// The coefficient of y^(i) (i < degree) or g (i == degree) of `rhs` at `t`:
/// the equations are linear in the derivatives.
inline double coefficient_at(const Node &rhs, int degree, int i, double t)
{
    std::vector<double> zero(static_cast<size_t>(degree), 0.0);
    if (i == degree)
        return value_of(rhs, t, zero);
    std::vector<double> unit = zero;
    unit[static_cast<size_t>(i)] = 1;
    return value_of(rhs, t, unit) - value_of(rhs, t, zero);
}

/// What a job printed, and how long it took.
struct Job {
    /// The line under "Zpresnene reseni:", empty when there is none.
    std::string refined;
    double seconds;
    bool ok;
};

/// Runs `command` (its standard error discarded) and returns the line under
/// "Zpresnene reseni:" of its output, with its wall time.
inline Job run_job(const std::string &command)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    size_t got;
    while (pipe && (got = std::fread(buf, 1, sizeof buf, pipe.get())) > 0)
        out.append(buf, got);
    const bool ok = pipe && pclose(pipe.release()) == 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string mark = "Zpresnene reseni:\n";
    const size_t at = out.find(mark);
    if (at == std::string::npos)
        return {"", seconds, false};
    const size_t from = at + mark.size();
    return {out.substr(from, out.find('\n', from) - from), seconds, ok};
}

/// The load average of the last minute, -1 where it cannot be read.
inline double load_average()
{
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

/// The command line of a benchmark's `compare DIR SECONDS SEEDS BEFORE AFTER
/// [-j N] [-v] [CASES...]`: its jobs of two programs, side by side.
struct CompareOptions {
    std::string dir, seconds, before, after, threads;
    int seeds = 0;
    bool verbose = false;
    std::vector<std::string> only;
};

/// Reads `compare`'s arguments from argv[2] on; false when they are not its.
inline bool parse_compare(int argc, char **argv, CompareOptions &o)
{
    if (argc < 7)
        return false;
    o.dir = argv[2];
    o.seconds = argv[3];
    o.seeds = std::atoi(argv[4]);
    o.before = argv[5];
    o.after = argv[6];
    for (int i = 7; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-j" && i + 1 < argc)
            o.threads = argv[++i];
        else if (a == "-v")
            o.verbose = true;
        else if (a[0] == '-')
            return false;
        else
            o.only.push_back(a);
    }
    return o.seeds > 0 && (o.threads.empty() || std::atoi(o.threads.c_str()) > 0);
}

#endif
