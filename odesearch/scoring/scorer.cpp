#include "scoring/scorer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include <gsl/gsl_errno.h>

#include "io/sample_times.h"
#include "scoring/integration.h"
#include "scoring/scoring.h"
#include "scoring/step_plan.h"
#include "scoring/tree_program.h"

namespace odesearch {

namespace {

/// Calls of GSL's stepper whose coefficients are evaluated together.
const size_t CALLS_PER_BLOCK = 704;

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

} // namespace

const char *const KERNEL_MISMATCH = "Varovani: vektorova integrace se neshoduje s GSL, pouziji krokovac GSL\n";

Scorer::Scorer(const std::vector<double> &t_dane_, const std::vector<double> &y_dane_, const double *y_poc_, int rad_,
               const GPContext &ctx_, const ScorerOptions &options, Unprobed)
    : t_dane(t_dane_), y_dane(y_dane_), y_poc(y_poc_), rad(rad_), ctx(ctx_),
      block_steps(std::max(options.block_steps, 1)), two_passes(false), id(next_scorer_id())
{
    // The stepper's call times follow from the data's times alone.
    {
        std::vector<double> call_times;
        std::pair<std::vector<double> *, size_t> rec{&call_times, static_cast<size_t>(rad)};
        gsl_odeiv_system probe = {record_time, nullptr, static_cast<size_t>(rad), &rec};
        std::vector<double> y_res;
        integrate_rk4(probe, t_dane, y_poc, y_res);
        samples = y_res.size();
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
    plan = plan_steps(t_dane);
    // Without a step there is nothing to integrate.
    if (rad > kernels->max_order || plan.steps == 0) {
        kernels = nullptr;
        return;
    }
    // The kernel's calls are those of GSL's steps after the error estimate's.
    if (call_slots.size() != 1 + GSL_CALLS_PER_STEP * plan.steps || plan.samples != samples ||
        plan.steps > static_cast<size_t>(std::numeric_limits<int>::max())) {
        fall_back_to_gsl(options);
        return;
    }
    steps = static_cast<int>(plan.steps);
    kernel_slots.reserve(1 + KERNEL_CALLS_PER_STEP * plan.steps);
    kernel_slots.push_back(call_slots[0]);
    for (size_t s = 0; s < plan.steps; s++)
        for (size_t k = ESTIMATE_CALLS; k < GSL_CALLS_PER_STEP; k++)
            kernel_slots.push_back(call_slots[1 + s * GSL_CALLS_PER_STEP + k]);
    size_t sample = 1;
    for (int s = 0; s < steps; s += block_steps) {
        // Block 0 holds the call at the first time as well.
        const int last = std::min(s + block_steps, steps);
        const size_t first = s == 0 ? 0 : 1 + static_cast<size_t>(s) * KERNEL_CALLS_PER_STEP;
        const size_t end = 1 + static_cast<size_t>(last) * KERNEL_CALLS_PER_STEP;
        step_blocks.push_back(slot_range<SlotRange>(kernel_slots.data() + first, end - first));
        block_samples.push_back(sample);
        for (int k = s; k < last; k++)
            sample += plan.ends.empty() || plan.ends[static_cast<size_t>(k)] != 0 ? 1 : 0;
    }
    block_samples.push_back(sample);
    kept_samples = std::max<size_t>(options.kept_samples, 1);
    two_passes = samples > kept_samples;
    // The samples kept whole: all of them, or, of a solution longer than
    // that, those before block `spill`; from `spill` on a block's samples at
    // a time, row 0 the last sample before them (at first y(0)).
    spill = step_blocks.size();
    if (two_passes)
        for (spill = 0; block_samples[spill + 1] <= kept_samples; spill++) {
        }
    kept_rows = two_passes ? std::max(block_samples[spill], static_cast<size_t>(block_steps) + 1) : samples;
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
    return run_program(program, ws.steps.data(), times.data(), range, ctx, *block_kernels, ws, row);
}

int Scorer::lanes_for(int count) const
{
    return (count + kernels->width - 1) / kernels->width * kernels->width;
}

template <typename Fill>
Scorer::Integrated Scorer::integrate_lanes(int count, int lanes, bool right_side, int varying, const Task &task,
                                           ScoringWorkspace &ws, const Fill &fill_table) const
{
    const size_t L = static_cast<size_t>(lanes);
    const std::uint64_t all = count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    ws.state.alive = all;
    if (samples < y_dane.size()) {
        ws.state.alive = 0;
        return {false, 0};
    }
    double *const sums = aligned_block(ws.sums, 3 * L);
    double *const squares = sums, *const top = sums + L, *const products = sums + 2 * L;
    std::fill(squares, squares + L, 0.0);
    std::fill(top, top + L, std::fabs(y_poc[0]));
    std::fill(products, products + L, 0.0);
    const size_t blocks = task.mode == Task::screening ? screened_blocks() : step_blocks.size();
    const bool every_block = blocks == step_blocks.size();
    double *const kept = aligned_block(ws.samples, kept_rows * L);

    LaneBatch batch = {rad,
                       right_side,
                       lanes / kernels->width,
                       count,
                       ws.coefficients,
                       ws.strides,
                       0,
                       kernel_slots.data(),
                       0,
                       0,
                       plan.factors.data(),
                       plan.factor_stride(),
                       plan.sample_ends(),
                       1,
                       y_poc,
                       y_dane.size(),
                       nullptr,
                       &ws.state};
    LaneComparison comparison = {lanes / kernels->width, kept, 0, 0, y_dane.data(), y_norm_dane.data(),
                                 y_dane.size(), samples, squares, top, products};
    const auto compare = [&](void (*run)(const LaneComparison &), size_t first, size_t last, const double *at) {
        comparison.first = first;
        comparison.last = last;
        comparison.samples = at;
        run(comparison);
    };
    // Without t in the coefficients the blocks only bound the samples kept.
    const bool one_block = varying == 0 && !two_passes && every_block;
    // The products of a solution longer than the samples kept are summed with
    // the largest magnitude of those samples, and stand when no later sample
    // is larger; the lanes of which one is (bit l of `grew`) are integrated
    // again for their products alone, the largest magnitude known.
    double kept_top[MAX_LANES];
    std::uint64_t grew = 0;
    bool whole = every_block;
    const auto run_blocks = [&](bool again) {
        std::fill(kept, kept + L, y_poc[0]);
        size_t compared = 0;
        for (size_t b = 0; b < blocks; b++) {
            if (ws.state.alive == 0) {
                whole = whole && again;
                return;
            }
            const size_t first_sample = block_samples[b], end_sample = block_samples[b + 1];
            const bool block_rows = again || b >= spill;
            if (!again && b == spill && every_block) {
                compare(kernels->accumulate, 0, first_sample, kept);
                std::copy(top, top + L, kept_top);
                compare(kernels->correlate, 0, first_sample, kept);
                compared = first_sample;
                if (first_sample > 1)
                    std::copy(kept + (first_sample - 1) * L, kept + first_sample * L, kept);
            }
            const int first_step = static_cast<int>(b) * block_steps;
            batch.first_step = first_step;
            batch.last_step = one_block ? steps : std::min(steps, first_step + block_steps);
            batch.first_slot = step_blocks[b].first;
            if (varying > 0)
                fill_table(b, blocks);
            batch.first_sample = first_sample;
            batch.samples = kept + (block_rows ? 1 : first_sample) * L;
            kernels->integrate(batch);
            if (block_rows && every_block && end_sample > first_sample) {
                const double *at = kept + (compared + 1 - first_sample) * L;
                if (!again) {
                    compare(kernels->accumulate, compared, end_sample, at);
                    for (int l = 0; l < count; l++)
                        grew |= static_cast<std::uint64_t>(!(top[l] == kept_top[l])) << l;
                }
                compare(kernels->correlate, compared, end_sample, at);
                compared = end_sample;
                std::copy(kept + (end_sample - first_sample) * L, kept + (end_sample - first_sample + 1) * L, kept);
            }
            if (one_block)
                return;
        }
    };
    if (task.mode == Task::correlation) {
        // Lanes that reached the end once: their largest magnitudes are known.
        std::copy(task.given_tops, task.given_tops + count, top);
        run_blocks(true);
        return {whole, 0};
    }
    run_blocks(false);
    if (!every_block || ws.state.alive == 0)
        return {whole, 0};
    if (!two_passes) {
        compare(kernels->accumulate, 0, samples, kept);
        compare(kernels->correlate, 0, samples, kept);
        return {whole, 0};
    }
    const std::uint64_t alive = ws.state.alive, again = alive & grew;
    if (again != 0 && task.mode == Task::all) {
        double products_done[MAX_LANES];
        std::copy(products, products + L, products_done);
        for (int l = 0; l < count; l++)
            products[l] = ((again >> l) & 1) != 0 ? 0.0 : products[l];
        ws.state.alive = again;
        run_blocks(true);
        for (int l = 0; l < count; l++)
            products[l] = ((again >> l) & 1) != 0 ? products[l] : products_done[l];
        ws.state.alive = alive;
    }
    return {whole, task.mode == Task::once ? again : 0};
}

void Scorer::score_lanes(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count, Task task,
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
    // own, then a pack of lanes at a time into the table, in whole lines. A
    // lane that has died needs no values any more: its trees are left out
    // (coefficients of 0), but for those that store subtrees for others.
    // When no tree reads or stores a subtree, the trees of a block are
    // evaluated, by this thread and any other without work, while the block
    // before is integrated.
    const size_t width = static_cast<size_t>(kernels->width);
    const size_t row_length = padded(block_slots);
    const size_t per_block = static_cast<size_t>(varying) * L;
    double *const rows = aligned_block(ws.rows, 2 * per_block * row_length);
    ws.task_of.resize(2 * per_block);
    ws.value_of.resize(2 * per_block);
    ws.lane_rows.resize(static_cast<size_t>(varying) * width);
    ws.lane_values.resize(static_cast<size_t>(varying) * width);
    bool shared = true;
    for (const TreeProgram &p : ws.programs)
        shared = shared && !p.reads && !p.stores;
    const auto open_block = [&](size_t b) {
        BlockShare &share = ws.shares[b % 2];
        share.finish(ws);
        int *const task_of = ws.task_of.data() + b % 2 * per_block;
        double *const value_of = ws.value_of.data() + b % 2 * per_block;
        int tasks = 0;
        for (size_t l = 0; l < L; l++)
            for (int i = 0, v = 0; i < trees; i++) {
                if (ws.strides[i] == 0)
                    continue;
                const size_t at = l * static_cast<size_t>(varying) + static_cast<size_t>(v++);
                const bool alive = ((ws.state.alive >> l) & 1) != 0;
                const TreeProgram *p = program(static_cast<int>(l), i);
                if (p != nullptr && !alive && !p->stores)
                    p = nullptr;
                value_of[at] = p != nullptr ? p->value : 0.0;
                task_of[at] = p == nullptr || !p->varies ? -1 : tasks;
                if (task_of[at] >= 0)
                    share.tasks()[tasks++] = {p, rows + (b % 2 * per_block + at) * row_length, nullptr};
            }
        share.open(ws.steps.data(), times.data(), step_blocks[b], ctx, *block_kernels, tasks, shared);
    };
    const auto lay_out = [&](size_t b) {
        const BlockShare &share = ws.shares[b % 2];
        const int *const task_of = ws.task_of.data() + b % 2 * per_block;
        const double *const value_of = ws.value_of.data() + b % 2 * per_block;
        const size_t m = static_cast<size_t>(step_blocks[b].last - step_blocks[b].first + 1);
        for (size_t l0 = 0; l0 < L; l0 += width) {
            for (size_t k = 0; k < width; k++)
                for (size_t v = 0; v < static_cast<size_t>(varying); v++) {
                    const size_t at = (l0 + k) * static_cast<size_t>(varying) + v;
                    ws.lane_values[v * width + k] = value_of[at];
                    ws.lane_rows[v * width + k] = task_of[at] >= 0 ? share.task(task_of[at]).values : nullptr;
                }
            for (size_t v = 0; v < static_cast<size_t>(varying); v++)
                kernels->transpose(ws.lane_rows.data() + v * width, ws.lane_values.data() + v * width, m,
                                   table + v * L + l0, per_block);
        }
    };
    size_t next_open = 0;
    const auto fill_table = [&](size_t b, size_t blocks) {
        if (b == 0 || next_open <= b) {
            open_block(b);
            next_open = b + 1;
        }
        if (shared && next_open == b + 1 && b + 1 < blocks) {
            open_block(b + 1);
            next_open = b + 2;
        }
        ws.shares[b % 2].finish(ws);
        lay_out(b);
    };
    const Integrated done = integrate_lanes(count, lanes, right_side, varying, task, ws, fill_table);
    // A block opened ahead of a batch that stopped early is finished: the
    // shares are free for the next batch, the rows no longer in use.
    for (BlockShare &share : ws.shares)
        share.finish(ws);
    ws.cache.end_batch(done.whole);
    // A solution shorter than the data fails, as compare_solution has it.
    const bool complete = samples >= y_dane.size();
    const double *sums = aligned_block(ws.sums, 3 * L);
    for (int j = 0; j < count; j++) {
        Fitness &fitn = fitness[slots[j]];
        const double products = sums[2 * L + static_cast<size_t>(j)];
        if (task.mode == Task::correlation) {
            fitn.hodn_korelace = products_score(products);
            continue;
        }
        const bool alive = complete && ((ws.state.alive >> j) & 1) != 0;
        const bool unfinished = alive && ((done.unfinished >> j) & 1) != 0;
        if (task.mode == Task::screening)
            task.survived[j] = alive ? 1 : 0;
        if (task.mode == Task::once)
            task.tops[j] = unfinished ? sums[L + static_cast<size_t>(j)] : -1.0;
        if (!alive) {
            set_failed(fitn);
        } else if (task.mode != Task::screening) {
            fitn.hodn_nejmensi_ctverce = squares_score(sums[j]);
            if (!unfinished)
                fitn.hodn_korelace = products_score(products);
        }
    }
}

void Scorer::score_batch(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                         ScoringWorkspace &ws) const
{
    score_batches(gener, fitness, slots, count, {Task::all, nullptr, nullptr, nullptr}, ws);
}

void Scorer::screen_batch(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                          unsigned char *survived, ScoringWorkspace &ws) const
{
    score_batches(gener, fitness, slots, count, {Task::screening, survived, nullptr, nullptr}, ws);
}

void Scorer::score_batch_once(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                              double *tops, ScoringWorkspace &ws) const
{
    score_batches(gener, fitness, slots, count, {Task::once, nullptr, tops, nullptr}, ws);
}

void Scorer::correlate_batch(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count,
                             const double *tops, ScoringWorkspace &ws) const
{
    score_batches(gener, fitness, slots, count, {Task::correlation, nullptr, nullptr, tops}, ws);
}

size_t Scorer::screened_blocks() const
{
    // A sixty-fourth of the steps, when that is many blocks.
    const size_t fraction = 64, least = 16;
    return kernels != nullptr && step_blocks.size() >= fraction * least ? step_blocks.size() / fraction : 0;
}

void Scorer::score_batches(const Diff_R *const *gener, Fitness *fitness, const int *slots, int count, Task task,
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
        score_lanes(gener, fitness, slots + j, n, task.from(j), ws);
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
