// The front of -p's answer: the refined equations grouped, the simplest that
// fits as well as the best chosen, and the rows of size against fit.
#ifndef ODESEARCH_FRONT_H
#define ODESEARCH_FRONT_H

#include <vector>

#include "fit/answer.h"
#include "fit/refine.h"
#include "io/data_file.h"

namespace odesearch {

/// Fills answer.front, chosen_row, best_row and chosen from the refinements
/// of `finals` that began (`done`; `refined` in their order, which it takes
/// from): their distinct equations, the same codes with numbers within
/// settings.same_relative or the same text, simplest first, each row fitting
/// better than the one before by more than the tolerance of the choice
/// (settings.choice_relative of the least squares, or `floor`); the chosen is
/// the simplest within that tolerance of the best fit. With none begun, the
/// chosen is the first final equation with its own scores.
void fill_front(Answer &answer, const std::vector<FinalEquation> &finals, std::vector<Refinement> &refined,
                const std::vector<char> &done, const MeasuredData &data, double floor, const AnswerSettings &settings);

} // namespace odesearch

#endif
