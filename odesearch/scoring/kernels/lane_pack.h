// Packs of doubles and their operations for one vector unit, chosen by the
// macro that the including unit defines: ODE_PACK_AVX512, ODE_PACK_AVX2,
// ODE_PACK_SSE2, or none for the portable form of one double. Every operation
// is the correctly rounded IEEE one, as in scalar code: the lanes give the
// bits that a loop over single doubles gives.
//
// Only for the kernel units: everything here has internal linkage, so code
// compiled for one vector unit never stands in for another's.
#ifndef ODESEARCH_LANE_PACK_H
#define ODESEARCH_LANE_PACK_H

#if defined(ODE_PACK_AVX512) || defined(ODE_PACK_AVX2) || defined(ODE_PACK_SSE2)
#include <immintrin.h>
#else
#include <cmath>
#endif

/// Inlines a helper of the kernels into its caller, whatever its size: the
/// lane arrays that it takes by reference must stay in registers.
#if defined(__GNUC__)
#define ODE_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define ODE_INLINE __forceinline
#else
#define ODE_INLINE inline
#endif

/// Unrolls the loop that follows completely, so that lane arrays indexed by
/// its counter stay in registers.
#if defined(__clang__)
#define ODE_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define ODE_UNROLL _Pragma("GCC unroll 16")
#else
#define ODE_UNROLL
#endif

