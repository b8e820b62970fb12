// The front of -p's answer: the refined equations grouped and weighed, the
// simplest that the criterion cannot tell from the best chosen, the rows of
// size against fit, and the chosen as printed with its quality.
#ifndef ODESEARCH_FRONT_H
#define ODESEARCH_FRONT_H

#include <optional>
#include <vector>

#include "fit/answer.h"
#include "fit/criterion.h"
#include "fit/refine.h"
#include "io/data_file.h"

namespace odesearch {

/// Fills answer.front, chosen_row, best_row, chosen, text, uncertainties and
/// quality from the refinements of `finals` that began (`done`; `refined` in
/// their order, which it takes from, and their assessments where known in
/// `assessed`): their distinct equations (the same codes with numbers within
/// settings.same_relative, or the same text), each weighed (assess). The
/// runs of the finals not answered or not begun count with the row of the
/// same codes, rewritten, whose numbers lie within settings.match_errors of
/// that row's standard errors of their own. The chosen is, of the rows that
/// are no RK4 artefact (of all when every one is), among those whose
/// criterion no other's lies below by more than settings.margin (beside each
/// other: criterion_beside), the simplest, then the one more runs reached,
/// then the lowest criterion. The front is the rows simplest first, each
/// that is no artefact of a criterion below that of the best row before it by
/// more than settings.distinct, with the chosen and the best fit (the lowest
/// least squares). Each row's text is that of printed_form. With none begun, the
/// chosen is the first final equation with its own scores, written in full.
void fill_front(Answer &answer, const std::vector<FinalEquation> &finals, std::vector<Refinement> &refined,
                const std::vector<std::optional<Assessment>> &assessed, const std::vector<char> &done,
                const MeasuredData &data, const DataFloors &floors, const AnswerSettings &settings);

/// The integrator's error of each number of `r` (refined on `data`, checked
/// by `check`): the change of the numbers that explains the difference
/// between the exact solution and the one at the data's step, estimated as
/// 16/15 of y_h/2 - y_h (explaining_change): what RK4's own error moves the
/// numbers by on exact data, the initial values that `limits` frees moving
/// with them. Empty when unknown.
std::vector<double> integrator_errors(const Refinement &r, const IntegratorCheck &check, const MeasuredData &data,
                                      const RefineLimits &limits);

/// The uncertainty of each number: its standard error and its integrator's
/// error in quadrature; empty when the standard errors are unknown.
std::vector<double> uncertainties(const std::vector<double> &standard_errors, const std::vector<double> &integrator);

/// `r` as printed, the function that its text is: each number within
/// half its standard error and twice its integrator's error (in
/// quadrature: within twice RK4's own error the data cannot tell numbers
/// apart, and the check below catches an estimate too bold), with one more
/// digit each while the printed equation (printed_equation), integrated
/// from r's initial values, raises the criterion above that of `r`
/// (`assessment`) by more than settings.printed_margin.
Equation printed_form(const Refinement &r, const Assessment &assessment, const std::vector<double> &integrator,
                      const MeasuredData &data, const DataFloors &floors, const AnswerSettings &settings);

/// The quality of `r` (weighed as `assessment`) on `data`.
Quality quality_of(const Refinement &r, const Assessment &assessment, const MeasuredData &data,
                   const DataFloors &floors, const AnswerSettings &settings);

} // namespace odesearch

#endif
