// How often -p answers with the true equation, on data of known equations,
// noise-free and with 1 % noise, written as odesample writes its data.
//
//   bench_answers data DIR
//       writes the data sets into DIR (one file per equation and noise).
//   bench_answers tolerances DIR
//       how much the least squares of a refinement rise when a term is taken
//       away: terms the data lack (added to the true equation) against the
//       true equation's own terms; the figures behind the tolerances of -p.
//   bench_answers times DIR RUNS
//       the final equations of RUNS seeded searches of each data set, each
//       answered alone on one thread, against the probe (probe_seconds),
//       per equation and per probe of work (answer_work): the figures behind
//       SINGLE_ANSWER_PROBES and ANSWER_PROBES.
//   bench_answers compare DIR SECONDS SEEDS BEFORE AFTER [OPTIONS...]
//       runs `BEFORE` and `AFTER` (two odesearch programs) in turns on every
//       data set, `-r 100000 -t SECONDS -p -s SEED` for SEEDS seeds, and
//       counts how often the refined answer is the true equation: the same
//       terms with each coefficient within 1e-4 of the true one at every
//       sample time, and that written as the truth is (its summands, t only
//       where it has t), within 1e-4 and within 1e-2; with the wall times.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "answer_check.h"
#include "core/equation.h"
#include "core/executor.h"
#include "core/prefix.h"
#include "fit/answer.h"
#include "fit/answer_time.h"
#include "fit/final_equations.h"
#include "fit/refine.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "scoring/kernels/rk4_kernel.h"
#include "scoring/scoring.h"
#include "search/multi_run.h"
#include "search/search.h"

using namespace odesearch;

namespace {

/// A known equation: its trees (numbers in reading order) and start.
struct Known {
    const char *file;
    const char *text;
    Equation equation;
    std::vector<double> y0;
};

Equation equation_of(int degree, std::vector<std::vector<int>> trees, std::vector<double> params)
{
    Equation e;
    e.degree = degree;
    e.trees = std::move(trees);
    e.params = std::move(params);
    return e;
}

std::vector<Known> known_equations()
{
    return {
        {"cos", "y'' = (cos(t) - 13.2)*y", equation_of(2, {{SUB, COS, 0, 2}, {1}}, {0.0, 13.2}), {0.0, 1.0}},
        {"damped", "y'' = -0.4*y' - 4*y", equation_of(2, {{2}, {1}}, {-0.4, -4.0}), {0.0, 1.0}},
        {"offgrid", "y'' = -0.23*y' - 3.7*y", equation_of(2, {{2}, {1}}, {-0.23, -3.7}), {0.0, 1.0}},
        {"small", "y'' = -0.01*y' - 4*y", equation_of(2, {{2}, {1}}, {-0.01, -4.0}), {0.0, 1.0}},
        {"decay", "y' = -0.7*y", equation_of(1, {{1}}, {-0.7}), {1.0}},
    };
}

const double NOISES[] = {0.0, 0.01};

std::string data_name(const std::string &dir, const Known &k, double noise)
{
    return dir + "/" + k.file + (noise > 0 ? "_noise1.dat" : ".dat");
}

/// A normal deviate from a generator of our own, the same on every platform.
struct Gauss {
    uint64_t state;
    double uniform()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    }
    double next() { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); }
};

/// The data of `k` as odesample writes them (RK4 at h = 0.1 up to t = 40,
/// %.5e), with normal noise of `noise` times the signal's root mean square.
std::string data_text(const Known &k, double noise)
{
    MeasuredData d;
    d.y_poc = k.y0;
    for (int i = 0; i <= 400; i++)
        d.t_dane.push_back(i * 0.1);
    std::vector<double> y;
    score_equation(k.equation, d, y);
    double rms = 0;
    for (double v : y)
        rms += v * v;
    rms = std::sqrt(rms / static_cast<double>(y.size()));
    Gauss g{12345};
    std::string text;
    char line[100];
    std::snprintf(line, sizeof line, "%.5e", 0.0);
    text += line;
    for (double v : k.y0) {
        std::snprintf(line, sizeof line, " %.5e", v);
        text += line;
    }
    text += "\n";
    for (size_t i = 1; i < y.size(); i++) {
        std::snprintf(line, sizeof line, "%.5e\t%.5e \n", d.t_dane[i], y[i] + noise * rms * g.next());
        text += line;
    }
    return text;
}

