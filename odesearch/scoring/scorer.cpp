#include "scoring/scorer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include <gsl/gsl_errno.h>

#include "core/prefix.h"
#include "io/sample_times.h"
#include "scoring/integration.h"
#include "scoring/scoring.h"

namespace odesearch {

namespace {

/// Height of the evaluation stack of a backwards pass over `tree`, or -1 when
/// the code is not a well-formed tree (such a tree is left to GPTree::evaluate).
int stack_height(const GPTree &tree, std::vector<int> &scratch)
{
    const int *code = tree.get_buffer();
    const int length = tree.get_length();
    if (length == 0 || tree.traverse(0) != length)
        return -1;
    // The second operand's value waits on the stack while the first is evaluated above it.
    return walk_prefix<int>(
        code, length, scratch, [](int) { return 1; },
        [&](int i, int a, int b) { return arity(code[i]) == 2 ? std::max(b, a + 1) : arity(code[i]) == 1 ? a : 1; },
        0);
}

template <typename Op> void apply_unary(EvaluationSlot &a, double *A, int m, Op op)
{
    if (!a.varies) {
        a.value = op(a.value);
        return;
    }
    for (int j = 0; j < m; j++)
        A[j] = op(A[j]);
}

/// Applies op(first, second) with the first operand `a` on top of the stack and
/// the second `b` below it; the result takes the place of `b`. Values that
/// vary go through the vector unit, `mp` of them: their count padded.
template <typename Op>
void apply_binary(const EvaluationSlot &a, const double *A, EvaluationSlot &b, double *B, size_t mp, BlockOp code,
                  Op op, const LaneKernels &lanes)
{
    if (!a.varies && !b.varies)
        b.value = op(a.value, b.value);
    else
        lanes.binary(code, a.varies ? A : nullptr, a.value, b.varies ? B : nullptr, b.value, B, mp);
    b.varies = a.varies || b.varies;
}

/// `m` rounded up to the padding of the lane arithmetic.
size_t padded(size_t m)
{
    return (m + BLOCK_ALIGN - 1) / BLOCK_ALIGN * BLOCK_ALIGN;
}

/// Longest subtree whose values are kept: longer ones are rare, and their keys dear.
const int CACHED_SUBTREE_MAX = 64;

/// The key of the values of codes start ... end-1 of `tree`: the codes, and
/// the tree's own numbers among them.
std::string code_key(const GPTree &tree, int start, int end)
{
    const int *code = tree.get_buffer();
    std::string key(reinterpret_cast<const char *>(code + start), sizeof(int) * static_cast<size_t>(end - start));
    for (int i = start; i < end; i++)
        if (code[i] == OWN_NUMBER)
            key.append(reinterpret_cast<const char *>(tree.get_numbers() + i), sizeof(double));
    return key;
}

/// For every position of `tree`: where its subtree ends and whether t occurs in it.
void index_subtrees(const GPTree &tree, ScoringWorkspace &ws)
{
    const int *code = tree.get_buffer();
    const int length = tree.get_length();
    ws.subtree_end.resize(static_cast<size_t>(length));
    ws.has_t.resize(static_cast<size_t>(length));
    using Subtree = std::pair<int, char>; // where it ends, whether t occurs in it
    const auto record = [&](int i, Subtree s) {
        ws.subtree_end[static_cast<size_t>(i)] = s.first;
        ws.has_t[static_cast<size_t>(i)] = s.second;
        return s;
    };
    walk_prefix<Subtree>(
        code, length, ws.subtrees, [&](int i) { return record(i, {i + 1, code[i] == 0}); },
        [&](int i, Subtree a, Subtree b) {
            const int n = arity(code[i]);
            return record(i, {n == 2 ? b.first : n == 1 ? a.first : i + 1, static_cast<char>(a.second | b.second)});
        },
        Subtree{0, 0});
}

bool cacheable(const int *code, int i, const ScoringWorkspace &ws)
{
    return (code[i] == SIN || code[i] == COS) && ws.has_t[static_cast<size_t>(i)] &&
           ws.subtree_end[static_cast<size_t>(i)] - i <= CACHED_SUBTREE_MAX;
}

/// The outermost cached subtrees of `tree`, left to right.
void find_hits(const GPTree &tree, ScoringWorkspace &ws)
{
    const int *code = tree.get_buffer();
    ws.hits.clear();
    for (int i = 0; i < tree.get_length(); i++) {
        if (!cacheable(code, i, ws))
            continue;
        const int end = ws.subtree_end[static_cast<size_t>(i)];
        if (const std::vector<double> *values = ws.cache.find(code_key(tree, i, end))) {
            ws.hits.push_back({i, end - 1, values});
            i = end - 1;
        }
    }
}

/// Evaluates `tree` at times[0 ... m-1] into out[0], out[stride], ... with the
/// same arithmetic as GPTree::evaluate: a backwards pass over the code in
/// which every stack level owns padded(m) doubles of `storage`. With
/// `use_cache` (m is then every time), cached subtrees are taken from the
/// cache and new ones stored in it.
void evaluate_block(const GPTree &tree, const double *constants, const double *times, int m, ScoringWorkspace &ws,
                    bool use_cache, double *out, size_t stride, const LaneKernels &lanes)
{
    std::vector<EvaluationSlot> &slots = ws.slots;
    const int *code = tree.get_buffer();
    double *const storage = ws.stack.data();
    if (use_cache) {
        // Room is made before the hits are taken: they point into the cache.
        ws.cache.make_room();
        index_subtrees(tree, ws);
        find_hits(tree, ws);
    }
    auto hit = ws.hits.rbegin();
    const auto no_hit = use_cache ? ws.hits.rend() : hit;
    const size_t mp = padded(static_cast<size_t>(m));
    int top = 0;
    for (int i = tree.get_length() - 1; i >= 0; i--) {
        const int c = code[i];
        double *level = storage + static_cast<size_t>(top) * mp;
        if (hit != no_hit && i == hit->last) {
            slots[top++] = {true, 0.0};
            std::copy(hit->values->begin(), hit->values->end(), level);
            i = hit->start;
            ++hit;
        } else if (c == 0) {
            slots[top++] = {true, 0.0};
            std::copy(times, times + m, level);
        } else if (c < FCE_START) {
            slots[top++] = {false, c == OWN_NUMBER ? tree.get_numbers()[i] : constants[c - 1]};
        } else if (c <= DIV) {
            EvaluationSlot &a = slots[top - 1];
            EvaluationSlot &b = slots[top - 2];
            const double *A = level - mp;
            double *B = level - 2 * mp;
            switch (c) {
            case ADD: apply_binary(a, A, b, B, mp, BlockOp::add, [](double x, double y) { return x + y; }, lanes); break;
            case SUB: apply_binary(a, A, b, B, mp, BlockOp::sub, [](double x, double y) { return x - y; }, lanes); break;
            case MUL: apply_binary(a, A, b, B, mp, BlockOp::mul, [](double x, double y) { return x * y; }, lanes); break;
            default: apply_binary(a, A, b, B, mp, BlockOp::div, protected_div, lanes); break;
            }
            top--;
        } else if (c <= COS) {
            // sin and cos stay the C library's own: they decide the bits.
            if (c == SIN)
                apply_unary(slots[top - 1], level - mp, m, [](double x) { return std::sin(x); });
            else
                apply_unary(slots[top - 1], level - mp, m, [](double x) { return std::cos(x); });
            if (use_cache && cacheable(code, i, ws))
                ws.cache.insert(code_key(tree, i, ws.subtree_end[static_cast<size_t>(i)]), level - mp,
                                static_cast<size_t>(m));
        } else {
            slots[top++] = {false, c == PI ? PI_HODNOTA : 0.0};
        }
    }
    for (int j = 0; j < m; j++)
        out[static_cast<size_t>(j) * stride] = slots[0].varies ? storage[j] : slots[0].value;
}

/// Evaluates `tree` at every one of `times` into out[0], out[stride], ...
void evaluate_at_times(const GPTree &tree, const GPContext &ctx, const std::vector<double> &times,
                       ScoringWorkspace &ws, double *out, size_t stride, const LaneKernels &lanes)
{
    const int height = stack_height(tree, ws.heights);
    const size_t n = times.size();
    if (height < 0) {
        for (size_t d = 0; d < n; d++)
            out[d * stride] = tree.evaluate(times[d], ctx);
        return;
    }
    // All times in one pass while the stack stays small; a very high stack
    // goes in blocks of times instead, without the cache.
    const size_t budget = 1 << 18;
    const bool whole = static_cast<size_t>(height) * n <= budget;
    const size_t block = whole ? n : std::clamp<size_t>(budget / static_cast<size_t>(height), 1, 256);
    ws.stack.resize(padded(block) * static_cast<size_t>(height));
    ws.slots.resize(static_cast<size_t>(height));
    for (size_t d0 = 0; d0 < n; d0 += block) {
        const int m = static_cast<int>(std::min(block, n - d0));
        evaluate_block(tree, ctx.get_constants(), times.data() + d0, m, ws, whole, out + d0 * stride, stride,
                       lanes);
    }
}

} // namespace

const std::vector<double> *SubtreeCache::find(const std::string &key) const
{
    const auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

void SubtreeCache::insert(std::string key, const double *values, size_t n)
{
    entries[std::move(key)].assign(values, values + n);
}

void SubtreeCache::serve(unsigned long scorer_id)
{
    if (owner != scorer_id)
        entries.clear();
    owner = scorer_id;
}

void SubtreeCache::make_room()
{
    const size_t capacity = 64;
    if (entries.size() >= capacity)
        entries.clear();
}

namespace {

/// The right-hand side of a candidate whose tree values are known at the
/// recorded call times; a call at any other time evaluates the trees directly
/// (or, with no candidate, gives NaN).
struct CachedSystem {
    const Diff_R *dr;
    const GPContext *ctx;
    int degree;
    bool right_side;
    const double *values; ///< f_count values per distinct time
    size_t f_count;
    const double *call_times;
    const int *call_slots;
    size_t calls;
    size_t next;
};

/// The sum of Diff_R::evaluate from the known tree values `v`, in its order.
/// Written out for the small orders: a vectorised load of y, which the stepper
/// has just stored element by element, stalls on every call.
template <int DEGREE> double known_sum(const double *v, const double *y, int degree, bool right_side)
{
    double sum = 0.0;
    if constexpr (DEGREE == 1) {
        sum += v[0] * y[0];
    } else if constexpr (DEGREE == 2) {
        sum += v[1] * y[1];
        sum += v[0] * y[0];
    } else {
        for (int i = degree - 1; i >= 0; i--)
            sum += v[i] * y[i];
    }
    if (right_side)
        sum += v[degree];
    return sum;
}

template <int DEGREE> int cached_func(double t, const double y[], double f[], void *params)
{
    CachedSystem &c = *static_cast<CachedSystem *>(params);
    const int degree = DEGREE > 0 ? DEGREE : c.degree;
    for (int i = 0; i < degree - 1; i++)
        f[i] = y[i + 1];
    const size_t j = c.next++;
    if (j < c.calls && c.call_times[j] == t) {
        const double *v = c.values + static_cast<size_t>(c.call_slots[j]) * c.f_count;
        f[degree - 1] = known_sum<DEGREE>(v, y, degree, c.right_side);
    } else {
        f[degree - 1] = c.dr != nullptr ? c.dr->evaluate(t, y, *c.ctx) : std::numeric_limits<double>::quiet_NaN();
    }
    return GSL_SUCCESS;
}

/// The right-hand side for candidates of order `degree`.
int (*cached_function(int degree))(double, const double *, double *, void *)
{
    switch (degree) {
    case 1: return cached_func<1>;
    case 2: return cached_func<2>;
    default: return cached_func<0>;
    }
}

unsigned long next_scorer_id()
{
    static std::atomic<unsigned long> scorers{0};
    return ++scorers;
}

int record_time(double t, const double * /*y*/, double f[], void *params)
{
    auto &rec = *static_cast<std::pair<std::vector<double> *, size_t> *>(params);
    rec.first->push_back(t);
    std::fill(f, f + rec.second, 0.0);
    return GSL_SUCCESS;
}

/// Right-hand-side calls of one step of GSL's stepper: first the three of the
/// full step of its error estimate, then the KERNEL_CALLS_PER_STEP ones.
const size_t GSL_CALLS_PER_STEP = 11;
const size_t ESTIMATE_CALLS = GSL_CALLS_PER_STEP - KERNEL_CALLS_PER_STEP;

/// Room for `n` doubles in `v`, starting on a cache line, as the vector units like it.
double *aligned_block(std::vector<double> &v, size_t n)
{
    const size_t line = 64 / sizeof(double);
    v.resize(n + line);
    const size_t misplaced = reinterpret_cast<std::uintptr_t>(v.data()) / sizeof(double) % line;
    return v.data() + (line - misplaced) % line;
}

/// The kernels of the widest unit up to `widest` that the processor has, or null for `gsl`.
const LaneKernels *kernels_up_to(VectorUnit widest)
{
    for (int unit = static_cast<int>(widest); unit > static_cast<int>(VectorUnit::gsl); unit--)
        if (const LaneKernels *k = lane_kernels(static_cast<VectorUnit>(unit)))
            return k;
    return nullptr;
}

/// Samples alike: the same bits, or both NaN (whose payload no score can see).
bool same_sample(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

/// A fixed sequence of doubles in [0, 1), the same on every run and processor.
class ProbeValues {
public:
    double next()
    {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
    }

private:
    std::uint64_t state = 0;
};

/// Probe candidates: a damped and a stiffer oscillation whose coefficients
/// change at every time, with every bit of their mantissas in use, and one
/// whose solution overflows.
const int PROBES = 3;

/// Coefficient `i` of the order-`rad` probe candidate `p` (i = rad: g), one draw of `values`.
double probe_coefficient(int p, int i, int rad, ProbeValues &values)
{
    const double u = values.next();
    if (p == 2)
        return i == 0 ? 1e6 + u : u;
    if (i == rad)
        return 0.5 - u;
    if (i == 0)
        return p == 0 ? -1.0 - u : -9.0 + u;
    return p == 0 ? -0.25 * u : 0.1 * u - 0.06;
}

} // namespace

const char *const KERNEL_MISMATCH = "Varovani: vektorova integrace se neshoduje s GSL, pouziji krokovac GSL\n";

Scorer::Scorer(const std::vector<double> &t_dane_, const std::vector<double> &y_dane_, const double *y_poc_, int rad_,
               const GPContext &ctx_, const ScorerOptions &options)
    : t_dane(t_dane_), y_dane(y_dane_), y_poc(y_poc_), rad(rad_), ctx(ctx_), id(next_scorer_id())
{
    // The stepper's call times follow from t, h and the number of steps alone.
    std::pair<std::vector<double> *, size_t> rec{&call_times, static_cast<size_t>(rad)};
    gsl_odeiv_system probe = {record_time, nullptr, static_cast<size_t>(rad), &rec};
    std::vector<double> y_res;
    integrate_rk4(probe, t_dane, y_poc, y_res);
    steps = static_cast<int>(y_res.size()) - 1;

    times = call_times;
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    call_slots.reserve(call_times.size());
    for (double t : call_times)
        call_slots.push_back(static_cast<int>(std::lower_bound(times.begin(), times.end(), t) - times.begin()));
    normalise_signal(y_dane, y_norm_dane);

    block_kernels = lane_kernels(VectorUnit::portable);
    kernels = kernels_up_to(options.widest);
    if (kernels == nullptr)
        return;
    block_kernels = kernels;
    // The kernels step by the one step h from 0.
    if (rad > kernels->max_order || !on_step_grid(t_dane)) {
        kernels = nullptr;
        return;
    }
    // The kernel's calls are those of GSL's steps after the error estimate's.
    const bool steps_as_expected = call_times.size() == 1 + GSL_CALLS_PER_STEP * static_cast<size_t>(steps);
    if (steps_as_expected) {
        kernel_slots.push_back(call_slots[0]);
        for (size_t s = 0; s < static_cast<size_t>(steps); s++)
            for (size_t k = ESTIMATE_CALLS; k < GSL_CALLS_PER_STEP; k++)
                kernel_slots.push_back(call_slots[1 + s * GSL_CALLS_PER_STEP + k]);
    }
    if (!steps_as_expected || !probe_agrees(options.spoil_probe)) {
        if (options.on_mismatch)
            options.on_mismatch();
        kernels = nullptr;
        block_kernels = lane_kernels(VectorUnit::portable);
    }
}

Scorer::Probe Scorer::probe_with_gsl(int p, bool right_side, ScoringWorkspace &ws) const
{
    const size_t trees = static_cast<size_t>(rad) + (right_side ? 1 : 0);
    Probe probe;
    ProbeValues values;
    for (size_t v = 0; v < times.size() * trees; v++)
        probe.coefficients.push_back(probe_coefficient(p, static_cast<int>(v % trees), rad, values));
    CachedSystem cached = {nullptr,           nullptr,           rad,
                           right_side,        probe.coefficients.data(), trees,
                           call_times.data(), call_slots.data(), call_times.size(),
                           0};
    gsl_odeiv_system sys = {cached_function(rad), nullptr, static_cast<size_t>(rad), &cached};
    probe.finished = integrate_rk4(sys, t_dane, y_poc, probe.solution, y_dane.size());
    if (probe.finished)
        compare_solution(y_dane, y_norm_dane, probe.solution, ws.y_norm_res, probe.fitness);
    else
        set_failed(probe.fitness);
    return probe;
}

bool Scorer::lanes_agree(const std::vector<Probe> &probes, bool right_side, int packs, bool spoil,
                         ScoringWorkspace &ws) const
{
    // Lane l integrates probe l % probes.size().
    const size_t lanes = static_cast<size_t>(packs * kernels->width);
    const size_t values = probes[0].coefficients.size();
    double *coefficients = lane_coefficients(right_side, static_cast<int>(lanes), ws);
    for (size_t v = 0; v < values; v++)
        for (size_t l = 0; l < lanes; l++)
            coefficients[v * lanes + l] = probes[l % probes.size()].coefficients[v];
    integrate_batch(static_cast<int>(lanes), right_side, ws);
    double *samples = lane_samples(static_cast<int>(lanes), ws);
    if (spoil) {
        double &sample = samples[static_cast<size_t>(steps / 2) * lanes];
        sample = std::nextafter(sample, std::numeric_limits<double>::infinity());
    }
    std::vector<int> slots(lanes);
    std::iota(slots.begin(), slots.end(), 0);
    std::vector<Fitness> fitness(lanes);
    compare_batch(fitness.data(), slots.data(), static_cast<int>(lanes), ws);
    for (size_t l = 0; l < lanes; l++) {
        const Probe &probe = probes[l % probes.size()];
        if ((ws.lane_failed[l] != 0) == probe.finished ||
            std::memcmp(&fitness[l], &probe.fitness, sizeof(Fitness)) != 0)
            return false;
        for (size_t k = 0; probe.finished && k < probe.solution.size(); k++)
            if (!same_sample(samples[k * lanes + l], probe.solution[k]))
                return false;
    }
    return true;
}

bool Scorer::probe_agrees(bool spoil) const
{
    ScoringWorkspace ws;
    for (bool right_side : {false, true}) {
        std::vector<Probe> probes;
        for (int p = 0; p < PROBES; p++)
            probes.push_back(probe_with_gsl(p, right_side, ws));
        for (int packs = 1; packs <= kernels->max_packs; packs++)
            if (!lanes_agree(probes, right_side, packs, spoil, ws))
                return false;
    }
    return true;
}

int Scorer::lanes_for(int count) const
{
    return (count + kernels->width - 1) / kernels->width * kernels->width;
}

double *Scorer::lane_coefficients(bool right_side, int lanes, ScoringWorkspace &ws) const
{
    const size_t trees = static_cast<size_t>(rad) + (right_side ? 1 : 0);
    return aligned_block(ws.lane_coefficients, times.size() * trees * static_cast<size_t>(lanes));
}

double *Scorer::lane_samples(int lanes, ScoringWorkspace &ws) const
{
    return aligned_block(ws.lane_samples, (static_cast<size_t>(steps) + 1) * static_cast<size_t>(lanes));
}

void Scorer::evaluate_batch(const Diff_R *const *gener, const int *slots, int count, ScoringWorkspace &ws) const
{
    // Each tree into a row of its own, then all of them into the lanes at
    // once: a store for every value straight into the lanes would touch a
    // cache line of its own.
    const bool right_side = gener[slots[0]]->has_right_side();
    const size_t trees = static_cast<size_t>(rad) + (right_side ? 1 : 0);
    const int lanes = lanes_for(count);
    const size_t row_length = padded(times.size());
    double *rows = aligned_block(ws.lane_rows, trees * static_cast<size_t>(lanes) * row_length);
    for (int j = 0; j < count; j++)
        for (size_t i = 0; i < trees; i++)
            evaluate_at_times(gener[slots[j]]->tree(static_cast<int>(i)), ctx, times, ws,
                              rows + (i * static_cast<size_t>(lanes) + static_cast<size_t>(j)) * row_length, 1,
                              *block_kernels);
    kernels->transpose({rows, row_length, times.size(), lanes, static_cast<int>(trees),
                        lane_coefficients(right_side, lanes, ws)});
}

void Scorer::integrate_batch(int count, bool right_side, ScoringWorkspace &ws) const
{
    const int lanes = lanes_for(count);
    ws.lane_failed.resize(static_cast<size_t>(lanes));
    const LaneBatch batch = {rad,
                             right_side,
                             lanes / kernels->width,
                             count,
                             lane_coefficients(right_side, lanes, ws),
                             kernel_slots.data(),
                             steps,
                             t_dane[1] - t_dane[0],
                             y_poc,
                             y_dane.size(),
                             lane_samples(lanes, ws),
                             ws.lane_failed.data()};
    kernels->integrate(batch);
}

void Scorer::compare_batch(Fitness *fitness, const int *slots, int count, ScoringWorkspace &ws) const
{
    const int lanes = lanes_for(count);
    // A solution shorter than the data fails, as compare_solution has it.
    const size_t samples = static_cast<size_t>(steps) + 1;
    const bool complete = samples >= y_dane.size();
    const bool any_finished =
        std::find(ws.lane_failed.begin(), ws.lane_failed.begin() + count, 0) != ws.lane_failed.begin() + count;
    double *sums = aligned_block(ws.lane_sums, 2 * static_cast<size_t>(lanes));
    if (complete && any_finished)
        kernels->compare({lanes / kernels->width, lane_samples(lanes, ws), samples, y_dane.data(), y_norm_dane.data(),
                          y_dane.size(), sums, sums + lanes});
    for (int j = 0; j < count; j++) {
        Fitness &fitn = fitness[slots[j]];
        if (!complete || ws.lane_failed[static_cast<size_t>(j)] != 0) {
            set_failed(fitn);
        } else {
            fitn.hodn_nejmensi_ctverce = squares_score(sums[j]);
            fitn.hodn_korelace = products_score(sums[lanes + j]);
        }
    }
}

void Scorer::score_batch(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                         ScoringWorkspace &ws) const
{
    ws.cache.serve(id);
    if (kernels == nullptr) {
        for (int j = 0; j < count; j++)
            score_with_gsl(gener[slots[j]], fitness[slots[j]], ws);
        return;
    }
    const int full = kernels->max_packs * kernels->width;
    for (int j = 0; j < count;) {
        // The candidates of a batch all have g, or none has.
        const bool right_side = gener[slots[j]]->has_right_side();
        int n = 1;
        while (j + n < count && n < full && gener[slots[j + n]]->has_right_side() == right_side)
            n++;
        evaluate_batch(gener, slots + j, n, ws);
        integrate_batch(n, right_side, ws);
        compare_batch(fitness, slots + j, n, ws);
        j += n;
    }
}

int Scorer::batch_size(int jobs, int threads) const
{
    if (kernels == nullptr || jobs <= 0)
        return 1;
    // As few full batches as there can be, but as many for every thread.
    const int full = kernels->max_packs * kernels->width;
    threads = std::max(threads, 1);
    const int batches = std::min(jobs, ((jobs + full - 1) / full + threads - 1) / threads * threads);
    return (jobs + batches - 1) / batches;
}

void Scorer::score(const Diff_R *dr, Fitness &fitn, ScoringWorkspace &ws) const
{
    const Diff_R *const one[] = {dr};
    const int slot = 0;
    score_batch(one, &fitn, &slot, 1, ws);
}

void Scorer::score_with_gsl(const Diff_R *dr, Fitness &fitn, ScoringWorkspace &ws) const
{
    const size_t f_count = static_cast<size_t>(dr->get_f_count());
    ws.coefficients.resize(times.size() * f_count);
    for (size_t i = 0; i < f_count; i++)
        evaluate_at_times(dr->tree(static_cast<int>(i)), ctx, times, ws, ws.coefficients.data() + i, f_count,
                          *block_kernels);

    CachedSystem cached = {dr,
                           &ctx,
                           dr->get_degree(),
                           dr->has_right_side(),
                           ws.coefficients.data(),
                           f_count,
                           call_times.data(),
                           call_slots.data(),
                           call_times.size(),
                           0};
    gsl_odeiv_system sys = {cached_function(rad), nullptr, static_cast<size_t>(rad), &cached};
    try {
        if (!integrate_rk4(sys, t_dane, y_poc, ws.y_res, y_dane.size())) {
            set_failed(fitn);
            return;
        }
        compare_solution(y_dane, y_norm_dane, ws.y_res, ws.y_norm_res, fitn);
    } catch (const ERR_evolve &) {
        set_failed(fitn);
    }
}

} // namespace odesearch
