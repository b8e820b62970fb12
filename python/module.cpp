// The Python module _odesearch: the engine's search, refinement and
// integration for arrays of numbers. The package odesearch (python/odesearch)
// checks the arguments and wraps the plain values returned here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/executor.h"
#include "fit/final_equations.h"
#include "fit/refine.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "io/derivatives.h"
#include "scoring/scoring.h"
#include "search/multi_run.h"
#include "search/search.h"

namespace py = pybind11;
using namespace odesearch;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::vector<double> values_of(const Array &a)
{
    if (a.ndim() != 1)
        throw std::invalid_argument("arrays must be one-dimensional");
    return std::vector<double>(a.data(), a.data() + a.size());
}

/// The times and values of a signal: as many, at least two, finite, the times increasing.
void check_samples(const std::vector<double> &t, const std::vector<double> &y)
{
    if (t.size() != y.size())
        throw std::invalid_argument("t and y must have the same length");
    if (t.size() < 2)
        throw std::invalid_argument("at least two samples are needed: the initial one and one after it");
    for (size_t k = 0; k < t.size(); k++)
        if (!std::isfinite(t[k]) || !std::isfinite(y[k]))
            throw std::invalid_argument("t and y must be finite (no NaN or infinity)");
    for (size_t k = 1; k < t.size(); k++)
        if (!(t[k] > t[k - 1]))
            throw std::invalid_argument("times must increase: t[" + std::to_string(k) + "] is not above t[" +
                                        std::to_string(k - 1) + "]");
}

/// The measured data of times `t` and values `y` (the first pair the initial
/// time and value) as the search reads a data file, with y', ... at t[0] from
/// `initial` (y, y', ... at t[0]), or estimated from the first samples as -i
/// estimates them when `initial` is empty.
MeasuredData measured(const std::vector<double> &t, const std::vector<double> &y, std::vector<double> initial,
                      int order)
{
    check_samples(t, y);
    MeasuredData data;
    data.t_dane = t;
    data.y_dane = y;
    if (initial.empty()) {
        initial = {y[0]};
        if (order > 1) {
            const std::vector<double> derivatives = estimate_derivatives(t, y, order - 1);
            if (derivatives.empty())
                throw std::invalid_argument("too few samples to estimate the initial derivatives; give initial");
            initial.insert(initial.end(), derivatives.begin(), derivatives.end());
            data.derivatives_estimated = true;
        }
    }
    if (initial.size() != static_cast<size_t>(order))
        throw std::invalid_argument("initial must hold one value for each order below the equation's");
    if (initial[0] != y[0])
        throw std::invalid_argument("initial[0] is y at the first time and must equal y[0]");
    data.y_poc = initial;
    return data;
}

/// Ctrl-C while a search runs without the GIL: Python's own handler only
/// marks the signal, so the search looks for it now and then and stops.
class Interrupts {
public:
    /// Runs Python's pending signal handlers; one that raises stops the search.
    void check()
    {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0)
            return;
        failure.emplace();
        flag = SIGINT;
    }
    /// After the search, with the GIL: whether it was Ctrl-C; another error is raised.
    bool interrupted()
    {
        if (!failure)
            return false;
        if (failure->matches(PyExc_KeyboardInterrupt))
            return true;
        throw *failure;
    }

    std::atomic<int> flag{0};

private:
    std::optional<py::error_already_set> failure;
};

class WatchedSearch : public SearchListener {
public:
    explicit WatchedSearch(Interrupts &interrupts) : interrupts(interrupts) {}
    void generation(const GenerationSummary &) override { interrupts.check(); }

private:
    Interrupts &interrupts;
};

/// The runs of a job, in run order, and a watch for Ctrl-C while they go.
class WatchedRuns : public RunListener {
public:
    explicit WatchedRuns(Interrupts &interrupts) : interrupts(interrupts) {}
    void finished(const RunOutcome &o) override { outcomes.push_back(o); }
    void waiting() override { interrupts.check(); }

    std::vector<RunOutcome> outcomes;

private:
    Interrupts &interrupts;
};

py::dict equation_dict(const Equation &e)
{
    py::dict d;
    d["degree"] = e.degree;
    d["right_side"] = e.right_side;
    d["trees"] = e.trees;
    d["params"] = e.params;
    d["text"] = equation_text(e);
    return d;
}

