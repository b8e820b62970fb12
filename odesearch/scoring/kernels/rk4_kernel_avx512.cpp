// The lane kernels for AVX-512: eight doubles a pack.
#define ODE_PACK_AVX512
#define ODE_UNIT VectorUnit::avx512
#define ODE_MAX_PACKS 2
#define ODE_KERNELS_NAME avx512_kernels
#include "scoring/kernels/rk4_kernel_impl.h"
