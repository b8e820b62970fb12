// The elementwise operations of the lane kernels, apart so that the grammar
// can name them and the kernels' units, compiled for their own vector units,
// include nothing else.
#ifndef ODESEARCH_BLOCK_OP_H
#define ODESEARCH_BLOCK_OP_H

namespace odesearch {

/// The elementwise operations of a tree evaluated over many times.
enum class BlockOp { add, sub, mul, div };

} // namespace odesearch

#endif
