// The lane kernels of every vector unit against their references, bit for
// bit: the integration against GSL's stepper, the comparison against
// least_squared, normalise_signal and correlation (all at once and in
// blocks), the block arithmetic against scalar code, the layout of a pack of
// lanes by time. A unit that this processor lacks is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv.h>

#include "core/gp.h"
#include "scoring/integration.h"
#include "scoring/kernels/rk4_kernel.h"
#include "scoring/scoring.h"
#include "scoring/step_plan.h"

using namespace odesearch;

namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

/// The same bits, or both NaN: no score can see a NaN's payload.
bool same_value(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

std::string hex(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

/// Right-hand-side calls of one step of GSL's stepper, the first three those of its error estimate.
const int GSL_CALLS = 11;

/// One candidate as GSL's stepper sees it: the coefficients of call c are
/// values[c * trees ... c * trees + trees - 1], whatever the time.
struct TableSystem {
    int order;
    bool right_side;
    const double *values;
    int calls = 0;
};

int table_rhs(double, const double y[], double f[], void *params)
{
    TableSystem &s = *static_cast<TableSystem *>(params);
    const double *c = s.values + static_cast<size_t>(s.calls++) * static_cast<size_t>(s.order + s.right_side);
    for (int i = 0; i < s.order - 1; i++)
        f[i] = y[i + 1];
    double sum = 0.0;
    for (int i = s.order - 1; i >= 0; i--)
        sum += c[i] * y[i];
    if (s.right_side)
        sum += c[s.order];
    f[s.order - 1] = sum;
    return GSL_SUCCESS;
}

/// Times on the grid of `h` for which integrate_rk4 makes exactly `steps`
/// steps of `h`: the last is the time those steps accumulate.
std::vector<double> times_for(int steps, double h)
{
    std::vector<double> t_dane;
    double t = 0.0;
    for (int k = 0; k < steps; k++) {
        t_dane.push_back(k * h);
        t = t + h;
    }
    t_dane.push_back(t);
    return t_dane;
}

/// `samples` + 1 times from `origin`, time k at origin + k * h moved by
/// jitter * h * sin(7.3 k) and, every `gap_every` samples (0: never), a gap
/// of `gap` steps more.
std::vector<double> times_from(double origin, double h, int samples, double jitter = 0, int gap_every = 0,
                               double gap = 0)
{
    std::vector<double> t_dane = {origin};
    double extra = 0;
    for (int k = 1; k <= samples; k++) {
        if (gap_every > 0 && k % gap_every == 0)
            extra += gap;
        t_dane.push_back(origin + (k + extra + jitter * std::sin(7.3 * k)) * h);
    }
    return t_dane;
}

class LaneKernel : public ::testing::TestWithParam<VectorUnit> {
protected:
    void SetUp() override
    {
        kernels = lane_kernels(GetParam());
        if (kernels == nullptr)
            GTEST_SKIP() << vector_unit_name(GetParam()) << " is not available here";
    }
    const LaneKernels *kernels = nullptr;
};

/// What a kernel is asked to integrate, and GSL's answer for every lane.
struct Batch {
    int order, lanes, count, steps;
    bool right_side;
    std::vector<double> t_dane;
    StepPlan plan;
    size_t finite_below;
    std::vector<double> y_poc;
    /// [call][tree][lane] for the kernel, and each lane's [call][tree] for GSL.
    std::vector<double> coefficients;
    std::vector<std::vector<double>> lane_tables;
    std::vector<int> slots;

    int trees() const { return order + (right_side ? 1 : 0); }
    int calls() const { return 1 + GSL_CALLS * steps; }

    void set(int call, int tree, int lane, double v)
    {
        coefficients[(static_cast<size_t>(call) * trees() + tree) * lanes + lane] = v;
        lane_tables[static_cast<size_t>(lane)][static_cast<size_t>(call) * trees() + tree] = v;
    }
};

/// A batch of `lanes` lanes, all of them counted, that integrates through `t_dane`.
Batch empty_batch(int order, bool right_side, int lanes, const std::vector<double> &t_dane)
{
    const StepPlan plan = plan_steps(t_dane);
    Batch b{order, lanes, lanes, static_cast<int>(plan.steps), right_side, t_dane, plan, plan.samples, {}, {}, {}, {}};
    const int steps = b.steps;
    b.coefficients.assign(static_cast<size_t>(b.calls()) * b.trees() * lanes, 0.0);
    b.lane_tables.assign(static_cast<size_t>(lanes), std::vector<double>(static_cast<size_t>(b.calls()) * b.trees()));
    // The kernel makes the calls of every step after the error estimate's three.
    b.slots.push_back(0);
    for (int s = 0; s < steps; s++)
        for (int k = GSL_CALLS - KERNEL_CALLS_PER_STEP; k < GSL_CALLS; k++)
            b.slots.push_back(1 + GSL_CALLS * s + k);
    return b;
}

/// The kernel's samples and failures for `b`.
struct Outcome {
    std::vector<double> samples;
    std::vector<unsigned char> failed;
};

/// How the kernel is given the coefficients of `b`: by call (every call a
/// time slot of its own), or the coefficients of call 0 for every call.
enum class Layout { by_call, constant };

/// `b` integrated by the kernel in blocks of `block` steps, the state handed
/// from one to the next; the samples start with y(0), as GSL's do.
Outcome integrate(const LaneKernels &k, const Batch &b, double fill = 0.0, int block = 1 << 30,
                  Layout layout = Layout::by_call)
{
    const size_t lanes = static_cast<size_t>(b.lanes);
    Outcome o{std::vector<double>(b.plan.samples * lanes, fill), std::vector<unsigned char>(lanes, 7)};
    std::vector<const double *> coefficients;
    std::vector<size_t> strides;
    for (int i = 0; i < b.trees(); i++) {
        coefficients.push_back(b.coefficients.data() + static_cast<size_t>(i) * lanes);
        strides.push_back(layout == Layout::constant ? 0 : static_cast<size_t>(b.trees()) * lanes);
    }
    LaneState state;
    state.alive = b.count >= 64 ? ~0ULL : (1ULL << b.count) - 1;
    for (size_t l = 0; l < lanes; l++)
        o.samples[l] = b.y_poc[0];
    size_t sample = 1;
    for (int first = 0; first < b.steps; first += block) {
        const int last = std::min(b.steps, first + block);
        const LaneBatch batch = {b.order,
                                 b.right_side,
                                 b.lanes / k.width,
                                 b.count,
                                 coefficients.data(),
                                 strides.data(),
                                 0,
                                 b.slots.data(),
                                 first,
                                 last,
                                 b.plan.factors.data(),
                                 b.plan.factor_stride(),
                                 b.plan.sample_ends(),
                                 sample,
                                 b.y_poc.data(),
                                 b.finite_below,
                                 o.samples.data() + sample * lanes,
                                 &state};
        k.integrate(batch);
        for (int s = first; s < last; s++)
            sample += b.plan.ends.empty() || b.plan.ends[static_cast<size_t>(s)] != 0 ? 1 : 0;
    }
    for (int l = 0; l < b.count; l++)
        o.failed[static_cast<size_t>(l)] = ((state.alive >> l) & 1) == 0;
    return o;
}

/// Compares every lane of `b` integrated by the kernel with GSL's stepper.
::testing::AssertionResult integrates_as_gsl(const LaneKernels &k, const Batch &b, int block = 1 << 30,
                                             Layout layout = Layout::by_call)
{
    const Outcome o = integrate(k, b, 0.0, block, layout);
    for (int l = 0; l < b.count; l++) {
        TableSystem table{b.order, b.right_side, b.lane_tables[static_cast<size_t>(l)].data()};
        gsl_odeiv_system sys = {table_rhs, nullptr, static_cast<size_t>(b.order), &table};
        std::vector<double> y_res;
        const bool finished = integrate_rk4(sys, b.t_dane, b.y_poc.data(), y_res, b.finite_below);
        if (finished && table.calls != b.calls())
            return ::testing::AssertionFailure() << "lane " << l << ": GSL made " << table.calls << " calls, not "
                                                 << b.calls();
        if (o.failed[static_cast<size_t>(l)] != (finished ? 0 : 1))
            return ::testing::AssertionFailure() << "lane " << l << ": kernel failed "
                                                 << int(o.failed[static_cast<size_t>(l)]) << ", GSL finished "
                                                 << finished;
        for (size_t s = 0; finished && s < y_res.size(); s++) {
            const double mine = o.samples[s * b.lanes + l];
            if (!same_value(mine, y_res[s]))
                return ::testing::AssertionFailure() << "lane " << l << ", sample " << s << ": kernel " << hex(mine)
                                                     << ", GSL " << hex(y_res[s]);
        }
    }
    return ::testing::AssertionSuccess();
}

/// Kinds of lanes: how their coefficients are drawn.
enum LaneKind { DAMPED, WIDE, EXPLODING, SPECIAL, KINDS };

/// Fills every lane of `b` with coefficients of the kind its index gives, and random initial values.
void fill_random(Batch &b, std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double specials[] = {0.0, -0.0, 1e300, -1e300, 1e-310, INF, NaN, 1.0};
    for (int i = 0; i < b.order; i++)
        b.y_poc.push_back(2 * u(rng) - 1);
    for (int l = 0; l < b.lanes; l++) {
        const LaneKind kind = static_cast<LaneKind>(l % KINDS);
        // A special value strikes one tree at one call late in the integration.
        const int special_call = b.calls() / 2 + static_cast<int>(u(rng) * (b.calls() / 2));
        const int special_tree = static_cast<int>(rng() % static_cast<unsigned>(b.trees()));
        const double special = specials[rng() % 8];
        for (int c = 0; c < b.calls(); c++)
            for (int i = 0; i < b.trees(); i++) {
                double v = 0;
                switch (kind) {
                case DAMPED: v = i == 0 ? -0.5 - 1.5 * u(rng) : i < b.order ? 0.1 - 0.4 * u(rng) : 2 * u(rng) - 1; break;
                case WIDE: v = 10 * u(rng) - 5; break;
                case EXPLODING: v = i == 0 ? 1e6 * (1 + u(rng)) : u(rng); break;
                default: v = c == special_call && i == special_tree ? special : -u(rng); break;
                }
                b.set(c, i, l, v);
            }
    }
}

TEST_P(LaneKernel, IntegratesAsGslStepper)
{
    std::mt19937_64 rng(20240611);
    struct Times {
        const char *what;
        std::vector<double> t_dane;
    };
    const Times time_sets[] = {
        // Steps other than 0.1, where h/6.0 and h*(1/6.0) part ways; an exact one.
        {"the grid of 0.1", times_for(120, 0.1)},
        {"the grid of 0.37", times_for(120, 0.37)},
        {"the grid of 1/3", times_for(120, 1.0 / 3.0)},
        {"the grid of 0.0625", times_for(120, 0.0625)},
        // Each step of its own h, as integrate_rk4 makes it.
        {"every 0.1 from 50: steps that differ in their last bits", times_from(50, 0.1, 120)},
        {"every 0.1, each time moved by up to a fifth of it", times_from(0, 0.1, 120, 0.2)},
        {"every 0.37, a gap of 1.6 steps (two sub-steps) every 7", times_from(0, 0.37, 120, 0, 7, 0.6)},
        {"every 1/3 from -3.7, jittered, a gap of 10 steps more every 25", times_from(-3.7, 1.0 / 3.0, 110, 0.1, 25, 10)},
    };
    for (const Times &times : time_sets) {
        for (int order : {1, 2, 3, 4, kernels->max_order}) {
            for (bool right_side : {false, true}) {
                for (int packs = 1; packs <= kernels->max_packs; packs++) {
                    SCOPED_TRACE(std::string(times.what) + ", order " + std::to_string(order) +
                                 (right_side ? " with g" : " without g") + ", " + std::to_string(packs) + " packs");
                    Batch b = empty_batch(order, right_side, packs * kernels->width, times.t_dane);
                    fill_random(b, rng);
                    EXPECT_TRUE(integrates_as_gsl(*kernels, b));
                    // In blocks of steps, the state handed on: blocks that end
                    // within the batch (within a gap's sub-steps too, and
                    // blocks of sub-steps alone), and one that ends at its last step.
                    EXPECT_TRUE(integrates_as_gsl(*kernels, b, 3));
                    EXPECT_TRUE(integrates_as_gsl(*kernels, b, 7));
                    EXPECT_TRUE(integrates_as_gsl(*kernels, b, 60));
                    // A failure after the compared samples does not count.
                    b.finite_below = 90;
                    EXPECT_TRUE(integrates_as_gsl(*kernels, b));
                }
            }
        }
    }
}

TEST_P(LaneKernel, CoefficientsWithoutTIntegrateAsGslStepper)
{
    // Every call of a lane reads the same coefficients: the kernel keeps
    // them in registers instead of reading a table; on a grid, and at times
    // of their own with sub-steps.
    std::mt19937_64 rng(99);
    for (const std::vector<double> &t_dane : {times_for(120, 0.1), times_from(-3.7, 1.0 / 3.0, 110, 0.1, 25, 10)}) {
        for (int order : {1, 2, 3, kernels->max_order}) {
            for (bool right_side : {false, true}) {
                for (int packs = 1; packs <= kernels->max_packs; packs++) {
                    SCOPED_TRACE("order " + std::to_string(order) + (right_side ? " with g" : " without g") + ", " +
                                 std::to_string(packs) + " packs, from " + hex(t_dane[0]));
                    Batch b = empty_batch(order, right_side, packs * kernels->width, t_dane);
                    fill_random(b, rng);
                    for (int l = 0; l < b.lanes; l++)
                        for (int c = 1; c < b.calls(); c++)
                            for (int i = 0; i < b.trees(); i++)
                                b.set(c, i, l, b.lane_tables[static_cast<size_t>(l)][static_cast<size_t>(i)]);
                    EXPECT_TRUE(integrates_as_gsl(*kernels, b, 1 << 30, Layout::constant));
                    EXPECT_TRUE(integrates_as_gsl(*kernels, b, 13, Layout::constant));
                }
            }
        }
    }
}

TEST_P(LaneKernel, BatchStopsOnceEveryLaneCountedHasFailed)
{
    const int lanes = kernels->max_packs * kernels->width;
    const double sentinel = 12345.0;
    struct Case {
        const char *what;
        int count;
        int finite_lane; ///< a counted lane that stays finite, or -1
        bool runs_to_the_end;
    };
    const Case cases[] = {
        {"every lane explodes", lanes, -1, false},
        {"one lane stays finite", lanes, lanes - 1, true},
        {"only the lanes not counted stay finite", 1, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Batch b = empty_batch(2, false, lanes, times_for(200, 0.1));
        b.count = c.count;
        b.y_poc = {1.0, 0.0};
        for (int l = 0; l < lanes; l++) {
            const bool finite = l == c.finite_lane || l >= c.count;
            for (int call = 0; call < b.calls(); call++)
                b.set(call, 0, l, finite ? -1.0 : 1e6);
        }
        EXPECT_TRUE(integrates_as_gsl(*kernels, b));
        const Outcome o = integrate(*kernels, b, sentinel);
        EXPECT_EQ(o.samples.back() != sentinel, c.runs_to_the_end);
        for (int l = c.count; l < lanes; l++)
            EXPECT_EQ(o.failed[static_cast<size_t>(l)], 7) << "lane " << l << " is not counted";
    }
}

TEST_P(LaneKernel, FailsOnlyOnTheComparedSamples)
{
    // y' = 1e6 y: the first sample that is not finite, found with GSL's stepper.
    Batch b = empty_batch(1, false, kernels->width, times_for(60, 0.1));
    b.y_poc = {1.0};
    for (int l = 0; l < b.lanes; l++)
        for (int call = 0; call < b.calls(); call++)
            b.set(call, 0, l, 1e6);
    TableSystem table{1, false, b.lane_tables[0].data()};
    gsl_odeiv_system sys = {table_rhs, nullptr, 1, &table};
    std::vector<double> y_res;
    integrate_rk4(sys, b.t_dane, b.y_poc.data(), y_res);
    const size_t first = static_cast<size_t>(std::find_if(y_res.begin(), y_res.end(),
                                                          [](double v) { return !std::isfinite(v); }) -
                                             y_res.begin());
    ASSERT_LT(first, y_res.size() - 1);
    ASSERT_GT(first, 1u);
    for (size_t below : {first, first + 1}) {
        SCOPED_TRACE("samples below " + std::to_string(below) + " compared, sample " + std::to_string(first) +
                     " infinite");
        b.finite_below = below;
        EXPECT_TRUE(integrates_as_gsl(*kernels, b));
        EXPECT_EQ(integrate(*kernels, b).failed[0], below > first ? 1 : 0);
    }
}

TEST_P(LaneKernel, ComparesAsLeastSquaredAndCorrelation)
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> n(0.0, 1.0);
    for (int packs = 1; packs <= kernels->max_packs; packs++) {
        SCOPED_TRACE(std::to_string(packs) + " packs");
        const int width = packs * kernels->width;
        const size_t count = 41, compared = 40; // one solved sample beyond the data
        std::vector<double> y_dane, y_norm_dane;
        for (size_t i = 0; i < compared; i++)
            y_dane.push_back(n(rng));
        normalise_signal(y_dane, y_norm_dane);
        // Lane by lane: ordinary signals, and those that the special cases of
        // the normalisation and the NaN rules meet.
        std::vector<std::vector<double>> signals(static_cast<size_t>(width));
        for (int l = 0; l < width; l++) {
            std::vector<double> &s = signals[static_cast<size_t>(l)];
            for (size_t i = 0; i < count; i++)
                s.push_back(n(rng) * 3);
            switch (l % 8) {
            case 1: s[0] = NaN; break;                // NaN first: it becomes the largest magnitude
            case 2: s[5] = NaN; break;                // NaN later: it never does
            case 3: s.back() = INF; break;            // beyond the data: every other value scales to 0
            case 4: s.assign(count, 0.0); s[0] = -0.0; break; // largest magnitude 0
            case 5: s[3] = -INF; break;
            case 6: s[0] = -0.0; s[1] = -1e-310; break;
            case 7: s[7] = 1e308; s[8] = -1e308; break; // squares overflow
            default: break;
            }
        }
        std::vector<double> samples(count * static_cast<size_t>(width));
        for (size_t i = 0; i < count; i++)
            for (int l = 0; l < width; l++)
                samples[i * width + l] = signals[static_cast<size_t>(l)][i];
        // All samples at once, and in blocks: one of a single sample, one that
        // ends at the last compared sample, one beyond the data.
        for (const std::vector<size_t> &ends :
             {std::vector<size_t>{count}, std::vector<size_t>{1, 2, 17, compared, count}}) {
            SCOPED_TRACE(std::to_string(ends.size()) + " blocks");
            std::vector<double> sums(3 * static_cast<size_t>(width), 0.0);
            double *const squares_sum = sums.data(), *const top = sums.data() + width,
                         *const products_sum = sums.data() + 2 * width;
            for (int l = 0; l < width; l++)
                top[l] = std::fabs(signals[static_cast<size_t>(l)][0]);
            for (auto pass : {kernels->accumulate, kernels->correlate})
                for (size_t b = 0, first = 0; b < ends.size(); first = ends[b++])
                    pass({packs, samples.data() + first * static_cast<size_t>(width), first, ends[b], y_dane.data(),
                          y_norm_dane.data(), compared, count, squares_sum, top, products_sum});
            for (int l = 0; l < width; l++) {
                std::vector<double> normalised;
                normalise_signal(signals[static_cast<size_t>(l)], normalised);
                const double squares = least_squared(y_dane, signals[static_cast<size_t>(l)]);
                const double products = correlation(y_norm_dane, normalised);
                EXPECT_TRUE(same_value(squares_score(squares_sum[l]), squares))
                    << "lane " << l << ": " << hex(squares_sum[l]) << " against " << hex(squares);
                EXPECT_TRUE(same_value(products_score(products_sum[l]), products))
                    << "lane " << l << ": " << hex(products_sum[l]) << " against " << hex(products);
            }
        }
    }
}

TEST_P(LaneKernel, BlockArithmeticAsScalarCode)
{
    const std::vector<double> values = {0.0, -0.0, 1.0, -2.5, 3.0, 1e308, -1e308, 1e-310, INF, -INF, NaN, 0.1, 7.0,
                                        -0.0, 0.0, 2.0};
    const size_t m = 2 * BLOCK_ALIGN;
    ASSERT_EQ(values.size(), m);
    std::vector<double> A(m), B(m);
    // Each binary of the grammar: its lane operation against its evaluation.
    struct Op {
        BlockOp op;
        int code;
        double scalar(double x, double y) const { return apply_function(code, x, y); }
    };
    std::vector<Op> ops;
    for (int code : binary_codes())
        ops.push_back({primitive(code).op, code});
    ASSERT_EQ(ops.size(), 4u);
    for (const Op &op : ops) {
        // Every pair of values, as two arrays and with either operand one value.
        for (size_t shift = 0; shift < m; shift++) {
            for (size_t j = 0; j < m; j++) {
                A[j] = values[j];
                B[j] = values[(j + shift) % m];
            }
            std::vector<double> both(m), first_one(m), second_one(m);
            kernels->binary(op.op, A.data(), 0.0, B.data(), 0.0, both.data(), m);
            kernels->binary(op.op, nullptr, values[shift], B.data(), 0.0, first_one.data(), m);
            kernels->binary(op.op, A.data(), 0.0, nullptr, values[shift], second_one.data(), m);
            for (size_t j = 0; j < m; j++) {
                SCOPED_TRACE("op " + std::to_string(static_cast<int>(op.op)) + ", " + hex(A[j]) + " and " + hex(B[j]));
                EXPECT_TRUE(same_value(both[j], op.scalar(A[j], B[j])));
                EXPECT_TRUE(same_value(first_one[j], op.scalar(values[shift], B[j])));
                EXPECT_TRUE(same_value(second_one[j], op.scalar(A[j], values[shift])));
            }
        }
        // The result may take the place of an operand.
        std::vector<double> in_place = values;
        kernels->binary(op.op, values.data(), 0.0, in_place.data(), 0.0, in_place.data(), m);
        for (size_t j = 0; j < m; j++)
            EXPECT_TRUE(same_value(in_place[j], op.scalar(values[j], values[j])));
    }
}

TEST_P(LaneKernel, TransposesAPackOfLanesIntoTheTable)
{
    // Times that fill no whole pack, and one that does; a lane without a row
    // is one value at every time.
    for (size_t m : {size_t{1}, size_t{13}, size_t{2 * BLOCK_ALIGN}}) {
        SCOPED_TRACE(std::to_string(m) + " times");
        const size_t width = static_cast<size_t>(kernels->width), stride = 3 * width;
        const size_t row_length = (m + BLOCK_ALIGN - 1) / BLOCK_ALIGN * BLOCK_ALIGN;
        std::vector<double> storage(width * row_length);
        std::vector<const double *> rows(width);
        std::vector<double> values(width);
        for (size_t k = 0; k < width; k++) {
            for (size_t s = 0; s < row_length; s++)
                storage[k * row_length + s] = static_cast<double>(100 * k + s);
            rows[k] = k % 2 == 1 ? nullptr : storage.data() + k * row_length;
            values[k] = -1.0 - static_cast<double>(k);
        }
        const double untouched = 0.5;
        std::vector<double> table(m * stride, untouched);
        kernels->transpose(rows.data(), values.data(), m, table.data() + width, stride);
        for (size_t s = 0; s < m; s++)
            for (size_t j = 0; j < stride; j++) {
                const bool lane = j >= width && j < 2 * width;
                const size_t k = j - width;
                const double expected = !lane ? untouched : rows[k] != nullptr ? rows[k][s] : values[k];
                ASSERT_EQ(table[s * stride + j], expected) << "time " << s << ", place " << j;
            }
    }
}

TEST(VectorUnits, WidestIsAvailableAndNamed)
{
    const VectorUnit widest = widest_vector_unit();
    ASSERT_NE(lane_kernels(widest), nullptr);
    EXPECT_EQ(lane_kernels(widest)->unit, widest);
    EXPECT_EQ(lane_kernels(VectorUnit::gsl), nullptr);
    for (int u = static_cast<int>(widest) + 1; u <= static_cast<int>(VectorUnit::avx512); u++)
        EXPECT_EQ(lane_kernels(static_cast<VectorUnit>(u)), nullptr) << vector_unit_name(static_cast<VectorUnit>(u));
}

INSTANTIATE_TEST_SUITE_P(EveryUnit, LaneKernel,
                         ::testing::Values(VectorUnit::portable, VectorUnit::sse2, VectorUnit::avx2, VectorUnit::avx512),
                         [](const ::testing::TestParamInfo<VectorUnit> &info) {
                             std::string name = vector_unit_name(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

} // namespace