Equation equation_of(const py::dict &d)
{
    Equation e;
    e.degree = d["degree"].cast<int>();
    e.right_side = d["right_side"].cast<bool>();
    e.trees = d["trees"].cast<std::vector<std::vector<int>>>();
    e.params = d["params"].cast<std::vector<double>>();
    if (e.degree < 1 || e.trees.size() != static_cast<size_t>(e.degree + (e.right_side ? 1 : 0)))
        throw std::invalid_argument("not an equation of this module");
    for (const std::vector<int> &tree : e.trees)
        for (int c : tree)
            if (c < 0 || c > FCE_END || (c >= 1 && c < FCE_START && static_cast<size_t>(c) > e.params.size()))
                throw std::invalid_argument("not an equation of this module");
    return e;
}

py::dict fitness_dict(const Fitness &f)
{
    py::dict d;
    d["least_squares"] = f.hodn_nejmensi_ctverce;
    d["correlation"] = f.hodn_korelace;
    return d;
}

py::dict run_dict(const RunOutcome &o)
{
    py::dict d = fitness_dict(o.result.best_fitness);
    d["run"] = o.run;
    d["seed"] = o.seed;
    d["equation"] = o.result.rovnice;
    d["stopped"] = o.result.stopped;
    return d;
}

struct Settings {
    SearchConfig config;
    int runs;
    int threads;
    double time_limit;
    bool refine;
};

/// What a job leaves: its runs in run order, the best of them, and its refinement.
struct Job {
    std::vector<RunOutcome> runs;
    size_t best = 0;
    std::optional<BestRefinement> refined;
};

/// The index of the best of `runs` under the settings' comparison, the lowest among equals.
size_t best_run(const std::vector<RunOutcome> &runs, TMetoda method)
{
    Comparison comparison;
    comparison.metoda = method;
    size_t best = 0;
    for (size_t k = 1; k < runs.size(); k++)
        if (runs[k].result.best_fitness.je_lepsi(runs[best].result.best_fitness, comparison))
            best = k;
    return best;
}

/// The searches and the refinement as odesearch makes them, without the GIL.
Job run_job(const Settings &s, const MeasuredData &data, Interrupts &interrupts, const StopRequest &stop)
{
    const int threads = s.threads > 0 ? s.threads : default_threads();
    Executor executor(s.runs > 1 ? threads : std::min(threads, s.config.popul_size) - 1);
    Job job;
    if (s.runs > 1) {
        WatchedRuns watched(interrupts);
        run_searches(s.config, s.runs, data, executor, stop, watched);
        job.runs = std::move(watched.outcomes);
    } else {
        WatchedSearch watched(interrupts);
        job.runs.push_back({1, s.config.seed, run_search(s.config, data, executor.team(), watched, stop)});
    }
    job.best = best_run(job.runs, s.config.zadana_metoda);
    if (s.refine) {
        // Every distinct final equation, the best run's first.
        const bool finite_times = times_finite(data);
        DistinctEquations equations(finite_times);
        for (const RunOutcome &o : job.runs)
            equations.add(o.result.best_equation, o.result.best_fitness.hodn_nejmensi_ctverce);
        const RunOutcome &best = job.runs[job.best];
        // Derivatives that nobody measured are refined with the numbers, as -p refines them.
        RefineLimits limits;
        limits.initial_values = true;
        limits.stop = StopRequest(interrupts.flag);
        job.refined = refine_best(equations.starting_with(simplify(best.result.best_equation, finite_times)), data,
                                  executor.team(), limits);
    }
    return job;
}

