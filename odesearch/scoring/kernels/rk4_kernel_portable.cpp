// The lane kernels in plain C++, one double a pack: for every processor and compiler.
#define ODE_UNIT VectorUnit::portable
#define ODE_MAX_PACKS 4
#define ODE_KERNELS_NAME portable_kernels
#include "scoring/kernels/rk4_kernel_impl.h"
