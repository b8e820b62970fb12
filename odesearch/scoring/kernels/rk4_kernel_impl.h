// The lane kernels, written once for every vector unit. A kernel unit defines
// its pack (see lane_pack.h), ODE_UNIT, ODE_MAX_PACKS and ODE_KERNELS_NAME,
// then includes this file.
//
// The integration performs GSL's rk4 apply with step doubling exactly as it
// calls it (dydt_in and dydt_out given), operation for operation and in the
// same order, so each lane gets GSL's bits:
//
//   F(v):  out[i] = v[i+1] for i < n-1;
//          out[n-1] = ((0.0 + c[n-1]*v[n-1]) + ... + c[0]*v[0]) [+ g]
//   half step of hh = h/2.0 from y with k = the derivative at its start:
//          y0 = y
//          y += (hh/6.0)*k;  yt = y0 + (0.5*hh)*k;  k = F(yt)
//          y += (hh/3.0)*k;  yt = y0 + (0.5*hh)*k;  k = F(yt)
//          y += (hh/3.0)*k;  yt = y0 + hh*k;        k = F(yt)
//          y += (hh/6.0)*k
//   step:  half step; k = F(y); half step; k = F(y), handed to the next step
//
// with the factors of each step's own h (step_factors), so that a step of
// its own length, as on uneven times, gets GSL's bits as well.
//
// Every a*b + c is a multiply, then an add (no fused multiply-add: the build
// forbids contraction). The single full step that GSL adds for its error
// estimate is left out: the right-hand side has no side effects here and the
// estimate is never read. The coefficients of every call come from the time
// slot that GSL's stepper was seen to call it at.
#ifndef ODESEARCH_RK4_KERNEL_IMPL_H
#define ODESEARCH_RK4_KERNEL_IMPL_H

#include <cstddef>
#include <cstdint>

#include "scoring/kernels/lane_pack.h"
#include "scoring/kernels/rk4_kernel.h"

#if !defined(ODE_UNIT) || !defined(ODE_MAX_PACKS) || !defined(ODE_KERNELS_NAME)
#error "a kernel unit defines ODE_UNIT, ODE_MAX_PACKS and ODE_KERNELS_NAME"
#endif