int write_data(const std::string &dir)
{
    for (const Known &k : known_equations())
        for (double noise : NOISES) {
            std::ofstream out(data_name(dir, k, noise));
            out << data_text(k, noise);
            if (!out)
                return 1;
        }
    return 0;
}

bool load(const std::string &name, int degree, MeasuredData &data)
{
    return load_data(name, degree, data, std::cerr) == 0;
}

/// `e` with `extra` (codes over params appended) added to tree `tree`.
Equation with_term(Equation e, int tree, std::vector<int> code, const std::vector<double> &numbers)
{
    std::vector<double> values = e.params;
    for (int &c : code)
        if (c >= 1 && c < FCE_START) {
            values.push_back(numbers[static_cast<size_t>(c - 1)]);
            c = static_cast<int>(values.size());
        }
    if (tree >= static_cast<int>(e.trees.size())) {
        e.right_side = true;
        e.trees.push_back(code);
    } else {
        std::vector<int> &t = e.trees[static_cast<size_t>(tree)];
        std::vector<int> sum = {ADD};
        sum.insert(sum.end(), t.begin(), t.end());
        sum.insert(sum.end(), code.begin(), code.end());
        t = sum;
    }
    number_parameters(e, values);
    return e;
}

double refined_ls(const Equation &e, const MeasuredData &data)
{
    return refine(e, data).fitness.hodn_nejmensi_ctverce;
}

int tolerances(const std::string &dir)
{
    std::printf("Relative rise of the least squares of the refinement when a term is taken away (and the rest "
                "refined again)\n");
    std::printf("%-28s %6s %12s %12s  %-44s\n", "data", "noise", "floor", "true ls", "rise: spurious terms | own terms");
    for (const Known &k : known_equations())
        for (double noise : NOISES) {
            MeasuredData data;
            if (!load(data_name(dir, k, noise), k.equation.degree, data))
                return 1;
            const double truth = refined_ls(k.equation, data);
            std::string rises;
            char text[60];
            // Terms the data lack, as a search leaves them: 0.001*t*y, 0.001*sin(t)*y, 0.001*y' (order 2), g = 0.001.
            std::vector<Equation> spurious = {with_term(k.equation, 0, {MUL, 1, 0}, {0.001}),
                                              with_term(k.equation, 0, {MUL, 1, SIN, 0}, {0.001}),
                                              with_term(k.equation, k.equation.degree, {1}, {0.001})};
            if (k.equation.degree == 2 && k.equation.params[0] == 0)
                spurious.push_back(with_term(k.equation, 1, {1}, {0.001}));
            for (const Equation &e : spurious) {
                const double over = refined_ls(e, data);
                std::snprintf(text, sizeof text, " %.2e", (truth - over) / over);
                rises += text;
            }
            rises += " |";
            // The true equation's own terms, each taken away.
            for (int tree = 0; tree < k.equation.degree; tree++) {
                const std::vector<int> &t = k.equation.trees[static_cast<size_t>(tree)];
                if (t.size() == 1 && k.equation.params[static_cast<size_t>(t[0] - 1)] == 0)
                    continue;
                Equation without = k.equation;
                std::vector<double> values = without.params;
                values.push_back(0);
                without.trees[static_cast<size_t>(tree)] = {static_cast<int>(values.size())};
                number_parameters(without, values);
                std::snprintf(text, sizeof text, " %.2e", (refined_ls(without, data) - truth) / truth);
                rises += text;
            }
            std::printf("%-28s %5.0f%% %12.3e %12.3e %s\n", k.text, noise * 100, rounding_floor(data), truth,
                        rises.c_str());
        }
    return 0;
}

/// Collects the final equations of a job's runs.
struct Finals : RunListener {
    explicit Finals(bool finite) : equations(finite) {}
    void finished(const RunOutcome &o) override
    {
        equations.add(o.result.best_equation, o.result.best_fitness.hodn_nejmensi_ctverce, o.run);
        if (o.run == 1)
            first = o.result.best_equation;
    }
    DistinctEquations equations;
    Equation first;
};

