// The lane kernels for AVX2: four doubles a pack.
#define ODE_PACK_AVX2
#define ODE_UNIT VectorUnit::avx2
#define ODE_MAX_PACKS 2
#define ODE_KERNELS_NAME avx2_kernels
#include "scoring/kernels/rk4_kernel_impl.h"
