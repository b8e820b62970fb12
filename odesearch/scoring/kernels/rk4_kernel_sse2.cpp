// The lane kernels for SSE2: two doubles a pack.
#define ODE_PACK_SSE2
#define ODE_UNIT VectorUnit::sse2
#define ODE_MAX_PACKS 4
#define ODE_KERNELS_NAME sse2_kernels
#include "scoring/kernels/rk4_kernel_impl.h"