py::dict search(const Array &t, const Array &y, const std::vector<double> &initial, const Settings &s)
{
    const MeasuredData data = measured(values_of(t), values_of(y), initial, s.config.rad);
    const auto deadline = s.time_limit >= 0 ? std::chrono::steady_clock::now() +
                                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(s.time_limit))
                                            : std::chrono::steady_clock::time_point::max();
    Interrupts interrupts;
    const StopRequest stop(interrupts.flag, deadline);
    Job job;
    {
        py::gil_scoped_release released;
        job = run_job(s, data, interrupts, stop);
    }
    py::dict d;
    d["interrupted"] = interrupts.interrupted();
    d["seed"] = s.config.seed;
    py::list runs;
    for (const RunOutcome &o : job.runs)
        runs.append(run_dict(o));
    const RunOutcome &best = job.runs[job.best];
    d["runs"] = runs;
    d["found"] = run_dict(best);
    d["found_equation"] = equation_dict(simplify(best.result.best_equation, times_finite(data)));
    d["convergence"] =
        py::array_t<double>(static_cast<py::ssize_t>(best.result.convergence.size()), best.result.convergence.data());
    d["generations"] = best.result.generations;
    d["t0"] = data.t_dane[0];
    d["step"] = integration_step(data);
    d["initial"] = data.y_poc;
    d["initial_estimated"] = data.derivatives_estimated;
    if (job.refined) {
        py::dict r = fitness_dict(job.refined->refinement.fitness);
        r["equation"] = equation_dict(job.refined->refinement.equation);
        r["accepted"] = job.refined->refinement.accepted;
        r["initial"] = job.refined->refinement.y_poc;
        d["refined"] = r;
    } else {
        d["refined"] = py::none();
    }
    return d;
}

/// The solution of `equation` from the values `initial` at the time `t0`, at
/// the times `t` (increasing, none before t0), with the step `step` of the
/// data's integration at most.
Array simulate(const py::dict &equation, double t0, const std::vector<double> &initial, double step, const Array &t)
{
    const Equation e = equation_of(equation);
    if (initial.size() != static_cast<size_t>(e.degree))
        throw std::invalid_argument("initial must hold one value for each order below the equation's");
    std::vector<double> times = values_of(t);
    if (times.empty())
        return Array(0);
    if (times[0] < t0)
        throw std::invalid_argument("the solution starts at the first time of the data; t must not lie before it");
    // The integration starts at t0: a first time after it is one more sample.
    const bool from_t0 = times[0] > t0;
    if (from_t0)
        times.insert(times.begin(), t0);
    check_samples(times, std::vector<double>(times.size(), 0.0));
    std::vector<double> y;
    {
        py::gil_scoped_release released;
        solve_equation_at(e, times, initial, step, y);
    }
    y.resize(times.size(), std::nan(""));
    const size_t skip = from_t0 ? 1 : 0;
    return Array(static_cast<py::ssize_t>(y.size() - skip), y.data() + skip);
}

} // namespace

PYBIND11_MODULE(_odesearch, m)
{
    m.doc() = "The search for linear ordinary differential equations, for arrays of samples.";
    py::class_<Settings>(m, "Settings")
        .def(py::init([](int order, bool g, int depth, float pc, float pm, int population, int generations,
                         int method, unsigned seed, int max_length, bool has_target, double target, int runs,
                         int threads, double time_limit, bool refine) {
                 Settings s;
                 s.config.rad = order;
                 s.config.prava_strana = g;
                 s.config.depth = depth;
                 s.config.Pc = pc;
                 s.config.Pm = pm;
                 s.config.popul_size = population;
                 s.config.iter_num = generations;
                 s.config.zadana_metoda = static_cast<TMetoda>(method);
                 s.config.seed = seed;
                 s.config.max_length = max_length;
                 s.config.has_target = has_target;
                 s.config.target = target;
                 s.runs = runs;
                 s.threads = threads;
                 s.time_limit = time_limit;
                 s.refine = refine;
                 return s;
             }),
             py::arg("order"), py::arg("g"), py::arg("depth"), py::arg("pc"), py::arg("pm"), py::arg("population"),
             py::arg("generations"), py::arg("method"), py::arg("seed"), py::arg("max_length"), py::arg("has_target"),
             py::arg("target"), py::arg("runs"), py::arg("threads"), py::arg("time_limit"), py::arg("refine"));
    m.def("search", &search, py::arg("t"), py::arg("y"), py::arg("initial"), py::arg("settings"));
    m.def("simulate", &simulate, py::arg("equation"), py::arg("t0"), py::arg("initial"), py::arg("step"),
          py::arg("t"));
    m.def("default_threads", &default_threads);
    m.def("clock_seed", [] { return static_cast<unsigned>(std::time(nullptr)); });
    py::dict codes;
    for (const auto &[name, code] : {std::pair<const char *, int>{"ADD", ADD}, {"SUB", SUB}, {"MUL", MUL},
                                     {"DIV", DIV}, {"SIN", SIN}, {"COS", COS}, {"PI", PI}})
        codes[name] = code;
    m.attr("CODES") = codes;
    m.attr("FCE_START") = FCE_START;
    m.attr("PI_VALUE") = PI_HODNOTA;
}
