// The weak form's proposals of a data set, made once for all the searches
// of a job: they cost some ten milliseconds, and a run of a job of many runs
// often not ten times as much.
#ifndef ODESEARCH_PROPOSAL_MEMO_H
#define ODESEARCH_PROPOSAL_MEMO_H

#include <memory>
#include <vector>

#include "core/equation.h"
#include "io/data_file.h"

namespace odesearch {

/// propose_structures(data, order, with_g) with the default settings, made
/// at the first call for these data (their times and samples), order and g
/// and kept for the calls that follow, of any thread (the last few data
/// sets); a call while proposals are being made waits for them.
std::shared_ptr<const std::vector<Equation>> proposals_of(const MeasuredData &data, int order, bool with_g);

} // namespace odesearch

#endif
