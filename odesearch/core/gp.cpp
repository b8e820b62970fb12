#include "core/gp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace odesearch {

const int GPTree::STEP;

namespace {

/// realloc that reports failure as std::bad_alloc instead of losing the block.
template <typename T> T *grow(T *block, int count)
{
    void *p = std::realloc(block, sizeof(T) * static_cast<size_t>(count > 0 ? count : 1));
    if (p == nullptr)
        throw std::bad_alloc();
    return static_cast<T *>(p);
}

/// The factor by which mutation moves a tree's own number for the draw r
/// (0 ... 99): 1 - 0.1 ... 1 - 0.002 and 1 + 0.002 ... 1 + 0.1 in steps of
/// 0.2 %, never 1 itself.
double own_number_step(int r)
{
    return 1.0 + (r < 50 ? r - 50 : r - 49) / 500.0;
}

/// The unary that mutation turns the unary `c` into: one of the context's
/// others, drawn only when there is a choice; `c` itself when there is none.
int other_unary(int c, GPContext &ctx)
{
    const std::vector<int> &unaries = ctx.unaries();
    const bool chosen = std::find(unaries.begin(), unaries.end(), c) != unaries.end();
    const int others = static_cast<int>(unaries.size()) - (chosen ? 1 : 0);
    if (others == 0)
        return c;
    // The k-th of the others, which exists.
    int k = others == 1 ? 0 : ctx.random.rand() % others;
    for (auto u = unaries.begin();; ++u)
        if (*u != c && k-- == 0)
            return *u;
}

/// Value stack of evaluate, one per thread, kept between calls so evaluation
/// allocates only when a tree deeper than any before it comes along.
thread_local std::vector<double> eval_stack;

} // namespace

GPTree::GPTree() : buffer(nullptr), aloc_length(0), length(0) {}

GPTree::GPTree(const GPTree &g) : buffer(nullptr), aloc_length(0), length(0)
{
    if (g.buffer == nullptr)
        return;
    buffer = grow<int>(nullptr, g.aloc_length);
    aloc_length = g.aloc_length;
    length = g.length;
    std::memcpy(buffer, g.buffer, sizeof(int) * static_cast<size_t>(length));
    numbers = g.numbers;
}

GPTree &GPTree::operator=(const GPTree &right)
{
    if (this == &right)
        return *this;
    if (right.buffer == nullptr) {
        std::free(buffer);
        buffer = nullptr;
        aloc_length = 0;
        length = 0;
        numbers.clear();
        return *this;
    }
    if (buffer == nullptr) {
        buffer = grow<int>(nullptr, right.aloc_length);
        aloc_length = right.aloc_length;
    } else if (aloc_length < right.aloc_length) {
        reserve(right.aloc_length);
    }
    std::memcpy(buffer, right.buffer, sizeof(int) * static_cast<size_t>(right.length));
    length = right.length;
    numbers = right.numbers;
    return *this;
}

GPTree::~GPTree()
{
    std::free(buffer);
}

void GPTree::reserve(int n)
{
    if (aloc_length >= n)
        return;
    buffer = grow(buffer, n);
    aloc_length = n;
}

GPContext::GPContext(Random &random_, int num_const_) : num_const(num_const_), random(random_)
{
    if (num_const < 1 || num_const >= OWN_NUMBER)
        throw std::invalid_argument("a table of constants holds 1 ... OWN_NUMBER - 1 of them");
    set_unaries(default_unaries());
}

void GPContext::set_unaries(const std::vector<int> &unaries)
{
    for (int code : unaries)
        if (arity(code) != 1)
            throw std::invalid_argument("only a unary function of the grammar can be chosen");
    growth_list = growth_functions(unaries);
    unary_list.clear();
    for (int code : growth_list)
        if (arity(code) == 1)
            unary_list.push_back(code);
}

void GPContext::gener_const(double min, double max)
{
    free_const();
    constants.resize(static_cast<size_t>(std::max(num_const, 0)));
    for (double &c : constants) {
        const int r = random.rand() % 100;
        c = min + (r / 100.0) * (max - min);
    }
}

void GPContext::free_const()
{
    constants.clear();
    constants.shrink_to_fit();
}

void GPContext::set_constants(const std::vector<double> &values)
{
    if (values.empty() || values.size() >= static_cast<size_t>(OWN_NUMBER))
        throw std::invalid_argument("a table of constants holds 1 ... OWN_NUMBER - 1 of them");
    constants = values;
    num_const = static_cast<int>(values.size());
}

void GPTree::set_code(const int *code, int n)
{
    std::free(buffer);
    buffer = grow<int>(nullptr, n);
    aloc_length = n;
    length = n;
    std::memcpy(buffer, code, sizeof(int) * static_cast<size_t>(n));
    numbers.clear();
}

