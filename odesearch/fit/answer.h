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
};

/// How the answer is made: the tolerances that decide whether two fits are
/// as good, and the bounds of the work.
struct AnswerSettings {
    /// A term goes when, taken away and the rest refined again, the least
    /// squares stay within this share of the best fit on the way (of at least
    /// the data's rounding floor): a term the data lack buys at most about
    /// 1 %, one they need costs 100 times its fit and more (bench_answers).
    /// Negative: no term goes.
    double prune_relative = 0.05;
    /// An equation fits as well as the best when its least squares exceed the
    /// best by at most this share of them, or by the data's rounding floor,
    /// whichever is more.
    double choice_relative = 0.05;
    /// Refined equations of the same codes whose numbers lie within this share
    /// of each other (and 1e-12) are one.
    double same_relative = 1e-6;
    /// A phase within this many standard errors of a multiple of pi/2 is tried as it.
    double phase_errors = 3;
    /// At most this many rows of the front.
    size_t front_rows = 8;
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
    /// The runs whose final equations led to it, in order.
    std::vector<int> runs;
    /// As a person writes it, the numbers to half their standard errors.
    std::string text;
};

/// What -p shows.
struct Answer {
    /// The equation shown as refined: the simplest (fewest codes) of all
    /// that fits as well as the best; accepted when it differs from the first
    /// final equation, which (with its own scores) it is when no answer began.
    Refinement chosen;
    /// The front, simplest first: each row fits better than the one before
    /// by more than the tolerance of the choice; the chosen and the best fit
    /// are always among them, and at most AnswerSettings::front_rows (the
    /// simplest left out first).
    std::vector<FrontRow> front;
    /// Rows of `front` that are the chosen and the best fit (the lowest least squares).
    size_t chosen_row = 0, best_row = 0;
    /// Final equations whose answer finished, that the stop request cut short
    /// (they count with what they reached), and that it left before they began.
    int refined = 0, cut_short = 0, skipped = 0;
};

/// The least squares that rounding alone gives the data's true solution:
/// the data file's numbers (but the first, the start) are taken as written
/// to the most significant digits any of them needs, each off by a uniform
/// error of up to half its last digit (variance step^2 / 12). 0 for numbers
/// written in full (16 digits or more).
double rounding_floor(const MeasuredData &data);

/// The answer for `finals` (at least one; the first is the best run's, the
/// others in the order they should be refined, the most promising first):
/// each rewritten (rewrite) and refined (refine), then pruned: the term
/// (terms_of) whose loss costs least, at once when it costs nothing even
/// unrefined, else with the rest refined again, goes while the least squares
/// stay within the tolerance of the best fit on the way; then the equation
/// is rewritten with its phases to phase_errors standard errors and kept so
/// when that, refined, fits as well. The equations are answered on the
/// threads of `team`, in order; with a deadline in `stop`, each may take a
/// fair share of the time left among those not begun (so that no one takes
/// the time of the others), and counts with what it reached when its share
/// or `stop` cuts it short; those not begun when `stop` asks are skipped.
/// Without a stop, the same whatever the threads.
Answer answer_of(const std::vector<FinalEquation> &finals, const MeasuredData &data, Team team,
                 const StopRequest &stop = {}, const AnswerSettings &settings = {});

} // namespace odesearch

#endif