namespace odesearch {
namespace {

#if defined(ODE_PACK_AVX512)

using Pack = __m512d;
/// One bit a lane.
using Mask = __mmask8;
constexpr int WIDTH = 8;

inline Pack load(const double *p) { return _mm512_loadu_pd(p); }
inline void store(double *p, Pack v) { _mm512_storeu_pd(p, v); }
inline Pack splat(double x) { return _mm512_set1_pd(x); }
inline Pack add(Pack a, Pack b) { return _mm512_add_pd(a, b); }
inline Pack sub(Pack a, Pack b) { return _mm512_sub_pd(a, b); }
inline Pack mul(Pack a, Pack b) { return _mm512_mul_pd(a, b); }
inline Pack div(Pack a, Pack b) { return _mm512_div_pd(a, b); }
inline Pack abs(Pack v)
{
    return _mm512_castsi512_pd(_mm512_and_epi64(_mm512_castpd_si512(v), _mm512_set1_epi64(0x7fffffffffffffffLL)));
}
inline Mask is_zero(Pack v) { return _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_EQ_OQ); }
inline Mask greater(Pack a, Pack b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
inline Pack select(Mask m, Pack yes, Pack no) { return _mm512_mask_blend_pd(m, no, yes); }
inline Mask both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
inline unsigned lane_bits(Mask m) { return m; }

/// Turns the rows r[k] of a WIDTH x WIDTH block into its columns.
#if defined(__GNUC__) && !defined(__clang__)
// The compiler takes the unused operand of the shuffles' masked form for an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
inline void transpose(Pack (&r)[WIDTH])
{
    Pack t[WIDTH], u[4];
    ODE_UNROLL
    for (int k = 0; k < WIDTH; k += 2) {
        t[k] = _mm512_unpacklo_pd(r[k], r[k + 1]);     // rows k, k+1 at the even columns
        t[k + 1] = _mm512_unpackhi_pd(r[k], r[k + 1]); // and at the odd ones
    }
    ODE_UNROLL
    for (int odd = 0; odd < 2; odd++) {
        u[0] = _mm512_shuffle_f64x2(t[odd], t[odd + 2], 0x88);
        u[1] = _mm512_shuffle_f64x2(t[odd], t[odd + 2], 0xDD);
        u[2] = _mm512_shuffle_f64x2(t[odd + 4], t[odd + 6], 0x88);
        u[3] = _mm512_shuffle_f64x2(t[odd + 4], t[odd + 6], 0xDD);
        r[odd] = _mm512_shuffle_f64x2(u[0], u[2], 0x88);
        r[odd + 4] = _mm512_shuffle_f64x2(u[0], u[2], 0xDD);
        r[odd + 2] = _mm512_shuffle_f64x2(u[1], u[3], 0x88);
        r[odd + 6] = _mm512_shuffle_f64x2(u[1], u[3], 0xDD);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#elif defined(ODE_PACK_AVX2)

using Pack = __m256d;
/// All bits set in a lane that is in the mask.
using Mask = __m256d;
constexpr int WIDTH = 4;

inline Pack load(const double *p) { return _mm256_loadu_pd(p); }
inline void store(double *p, Pack v) { _mm256_storeu_pd(p, v); }
inline Pack splat(double x) { return _mm256_set1_pd(x); }
inline Pack add(Pack a, Pack b) { return _mm256_add_pd(a, b); }
inline Pack sub(Pack a, Pack b) { return _mm256_sub_pd(a, b); }
inline Pack mul(Pack a, Pack b) { return _mm256_mul_pd(a, b); }
inline Pack div(Pack a, Pack b) { return _mm256_div_pd(a, b); }
inline Pack abs(Pack v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
inline Mask is_zero(Pack v) { return _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ); }
inline Mask greater(Pack a, Pack b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
inline Pack select(Mask m, Pack yes, Pack no) { return _mm256_blendv_pd(no, yes, m); }
inline Mask both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
inline unsigned lane_bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }

/// Turns the rows r[k] of a WIDTH x WIDTH block into its columns.
inline void transpose(Pack (&r)[WIDTH])
{
    const Pack t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
    const Pack t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
    r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

#elif defined(ODE_PACK_SSE2)

using Pack = __m128d;
using Mask = __m128d;
constexpr int WIDTH = 2;

inline Pack load(const double *p) { return _mm_loadu_pd(p); }
inline void store(double *p, Pack v) { _mm_storeu_pd(p, v); }
inline Pack splat(double x) { return _mm_set1_pd(x); }
inline Pack add(Pack a, Pack b) { return _mm_add_pd(a, b); }
inline Pack sub(Pack a, Pack b) { return _mm_sub_pd(a, b); }
inline Pack mul(Pack a, Pack b) { return _mm_mul_pd(a, b); }
inline Pack div(Pack a, Pack b) { return _mm_div_pd(a, b); }
inline Pack abs(Pack v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
inline Mask is_zero(Pack v) { return _mm_cmpeq_pd(v, _mm_setzero_pd()); }
inline Mask greater(Pack a, Pack b) { return _mm_cmpgt_pd(a, b); }
inline Pack select(Mask m, Pack yes, Pack no) { return _mm_or_pd(_mm_and_pd(m, yes), _mm_andnot_pd(m, no)); }
inline Mask both(Mask a, Mask b) { return _mm_and_pd(a, b); }
inline unsigned lane_bits(Mask m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }

/// Turns the rows r[k] of a WIDTH x WIDTH block into its columns.
inline void transpose(Pack (&r)[WIDTH])
{
    const Pack t0 = _mm_unpacklo_pd(r[0], r[1]);
    r[1] = _mm_unpackhi_pd(r[0], r[1]);
    r[0] = t0;
}

#else

using Pack = double;
using Mask = bool;
constexpr int WIDTH = 1;

inline Pack load(const double *p) { return *p; }
inline void store(double *p, Pack v) { *p = v; }
inline Pack splat(double x) { return x; }
inline Pack add(Pack a, Pack b) { return a + b; }
inline Pack sub(Pack a, Pack b) { return a - b; }
inline Pack mul(Pack a, Pack b) { return a * b; }
inline Pack div(Pack a, Pack b) { return a / b; }
inline Pack abs(Pack v) { return std::fabs(v); }
inline Mask is_zero(Pack v) { return v == 0; }
inline Mask greater(Pack a, Pack b) { return a > b; }
inline Pack select(Mask m, Pack yes, Pack no) { return m ? yes : no; }
inline Mask both(Mask a, Mask b) { return a && b; }
inline unsigned lane_bits(Mask m) { return m ? 1u : 0u; }

/// Turns the rows r[k] of a WIDTH x WIDTH block into its columns.
inline void transpose(Pack (&)[WIDTH]) {}

#endif

/// The lanes of `v` that hold a finite value: x - x is 0 for those only.
inline Mask finite(Pack v) { return is_zero(sub(v, v)); }

} // namespace
} // namespace odesearch


#endif
