#include "fit/answer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "fit/front.h"
#include "fit/prune.h"

namespace odesearch {

namespace {

/// Significant digits that `v` needs to be read back as it is (1 ... 17).
int digits_of(double v)
{
    char text[40];
    for (int digits = 1; digits < 17; digits++) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, v);
        if (std::strtod(text, nullptr) == v)
            return digits;
    }
    return 17;
}

/// What the answer of the `k`-th of `n` final equations may take of `stop`'s
/// time on a team of `members`: a fair share of what is left among those not
/// begun, so that no one equation takes the time of the others.
StopRequest share_of(const StopRequest &stop, int k, int n, int members)
{
    StopRequest own = stop;
    if (stop.deadline == std::chrono::steady_clock::time_point::max())
        return own;
    const auto now = std::chrono::steady_clock::now();
    if (now >= stop.deadline)
        return own;
    const int left = n - k;
    const int shared = std::min(members, left);
    // The share as a quotient and a remainder: the time left times the
    // members would overflow the clock's numbers for a deadline far away.
    const auto rest = stop.deadline - now;
    own.deadline = now + rest / left * shared + rest % left * shared / left;
    return own;
}

} // namespace

double rounding_floor(const MeasuredData &data)
{
    // The first sample is the start, which every solution meets.
    const std::vector<double> samples(data.y_dane.begin() + (data.y_dane.empty() ? 0 : 1), data.y_dane.end());
    int digits = 1;
    for (double v : samples)
        if (std::isfinite(v) && v != 0)
            digits = std::max(digits, digits_of(v));
    // Sixteen digits and more are a number written in full.
    if (digits >= 16)
        return 0;
    double floor = 0;
    for (double v : samples) {
        if (!std::isfinite(v) || v == 0)
            continue;
        const double step = std::pow(10.0, std::floor(std::log10(std::fabs(v))) - digits + 1);
        floor += step * step / 12;
    }
    return floor;
}

Answer answer_of(const std::vector<FinalEquation> &finals, const MeasuredData &data, Team team,
                 const StopRequest &stop, const AnswerSettings &settings)
{
    const DataFloors floors =
        data_floors(data, static_cast<int>(free_initial_values(data, settings.limits).size()));
    // The finals to answer, in their order.
    std::vector<size_t> answered;
    for (size_t k = 0; k < finals.size(); k++)
        if (finals[k].answered || k == 0)
            answered.push_back(k);
    std::vector<Refinement> refined(finals.size());
    std::vector<std::optional<Assessment>> assessed(finals.size());
    std::vector<Reach> reach(finals.size(), Reach::skipped);
    const int n = static_cast<int>(answered.size());
    team.for_each(n, [&](int k, int) {
        const size_t i = answered[static_cast<size_t>(k)];
        reach[i] = polish(finals[i].equation, data, share_of(stop, k, n, team.size()), settings, floors, refined[i],
                          assessed[i]);
    });

    Answer answer;
    std::vector<char> done(finals.size(), 0);
    for (size_t i : answered) {
        done[i] = reach[i] != Reach::skipped;
        (reach[i] == Reach::finished    ? answer.refined
         : reach[i] == Reach::cut_short ? answer.cut_short
                                        : answer.skipped)++;
    }
    fill_front(answer, finals, refined, assessed, done, data, floors, settings);
    return answer;
}

} // namespace odesearch
