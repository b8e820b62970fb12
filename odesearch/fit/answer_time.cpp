/*
 * Estimates how long answering a set of equations will take by timing one small probe equation and
 * scaling that time by the ratio of their work to the probe's.
 */
#include "fit/answer_time.h"

#include <algorithm>
#include <chrono>

#include "fit/answer.h"
#include "fit/simplify.h"

namespace odesearch {

namespace {

/// y^(n) = 0.001*y^(n-1) - y^(n-2) - ... - y; y' = -y.
Equation answer_probe(int degree)
{
    Equation probe;
    probe.degree = degree;
    for (int i = 0; i < degree; i++) {
        probe.trees.push_back({degree - i});
        probe.params.push_back(i == 0 ? 0.001 : -1.0);
    }
    // The loop would give the single term y the coefficient 0.001, a growing solution; this makes
    // it decay.
    if (degree == 1)
        probe.params = {-1.0};
    return probe;
}

} // namespace

double probe_seconds(const MeasuredData &data, int degree)
{
    const auto start = std::chrono::steady_clock::now();
    answer_of({FinalEquation{answer_probe(degree), 0.0, {1}}}, data, Team());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double answer_work(const Equation &e)
{
    const double codes = 1 + static_cast<double>(code_count(e));
    return codes * static_cast<double>(free_parameters(e).size() + 1);
}

double answer_seconds(double probe, int degree, const std::vector<double> &works, int threads)
{
    double total = 0, largest = 0;
    for (double w : works) {
        total += w;
        largest = std::max(largest, w);
    }
    // One answer is not split among threads: works 10, 20 and 30 on 4 threads give max(60 / 4, 30)
    // = 30.
    const double shared = std::max(total / std::max(threads, 1), largest);
    return ANSWER_PROBES * probe * shared / answer_work(answer_probe(degree));
}

} // namespace odesearch
