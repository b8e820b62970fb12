// The lines of -p: the simplified and the refined equation, its quality and
// the uncertainties of its numbers, and with many runs the front of the
// refined equations.
#ifndef ODESEARCH_ANSWER_REPORT_H
#define ODESEARCH_ANSWER_REPORT_H

#include <string>

#include "core/equation.h"
#include "fit/answer.h"
#include "fit/refine.h"
#include "io/data_file.h"

namespace odesearch {

/// The table of the front of `answer`: a heading, then per row its codes,
/// least squares, criterion, the number of runs that ended at it and its
/// text, the chosen row marked " (zvolena)", an RK4 artefact marked with its
/// integrator floor.
std::string front_table(const Answer &answer);

/// What -p adds to the report: `simplified` (the best run's equation as a
/// person writes it), the chosen refined equation as printed with its
/// scores, its quality line (Kvalita: ...) and the uncertainty of each of its
/// free numbers, and with `with_front` the table of the front.
std::string answer_report(const Equation &simplified, const Answer &answer, bool with_front);

/// What the user should know of the answer, for standard error: that it is
/// an RK4 artefact, or that it fits far above the noise of the data, with
/// what may help; empty when neither.
std::string answer_warning(const Answer &answer);

/// The initial values that the answer refines, as `refined` left them (y(t0)
/// when the data measured it, y'(t0), ... when they estimated them), one line
/// each under a heading; empty when it refines none.
std::string refined_initial_values(const MeasuredData &data, const Refinement &refined);

} // namespace odesearch

#endif