void GPTree::set_own_number(int position, double value)
{
    if (numbers.empty())
        numbers.assign(static_cast<size_t>(length), 0.0);
    buffer[position] = OWN_NUMBER;
    numbers[static_cast<size_t>(position)] = value;
}

double GPTree::constant_at(int position, const GPContext &ctx) const
{
    const int c = buffer[position];
    return c == OWN_NUMBER ? numbers[static_cast<size_t>(position)] : ctx.get_constants()[c - 1];
}

int GPTree::copy_buffer(int *b) const
{
    if (length > 0)
        std::memcpy(b, buffer, sizeof(int) * static_cast<size_t>(length));
    return length;
}

int GPTree::traverse(int position) const
{
    if (position < 0)
        return -1;
    // Count the operands still to be read: each code fills one slot and opens
    // as many as it takes.
    int open = 1;
    while (open > 0) {
        if (position >= length || buffer[position] > FCE_END)
            return -1;
        open += arity(buffer[position]) - 1;
        position++;
    }
    return position;
}

void GPTree::gener_random(int depth, GPContext &ctx)
{
    // A fresh array holds a full binary tree of this depth, so it is never
    // outgrown; for depths whose full tree would not fit in memory the array
    // starts smaller and grows by STEP like a reused one.
    const int max_initial_depth = 20;
    const int node_count =
        static_cast<int>(std::pow(2, std::clamp(depth, 0, max_initial_depth) + 1)) - 1;
    if (aloc_length == 0) {
        std::free(buffer);
        buffer = nullptr;
        buffer = grow<int>(nullptr, node_count);
        aloc_length = node_count;
    }
    length = expand(0, depth, ctx);
    numbers.clear();
}

int GPTree::expand(int position, int depth, GPContext &ctx)
{
    // Nodes are made in prefix order, so the draws follow the order of the
    // code: a node's own draws, then its first operand's subtree, then the
    // second's. The stack holds the depth limits of the operands still to grow.
    std::vector<int> pending{depth};
    while (!pending.empty()) {
        const int d = pending.back();
        pending.pop_back();
        if (position >= aloc_length)
            reserve(aloc_length + STEP);
        const int r1 = ctx.random.rand() % 100;
        if (passes(ctx.P_liter, r1) || d <= 0) {
            const int r2 = ctx.random.rand() % 100;
            buffer[position++] = passes(ctx.P_prom, r2) ? 0 : ctx.random.rand() % ctx.num_const + 1;
            continue;
        }
        const std::vector<int> &functions = ctx.growth();
        const int code = functions[static_cast<size_t>(ctx.random.rand()) % functions.size()];
        buffer[position++] = code;
        for (int k = 0; k < arity(code); k++)
            pending.push_back(d - 1);
    }
    return position;
}

double GPTree::evaluate(double t, const GPContext &ctx) const
{
    return evaluate_code(buffer, length, t, ctx.get_constants(), get_numbers());
}

double evaluate_code(const int *code, int length, double t, const double *constants, const double *numbers)
{
    // The arithmetic is the same as a left-to-right walk's.
    return walk_prefix<double>(
        code, length, eval_stack,
        [&](int i) {
            const int c = code[i];
            return c == 0 ? t : c == OWN_NUMBER ? numbers[i] : constants[c - 1];
        },
        [&](int i, double a, double b) { return apply_function(code[i], a, b); }, 0.0);
}

void GPTree::print(std::string &s, const GPContext &ctx) const
{
    const double *constants = ctx.get_constants();
    // Left to right with a stack of the operators whose operands are still
    // being written: for each, whether its first operand is done.
    struct Open {
        int code;
        bool first_done;
    };
    std::vector<Open> open;
    int position = 0;
    char number[64];
    while (position < length) {
        const int c = buffer[position++];
        const int operands = arity(c);
        if (operands == 0) {
            if (c == 0) {
                s += "t";
            } else if (c < FCE_START) {
                // A number of the tree's own is off the table's grid: all its digits count.
                const double v = c == OWN_NUMBER ? numbers[static_cast<size_t>(position - 1)] : constants[c - 1];
                std::snprintf(number, sizeof number, c == OWN_NUMBER ? "%.10g" : "%lf", v);
                if (v < 0)
                    s += "(";
                s += number;
                if (v < 0)
                    s += ")";
            } else if (is_function(c)) {
                s += primitive(c).symbol;
            }
            // A leaf closes every operator whose last operand it was.
            while (!open.empty()) {
                Open &o = open.back();
                if (arity(o.code) == 2 && !o.first_done) {
                    s += primitive(o.code).symbol;
                    o.first_done = true;
                    break;
                }
                s += ")";
                open.pop_back();
            }
            if (open.empty())
                return;
        } else {
            if (operands == 1)
                s += primitive(c).symbol;
            s += "(";
            open.push_back({c, false});
        }
    }
}

