// Lane kernels: GSL's RK4 step with step doubling, reproduced operation for
// operation, for many candidates at once in the lanes of a vector unit, and
// the other arithmetic of the scoring that runs over many values at once.
// One implementation is compiled once per vector unit; the processor chooses
// at run time.
#ifndef ODESEARCH_RK4_KERNEL_H
#define ODESEARCH_RK4_KERNEL_H

#include <cstddef>

#include "core/block_op.h"

namespace odesearch {

/// The vector units that the kernels are built for, narrowest first. `gsl`
/// means no kernel: GSL's own stepper.
enum class VectorUnit { gsl, portable, sse2, avx2, avx512 };

/// Right-hand-side calls of one RK4 step that the kernel makes: the stages
/// of the two half steps and the derivatives at the middle and at the end.
/// (GSL makes three more for the single full step of its error estimate.)
const int KERNEL_CALLS_PER_STEP = 8;

/// Most lanes in one batch on any unit, and the highest order a kernel integrates.
const int MAX_LANES = 16;
const int MAX_KERNEL_ORDER = 8;

/// A batch between two blocks of its steps: the state y and the derivative
/// that the next step starts from, y[i * lanes + l] for component i of lane l,
/// and the lanes still alive (bit l for lane l).
struct LaneState {
    alignas(64) double y[MAX_KERNEL_ORDER * MAX_LANES];
    alignas(64) double k[MAX_KERNEL_ORDER * MAX_LANES];
    unsigned long long alive;
};

/// The factors of the stages of one step of h, as GSL's stepper forms them
/// for each of its two half steps of hh = h / 2.0.
struct StepFactors {
    double sixth, third, half, whole;
};

/// The factors of a step of `h`: hh / 6.0, hh / 3.0, 0.5 * hh and hh itself.
inline StepFactors step_factors(double h)
{
    const double hh = h / 2.0;
    return {hh / 6.0, hh / 3.0, 0.5 * hh, hh};
}

/// Steps first_step ... last_step - 1 of a batch of candidates of one order
/// integrated together, one per lane (lanes = packs * the unit's width;
/// lanes from `count` on are ignored). The coefficients of tree i (0 ...
/// order-1, then g) at time slot s are the lanes at coefficients[i] +
/// (s - first_slot) * strides[i]: a stride of 0 gives one value at every time.
struct LaneBatch {
    int order;
    bool right_side;
    int packs;
    int count;
    const double *const *coefficients;
    const std::size_t *strides;
    int first_slot;
    /// Time slot of the call at the first time, then KERNEL_CALLS_PER_STEP slots per step in call order, from step 0.
    const int *slots;
    int first_step;
    int last_step;
    /// The factors of step s at factors[s * factor_stride]: a stride of 0 gives every step the same.
    const StepFactors *factors;
    std::size_t factor_stride;
    /// Whether step s ends at a sample (ends[s] != 0); null: every step does.
    const unsigned char *ends;
    /// The index of the first sample that a step from first_step on ends at.
    std::size_t first_sample;
    /// The initial state, the same in every lane.
    const double *y_poc;
    /// A lane dies when a sample with an index below this is not finite.
    std::size_t finite_below;
    /// Out: y at the samples that the steps end at, sample j at samples[(j -
    /// first_sample) * lanes + l]; those of dead lanes are undefined.
    double *samples;
    /// The state before the first step (for step 0 only the lanes alive; y
    /// comes from y_poc) and, out, after the last one. The batch stops early
    /// once no lane is alive.
    LaneState *state;
};

/// Samples first ... last - 1 of a batch (row i - first of `samples`, one
/// double a lane) compared with the measured signal: the running sums of
/// least_squared over the samples below `compared`, the largest magnitude
/// of normalise_signal over those from 1 on below `sample_count` (a NaN never
/// becomes it), and the sum of correlation of the normalised signals. Each
/// sum is one double a lane, carried from one block of samples to the next.
struct LaneComparison {
    int packs;
    const double *samples;
    std::size_t first;
    std::size_t last;
    const double *y_dane;
    const double *y_norm_dane;
    std::size_t compared;
    std::size_t sample_count;
    double *squares;
    double *top;
    double *products;
};

/// The length that the arrays of the kernels are padded to a multiple of: a
/// multiple of every unit's width.
const size_t BLOCK_ALIGN = 8;

/// The kernels of one vector unit.
struct LaneKernels {
    VectorUnit unit;
    /// Doubles in one pack.
    int width;
    /// Most packs in one batch, and the highest order integrated.
    int max_packs;
    int max_order;
    /// Integrates a block of steps of a batch.
    void (*integrate)(const LaneBatch &batch);
    /// Adds a block of samples to the squares and the largest magnitudes.
    void (*accumulate)(const LaneComparison &comparison);
    /// Adds a block of samples to the products, once the largest magnitudes are known.
    void (*correlate)(const LaneComparison &comparison);
    /// Lays out the values of one pack of lanes by time: lane k's values
    /// rows[k][s] (or, when rows[k] is null, values[k] at every time) to
    /// table[s * stride + k] for s < m; every double of the rows up to a
    /// multiple of BLOCK_ALIGN past m may be read.
    void (*transpose)(const double *const *rows, const double *values, size_t m, double *table, size_t stride);
    /// out[j] = op(A ? A[j] : a, B ? B[j] : b) for j < m, a multiple of BLOCK_ALIGN;
    /// divisions by zero (either sign) give the dividend. `out` may be A or B.
    void (*binary)(BlockOp op, const double *A, double a, const double *B, double b, double *out, size_t m);
};

/// The widest unit this processor has and this build carries.
VectorUnit widest_vector_unit();

/// The kernels of `unit`, or null for `gsl` and for a unit that the processor lacks.
const LaneKernels *lane_kernels(VectorUnit unit);

/// The unit's name, for messages and benchmarks.
const char *vector_unit_name(VectorUnit unit);

} // namespace odesearch

#endif
