// A finished run as bytes, so that the process that made it can hand it to
// the one that reports it.
#ifndef ODESEARCH_OUTCOME_WIRE_H
#define ODESEARCH_OUTCOME_WIRE_H

#include <cstddef>
#include <vector>

#include "search/multi_run.h"

namespace odesearch {

/// Every field of `outcome` as bytes, in the byte order of this machine: the
/// processes of one job run one build on one kind of machine.
std::vector<char> serialize_outcome(const RunOutcome &outcome);

/// Reads into `outcome` the `size` bytes at `bytes` that serialize_outcome
/// wrote. False when they are not exactly such bytes (too few, too many, a
/// length beyond what follows, a flag neither 0 nor 1); `outcome` is then
/// unspecified. Never reads outside the bytes, never allocates more than they
/// could hold.
bool deserialize_outcome(const char *bytes, size_t size, RunOutcome &outcome);

} // namespace odesearch

#endif
