#include "scoring/scorer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include <gsl/gsl_errno.h>

#include "core/prefix.h"
#include "io/sample_times.h"
#include "scoring/integration.h"
#include "scoring/scoring.h"

namespace odesearch {

void KeyWords::add_codes(const GPTree &tree, int start, int end)
{
    const int *code = tree.get_buffer();
    for (int i = start; i < end; i++) {
        add(static_cast<std::uint32_t>(code[i]));
        if (code[i] == OWN_NUMBER) {
            std::uint64_t bits;
            std::memcpy(&bits, tree.get_numbers() + i, sizeof bits);
            add(bits);
        }
    }
}

namespace {

/// `m` rounded up to the padding of the lane arithmetic.
size_t padded(size_t m)
{
    return (m + BLOCK_ALIGN - 1) / BLOCK_ALIGN * BLOCK_ALIGN;
}

/// Room for `n` doubles in `v`, starting on a cache line, as the vector units
/// like it; the same place as long as `v` need not grow.
double *aligned_block(std::vector<double> &v, size_t n)
{
    const size_t line = 64 / sizeof(double);
    if (v.size() < n + line)
        v.resize(n + line);
    const size_t misplaced = reinterpret_cast<std::uintptr_t>(v.data()) / sizeof(double) % line;
    return v.data() + (line - misplaced) % line;
}

/// Most entries of a subtree cache: more would rarely be met again.
const int CACHE_ENTRIES_MAX = 512;
/// Longest subtree whose values are kept: longer ones are rare, and their keys dear.
const int CACHED_SUBTREE_MAX = 64;
/// The least work of a subtree that is worth keeping, in operations of the
/// lanes as the grammar weighs its nodes (a subtree of one operation costs as
/// much to keep as to evaluate again).
const int CACHED_WORK_MIN = 2;
/// Doubles of the stack of a program: a very high one goes in shorter runs of times.
const size_t STACK_DOUBLES = size_t{1} << 18;
/// Calls of GSL's stepper whose coefficients are evaluated together.
const size_t CALLS_PER_BLOCK = 704;

/// For every position of `tree`: where its subtree ends, the work of
/// evaluating it over the times and whether t occurs in it.
void index_subtrees(const GPTree &tree, ScoringWorkspace &ws)
{
    const int *code = tree.get_buffer();
    const int length = tree.get_length();
    if (ws.subtrees.size() < static_cast<size_t>(length))
        ws.subtrees.resize(static_cast<size_t>(length));
    const auto record = [&](int i, SubtreeInfo s) { return ws.subtrees[static_cast<size_t>(i)] = s; };
    walk_prefix<SubtreeInfo>(
        code, length, ws.walk, [&](int i) { return record(i, {i + 1, 0, code[i] == 0}); },
        [&](int i, SubtreeInfo a, SubtreeInfo b) {
            const int n = arity(code[i]);
            if (n == 0)
                return record(i, {i + 1, 0, false});
            const bool t = a.has_t || (n == 2 && b.has_t);
            const int own = t ? primitive(code[i]).work : 0;
            return record(i, {n == 2 ? b.end : a.end, a.work + (n == 2 ? b.work : 0) + own, t});
        },
        SubtreeInfo{0, 0, false});
}

/// Whether the values of the subtree at `i` are worth keeping.
bool cacheable(const GPTree &tree, int i, const ScoringWorkspace &ws)
{
    const SubtreeInfo &s = ws.subtrees[static_cast<size_t>(i)];
    return s.has_t && s.work >= CACHED_WORK_MIN && s.end - i <= CACHED_SUBTREE_MAX && arity(tree.get_buffer()[i]) > 0;
}

/// The key of codes start ... end-1 of `tree` into ws.key (the codes, and the
/// tree's own numbers among them), and its hash.
std::uint64_t make_key(const GPTree &tree, int start, int end, ScoringWorkspace &ws)
{
    ws.key.clear();
    KeyWords key{ws.key};
    key.add_codes(tree, start, end);
    return key.finished();
}

/// Compiles `tree` into a program, appended to ws.steps; the arithmetic on
/// numbers is GPTree::evaluate's. Subtrees found in the cache are read from
/// it, and new ones worth keeping are stored in it.
TreeProgram compile_tree(const GPTree &tree, const double *constants, ScoringWorkspace &ws)
{
    TreeProgram p{&tree, true, true, 0.0, static_cast<int>(ws.steps.size()), 0, 1};
    const int *code = tree.get_buffer();
    const int length = tree.get_length();
    if (length == 0 || tree.traverse(0) != length) {
        p.well_formed = false;
        return p;
    }
    // Only a subtree with t is kept.
    const bool caching = ws.cache.usable() && std::find(code, code + length, 0) != code + length;
    ws.hits.clear();
    if (caching) {
        index_subtrees(tree, ws);
        // The outermost subtrees that the cache holds, left to right.
        for (int i = 0; i < length; i++) {
            if (!cacheable(tree, i, ws))
                continue;
            const int end = ws.subtrees[static_cast<size_t>(i)].end;
            const std::uint64_t hash = make_key(tree, i, end, ws);
            const int entry = ws.cache.find(ws.key.data(), ws.key.size(), hash);
            if (entry >= 0) {
                ws.hits.push_back({i, end - 1, entry});
                i = end - 1;
            }
        }
    }
    const auto emit = [&](TreeStep step) { ws.steps.push_back(step); };
    // The operation just emitted writes its values into the cache.
    const auto store = [&](int i) {
        if (!caching || !cacheable(tree, i, ws))
            return;
        const std::uint64_t hash = make_key(tree, i, ws.subtrees[static_cast<size_t>(i)].end, ws);
        ws.steps.back().entry = ws.cache.add(ws.key.data(), ws.key.size(), hash);
    };

    // Backwards, with the values of the stack as numbers or as "varies".
    if (ws.folding.size() < static_cast<size_t>(length) + 1)
        ws.folding.resize(static_cast<size_t>(length) + 1);
    std::pair<bool, double> *const folding = ws.folding.data();
    int top = 0, varying = 0;
    auto hit = ws.hits.rbegin();
    for (int i = length - 1; i >= 0; i--) {
        const int c = code[i];
        if (hit != ws.hits.rend() && i == hit->last) {
            emit({TreeStep::CACHED, BlockOp::add, false, false, hit->entry, 0.0, nullptr});
            folding[top++] = {true, 0.0};
            varying++;
            i = hit->start;
            ++hit;
        } else if (c == 0) {
            emit({TreeStep::TIMES, BlockOp::add, false, false, 0, 0.0, nullptr});
            folding[top++] = {true, 0.0};
            varying++;
        } else if (c < FCE_START) {
            folding[top++] = {false, c == OWN_NUMBER ? tree.get_numbers()[i] : constants[c - 1]};
        } else if (const Primitive &f = primitive(c); f.arity == 2) {
            const std::pair<bool, double> a = folding[top - 1], b = folding[top - 2];
            top -= 2;
            if (!a.first && !b.first) {
                folding[top++] = {false, apply_function(c, a.second, b.second)};
                continue;
            }
            emit({TreeStep::BINARY, f.op, a.first, b.first, -1, a.first ? b.second : a.second, nullptr});
            if (a.first && b.first)
                varying--;
            folding[top++] = {true, 0.0};
            store(i);
        } else if (f.arity == 1) {
            std::pair<bool, double> &a = folding[top - 1];
            if (!a.first) {
                a.second = apply_function(c, a.second, 0.0);
                continue;
            }
            emit({TreeStep::UNARY, BlockOp::add, false, false, -1, 0.0, f.over_block});
            store(i);
        } else {
            folding[top++] = {false, apply_function(c, 0.0, 0.0)};
        }
        p.height = std::max(p.height, varying);
    }
    p.varies = folding[0].first;
    p.value = folding[0].second;
    p.count = static_cast<int>(ws.steps.size()) - p.first;
    return p;
}

/// The right-hand side of a candidate whose tree values are known at the
/// recorded call times, a block of calls at a time; a call at any other time
/// evaluates the trees directly (or, with no candidate, gives NaN).
struct CachedSystem {
    const Diff_R *dr;
    const GPContext *ctx;
    int degree;
    bool right_side;
    size_t f_count;
    const double *times;
    const int *call_slots;
    size_t calls;
    size_t next;
    /// The values of time slots first ... last, f_count per slot.
    const double *values;
    int first, last;
    /// Makes `values` hold the block of call `call`.
    void (*fill)(void *context, CachedSystem &c, size_t call);
    void *context;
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
    if (j < c.calls && c.times[c.call_slots[j]] == t) {
        const int slot = c.call_slots[j];
        if (slot < c.first || slot > c.last)
            c.fill(c.context, c, j);
        const double *v = c.values + static_cast<size_t>(slot - c.first) * c.f_count;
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

/// The kernels of the widest unit up to `widest` that the processor has, or null for `gsl`.
const LaneKernels *kernels_up_to(VectorUnit widest)
{
    for (int unit = static_cast<int>(widest); unit > static_cast<int>(VectorUnit::gsl); unit--)
        if (const LaneKernels *k = lane_kernels(static_cast<VectorUnit>(unit)))
            return k;
    return nullptr;
}

/// The lowest and the highest of slots[0 ... n-1].
template <typename Range> Range slot_range(const int *slots, size_t n)
{
    const auto [low, high] = std::minmax_element(slots, slots + n);
    return {*low, *high};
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

/// The probe candidates' shapes: coefficients that change with t (in every
/// tree, or in all but the first), that hold no t, and solutions that overflow.
enum ProbeShape { WAVY, WAVY_ABOVE, STEADY, OVERFLOWING, WAVY_OVERFLOWING, PROBE_SHAPES };

/// Tree `i` of the order-`rad` probe candidate of `shape` (i = rad: g), its
/// numbers drawn from `values` with every bit of their mantissas in use.
void probe_tree(ProbeShape shape, int i, int rad, ProbeValues &values, GPTree &tree)
{
    const double u = values.next(), v = values.next();
    const bool overflowing = shape == OVERFLOWING || shape == WAVY_OVERFLOWING;
    const double scale = overflowing ? (i == 0 ? 1e6 + u : u)
                         : i == rad  ? 0.5 - u
                         : i == 0    ? -1.0 - u
                                     : -0.25 * u;
    const bool wavy = shape == WAVY || shape == WAVY_OVERFLOWING || (shape == WAVY_ABOVE && i > 0);
    if (!wavy) {
        const int code[] = {OWN_NUMBER};
        tree.set_code(code, 1);
        tree.set_own_number(0, scale);
        return;
    }
    // scale + v * sin(t * scale)  or  scale * cos(t + v)
    if (i % 2 == 0) {
        const int code[] = {ADD, OWN_NUMBER, MUL, OWN_NUMBER, SIN, MUL, 0, OWN_NUMBER};
        tree.set_code(code, 8);
        tree.set_own_number(1, scale);
        tree.set_own_number(3, 0.1 * v);
        tree.set_own_number(7, scale);
    } else {
        const int code[] = {MUL, OWN_NUMBER, COS, ADD, 0, OWN_NUMBER};
        tree.set_code(code, 6);
        tree.set_own_number(1, scale);
        tree.set_own_number(5, v);
    }
}

} // namespace

const char *const KERNEL_MISMATCH = "Varovani: vektorova integrace se neshoduje s GSL, pouziji krokovac GSL\n";

void SubtreeCache::serve(unsigned long scorer_id, size_t times)
{
    if (owner == scorer_id)
        return;
    owner = scorer_id;
    // A block of values may be read up to a padding beyond its last time.
    stride = times + BLOCK_ALIGN;
    capacity = static_cast<int>(std::min<size_t>(CACHE_ENTRIES_MAX, BUDGET / stride));
    if (allocated < static_cast<size_t>(capacity) * stride) {
        allocated = static_cast<size_t>(capacity) * stride;
        storage.reset(new double[allocated]);
    }
    size_t slots = 1;
    while (slots < 2 * static_cast<size_t>(capacity))
        slots *= 2;
    table.resize(slots);
    clear();
}

void SubtreeCache::clear()
{
    entries.clear();
    keys.clear();
    std::fill(table.begin(), table.end(), -1);
    kept = 0;
}

void SubtreeCache::begin_batch()
{
    if (static_cast<int>(entries.size()) >= capacity && capacity > 0)
        clear();
    kept = static_cast<int>(entries.size());
}

void SubtreeCache::end_batch(bool whole)
{
    // Linear probing: entries taken out in the reverse of their order leave the table as it was.
    while (!whole && static_cast<int>(entries.size()) > kept) {
        table[entries.back().slot] = -1;
        keys.resize(entries.back().key);
        entries.pop_back();
    }
    kept = static_cast<int>(entries.size());
}

int SubtreeCache::find(const std::uint64_t *key, size_t length, std::uint64_t hash) const
{
    if (capacity == 0)
        return -1;
    for (size_t s = home(hash);; s = (s + 1) & (table.size() - 1)) {
        const int e = table[s];
        if (e < 0)
            return -1;
        const Entry &entry = entries[static_cast<size_t>(e)];
        if (entry.hash == hash && entry.length == length &&
            std::memcmp(keys.data() + entry.key, key, length * sizeof *key) == 0)
            return e;
    }
}

int SubtreeCache::add(const std::uint64_t *key, size_t length, std::uint64_t hash)
{
    if (static_cast<int>(entries.size()) >= capacity || find(key, length, hash) >= 0)
        return -1;
    size_t s = home(hash);
    while (table[s] >= 0)
        s = (s + 1) & (table.size() - 1);
    const int e = static_cast<int>(entries.size());
    entries.push_back({hash, keys.size(), length, s});
    keys.insert(keys.end(), key, key + length);
    table[s] = e;
    return e;
}

Scorer::Scorer(const std::vector<double> &t_dane_, const std::vector<double> &y_dane_, const double *y_poc_, int rad_,
               const GPContext &ctx_, const ScorerOptions &options)
    : Scorer(t_dane_, y_dane_, y_poc_, rad_, ctx_, options, Unprobed{})
{
    if (kernels != nullptr && !probe_agrees(options))
        fall_back_to_gsl(options);
}

void Scorer::fall_back_to_gsl(const ScorerOptions &options)
{
    if (options.on_mismatch)
        options.on_mismatch();
    kernels = nullptr;
    block_kernels = lane_kernels(VectorUnit::portable);
}

Scorer::Scorer(const std::vector<double> &t_dane_, const std::vector<double> &y_dane_, const double *y_poc_, int rad_,
               const GPContext &ctx_, const ScorerOptions &options, Unprobed)
    : t_dane(t_dane_), y_dane(y_dane_), y_poc(y_poc_), rad(rad_), ctx(ctx_),
      block_steps(std::max(options.block_steps, 1)), two_passes(false), id(next_scorer_id())
{
    // The stepper's call times follow from t, h and the number of steps alone.
    {
        std::vector<double> call_times;
        std::pair<std::vector<double> *, size_t> rec{&call_times, static_cast<size_t>(rad)};
        gsl_odeiv_system probe = {record_time, nullptr, static_cast<size_t>(rad), &rec};
        std::vector<double> y_res;
        integrate_rk4(probe, t_dane, y_poc, y_res);
        steps = static_cast<int>(y_res.size()) - 1;
        // A step's calls repeat some times one after the other.
        times.reserve(call_times.size() / 2);
        std::unique_copy(call_times.begin(), call_times.end(), std::back_inserter(times));
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        time_count = times.size();
        call_slots.reserve(call_times.size());
        // The calls go forwards a few times at a time: each is sought beside the one before first.
        size_t near = 0;
        for (double t : call_times) {
            const size_t low = near > 8 ? near - 8 : 0, high = std::min(near + 8, time_count);
            auto at = std::lower_bound(times.begin() + static_cast<long>(low), times.begin() + static_cast<long>(high), t);
            if (at == times.begin() + static_cast<long>(high) || *at != t)
                at = std::lower_bound(times.begin(), times.begin() + static_cast<long>(time_count), t);
            near = static_cast<size_t>(at - times.begin());
            call_slots.push_back(static_cast<int>(near));
        }
        // The lane arithmetic reads up to a padding beyond the last time.
        times.resize(time_count + BLOCK_ALIGN, 0.0);
        times.shrink_to_fit();
    }
    for (size_t c = 0; c < call_slots.size(); c += CALLS_PER_BLOCK)
        call_blocks.push_back(slot_range<SlotRange>(call_slots.data() + c, std::min(CALLS_PER_BLOCK, call_slots.size() - c)));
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
    if (call_slots.size() != 1 + GSL_CALLS_PER_STEP * static_cast<size_t>(steps)) {
        fall_back_to_gsl(options);
        return;
    }
    kernel_slots.reserve(1 + KERNEL_CALLS_PER_STEP * static_cast<size_t>(steps));
    kernel_slots.push_back(call_slots[0]);
    for (size_t s = 0; s < static_cast<size_t>(steps); s++)
        for (size_t k = ESTIMATE_CALLS; k < GSL_CALLS_PER_STEP; k++)
            kernel_slots.push_back(call_slots[1 + s * GSL_CALLS_PER_STEP + k]);
    for (int s = 0; s < steps; s += block_steps) {
        // Block 0 holds the call at t = 0 as well.
        const size_t first = s == 0 ? 0 : 1 + static_cast<size_t>(s) * KERNEL_CALLS_PER_STEP;
        const size_t end = 1 + static_cast<size_t>(std::min(s + block_steps, steps)) * KERNEL_CALLS_PER_STEP;
        step_blocks.push_back(slot_range<SlotRange>(kernel_slots.data() + first, end - first));
    }
    two_passes = static_cast<size_t>(steps) + 1 > std::max<size_t>(options.kept_samples, 1);
}

bool Scorer::probe_agrees(const ScorerOptions &options) const
{
    // The first samples make a data set of their own, in blocks as long as
    // these and in as many passes.
    const size_t samples = std::min(t_dane.size(), 2 * static_cast<size_t>(block_steps) + 2);
    const std::vector<double> t_probe(t_dane.begin(), t_dane.begin() + static_cast<long>(samples));
    const std::vector<double> y_probe(y_dane.begin(),
                                      y_dane.begin() + static_cast<long>(std::min(y_dane.size(), samples)));
    ScorerOptions probe_options(kernels->unit);
    probe_options.block_steps = block_steps;
    probe_options.kept_samples = two_passes ? static_cast<size_t>(block_steps) : options.kept_samples;
    const Scorer prefix(t_probe, y_probe, y_poc, rad, ctx, probe_options, Unprobed{});
    if (prefix.kernels != kernels)
        return false;

    ScoringWorkspace ws;
    ProbeValues values;
    for (bool right_side : {false, true}) {
        std::vector<std::unique_ptr<Diff_R>> shapes;
        std::vector<Fitness> plain(PROBE_SHAPES);
        for (int shape = 0; shape < PROBE_SHAPES; shape++) {
            shapes.push_back(std::make_unique<Diff_R>(rad, right_side));
            for (int i = 0; i < shapes.back()->get_f_count(); i++)
                probe_tree(static_cast<ProbeShape>(shape), i, rad, values, shapes.back()->tree(i));
            Calc_fitness(shapes.back().get(), t_probe, y_probe, y_poc, plain[static_cast<size_t>(shape)], ctx);
        }
        // Every count of packs, with t in the coefficients and without.
        for (bool wavy : {true, false}) {
            const std::vector<int> kinds = wavy ? std::vector<int>{WAVY, WAVY_ABOVE, WAVY_OVERFLOWING}
                                                : std::vector<int>{STEADY, OVERFLOWING};
            for (int packs = 1; packs <= kernels->max_packs; packs++) {
                const int count = packs * kernels->width;
                std::vector<const Diff_R *> batch;
                std::vector<int> slots;
                for (int j = 0; j < count; j++) {
                    batch.push_back(shapes[static_cast<size_t>(kinds[static_cast<size_t>(j) % kinds.size()])].get());
                    slots.push_back(j);
                }
                std::vector<Fitness> fast(static_cast<size_t>(count));
                prefix.score_batch(batch.data(), fast.data(), slots.data(), count, ws);
                if (options.spoil_probe)
                    fast[0].hodn_nejmensi_ctverce = std::nextafter(fast[0].hodn_nejmensi_ctverce, 0.0);
                for (int j = 0; j < count; j++) {
                    const Fitness &expected = plain[static_cast<size_t>(kinds[static_cast<size_t>(j) % kinds.size()])];
                    if (std::memcmp(&fast[static_cast<size_t>(j)], &expected, sizeof(Fitness)) != 0)
                        return false;
                }
            }
        }
    }
    return true;
}

int Scorer::batch_kind(const Diff_R &dr)
{
    bool t = false;
    for (int i = 0; i < dr.get_f_count() && !t; i++) {
        const GPTree &tree = dr.tree(i);
        t = std::find(tree.get_buffer(), tree.get_buffer() + tree.get_length(), 0) != tree.get_buffer() + tree.get_length();
    }
    return (dr.has_right_side() ? 2 : 0) + (t ? 1 : 0);
}

void Scorer::compile(const Diff_R &dr, ScoringWorkspace &ws) const
{
    for (int i = 0; i < dr.get_f_count(); i++)
        ws.programs.push_back(compile_tree(dr.tree(i), ctx.get_constants(), ws));
}

const double *Scorer::run(const TreeProgram &program, SlotRange range, ScoringWorkspace &ws, double *row) const
{
    const size_t m_all = static_cast<size_t>(range.last - range.first + 1);
    if (!program.well_formed || !program.varies) {
        for (size_t j = 0; j < m_all; j++)
            row[j] = program.well_formed ? program.value
                                         : program.tree->evaluate(times[static_cast<size_t>(range.first) + j], ctx);
        return row;
    }
    const size_t height = static_cast<size_t>(program.height);
    const size_t chunk = std::clamp<size_t>(STACK_DOUBLES / height / BLOCK_ALIGN * BLOCK_ALIGN, BLOCK_ALIGN,
                                            padded(m_all));
    double *const levels = aligned_block(ws.levels, height * chunk);
    if (ws.operands.size() < height)
        ws.operands.resize(height);
    const double **const operand = ws.operands.data();
    const TreeStep *const first_step = ws.steps.data() + program.first;
    const TreeStep *const last_step = first_step + program.count - 1;
    for (size_t c0 = 0; c0 < m_all; c0 += chunk) {
        const size_t m = std::min(chunk, m_all - c0);
        const size_t mp = padded(m);
        const size_t s0 = static_cast<size_t>(range.first) + c0;
        size_t top = 0;
        // An operation's values go into the cache when it keeps them, the
        // last one's into the row, the others' into their level of the stack.
        const auto target = [&](const TreeStep *step, size_t level) {
            return step->entry >= 0 ? ws.cache.values(step->entry) + s0
                   : step == last_step ? row + c0
                                       : levels + level * chunk;
        };
        for (const TreeStep *step = first_step; step <= last_step; ++step) {
            switch (step->kind) {
            case TreeStep::TIMES: operand[top++] = times.data() + s0; break;
            case TreeStep::CACHED: operand[top++] = ws.cache.values(step->entry) + s0; break;
            case TreeStep::BINARY: {
                // The first operand is on top; the result takes the second's place.
                const bool both = step->first_varies && step->second_varies;
                top -= both ? 1 : 0;
                double *result = target(step, top - 1);
                const double *a = step->first_varies ? operand[both ? top : top - 1] : nullptr;
                const double *b = step->second_varies ? operand[top - 1] : nullptr;
                block_kernels->binary(step->op, a, step->value, b, step->value, result, mp);
                operand[top - 1] = result;
                break;
            }
            case TreeStep::UNARY: {
                double *result = target(step, top - 1);
                step->unary(operand[top - 1], result, m);
                operand[top - 1] = result;
                break;
            }
            }
        }
        if (chunk >= m_all)
            return operand[0];
        if (operand[0] != row + c0)
            std::copy(operand[0], operand[0] + m, row + c0);
    }
    return row;
}

int Scorer::lanes_for(int count) const
{
    return (count + kernels->width - 1) / kernels->width * kernels->width;
}

template <typename Fill>
bool Scorer::integrate_lanes(int count, int lanes, bool right_side, int varying, ScoringWorkspace &ws,
                             const Fill &fill_table) const
{
    const size_t L = static_cast<size_t>(lanes);
    const std::uint64_t all = count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    ws.state.alive = all;
    if (static_cast<size_t>(steps) + 1 < y_dane.size()) {
        ws.state.alive = 0;
        return false;
    }
    double *const sums = aligned_block(ws.sums, 3 * L);
    double *const squares = sums, *const top = sums + L, *const products = sums + 2 * L;
    std::fill(squares, squares + L, 0.0);
    std::fill(top, top + L, std::fabs(y_poc[0]));
    std::fill(products, products + L, 0.0);
    // Row 0: the sample before the block's steps, at first y(0).
    const size_t rows = two_passes ? static_cast<size_t>(block_steps) + 1 : static_cast<size_t>(steps) + 1;
    double *const samples = aligned_block(ws.samples, rows * L);

    LaneBatch batch = {rad, right_side, lanes / kernels->width, count, ws.coefficients, ws.strides, 0,
                       kernel_slots.data(), 0, 0, t_dane[1] - t_dane[0], y_poc, y_dane.size(), nullptr, &ws.state};
    LaneComparison comparison = {lanes / kernels->width, samples, 0, 0, y_dane.data(), y_norm_dane.data(),
                                 y_dane.size(), static_cast<size_t>(steps) + 1, squares, top, products};
    // Without t in the coefficients the blocks only bound the samples kept.
    const bool one_block = varying == 0 && !two_passes;
    bool whole = true;
    std::uint64_t alive_after_first = 0;
    for (int pass = 0; pass < (two_passes ? 2 : 1); pass++) {
        ws.state.alive = pass == 0 ? all : alive_after_first;
        std::fill(samples, samples + L, y_poc[0]);
        for (size_t b = 0; b < step_blocks.size(); b++) {
            if (ws.state.alive == 0) {
                whole = whole && pass > 0;
                break;
            }
            const int first_step = static_cast<int>(b) * block_steps;
            batch.first_step = first_step;
            batch.last_step = one_block ? steps : std::min(steps, first_step + block_steps);
            batch.first_slot = step_blocks[b].first;
            if (varying > 0)
                fill_table(step_blocks[b]);
            batch.samples = samples + (two_passes ? 1 : static_cast<size_t>(first_step) + 1) * L;
            kernels->integrate(batch);
            if (two_passes) {
                // Block b's samples, row 0 the last of the block before.
                comparison.first = b == 0 ? 0 : static_cast<size_t>(first_step) + 1;
                comparison.last = static_cast<size_t>(batch.last_step) + 1;
                comparison.samples = samples + (comparison.first - static_cast<size_t>(first_step)) * L;
                (pass == 0 ? kernels->accumulate : kernels->correlate)(comparison);
                std::copy(samples + static_cast<size_t>(batch.last_step - first_step) * L,
                          samples + static_cast<size_t>(batch.last_step - first_step + 1) * L, samples);
            }
            if (one_block)
                break;
        }
        alive_after_first = pass == 0 ? ws.state.alive : alive_after_first;
    }
    if (!two_passes && ws.state.alive != 0) {
        comparison.first = 0;
        comparison.last = static_cast<size_t>(steps) + 1;
        kernels->accumulate(comparison);
        kernels->correlate(comparison);
    }
    return whole;
}

void Scorer::score_lanes(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                         ScoringWorkspace &ws) const
{
    const bool right_side = gener[slots[0]]->has_right_side();
    const int trees = rad + (right_side ? 1 : 0);
    const int lanes = lanes_for(count);
    const size_t L = static_cast<size_t>(lanes);
    ws.cache.begin_batch();
    ws.programs.clear();
    ws.steps.clear();
    for (int j = 0; j < count; j++)
        compile(*gener[slots[j]], ws);

    // A tree that holds no t in any lane is one value a lane; the others are
    // rows of the table of a block of times.
    const auto program = [&](int lane, int tree) -> const TreeProgram * {
        return lane < count ? &ws.programs[static_cast<size_t>(lane * trees + tree)] : nullptr;
    };
    double *const constants = aligned_block(ws.constants, static_cast<size_t>(trees) * L);
    int varying = 0;
    for (int i = 0; i < trees; i++) {
        bool varies = false;
        for (int l = 0; l < lanes; l++) {
            const TreeProgram *p = program(l, i);
            constants[static_cast<size_t>(i) * L + static_cast<size_t>(l)] = p != nullptr && !p->varies ? p->value : 0.0;
            varies = varies || (p != nullptr && p->varies);
        }
        ws.strides[i] = varies ? 1 : 0;
        varying += varies ? 1 : 0;
    }
    size_t block_slots = 0;
    for (const SlotRange &r : step_blocks)
        block_slots = std::max(block_slots, static_cast<size_t>(r.last - r.first + 1));
    double *const table = aligned_block(ws.table, block_slots * static_cast<size_t>(varying) * L);
    for (int i = 0, v = 0; i < trees; i++) {
        if (ws.strides[i] == 0) {
            ws.coefficients[i] = constants + static_cast<size_t>(i) * L;
        } else {
            ws.coefficients[i] = table + static_cast<size_t>(v++) * L;
            ws.strides[i] = static_cast<size_t>(varying) * L;
        }
    }
    // Candidate by candidate, in the order they were compiled (a subtree
    // stored by one is read by those after it), each tree into a row of its
    // own, then a pack of lanes at a time into the table, in whole lines.
    const size_t width = static_cast<size_t>(kernels->width);
    const size_t row_length = padded(block_slots);
    double *const rows = aligned_block(ws.rows, static_cast<size_t>(varying) * width * row_length);
    ws.lane_rows.resize(static_cast<size_t>(varying) * width);
    ws.lane_values.resize(static_cast<size_t>(varying) * width);
    const auto fill_table = [&](SlotRange range) {
        const size_t m = static_cast<size_t>(range.last - range.first + 1);
        for (size_t l0 = 0; l0 < L; l0 += width) {
            for (size_t k = 0; k < width; k++)
                for (int i = 0, v = 0; i < trees; i++) {
                    if (ws.strides[i] == 0)
                        continue;
                    const size_t at = static_cast<size_t>(v++) * width + k;
                    const TreeProgram *p = program(static_cast<int>(l0 + k), i);
                    ws.lane_values[at] = p != nullptr ? p->value : 0.0;
                    ws.lane_rows[at] = p == nullptr || !p->varies ? nullptr : run(*p, range, ws, rows + at * row_length);
                }
            for (int v = 0; v < varying; v++)
                kernels->transpose(ws.lane_rows.data() + static_cast<size_t>(v) * width,
                                   ws.lane_values.data() + static_cast<size_t>(v) * width, m,
                                   table + static_cast<size_t>(v) * L + l0, static_cast<size_t>(varying) * L);
        }
    };

    const bool whole = integrate_lanes(count, lanes, right_side, varying, ws, fill_table);
    ws.cache.end_batch(whole);
    // A solution shorter than the data fails, as compare_solution has it.
    const bool complete = static_cast<size_t>(steps) + 1 >= y_dane.size();
    const double *sums = aligned_block(ws.sums, 3 * L);
    for (int j = 0; j < count; j++) {
        Fitness &fitn = fitness[slots[j]];
        if (!complete || ((ws.state.alive >> j) & 1) == 0) {
            set_failed(fitn);
        } else {
            fitn.hodn_nejmensi_ctverce = squares_score(sums[j]);
            fitn.hodn_korelace = products_score(sums[2 * L + static_cast<size_t>(j)]);
        }
    }
}

void Scorer::score_batch(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                         ScoringWorkspace &ws) const
{
    ws.cache.serve(id, time_count);
    if (kernels == nullptr) {
        for (int j = 0; j < count; j++)
            score_with_gsl(gener[slots[j]], fitness[slots[j]], ws);
        return;
    }
    const int full = kernels->max_packs * kernels->width;
    for (int j = 0; j < count;) {
        const int kind = batch_kind(*gener[slots[j]]);
        int n = 1;
        while (j + n < count && n < full && batch_kind(*gener[slots[j + n]]) == kind)
            n++;
        score_lanes(gener, fitness, slots + j, n, ws);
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
    ws.cache.begin_batch();
    ws.programs.clear();
    ws.steps.clear();
    compile(*dr, ws);
    const size_t f_count = static_cast<size_t>(dr->get_f_count());
    struct Context {
        const Scorer *scorer;
        ScoringWorkspace *ws;
    } context{this, &ws};
    CachedSystem cached = {dr,
                           &ctx,
                           dr->get_degree(),
                           dr->has_right_side(),
                           f_count,
                           times.data(),
                           call_slots.data(),
                           call_slots.size(),
                           0,
                           nullptr,
                           1,
                           0,
                           [](void *c, CachedSystem &system, size_t call) {
                               const Context &in = *static_cast<const Context *>(c);
                               const SlotRange range = in.scorer->call_blocks[call / CALLS_PER_BLOCK];
                               const size_t slots = static_cast<size_t>(range.last - range.first + 1);
                               in.ws->block_values.resize(slots * system.f_count);
                               double *values = in.ws->block_values.data();
                               double *row = aligned_block(in.ws->rows, padded(slots));
                               for (size_t i = 0; i < system.f_count; i++) {
                                   const double *v = in.scorer->run(in.ws->programs[i], range, *in.ws, row);
                                   for (size_t s = 0; s < slots; s++)
                                       values[s * system.f_count + i] = v[s];
                               }
                               system.values = values;
                               system.first = range.first;
                               system.last = range.last;
                           },
                           &context};
    gsl_odeiv_system sys = {cached_function(rad), nullptr, static_cast<size_t>(rad), &cached};
    bool whole = false;
    try {
        whole = integrate_rk4(sys, t_dane, y_poc, ws.y_res, y_dane.size());
        if (whole)
            compare_solution(y_dane, y_norm_dane, ws.y_res, ws.y_norm_res, fitn);
        else
            set_failed(fitn);
    } catch (const ERR_evolve &) {
        set_failed(fitn);
    }
    ws.cache.end_batch(whole && cached.next == call_slots.size());
}

} // namespace odesearch
