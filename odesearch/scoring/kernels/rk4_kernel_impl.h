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
constexpr int MAX_ORDER = 8;

/// The factors of the stages of a half step of hh, as the stepper forms them.
struct StageFactors {
    Pack sixth, third, half, whole;
};

/// k = F(v) with the coefficients `c` of one time slot.
template <int N, bool G, int U> ODE_INLINE void rhs(const double *c, const Pack (&v)[N][U], Pack (&k)[N][U])
{
    constexpr int L = U * WIDTH;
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
            sum = add(sum, mul(load(c + i * L + u * WIDTH), v[i][u]));
        if (G)
            sum = add(sum, load(c + N * L + u * WIDTH));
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
/// stages read the coefficients c1, c2, c3 of their calls.
template <int N, bool G, int U>
ODE_INLINE void half_step(Pack (&y)[N][U], Pack (&k)[N][U], const StageFactors &f, const double *c1, const double *c2,
                      const double *c3)
{
    Pack y0[N][U], yt[N][U];
    ODE_UNROLL
    for (int i = 0; i < N; i++) {
        ODE_UNROLL
        for (int u = 0; u < U; u++)
            y0[i][u] = y[i][u];
    }
    advance(y, yt, y0, k, f.sixth, f.half);
    rhs<N, G, U>(c1, yt, k);
    advance(y, yt, y0, k, f.third, f.half);
    rhs<N, G, U>(c2, yt, k);
    advance(y, yt, y0, k, f.third, f.whole);
    rhs<N, G, U>(c3, yt, k);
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

template <int N, bool G, int U> void integrate_lanes(const LaneBatch &b)
{
    constexpr int L = U * WIDTH;
    constexpr std::size_t SLOT = static_cast<std::size_t>(N + (G ? 1 : 0)) * L;
    const double hh = b.h / 2.0;
    const StageFactors f = {splat(hh / 6.0), splat(hh / 3.0), splat(0.5 * hh), splat(hh)};
    const double *const c = b.coefficients;

    Pack y[N][U], k[N][U];
    ODE_UNROLL
    for (int i = 0; i < N; i++) {
        ODE_UNROLL
        for (int u = 0; u < U; u++)
            y[i][u] = splat(b.y_poc[i]);
    }
    ODE_UNROLL
    for (int u = 0; u < U; u++)
        store(b.samples + u * WIDTH, y[0][u]);
    rhs<N, G, U>(c + static_cast<std::size_t>(b.slots[0]) * SLOT, y, k);

    std::uint64_t alive = b.count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << b.count) - 1;
    for (int s = 0; s < b.steps && alive != 0; s++) {
        const int *slot = b.slots + 1 + static_cast<std::size_t>(s) * KERNEL_CALLS_PER_STEP;
        const auto at = [&](int call) { return c + static_cast<std::size_t>(slot[call]) * SLOT; };
        half_step<N, G, U>(y, k, f, at(0), at(1), at(2));
        rhs<N, G, U>(at(3), y, k);
        half_step<N, G, U>(y, k, f, at(4), at(5), at(6));
        rhs<N, G, U>(at(7), y, k);

        double *out = b.samples + static_cast<std::size_t>(s + 1) * L;
        ODE_UNROLL
        for (int u = 0; u < U; u++)
            store(out + u * WIDTH, y[0][u]);
        // Sample s + 1 is compared with the data when it lies below finite_below.
        if (static_cast<std::size_t>(s) + 2 <= b.finite_below)
            alive &= finite_lanes<U>(y[0]);
    }
    for (int l = 0; l < b.count; l++)
        b.failed[l] = ((alive >> l) & 1) == 0;
}

template <int U> void compare_lanes(const LaneComparison &c)
{
    constexpr int L = U * WIDTH;
    const auto sample = [&](std::size_t i, int u) { return load(c.samples + i * L + u * WIDTH); };
    Pack squares[U], top[U], products[U];
    ODE_UNROLL
    for (int u = 0; u < U; u++) {
        squares[u] = splat(0.0);
        products[u] = splat(0.0);
        top[u] = abs(sample(0, u));
    }
    // least_squared
    for (std::size_t i = 0; i < c.compared; i++) {
        const Pack given = splat(c.y_dane[i]);
        ODE_UNROLL
        for (int u = 0; u < U; u++) {
            const Pack d = sub(given, sample(i, u));
            squares[u] = add(squares[u], mul(d, d));
        }
    }
    // normalise_signal's largest magnitude; a NaN never becomes it.
    for (std::size_t i = 1; i < c.sample_count; i++) {
        ODE_UNROLL
        for (int u = 0; u < U; u++) {
            const Pack a = abs(sample(i, u));
            top[u] = select(greater(a, top[u]), a, top[u]);
        }
    }
    // correlation of the normalised signals
    for (std::size_t i = 0; i < c.compared; i++) {
        const Pack given = splat(c.y_norm_dane[i]);
        ODE_UNROLL
        for (int u = 0; u < U; u++)
            products[u] = add(products[u], mul(given, div(sample(i, u), top[u])));
    }
    ODE_UNROLL
    for (int u = 0; u < U; u++) {
        store(c.squares + u * WIDTH, squares[u]);
        store(c.products + u * WIDTH, products[u]);
    }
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

void transpose_rows(const LaneRows &r)
{
    const std::size_t lanes = static_cast<std::size_t>(r.lanes);
    const std::size_t trees = static_cast<std::size_t>(r.trees);
    for (std::size_t i = 0; i < trees; i++) {
        for (std::size_t l0 = 0; l0 < lanes; l0 += WIDTH) {
            const double *rows = r.rows + (i * lanes + l0) * r.row_length;
            for (std::size_t t0 = 0; t0 < r.times; t0 += WIDTH) {
                Pack block[WIDTH];
                ODE_UNROLL
                for (int k = 0; k < WIDTH; k++)
                    block[k] = load(rows + k * r.row_length + t0);
                transpose(block);
                const std::size_t n = r.times - t0 < WIDTH ? r.times - t0 : WIDTH;
                for (std::size_t k = 0; k < n; k++)
                    store(r.table + ((t0 + k) * trees + i) * lanes + l0, block[k]);
            }
        }
    }
}

using Integrator = void (*)(const LaneBatch &);
using Comparer = void (*)(const LaneComparison &);

template <int N, bool G, int U = 1> Integrator integrator_of_packs(int packs)
{
    if constexpr (U > ODE_MAX_PACKS)
        return nullptr;
    else
        return packs == U ? integrate_lanes<N, G, U> : integrator_of_packs<N, G, U + 1>(packs);
}

template <bool G, int N = 1> Integrator integrator_of(int order, int packs)
{
    if constexpr (N > MAX_ORDER)
        return nullptr;
    else
        return order == N ? integrator_of_packs<N, G>(packs) : integrator_of<G, N + 1>(order, packs);
}

void integrate(const LaneBatch &b)
{
    (b.right_side ? integrator_of<true>(b.order, b.packs) : integrator_of<false>(b.order, b.packs))(b);
}

template <int U = 1> Comparer comparer_of(int packs)
{
    if constexpr (U > ODE_MAX_PACKS)
        return nullptr;
    else
        return packs == U ? compare_lanes<U> : comparer_of<U + 1>(packs);
}

void compare(const LaneComparison &c) { comparer_of(c.packs)(c); }

} // namespace

const LaneKernels &ODE_KERNELS_NAME()
{
    static const LaneKernels kernels = {ODE_UNIT, WIDTH,   ODE_MAX_PACKS, MAX_ORDER,
                                        integrate, compare, transpose_rows, binary};
    return kernels;
}

} // namespace odesearch

#endif