void GPTree::splice(int start, int end, const GPTree &donor, int donor_start, int donor_end, GPTree &offspring) const
{
    const int inserted = donor_end - donor_start;
    const int lenoff = start + inserted + (length - end);
    offspring.reserve(lenoff);
    offspring.length = lenoff;
    int *out = offspring.buffer;
    std::memcpy(out, buffer, sizeof(int) * static_cast<size_t>(start));
    std::memcpy(out + start, donor.buffer + donor_start, sizeof(int) * static_cast<size_t>(inserted));
    std::memcpy(out + start + inserted, buffer + end, sizeof(int) * static_cast<size_t>(length - end));
    if (numbers.empty() && donor.numbers.empty()) {
        offspring.numbers.clear();
        return;
    }
    // Own numbers go with their codes; a tree without any gives zeros.
    const auto from = [](const GPTree &tree, int at) {
        return tree.numbers.empty() ? nullptr : tree.numbers.data() + at;
    };
    std::vector<double> &n = offspring.numbers;
    n.assign(static_cast<size_t>(lenoff), 0.0);
    if (const double *a = from(*this, 0))
        std::copy(a, a + start, n.begin());
    if (const double *b = from(donor, donor_start))
        std::copy(b, b + inserted, n.begin() + start);
    if (const double *c = from(*this, end))
        std::copy(c, c + (length - end), n.begin() + start + inserted);
}

void GPTree::crossover(const GPTree &parent2, GPTree &offspring, Random &random, int max_length) const
{
    // An empty parent has no position to cut at: the other one passes whole.
    if (length == 0 || parent2.length == 0) {
        offspring = length == 0 ? parent2 : *this;
        return;
    }
    const int xo1start = random.rand() % length;
    const int xo1end = traverse(xo1start);
    const int xo2start = random.rand() % parent2.length;
    const int xo2end = parent2.traverse(xo2start);
    const int lenoff = xo1start + (xo2end - xo2start) + (length - xo1end);
    if (lenoff > max_length) {
        offspring = *this;
        return;
    }
    splice(xo1start, xo1end, parent2, xo2start, xo2end, offspring);
}

void GPTree::replace_subtree(int depth, GPContext &ctx, int max_length)
{
    if (length == 0)
        return;
    const int start = ctx.random.rand() % length;
    const int end = traverse(start);
    // Reused, as the trees of every mutation: a generation allocates nothing once they have grown.
    thread_local GPTree grown, offspring;
    grown.gener_random(depth, ctx);
    if (start + grown.length + (length - end) > max_length)
        return;
    splice(start, end, grown, 0, grown.length, offspring);
    *this = offspring;
}

void GPTree::mutation(GPTree &offspring, float Pm, GPContext &ctx) const
{
    Random &random = ctx.random;
    if (offspring.aloc_length < length)
        offspring.buffer = grow(offspring.buffer, length);
    // Only the length is recorded as capacity, whatever the real allocation.
    offspring.aloc_length = length;
    offspring.length = length;
    offspring.numbers = numbers;
    if (length == 0)
        return;
    int *code = offspring.buffer;
    std::memcpy(code, buffer, sizeof(int) * static_cast<size_t>(length));
    for (int i = 0; i < length; i++) {
        const int r = random.rand() % 100;
        if (!passes(Pm, r))
            continue;
        const int c = code[i];
        if (c == OWN_NUMBER) {
            // A refined number is close to what fits: it moves by a step
            // relative to itself rather than jumping to the table's grid.
            const int s = random.rand() % 100;
            double &number = offspring.numbers[static_cast<size_t>(i)];
            if (s <= 49) {
                number *= own_number_step(random.rand() % 100);
            } else {
                code[i] = 0;
                number = 0.0;
            }
        } else if (c < FCE_START) {
            const int s = random.rand() % 100;
            code[i] = s <= 49 ? random.rand() % ctx.num_const + 1 : 0;
        } else if (arity(c) == 2) {
            const std::vector<int> &binaries = binary_codes();
            code[i] = binaries[static_cast<size_t>(random.rand()) % binaries.size()];
        } else if (arity(c) == 1) {
            code[i] = other_unary(c, ctx);
        } else if (is_function(c)) {
            code[i] = random.rand() % (ctx.num_const + 1);
        }
    }
}

} // namespace odesearch
