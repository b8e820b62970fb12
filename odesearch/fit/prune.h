// The polish of one final equation of -p: rewritten, refined, pruned of the
// terms the data do not need, and with its phases to their precision.
#ifndef ODESEARCH_PRUNE_H
#define ODESEARCH_PRUNE_H

#include <cstddef>
#include <optional>
#include <vector>

#include "core/equation.h"
#include "core/stop_request.h"
#include "fit/answer.h"
#include "fit/criterion.h"
#include "fit/refine.h"
#include "io/data_file.h"

namespace odesearch {

/// The least squares of `r`'s fit.
inline double least_squares(const Refinement &r)
{
    return r.fitness.hodn_nejmensi_ctverce;
}

/// The index of the lowest least squares of `items`, those of their
/// refinements (`refinement_of`), the first among equals.
template <class T, class Of> size_t lowest(const std::vector<T> &items, Of refinement_of)
{
    size_t best = 0;
    for (size_t k = 1; k < items.size(); k++)
        if (least_squares(refinement_of(items[k])) < least_squares(refinement_of(items[best])))
            best = k;
    return best;
}

/// How far the answer of one final equation got.
enum class Reach { skipped, cut_short, finished };

/// `start` rewritten, refined, pruned and with its phases to their
/// precision into `r`; cut short where the stop request asked, with what it
/// reached in `r`; skipped (and `r` left) when it asked before the start.
/// A refinement that lands on an RK4 artefact from a start that was none
/// keeps the start: an alias root of RK4's step fits as the true rate does.
/// A term goes, and a phase becomes a multiple of pi/2, when that (refined
/// again) is no artefact and its criterion (assess, of `floors`) is no larger.
/// `r`'s assessment goes to `assessed` where the polish reached one.
Reach polish(const Equation &start, const MeasuredData &data, const StopRequest &stop, const AnswerSettings &s,
             const DataFloors &floors, Refinement &r, std::optional<Assessment> &assessed);

} // namespace odesearch

#endif
