// The weak form's proposals of a data set, made once for all the searches
// of a job: a search costs some tens of milliseconds, and many runs of one
// job share their data.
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
/// sets); a call for the same while it is being made waits for it.
std::shared_ptr<const std::vector<Equation>> proposals_of(const MeasuredData &data, int order, bool with_g);

} // namespace odesearch

#endif
