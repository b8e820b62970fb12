// How long the answers of -p take: a probe answer timed on this machine, and
// the work of each final equation counted in probes.
#ifndef ODESEARCH_ANSWER_TIME_H
#define ODESEARCH_ANSWER_TIME_H

#include <vector>

#include "core/equation.h"
#include "io/data_file.h"

namespace odesearch {

/// Wall seconds of the answer of one probe equation of order `degree`
/// (y^(n) = 0.001*y^(n-1) - ... - y) on `data`, timed now on this thread:
/// the unit of answer_seconds, taken on this machine as it is loaded now.
double probe_seconds(const MeasuredData &data, int degree);

/// The work of answering `e` on any data: (its codes + 1) times (its free
/// parameters + 1), as an integration costs its codes and a Jacobian an
/// integration per parameter.
double answer_work(const Equation &e);

/// Wall seconds that answer_of is expected to take on `threads` threads for
/// final equations of order `degree` whose works (answer_work) are `works`,
/// when a probe takes `probe` seconds: their work shared among the threads
/// (but at least the largest one), in probes, times ANSWER_PROBES.
double answer_seconds(double probe, int degree, const std::vector<double> &works, int threads);

/// Seconds of a final equation's answer per probe of its work (its
/// answer_work over the probe's): 0.98 on average over data of known
/// equations, 0.58 ... 1.24 each (bench/bench_answers times).
const double ANSWER_PROBES = 1;

/// Probes that a final equation's answer takes on average, for when its work
/// is not known yet: 6.1 over data of known equations, 2.0 ... 15.5 each
/// (bench/bench_answers times).
const double SINGLE_ANSWER_PROBES = 6;

} // namespace odesearch

#endif
