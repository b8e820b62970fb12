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
    /// squares rise by at most this share of those of the full refinement
    /// (at least of the data's rounding floor).
    double prune_relative = 0.05;
    /// An equation fits as well as the best when its least squares exceed the
    /// best by at most this share of them, or by the data's rounding floor.
    double choice_relative = 0.05;
    /// Numbers within this share of each other (and 1e-12) are the same equation's.
    double same_relative = 1e-6;
    /// A phase within this many standard errors of a multiple of pi/2 is tried as it.
    double phase_errors = 3;
    /// At most this many rows of the front.
    size_t front_rows = 8;
    /// Of the refinement of each final equation.
    RefineLimits limits;
    /// Of the refinements of an equation with a term taken away, which start
    /// near the numbers they end at.
    RefineLimits trial_limits{25, 2500000};
};

/// A row of the front: a distinct refined equation and the runs that ended at it.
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
    /// The equation shown as refined: the simplest of the front that fits as
    /// well as its best; not accepted (the first final equation and its
    /// scores) when no refinement finished or none changed it.
    Refinement chosen;
    /// The front: for rising size, the simplest equation that fits better
    /// than every simpler one (beyond the tolerance), with the chosen and the
    /// best fit always among its rows.
    std::vector<FrontRow> front;
    /// Rows of `front` that are the chosen and the best fit (the lowest least squares).
    size_t chosen_row = 0, best_row = 0;
    /// Final equations whose refinement finished, and those the stop request cut short or left.
    int refined = 0, skipped = 0;
};

/// The least squares that rounding alone gives the data's true solution:
/// the data file's numbers (but the first, the start) are taken as written
/// to the most significant digits any of them needs, each off by a uniform
/// error of up to half its last digit (variance step^2 / 12). 0 for numbers
/// written in full (16 digits or more).
double rounding_floor(const MeasuredData &data);

/// The answer for `finals` (at least one; the first is the best run's, the
/// others in the order they should be refined, the most promising first):
/// each refined (refine), then pruned: a term (terms_of) goes when the least
/// squares without it, first as they are and else refined again, stay within
/// the tolerance of those of the full refinement; once no term can go, the
/// equation is rewritten with its phases to their standard errors and kept
/// so when that fits as well. The equations are refined on the threads of
/// `team`, in order; those that `stop` cuts short are skipped. Without a
/// stop, the same whatever the threads.
Answer answer_of(const std::vector<FinalEquation> &finals, const MeasuredData &data, Team team,
                 const StopRequest &stop = {}, const AnswerSettings &settings = {});

/// Wall seconds that answer_of takes for `candidates` final equations of
/// order `degree` on `threads` threads, estimated from the answer of one
/// probe equation (y^(n) = 0.001*y^(n-1) - ... - y) on `data`, timed now on this
/// thread: a final equation of a job costs ANSWER_PROBES probes.
double answer_seconds(const MeasuredData &data, int degree, int candidates, int threads);

/// What a job's final equation costs to answer, in probes of answer_seconds:
/// measured on data of known equations by bench/bench_answers (times).
const double ANSWER_PROBES = 6;

} // namespace odesearch

#endif
