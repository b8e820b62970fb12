#include "scoring/kernels/rk4_kernel.h"

#include <initializer_list>

namespace odesearch {

// The kernels of each unit built (ODE_X86_KERNELS: those for x86 as well).
const LaneKernels &portable_kernels();
#if defined(ODE_X86_KERNELS)
const LaneKernels &sse2_kernels();
const LaneKernels &avx2_kernels();
const LaneKernels &avx512_kernels();
#endif

namespace {

/// Whether the processor (and the system, which must save its registers) has `unit`.
bool has_unit(VectorUnit unit)
{
#if defined(ODE_X86_KERNELS)
    __builtin_cpu_init(); // also when asked before the constructors have run
#endif
    switch (unit) {
    case VectorUnit::gsl:
    case VectorUnit::portable: return true;
#if defined(ODE_X86_KERNELS)
    case VectorUnit::sse2: return __builtin_cpu_supports("sse2");
    case VectorUnit::avx2: return __builtin_cpu_supports("avx2");
    case VectorUnit::avx512: return __builtin_cpu_supports("avx512f");
#else
    default: return false;
#endif
    }
    return false;
}

} // namespace

VectorUnit widest_vector_unit()
{
    for (VectorUnit unit : {VectorUnit::avx512, VectorUnit::avx2, VectorUnit::sse2})
        if (has_unit(unit))
            return unit;
    return VectorUnit::portable;
}

const LaneKernels *lane_kernels(VectorUnit unit)
{
    if (!has_unit(unit))
        return nullptr;
    switch (unit) {
    case VectorUnit::portable: return &portable_kernels();
#if defined(ODE_X86_KERNELS)
    case VectorUnit::sse2: return &sse2_kernels();
    case VectorUnit::avx2: return &avx2_kernels();
    case VectorUnit::avx512: return &avx512_kernels();
#endif
    default: return nullptr;
    }
}

const char *vector_unit_name(VectorUnit unit)
{
    switch (unit) {
    case VectorUnit::gsl: return "GSL";
    case VectorUnit::portable: return "portable";
    case VectorUnit::sse2: return "SSE2";
    case VectorUnit::avx2: return "AVX2";
    case VectorUnit::avx512: return "AVX-512";
    }
    return "?";
}

} // namespace odesearch
