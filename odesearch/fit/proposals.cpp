#include "fit/proposals.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "core/grammar.h"

namespace odesearch {

std::vector<WeakTerm> proposal_library(int order, bool with_g, const ProposalSettings &s)
{
    std::vector<WeakTerm> library;
    const auto waves = [&](int slot, int power, double frequency) {
        library.push_back({slot, power, Wave::sine, frequency});
        library.push_back({slot, power, Wave::cosine, frequency});
    };
    for (int slot = order; slot >= 0; slot--) {
        for (int power = 0; power <= s.coefficient_degree; power++)
            library.push_back({slot, power, Wave::none, 0});
        if (slot == order || s.frequencies.empty())
            continue;
        if (slot > 0)
            waves(slot, 0, s.frequencies[0]);
        else
            for (double f : s.frequencies)
                waves(slot, 0, f);
    }
    if (!with_g)
        return library;
    const int q = order + 1;
    for (int power = 0; power <= s.forcing_degree; power++)
        library.push_back({q, power, Wave::none, 0});
    for (double f : s.frequencies)
        waves(q, 0, f);
    for (int power = 1; power <= s.forcing_degree && !s.frequencies.empty(); power++)
        waves(q, power, s.frequencies[0]);
    return library;
}

namespace {

/// A term of a sum being written: its number and its form.
struct Part {
    double coefficient;
    WeakTerm term;
};

/// Writes trees in prefix code whose numbers go into a list of values, a
/// terminal k standing for values[k - 1] until number_parameters renumbers them.
class TreeWriter {
public:
    /// A writer whose numbers go into `values`, which outlives it.
    explicit TreeWriter(std::vector<double> &values) : values(values) {}

    /// Appends the number `v` to `code`.
    void number(std::vector<int> &code, double v)
    {
        values.push_back(v);
        code.push_back(static_cast<int>(values.size()));
    }
    /// t^power * wave(frequency t), power >= 0; nothing for a bare 1.
    static std::vector<int> factors(const WeakTerm &term, TreeWriter &writer, bool &empty)
    {
        std::vector<std::vector<int>> parts(static_cast<size_t>(std::max(term.power, 0)), std::vector<int>{0});
        if (term.wave != Wave::none) {
            std::vector<int> wave{term.wave == Wave::sine ? SIN : COS};
            if (term.frequency == 1) {
                wave.push_back(0);
            } else {
                wave.push_back(MUL);
                writer.number(wave, term.frequency);
                wave.push_back(0);
            }
            parts.push_back(wave);
        }
        empty = parts.empty();
        return product(parts);
    }
    /// `coefficient` * t^power * wave, a negative power dividing.
    std::vector<int> term(const Part &p)
    {
        WeakTerm upper = p.term;
        upper.power = std::max(p.term.power, 0);
        bool empty = false;
        std::vector<int> f = factors(upper, *this, empty);
        std::vector<int> code;
        if (p.term.power < 0)
            code.push_back(DIV);
        if (!empty)
            code.push_back(MUL);
        number(code, p.coefficient);
        code.insert(code.end(), f.begin(), f.end());
        if (p.term.power < 0)
            for (const int c : product(std::vector<std::vector<int>>(static_cast<size_t>(-p.term.power), {0})))
                code.push_back(c);
        return code;
    }
    /// The sum of `parts`, the first written as its bare form without a
    /// number when `monic`.
    std::vector<int> sum(const std::vector<Part> &parts, bool monic)
    {
        std::vector<std::vector<int>> terms;
        for (size_t k = 0; k < parts.size(); k++) {
            if (k == 0 && monic) {
                bool empty = false;
                std::vector<int> f = factors(parts[k].term, *this, empty);
                if (empty)
                    number(f, 1.0);
                terms.push_back(f);
            } else {
                terms.push_back(term(parts[k]));
            }
        }
        std::vector<int> code(terms.size() - 1, ADD);
        for (const std::vector<int> &t : terms)
            code.insert(code.end(), t.begin(), t.end());
        return code;
    }

private:
    /// The product of `parts`, left to right; empty for none.
    static std::vector<int> product(const std::vector<std::vector<int>> &parts)
    {
        std::vector<int> code;
        if (parts.empty())
            return code;
        code.assign(parts.size() - 1, MUL);
        for (const std::vector<int> &p : parts)
            code.insert(code.end(), p.begin(), p.end());
        return code;
    }

