// The final equations of a job, for their refinement (-p).
#ifndef ODESEARCH_FINAL_EQUATIONS_H
#define ODESEARCH_FINAL_EQUATIONS_H

#include <map>
#include <string>
#include <vector>

#include "core/equation.h"
#include "fit/answer.h"

namespace odesearch {

/// The distinct final equations of a job's runs, simplified, with the runs
/// that ended at each; past a bound, those of the runs with the lowest least
/// squares, of the equations with g and of those without each: with g they
/// fit better, so that one bound for both could leave only equations with g
/// to be chosen among.
class DistinctEquations {
public:
    /// Equations of runs on data whose times_finite is `finite_times`.
    explicit DistinctEquations(bool finite_times) : finite_times(finite_times) {}
    /// The final equation of run `run`, whose least squares were `least_squares`.
    void add(const Equation &final_equation, double least_squares, int run);
    /// `first` (simplified, the final equation of run `first_run`) and then
    /// the others, the lowest least squares first (the first found among
    /// equals), to refine.
    std::vector<FinalEquation> starting_with(const Equation &first, int first_run) const;

    /// The works of answering those kept (answer_work).
    std::vector<double> works() const;

    /// The most equations kept of each kind, with g or without.
    static constexpr size_t LIMIT = 100;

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
    /// Drops the worst kept equation with g, or without, when there are more than LIMIT of them.
    void bound(bool right_side);

    bool finite_times;
    long added = 0;
    std::map<std::string, Kept> kept;
};

} // namespace odesearch

#endif
