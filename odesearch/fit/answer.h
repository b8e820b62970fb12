// The answer of -p: every final equation of a job refined, pruned of the
// terms the data do not need and rewritten as a person writes it; the
// simplest that fits as well as the best; and the front of size against fit.
#ifndef ODESEARCH_ANSWER_H
#define ODESEARCH_ANSWER_H

#include <cstddef>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/executor.h"
#include "core/fitness.h"
#include "core/stop_request.h"
#include "fit/criterion.h"
#include "fit/refine.h"
#include "io/data_file.h"

namespace odesearch {

/// A final equation of a job, simplified, with the runs that ended at it.
struct FinalEquation {
    Equation equation;
    /// The least squares of those runs.
    double least_squares;
    /// Their numbers, 1 ... RUNS.
    std::vector<int> runs;
    /// Whether it is answered; else its runs count with the row it matches.
    bool answered = true;
};

/// How the answer is made: the margins of the criterion (criterion) that
/// decide whether two fits are as good, and the bounds of the work.
struct AnswerSettings {
    /// Whether terms are pruned: a term goes when, taken away and the rest
    /// refined again, the criterion does not grow.
    bool prune = true;
    /// A row whose criterion exceeds another's by more than this is
    /// rejected; the answer is the simplest not rejected, the runs that
    /// reached them deciding between rows as simple; a term goes when its
    /// loss raises the criterion above the best on the way by no more. 10 is
    /// BIC's "very strong" evidence: the search tries so many structures
    /// that the best of those that only fit the noise buys a few units by
    /// chance (bench_measured: sin(13.1*t)*y' buys 4.3 on 2000 samples).
    double margin = 10;
    /// Rows of the front lie below the best before them by more than this:
    /// BIC's "positive" evidence.
    double distinct = 2;
    /// The printed numbers (printed_equation) may raise the criterion by at most this.
    double printed_margin = 1;
    /// Refined equations of the same codes whose numbers lie within this share
    /// of each other (and 1e-12) are one.
    double same_relative = 1e-6;
    /// A final equation that was not answered counts with a row of the same
    /// codes (rewritten) whose numbers lie within this many of their uncertainties of its own.
    double match_errors = 3;
    /// A phase within this many standard errors of a multiple of pi/2 is tried as it.
    double phase_errors = 3;
    /// At most this many rows of the front.
    size_t front_rows = 8;
    /// A fit whose residuals' mean square exceeds the noise of the data
    /// (sample_noise) this many times is far above it.
    double far_above = 4;
    /// Of the refinement of each final equation. The initial values that the
    /// data measured or estimated are as uncertain as the equation's numbers.
    RefineLimits limits = with_initial_values({});
    /// Of the refinements of an equation with a term taken away, which start
    /// near the numbers (and initial values) they end at.
    RefineLimits trial_limits = with_initial_values({25, 2500000});
};

/// A row of the front: a distinct refined equation and the runs that ended
/// at it: the same codes with numbers within AnswerSettings::same_relative,
/// or the same text; the simplest of them stands for them.
struct FrontRow {
    /// Refined, pruned and rewritten, with its scores, solution and standard errors.
    Refinement refinement;
    /// Its codes (equation_size).
    int size;
    /// The runs whose final equations led to it, in order, those not
    /// answered that match it included.
    std::vector<int> runs;
    /// As printed: printed_form (the refinement itself where its least
    /// squares are not finite), and its text.
    Equation printed;
    std::string text;
    /// Its criterion and its integrator's check.
    Assessment assessment;
    /// The uncertainty of each of its numbers: the standard error and the
    /// integrator's together (uncertainties); empty when unknown.
    std::vector<double> uncertainties;
};

/// How well the chosen fits: what the quality line shows.
struct Quality {
    /// Root mean square of the residuals, and 1 - RSS / the signal's sum of squares about its mean.
    double rms = 0, r2 = 0;
    /// The noise of one sample from the data alone (the root of sample_noise).
    double noise = 0;
    /// Free numbers and refined initial values, and the criterion.
    int parameters = 0;
    double criterion = 0;
    /// The residuals' mean square exceeds AnswerSettings::far_above times the noise's.
    bool far_above_noise = false;
    /// Every row was an RK4 artefact, the chosen too.
    bool artefact = false;
    /// The noise of the quiet and the loud samples; `grows` when it grows
    /// with the signal.
    NoiseSpread spread;
};

/// What -p shows.
struct Answer {
    /// The equation shown as refined: the simplest that the criterion
    /// cannot tell from the best (see fill_front); accepted when it differs
    /// from the first final equation, which (with its own scores) it is
    /// when no answer began.
    Refinement chosen;
    /// The front, simplest first: each row's criterion lies below that of the
    /// row before by more than the margin; the chosen and the best fit
    /// are always among them, and at most AnswerSettings::front_rows (the
    /// simplest left out first).
    std::vector<FrontRow> front;
    /// Rows of `front` that are the chosen and the best fit (the lowest least squares).
    size_t chosen_row = 0, best_row = 0;
    /// Final equations whose answer finished, that the stop request cut short
    /// (they count with what they reached), and that it left before they began.
    int refined = 0, cut_short = 0, skipped = 0;
    /// The chosen as printed (its numbers as its text writes them), its
    /// text, its numbers' uncertainties and its quality.
    Equation printed;
    std::string text;
    std::vector<double> uncertainties;
    Quality quality;
};

/// The least squares that rounding alone gives the data's true solution:
/// the data file's numbers (but the first, the start) are taken as written
/// to the most significant digits any of them needs, each off by a uniform
/// error of up to half its last digit (variance step^2 / 12). 0 for numbers
/// written in full (16 digits or more).
double rounding_floor(const MeasuredData &data);

/// The answer for `finals` (at least one; the first is the best run's, the
/// others in the order they should be refined, the most promising first):
/// each answered one (FinalEquation::answered; the first always) polished
/// (polish: rewritten, refined, pruned by the criterion, its phases to
/// phase_errors standard errors), and the front filled (fill_front) on the
/// data's floors (data_floors): the runs of those not answered count with
/// the row they match. The equations are answered on the threads of `team`,
/// in order; with a deadline in `stop`, each may take a fair share of the
/// time left among those not begun (so that no one takes the time of the
/// others), and counts with what it reached when its share or `stop` cuts it
/// short; those not begun when `stop` asks are skipped. Without a stop, the
/// same whatever the threads.
Answer answer_of(const std::vector<FinalEquation> &finals, const MeasuredData &data, Team team,
                 const StopRequest &stop = {}, const AnswerSettings &settings = {});

} // namespace odesearch

#endif
