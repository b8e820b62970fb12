// Lane kernels: GSL's RK4 step with step doubling, reproduced operation for
// operation, for many candidates at once in the lanes of a vector unit, and
// the other arithmetic of the scoring that runs over many values at once.
// One implementation is compiled once per vector unit; the processor chooses
// at run time.
#ifndef ODESEARCH_RK4_KERNEL_H
#define ODESEARCH_RK4_KERNEL_H

#include <cstddef>

namespace odesearch {

/// The vector units that the kernels are built for, narrowest first. `gsl`
/// means no kernel: GSL's own stepper.
enum class VectorUnit { gsl, portable, sse2, avx2, avx512 };

/// Right-hand-side calls of one RK4 step that the kernel makes: the stages
/// of the two half steps and the derivatives at the middle and at the end.
/// (GSL makes three more for the single full step of its error estimate.)
const int KERNEL_CALLS_PER_STEP = 8;

/// A batch of candidates of one order integrated together, one per lane.
/// The coefficients of lane l, tree i (0 ... order-1, then g) at time slot s
/// are coefficients[(s * trees + i) * lanes + l], trees = order + right_side,
/// lanes = packs * the unit's width; lanes from `count` on are ignored.
struct LaneBatch {
    int order;
    bool right_side;
    int packs;
    int count;
    const double *coefficients;
    /// Time slot of the call at t = 0, then KERNEL_CALLS_PER_STEP slots per step in call order.
    const int *slots;
    int steps;
    double h;
    /// The initial state, the same in every lane.
    const double *y_poc;
    /// A lane fails when a sample with an index below this is not finite.
    size_t finite_below;
    /// Out: y(0) and y after every step, samples[k * lanes + l]; (steps + 1) * lanes.
    double *samples;
    /// Out, one per lane: 1 when the lane failed. Samples of failed lanes are undefined.
    unsigned char *failed;
};

/// The comparison of the samples of a batch with the measured signal: per
/// lane the sums of least_squared and of correlation (of normalise_signal's
/// result), before their NaN rule.
struct LaneComparison {
    int packs;
    const double *samples;
    size_t sample_count;
    const double *y_dane;
    const double *y_norm_dane;
    /// At most sample_count.
    size_t compared;
    /// Out, one per lane.
    double *squares;
    double *products;
};

/// The length that the arrays of the kernels are padded to a multiple of: a
/// multiple of every unit's width.
const size_t BLOCK_ALIGN = 8;

/// The tree values of a batch, one row per tree and lane, to be laid out by
/// time, tree and lane: row (i, l) at rows + (i * lanes + l) * row_length
/// holds tree i of lane l at every time; row_length is a multiple of
/// BLOCK_ALIGN, at least `times`, and every double of the rows may be read.
struct LaneRows {
    const double *rows;
    size_t row_length;
    size_t times;
    int lanes;
    int trees;
    /// Out: the coefficients of a LaneBatch.
    double *table;
};

/// The elementwise operations of a tree evaluated over many times.
enum class BlockOp { add, sub, mul, div };

/// The kernels of one vector unit.
struct LaneKernels {
    VectorUnit unit;
    /// Doubles in one pack.
    int width;
    /// Most packs in one batch, and the highest order integrated.
    int max_packs;
    int max_order;
    /// Integrates a batch; the batch stops early once every lane has failed.
    void (*integrate)(const LaneBatch &batch);
    void (*compare)(const LaneComparison &comparison);
    void (*transpose)(const LaneRows &rows);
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
