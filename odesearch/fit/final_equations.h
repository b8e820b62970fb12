// The final equations of a job, for their refinement (-p).
#ifndef ODESEARCH_FINAL_EQUATIONS_H
#define ODESEARCH_FINAL_EQUATIONS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/equation.h"
#include "fit/answer.h"

namespace odesearch {

/// The distinct final equations of a job's runs, simplified, with the runs
/// that ended at each: the same codes with numbers within SAME_RELATIVE of
/// each other are one, the lowest least squares among them standing for
/// them. LIMIT of them with g and LIMIT without are answered (with g they
/// fit better, so that one bound for both could leave only equations with g
/// to be chosen among): of each kind those of the lowest least squares and
/// the MOST_REACHED that most runs reached among the others, since the
/// agreement of runs is evidence; the others are kept (up to TALLY_LIMIT in
/// all) so that their runs count with the rows that they match.
class DistinctEquations {
public:
    /// Equations of runs on data whose times_finite is `finite_times`.
    explicit DistinctEquations(bool finite_times) : finite_times(finite_times) {}
    /// The final equation of run `run`, whose least squares were `least_squares`.
    void add(const Equation &final_equation, double least_squares, int run);
    /// `first` (simplified, the final equation of run `first_run`) and then
    /// the others to answer, the lowest least squares first (the first found
    /// among equals), LIMIT in all; then the rest, not to be answered
    /// (FinalEquation::answered false), in the same order.
    std::vector<FinalEquation> starting_with(const Equation &first, int first_run) const;

    /// The works of answering those to be answered (answer_work).
    std::vector<double> works() const;

    /// The most equations answered of each kind, with g or without.
    static constexpr size_t LIMIT = 100;
    /// Of them, those answered for the runs that reached them.
    static constexpr size_t MOST_REACHED = 10;
    /// The most distinct equations kept; past it the worst goes, and its runs with it.
    static constexpr size_t TALLY_LIMIT = 10000;
    /// Numbers within this share of each other (and 1e-12) are the same.
    static constexpr double SAME_RELATIVE = 1e-6;

private:
    struct Kept {
        /// The least squares of the runs, NaN as the worst.
        double badness;
        /// The order in which it was first found.
        long found;
        FinalEquation equation;

        /// Whether this one is better than `other`: lower badness, the first found among equals.
        bool before(const Kept &other) const
        {
            return badness < other.badness || (badness == other.badness && found < other.found);
        }
    };
    /// The kept, best first.
    std::vector<const Kept *> ordered() const;
    /// Whether each of `ordered` is answered when `limit` of them may be.
    static std::vector<char> answered(const std::vector<const Kept *> &ordered, size_t limit);
    /// Whether each of `ordered` is answered when `limit` of each kind may be,
    /// less one of the kind of `first` (answered besides them) when given.
    static std::vector<char> answered_of_each_kind(const std::vector<const Kept *> &ordered, size_t limit,
                                                   const Equation *first);

    bool finite_times;
    long added = 0;
    /// The kept equations by their codes.
    std::map<std::string, std::vector<Kept>> kept;
    size_t count = 0;
};

} // namespace odesearch

#endif
