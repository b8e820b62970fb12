// The final equations of a job, for their refinement (-p).
#ifndef ODESEARCH_FINAL_EQUATIONS_H
#define ODESEARCH_FINAL_EQUATIONS_H

#include <set>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/executor.h"
#include "core/stop_request.h"
#include "io/data_file.h"

namespace odesearch {

/// The distinct final equations of a job's runs, simplified; past a bound,
/// those of the runs with the lowest least squares.
class DistinctEquations {
public:
    /// Equations of runs on data whose times_finite is `finite_times`.
    explicit DistinctEquations(bool finite_times) : finite_times(finite_times) {}
    /// The final equation of a run, whose least squares were `least_squares`,
    /// unless an equal one is already there.
    void add(const Equation &final_equation, double least_squares);
    /// `first` and then the others, to refine.
    std::vector<Equation> starting_with(const Equation &first) const;

private:
    struct Kept {
        /// The least squares of the run, NaN as the worst.
        double badness;
        std::string key;
        Equation equation;
    };
    static constexpr size_t LIMIT = 100;
    bool finite_times;
    std::set<std::string> keys;
    std::vector<Kept> kept;
};

/// The lines of -p: the first of `starts` as a person writes it, and the best
/// refinement of them all (made on the threads of `team`, cut short when
/// `stop` asks, as refine_best does) with its scores, then, when the data
/// estimated its initial derivatives, those refined with the numbers; its
/// solution goes to `y_refined`.
std::string refined_report(const MeasuredData &data, const std::vector<Equation> &starts, Team team,
                           std::vector<double> &y_refined, const StopRequest &stop = StopRequest());

} // namespace odesearch

#endif