namespace odesearch {

const LaneKernels &ODE_KERNELS_NAME();

namespace {

/// The highest order with a kernel of its own; higher ones go through GSL.
constexpr int MAX_ORDER = MAX_KERNEL_ORDER;

/// The factors of the stages of a half step of hh, as the stepper forms them.
struct StageFactors {
    Pack sixth, third, half, whole;
};

/// Where the coefficients of one call are: in a table by time slot (every
/// tree at its own stride, 0 for one that is the same at every time), or,
/// when no coefficient of the batch depends on t, in registers.
template <int N, bool G, int U, bool CONSTANT> struct Coefficients;

template <int N, bool G, int U> struct Coefficients<N, G, U, false> {
    static constexpr int T = N + (G ? 1 : 0);
    const double *base[T];
    std::size_t stride[T];
    int first_slot;

    explicit Coefficients(const LaneBatch &b) : first_slot(b.first_slot)
    {
        for (int i = 0; i < T; i++) {
            base[i] = b.coefficients[i];
            stride[i] = b.strides[i];
        }
    }
    ODE_INLINE Pack at(int slot, int i, int u) const
    {
        return load(base[i] + static_cast<std::size_t>(slot - first_slot) * stride[i] + u * WIDTH);
    }
};

template <int N, bool G, int U> struct Coefficients<N, G, U, true> {
    static constexpr int T = N + (G ? 1 : 0);
    Pack c[T][U];

    explicit Coefficients(const LaneBatch &b)
    {
        ODE_UNROLL
        for (int i = 0; i < T; i++) {
            ODE_UNROLL
            for (int u = 0; u < U; u++)
                c[i][u] = load(b.coefficients[i] + u * WIDTH);
        }
    }
    ODE_INLINE Pack at(int, int i, int u) const { return c[i][u]; }
};

/// k = F(v) with the coefficients of time slot `slot`.
template <int N, bool G, int U, typename C>
ODE_INLINE void rhs(const C &c, int slot, const Pack (&v)[N][U], Pack (&k)[N][U])
{
    ODE_UNROLL
    for (int i = 0; i + 1 < N; i++) {
        ODE_UNROLL
        for (int u = 0; u < U; u++)
            k[i][u] = v[i + 1][u];
    }
    ODE_UNROLL
    for (int u = 0; u < U; u++) {
        // Diff_R::evaluate's sum: from the highest derivative down, g last.
        Pack sum = splat(0.0);
        ODE_UNROLL
        for (int i = N - 1; i >= 0; i--)
            sum = add(sum, mul(c.at(slot, i, u), v[i][u]));
        if (G)
            sum = add(sum, c.at(slot, N, u));
        k[N - 1][u] = sum;
    }
}

/// y += a*k and yt = y0 + b*k.
template <int N, int U>
ODE_INLINE void advance(Pack (&y)[N][U], Pack (&yt)[N][U], const Pack (&y0)[N][U], const Pack (&k)[N][U], Pack a, Pack b)
{
    ODE_UNROLL
    for (int i = 0; i < N; i++) {
        ODE_UNROLL
        for (int u = 0; u < U; u++) {
            y[i][u] = add(y[i][u], mul(a, k[i][u]));
            yt[i][u] = add(y0[i][u], mul(b, k[i][u]));
        }
    }
}

/// One half step from y, with k the derivative at its start on entry; the
/// stages read the coefficients of the time slots s1, s2, s3 of their calls.
template <int N, bool G, int U, typename C>
ODE_INLINE void half_step(Pack (&y)[N][U], Pack (&k)[N][U], const StageFactors &f, const C &c, int s1, int s2, int s3)
{
    Pack y0[N][U], yt[N][U];
    ODE_UNROLL
    for (int i = 0; i < N; i++) {
        ODE_UNROLL
        for (int u = 0; u < U; u++)
            y0[i][u] = y[i][u];
    }
    advance(y, yt, y0, k, f.sixth, f.half);
    rhs<N, G, U>(c, s1, yt, k);
    advance(y, yt, y0, k, f.third, f.half);
    rhs<N, G, U>(c, s2, yt, k);
    advance(y, yt, y0, k, f.third, f.whole);
    rhs<N, G, U>(c, s3, yt, k);
    ODE_UNROLL
    for (int i = 0; i < N; i++) {
        ODE_UNROLL
        for (int u = 0; u < U; u++)
            y[i][u] = add(y[i][u], mul(f.sixth, k[i][u]));
    }
}

/// Bit l set for every lane l of the U packs that holds a finite value.
template <int U> ODE_INLINE std::uint64_t finite_lanes(const Pack (&v)[U])
{
    std::uint64_t bits = 0;
    ODE_UNROLL
    for (int u = 0; u < U; u++)
        bits |= static_cast<std::uint64_t>(lane_bits(finite(v[u]))) << (u * WIDTH);
    return bits;
}

template <int N, bool G, int U, bool CONSTANT> void integrate_lanes(const LaneBatch &b)
{
    constexpr int L = U * WIDTH;
    const Coefficients<N, G, U, CONSTANT> c(b);
    LaneState &state = *b.state;

    Pack y[N][U], k[N][U];
    if (b.first_step == 0) {
        ODE_UNROLL
        for (int i = 0; i < N; i++) {
            ODE_UNROLL
            for (int u = 0; u < U; u++)
                y[i][u] = splat(b.y_poc[i]);
        }
        rhs<N, G, U>(c, b.slots[0], y, k);
    } else {
        ODE_UNROLL
        for (int i = 0; i < N; i++) {
            ODE_UNROLL
            for (int u = 0; u < U; u++) {
                y[i][u] = load(state.y + i * L + u * WIDTH);
                k[i][u] = load(state.k + i * L + u * WIDTH);
            }
        }
    }

    std::uint64_t alive = state.alive;
    std::size_t sample = b.first_sample;
    double *out = b.samples;
    for (int s = b.first_step; s < b.last_step && alive != 0; s++) {
        const StepFactors &h = b.factors[static_cast<std::size_t>(s) * b.factor_stride];
        const StageFactors f = {splat(h.sixth), splat(h.third), splat(h.half), splat(h.whole)};
        const int *slot = b.slots + 1 + static_cast<std::size_t>(s) * KERNEL_CALLS_PER_STEP;
        half_step<N, G, U>(y, k, f, c, slot[0], slot[1], slot[2]);
        rhs<N, G, U>(c, slot[3], y, k);
        half_step<N, G, U>(y, k, f, c, slot[4], slot[5], slot[6]);
        rhs<N, G, U>(c, slot[7], y, k);
        if (b.ends != nullptr && b.ends[s] == 0)
            continue;
        ODE_UNROLL
        for (int u = 0; u < U; u++)
            store(out + u * WIDTH, y[0][u]);
        out += L;
        // The sample is compared with the data when it lies below finite_below.
        if (sample++ < b.finite_below)
            alive &= finite_lanes<U>(y[0]);
    }
    ODE_UNROLL
    for (int i = 0; i < N; i++) {
        ODE_UNROLL
        for (int u = 0; u < U; u++) {
            store(state.y + i * L + u * WIDTH, y[i][u]);
            store(state.k + i * L + u * WIDTH, k[i][u]);
        }
    }
    state.alive = alive;
}

template <int U> void accumulate_lanes(const LaneComparison &c)
{
    constexpr int L = U * WIDTH;
    const auto sample = [&](std::size_t i, int u) { return load(c.samples + (i - c.first) * L + u * WIDTH); };
    Pack squares[U], top[U];
    ODE_UNROLL
    for (int u = 0; u < U; u++) {
        squares[u] = load(c.squares + u * WIDTH);
        top[u] = load(c.top + u * WIDTH);
    }
    // least_squared
    const std::size_t compared = c.last < c.compared ? c.last : c.compared;
    for (std::size_t i = c.first; i < compared; i++) {
        const Pack given = splat(c.y_dane[i]);
        ODE_UNROLL
        for (int u = 0; u < U; u++) {
            const Pack d = sub(given, sample(i, u));
            squares[u] = add(squares[u], mul(d, d));
        }
    }
    // normalise_signal's largest magnitude; a NaN never becomes it.
    const std::size_t counted = c.last < c.sample_count ? c.last : c.sample_count;
    for (std::size_t i = c.first > 1 ? c.first : 1; i < counted; i++) {
        ODE_UNROLL
        for (int u = 0; u < U; u++) {
            const Pack a = abs(sample(i, u));
            top[u] = select(greater(a, top[u]), a, top[u]);
        }
    }
    ODE_UNROLL
    for (int u = 0; u < U; u++) {
        store(c.squares + u * WIDTH, squares[u]);
        store(c.top + u * WIDTH, top[u]);
    }
}

template <int U> void correlate_lanes(const LaneComparison &c)
{
    constexpr int L = U * WIDTH;
    Pack products[U], top[U];
    ODE_UNROLL
    for (int u = 0; u < U; u++) {
        products[u] = load(c.products + u * WIDTH);
        top[u] = load(c.top + u * WIDTH);
    }
    // correlation of the normalised signals
    const std::size_t compared = c.last < c.compared ? c.last : c.compared;
    for (std::size_t i = c.first; i < compared; i++) {
        const Pack given = splat(c.y_norm_dane[i]);
        ODE_UNROLL
        for (int u = 0; u < U; u++)
            products[u] = add(products[u], mul(given, div(load(c.samples + (i - c.first) * L + u * WIDTH), top[u])));
    }
    ODE_UNROLL
    for (int u = 0; u < U; u++)
        store(c.products + u * WIDTH, products[u]);
}

struct Plus {
    Pack operator()(Pack a, Pack b) const { return add(a, b); }
};
struct Minus {
    Pack operator()(Pack a, Pack b) const { return sub(a, b); }
};
struct Times {
    Pack operator()(Pack a, Pack b) const { return mul(a, b); }
};
/// protected_div: a divisor of zero gives the dividend.
struct Over {
    Pack operator()(Pack a, Pack b) const { return select(is_zero(b), a, div(a, b)); }
};

template <typename Op> void binary_block(const double *A, double a, const double *B, double b, double *out, std::size_t m)
{
    const Op op;
    if (A != nullptr && B != nullptr) {
        for (std::size_t j = 0; j < m; j += WIDTH)
            store(out + j, op(load(A + j), load(B + j)));
    } else if (A != nullptr) {
        const Pack second = splat(b);
        for (std::size_t j = 0; j < m; j += WIDTH)
            store(out + j, op(load(A + j), second));
    } else {
        const Pack first = splat(a);
        for (std::size_t j = 0; j < m; j += WIDTH)
            store(out + j, op(first, load(B + j)));
    }
}

void binary(BlockOp op, const double *A, double a, const double *B, double b, double *out, std::size_t m)
{
    switch (op) {
    case BlockOp::add: binary_block<Plus>(A, a, B, b, out, m); break;
    case BlockOp::sub: binary_block<Minus>(A, a, B, b, out, m); break;
    case BlockOp::mul: binary_block<Times>(A, a, B, b, out, m); break;
    case BlockOp::div: binary_block<Over>(A, a, B, b, out, m); break;
    }
}

void transpose_pack(const double *const *rows, const double *values, std::size_t m, double *table, std::size_t stride)
{
    Pack fixed[WIDTH];
    ODE_UNROLL
    for (int k = 0; k < WIDTH; k++)
        fixed[k] = splat(values[k]);
    for (std::size_t s0 = 0; s0 < m; s0 += WIDTH) {
        Pack block[WIDTH];
        ODE_UNROLL
        for (int k = 0; k < WIDTH; k++)
            block[k] = rows[k] != nullptr ? load(rows[k] + s0) : fixed[k];
        transpose(block);
        const std::size_t n = m - s0 < WIDTH ? m - s0 : WIDTH;
        for (std::size_t k = 0; k < n; k++)
            store(table + (s0 + k) * stride, block[k]);
    }
}

using Integrator = void (*)(const LaneBatch &);
using Comparer = void (*)(const LaneComparison &);

template <int N, bool G, bool CONSTANT, int U = 1> Integrator integrator_of_packs(int packs)
{
    if constexpr (U > ODE_MAX_PACKS)
        return nullptr;
    else
        return packs == U ? integrate_lanes<N, G, U, CONSTANT> : integrator_of_packs<N, G, CONSTANT, U + 1>(packs);
}

/// The highest order whose coefficients without t are kept in registers: the
/// orders of nearly every search; above it they are read from memory, the
/// same value at every time (and those of a higher order would not fit).
constexpr int MAX_ORDER_IN_REGISTERS = 2;

template <bool G, bool CONSTANT, int N = 1> Integrator integrator_of(int order, int packs)
{
    constexpr bool in_registers = CONSTANT && N <= MAX_ORDER_IN_REGISTERS;
    if constexpr (N > MAX_ORDER)
        return nullptr;
    else
        return order == N ? integrator_of_packs<N, G, in_registers>(packs)
                          : integrator_of<G, CONSTANT, N + 1>(order, packs);
}

/// Whether no coefficient of the batch depends on t.
bool constant_in_t(const LaneBatch &b)
{
    for (int i = 0; i < b.order + (b.right_side ? 1 : 0); i++)
        if (b.strides[i] != 0)
            return false;
    return true;
}

void integrate(const LaneBatch &b)
{
    const bool constant = constant_in_t(b);
    const Integrator run = b.right_side ? (constant ? integrator_of<true, true>(b.order, b.packs)
                                                    : integrator_of<true, false>(b.order, b.packs))
                                        : (constant ? integrator_of<false, true>(b.order, b.packs)
                                                    : integrator_of<false, false>(b.order, b.packs));
    run(b);
}

template <template <int> class Kernel, int U = 1> Comparer comparer_of(int packs)
{
    if constexpr (U > ODE_MAX_PACKS)
        return nullptr;
    else
        return packs == U ? Kernel<U>::run : comparer_of<Kernel, U + 1>(packs);
}

template <int U> struct Accumulate {
    static void run(const LaneComparison &c) { accumulate_lanes<U>(c); }
};
template <int U> struct Correlate {
    static void run(const LaneComparison &c) { correlate_lanes<U>(c); }
};

void accumulate(const LaneComparison &c) { comparer_of<Accumulate>(c.packs)(c); }
void correlate(const LaneComparison &c) { comparer_of<Correlate>(c.packs)(c); }

} // namespace

const LaneKernels &ODE_KERNELS_NAME()
{
    static const LaneKernels kernels = {ODE_UNIT,  WIDTH,      ODE_MAX_PACKS, MAX_ORDER,
                                        integrate, accumulate, correlate,     transpose_pack, binary};
    return kernels;
}

} // namespace odesearch

#endif