double seconds_of(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The probe equation's work, as answer_seconds counts it: its answer_work over that of a probe.
double probes_of_work(const Equation &e, double probe_work)
{
    return answer_work(e) / probe_work;
}

int times(const std::string &dir, int runs)
{
    const int threads = default_threads();
    std::printf("%d threads for the searches, one for the answers; %d runs of each data set; seconds of each "
                "final equation's answer against the probe's\n",
                threads, runs);
    std::printf("%-24s %5s %10s %10s %10s %12s %14s\n", "data", "noise", "equations", "mean s", "probe s",
                "per equation", "per probe work");
    double per_equation = 0, per_work = 0;
    int sets = 0;
    for (const Known &k : known_equations())
        for (double noise : NOISES) {
            MeasuredData data;
            if (!load(data_name(dir, k, noise), k.equation.degree, data))
                return 1;
            SearchConfig config;
            config.rad = k.equation.degree;
            config.depth = 3;
            config.seed = 1;
            Executor executor(threads);
            Finals finals(times_finite(data));
            run_searches(config, runs, data, executor, StopRequest(), finals);
            std::vector<FinalEquation> all =
                finals.equations.starting_with(simplify(finals.first, times_finite(data)), 1);
            // Those that a job answers.
            all.erase(std::remove_if(all.begin(), all.end(), [](const FinalEquation &f) { return !f.answered; }),
                      all.end());
            // The fastest of five probes, the least disturbed.
            double probe = HUGE_VAL;
            for (int i = 0; i < 5; i++)
                probe = std::min(probe, probe_seconds(data, k.equation.degree));
            // The work of the probe: what answer_seconds divides by.
            const double probe_work = answer_work(all.front().equation) /
                                      (answer_seconds(1.0, k.equation.degree, {answer_work(all.front().equation)}, 1) /
                                       ANSWER_PROBES);
            double total = 0, work_ratio = 0;
            for (const FinalEquation &f : all) {
                const double s = seconds_of([&] { answer_of({f}, data, Team()); });
                total += s;
                work_ratio += s / (probe * probes_of_work(f.equation, probe_work));
            }
            const double n = static_cast<double>(all.size());
            std::printf("%-24s %4.0f%% %10zu %10.4f %10.4f %12.2f %14.2f\n", k.text, noise * 100, all.size(), total / n,
                        probe, total / n / probe, work_ratio / n);
            per_equation += total / n / probe;
            per_work += work_ratio / n;
            sets++;
        }
    std::printf("mean: %.2f probes per equation (SINGLE_ANSWER_PROBES is %.2f), %.2f probes per probe's work "
                "(ANSWER_PROBES is %.2f)\n",
                per_equation / sets, SINGLE_ANSWER_PROBES, per_work / sets, ANSWER_PROBES);
    return 0;
}

// ---- The answers of a program, read from its output ----

/// How an answer compares with the truth.
struct Verdict {
    /// The same derivatives have terms, and each coefficient is within 1e-4 of the truth's at every sample time.
    bool value_1e4 = false;
    /// Written as the truth is (the same summands, t where it has t), within 1e-4 and within 1e-2.
    bool written_1e4 = false, written_1e2 = false;
};

Verdict judge(const std::string &answer, const Known &k, const MeasuredData &data)
{
    Verdict v;
    Node rhs, truth;
    if (!parse_equation(answer, rhs) || !parse_equation(k.text, truth))
        return v;
    const int n = k.equation.degree;
    const Shape got = shape_of(rhs, n), want = shape_of(truth, n);
    double worst = 0;
    for (double t : data.t_dane)
        for (int i = 0; i < n; i++) {
            const double a = coefficient_at(rhs, n, i, t), b = coefficient_at(truth, n, i, t);
            worst = std::max(worst, std::isfinite(a) ? std::fabs(a - b) : HUGE_VAL);
        }
    const bool terms = got.present == want.present;
    v.value_1e4 = terms && worst <= 1e-4;
    v.written_1e4 = got == want && worst <= 1e-4;
    v.written_1e2 = got == want && worst <= 1e-2;
    return v;
}

/// Runs `program` on `data` as the jobs of the comparison run.
Job run_job(const std::string &program, const std::string &data, int degree, const std::string &options)
{
    return ::run_job(program + " " + data + " " + std::to_string(degree) + " 3 ne 0.8 0.2 100 100 CTVERCE " + options);
}

struct Tally {
    int jobs = 0, value = 0, e4 = 0, e2 = 0;
    double seconds = 0, slowest = 0;
    void add(const Verdict &v, const Job &j)
    {
        jobs++;
        value += v.value_1e4;
        e4 += v.written_1e4;
        e2 += v.written_1e2;
        seconds += j.seconds;
        slowest = std::max(slowest, j.seconds);
    }
    std::string line() const
    {
        char text[120];
        std::snprintf(text, sizeof text, "%3d/%-3d %3d/%-3d %3d/%-3d %5.2f %5.2f", value, jobs, e4, jobs, e2, jobs,
                      seconds / jobs, slowest);
        return text;
    }
};

int compare(const std::string &dir, const std::string &seconds, int seeds, const std::string &before,
            const std::string &after, const std::string &extra)
{
    std::printf("%u cores, vector unit %s, load average %.2f at the start\n", std::thread::hardware_concurrency(),
                vector_unit_name(widest_vector_unit()), load_average());
    std::printf("jobs: odesearch DATA N 3 ne 0.8 0.2 100 100 CTVERCE -s SEED -r 100000 -t %s -p%s%s, seeds 1 ... %d, "
                "before and after in turns\n",
                seconds.c_str(), extra.empty() ? "" : " ", extra.c_str(), seeds);
    std::printf("value: the true terms, each coefficient within 1e-4 at every sample time; written: and written as "
                "the truth is (its summands, t where it has t), within 1e-4 / 1e-2; mean and slowest wall seconds\n\n");
    std::printf("%-24s %5s | %-40s | %-40s\n", "data", "noise", "before: value written 1e-2  mean  max",
                "after: value written 1e-2  mean  max");
    Tally all[2];
    const std::string programs[2] = {before, after};
    for (const Known &k : known_equations())
        for (double noise : NOISES) {
            const std::string name = data_name(dir, k, noise);
            MeasuredData data;
            if (!load(name, k.equation.degree, data))
                return 1;
            Tally t[2];
            std::string last[2];
            for (int seed = 1; seed <= seeds; seed++)
                for (int p = 0; p < 2; p++) {
                    const std::string options = "-s " + std::to_string(seed) + " -r 100000 -t " + seconds + " -p" +
                                                (extra.empty() ? "" : " " + extra);
                    const Job j = run_job(programs[p], name, k.equation.degree, options);
                    const Verdict v = judge(j.refined, k, data);
                    t[p].add(v, j);
                    all[p].add(v, j);
                    last[p] = j.refined;
                }
            std::printf("%-24s %4.0f%% | %-40s | %-40s\n", k.text, noise * 100, t[0].line().c_str(),
                        t[1].line().c_str());
            std::printf("    last answers: %s  |  %s\n", last[0].c_str(), last[1].c_str());
        }
    std::printf("%-30s | %-40s | %-40s\n", "all", all[0].line().c_str(), all[1].line().c_str());
    std::printf("load average %.2f at the end\n", load_average());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "data" && argc == 3)
        return write_data(argv[2]);
    if (mode == "tolerances" && argc == 3)
        return tolerances(argv[2]);
    if (mode == "times" && argc == 4)
        return times(argv[2], std::atoi(argv[3]));
    if (mode == "compare" && argc >= 7) {
        std::string extra;
        for (int i = 7; i < argc; i++)
            extra += (extra.empty() ? "" : " ") + std::string(argv[i]);
        return compare(argv[2], argv[3], std::atoi(argv[4]), argv[5], argv[6], extra);
    }
    std::fprintf(stderr,
                 "usage: %s data DIR | tolerances DIR | times DIR RUNS | compare DIR SECONDS SEEDS BEFORE AFTER [OPTIONS...]\n",
                 argv[0]);
    return 2;
}