    std::vector<double> &values;
};

/// The lowest power of t among `parts` (0 for none).
int lowest_power(const std::vector<Part> &parts)
{
    int lowest = INT_MAX;
    for (const Part &p : parts)
        lowest = std::min(lowest, p.term.power);
    return parts.empty() ? 0 : lowest;
}

/// Parts with their powers lowered by `by`.
std::vector<Part> lowered(std::vector<Part> parts, int by)
{
    for (Part &p : parts)
        p.term.power -= by;
    return parts;
}

/// The tree of numerator / denominator, the denominator's highest power
/// first and monic (the numerator divided alike).
std::vector<int> quotient_tree(std::vector<Part> numerator, std::vector<Part> denominator, TreeWriter &writer)
{
    if (numerator.empty()) {
        std::vector<int> zero;
        writer.number(zero, 0.0);
        return zero;
    }
    std::stable_sort(denominator.begin(), denominator.end(),
                     [](const Part &a, const Part &b) { return a.term.power > b.term.power; });
    const double lead = denominator[0].coefficient;
    for (Part &p : numerator)
        p.coefficient /= lead;
    for (Part &p : denominator)
        p.coefficient /= lead;
    if (denominator.size() == 1)
        return writer.sum(lowered(numerator, denominator[0].term.power), false);
    const int common = std::min(lowest_power(numerator), lowest_power(denominator));
    std::vector<int> code{DIV};
    const std::vector<int> top = writer.sum(lowered(numerator, common), false);
    code.insert(code.end(), top.begin(), top.end());
    const std::vector<int> bottom = writer.sum(lowered(denominator, common), true);
    code.insert(code.end(), bottom.begin(), bottom.end());
    return code;
}

/// The parts of `fit` in slot `slot`, their numbers times `sign`.
std::vector<Part> parts_in(const WeakFit &fit, const std::vector<WeakTerm> &library, int slot, double sign)
{
    std::vector<Part> parts;
    for (size_t c = 0; c < fit.columns.size(); c++) {
        const WeakTerm &term = library[static_cast<size_t>(fit.columns[c])];
        if (term.slot == slot)
            parts.push_back({sign * fit.coefficients[c], term});
    }
    return parts;
}

} // namespace

Equation fitted_equation(const WeakFit &fit, const std::vector<WeakTerm> &library, int order, bool with_g)
{
    Equation e;
    e.degree = order;
    e.right_side = with_g;
    std::vector<double> values;
    TreeWriter writer(values);
    const std::vector<Part> highest = parts_in(fit, library, order, 1.0);
    for (int i = 0; i < order; i++)
        e.trees.push_back(quotient_tree(parts_in(fit, library, i, -1.0), highest, writer));
    if (with_g)
        e.trees.push_back(quotient_tree(parts_in(fit, library, order + 1, 1.0), highest, writer));
    number_parameters(e, values);
    return e;
}

namespace {

/// The share of the largest term of a fit (in the weighted, normalised
/// columns) below which a term is taken for none.
const double NEGLIGIBLE = 1e-3;

/// A choice of columns and its residual.
struct Choice {
    std::vector<int> columns;
    double residual;
};

/// The best `keep` of `choices`, the lowest residual first, ties by columns.
void keep_best(std::vector<Choice> &choices, int keep)
{
    std::sort(choices.begin(), choices.end(), [](const Choice &a, const Choice &b) {
        return std::tie(a.residual, a.columns) < std::tie(b.residual, b.columns);
    });
    if (choices.size() > static_cast<size_t>(keep))
        choices.resize(static_cast<size_t>(keep));
}

/// The column of the other wave of `column`'s power and frequency in its
/// slot (sine for cosine and back), or -1: a wave of any phase needs both.
int partner(const std::vector<WeakTerm> &library, int column)
{
    WeakTerm other = library[static_cast<size_t>(column)];
    if (other.wave == Wave::none)
        return -1;
    other.wave = other.wave == Wave::sine ? Wave::cosine : Wave::sine;
    const auto it = std::find(library.begin(), library.end(), other);
    return it == library.end() ? -1 : static_cast<int>(it - library.begin());
}

/// The best choices of each size 2 ... largest, each grown from one of the
/// best of a smaller size by a column, or by both waves of a power and
/// frequency at once; a choice holds a term of the highest derivative from the start.
std::vector<std::vector<Choice>> best_choices(const WeakSystem &system, int keep, int largest)
{
    const std::vector<WeakTerm> &library = system.library();
    const int columns = static_cast<int>(library.size());
    largest = std::min(largest, columns);
    std::vector<std::vector<Choice>> pools(static_cast<size_t>(largest) + 1);
    for (int k = 0; k < columns; k++)
        if (library[static_cast<size_t>(k)].slot == system.order())
            pools[1].push_back({{k}, 0.0});
    std::set<std::vector<int>> seen;
    const auto offer = [&](const std::vector<int> &base, std::vector<int> added) {
        std::vector<int> grown = base;
        for (int k : added) {
            if (k < 0 || std::find(grown.begin(), grown.end(), k) != grown.end())
                return;
            grown.insert(std::upper_bound(grown.begin(), grown.end(), k), k);
        }
        if (static_cast<int>(grown.size()) <= largest && seen.insert(grown).second)
            pools[grown.size()].push_back({grown, system.residual(grown)});
    };
    // Constant coefficients are grown from whatever their residual: a
    // forcing that needs two terms or more hides them among the choices
    // that bend the coefficients to mimic it.
    std::vector<int> constant;
    for (int k = 0; k < columns; k++)
        if (library[static_cast<size_t>(k)].slot <= system.order() && library[static_cast<size_t>(k)].power == 0 &&
            library[static_cast<size_t>(k)].wave == Wave::none)
            constant.push_back(k);
    const size_t constant_size = constant.size();
    const Choice constant_choice{constant, constant_size > 1 ? system.residual(constant) : HUGE_VAL};
    std::vector<std::vector<Choice>> by_size;
    for (int size = 1; size <= largest; size++) {
        std::vector<Choice> &pool = pools[static_cast<size_t>(size)];
        if (size > 1) {
            keep_best(pool, keep);
            const bool held = std::any_of(pool.begin(), pool.end(),
                                          [&](const Choice &c) { return c.columns == constant; });
            if (static_cast<size_t>(size) == constant_size && !held) {
                if (pool.size() == static_cast<size_t>(keep))
                    pool.pop_back();
                pool.push_back(constant_choice);
            }
            by_size.push_back(pool);
        }
        for (const Choice &c : pool)
            for (int k = 0; k < columns; k++) {
                offer(c.columns, {k});
                const int other = partner(library, k);
                if (other > k)
                    offer(c.columns, {k, other});
            }
    }
    return by_size;
}

/// The fit of `columns` without the terms that count for next to nothing in
/// it, one after the other: a choice that holds the law and a term more
/// fits as the law does, and is the law.
WeakFit without_negligible(const WeakSystem &system, std::vector<int> columns)
{
    for (;;) {
        WeakFit fit = system.fit(columns);
        const auto magnitude = [](double a, double b) { return std::fabs(a) < std::fabs(b); };
        const auto weakest = std::min_element(fit.weights.begin(), fit.weights.end(), magnitude);
        const double largest = std::fabs(*std::max_element(fit.weights.begin(), fit.weights.end(), magnitude));
        const size_t at = static_cast<size_t>(weakest - fit.weights.begin());
        if (columns.size() <= 2 || !(std::fabs(*weakest) < NEGLIGIBLE * largest) ||
            (system.library()[static_cast<size_t>(columns[at])].slot == system.order() &&
             std::count_if(columns.begin(), columns.end(), [&](int k) {
                 return system.library()[static_cast<size_t>(k)].slot == system.order();
             }) == 1))
            return fit;
        columns.erase(columns.begin() + static_cast<long>(at));
    }
}

/// The terms of `fit` as a key, their powers lowered by the lowest: the
/// choices that differ by a factor t^k have the same.
std::vector<std::tuple<int, int, int, double>> structure_of(const WeakFit &fit, const std::vector<WeakTerm> &library)
{
    int lowest = INT_MAX;
    for (int c : fit.columns)
        lowest = std::min(lowest, library[static_cast<size_t>(c)].power);
    std::vector<std::tuple<int, int, int, double>> key;
    for (int c : fit.columns) {
        const WeakTerm &t = library[static_cast<size_t>(c)];
        key.emplace_back(t.slot, t.power - lowest, static_cast<int>(t.wave), t.frequency);
    }
    std::sort(key.begin(), key.end());
    return key;
}

/// Whether p_n of `fit` keeps one sign, clear of zero, at every sample time
/// after the first, and every number of the fit is finite.
bool regular(const WeakFit &fit, const std::vector<WeakTerm> &library, int order, const MeasuredData &data)
{
    if (!std::all_of(fit.coefficients.begin(), fit.coefficients.end(), [](double c) { return std::isfinite(c); }))
        return false;
    std::vector<double> values;
    double largest = 0;
    for (size_t k = 1; k < data.t_dane.size(); k++) {
        double p = 0;
        for (size_t c = 0; c < fit.columns.size(); c++) {
            const WeakTerm &term = library[static_cast<size_t>(fit.columns[c])];
            if (term.slot == order)
                p += fit.coefficients[c] * term_value(term, data.t_dane[k]);
        }
        values.push_back(p);
        largest = std::max(largest, std::fabs(p));
    }
    if (values.empty() || !(largest > 0) || !std::isfinite(largest))
        return false;
    const double sign = values.front() > 0 ? 1.0 : -1.0;
    return std::all_of(values.begin(), values.end(), [&](double p) { return sign * p > 1e-6 * largest; });
}

} // namespace

std::vector<Equation> propose_structures(const MeasuredData &data, int order, bool with_g,
                                         const ProposalSettings &settings)
{
    const WeakSystem system(data, order, proposal_library(order, with_g, settings));
    if (!system.usable() || settings.per_size < 1 || settings.largest_size < 2)
        return {};
    const std::vector<std::vector<Choice>> by_size = best_choices(system, settings.per_size, settings.largest_size);
    // Each size's proposals, best first, without repeats of a structure met before.
    std::set<std::vector<std::tuple<int, int, int, double>>> met;
    std::vector<std::vector<Equation>> ranked(by_size.size());
    for (size_t s = 0; s < by_size.size(); s++)
        for (const Choice &c : by_size[s]) {
            const WeakFit fit = without_negligible(system, c.columns);
            if (regular(fit, system.library(), order, data) && met.insert(structure_of(fit, system.library())).second)
                ranked[s].push_back(fitted_equation(fit, system.library(), order, with_g));
        }
    std::vector<Equation> proposals;
    for (size_t rank = 0;; rank++) {
        bool any = false;
        for (const std::vector<Equation> &size : ranked)
            if (rank < size.size()) {
                proposals.push_back(size[rank]);
                any = true;
            }
        if (!any)
            return proposals;
    }
}

} // namespace odesearch
