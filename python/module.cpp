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
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/executor.h"
#include "core/grammar.h"
#include "core/signals.h"
#include "core/stop_request.h"
#include "fit/answer.h"
#include "fit/refine.h"
#include "fit/simplify.h"
#include "io/data_file.h"
#include "io/derivatives.h"
#include "scoring/scoring.h"
#include "search/job.h"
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
/// `initial` (y, y', ... at t[0]), exact; or, when `initial` is empty, y[0] a
/// measurement and y', ... estimated from the first samples as -i estimates them.
MeasuredData measured(const std::vector<double> &t, const std::vector<double> &y, std::vector<double> initial,
                      int order)
{
    check_samples(t, y);
    MeasuredData data;
    data.t_dane = t;
    data.y_dane = y;
    if (initial.empty()) {
        data.initial_value_measured = true;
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

/// Ctrl-C while work runs without the GIL. Python runs its signal handlers
/// on the main thread only, and only when the interpreter looks; so the work
/// goes on a thread of its own while the calling thread looks every tenth of
/// a second. Each Ctrl-C adds one to `flag`: the first stops the work, and a
/// second ends the answers that a first, during the searches, left to be
/// made (run_job heeds any change of the flag after the one that stopped them).
class Interrupts {
public:
    /// Runs `work` (which looks at `flag`) on a thread of its own that never
    /// takes SIGINT or SIGTERM; called with the GIL, which it releases while
    /// it waits. Every tenth of a second while the work goes, and once after
    /// it, Python's signal handlers run and then `tick`, with the GIL. Throws
    /// what `work` throws.
    template <typename Work, typename Tick> void watch(Work work, Tick tick)
    {
        std::future<void> done;
        {
            // Ctrl-C is left to the threads that Python runs.
            const InterruptsHeld held;
            done = std::async(std::launch::async, std::move(work));
        }
        for (bool ended = false; !ended;) {
            {
                py::gil_scoped_release released;
                ended = done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
            }
            look(tick);
        }
        done.get();
    }
    /// After the work, with the GIL: whether Ctrl-C came; another error that
    /// a handler or a tick raised is raised now.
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
    template <typename Tick> void look(Tick &tick)
    {
        try {
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
            tick();
        } catch (const py::error_already_set &e) {
            // What a handler or a tick raised stops the work; the first error
            // that is no Ctrl-C is the one raised in the end.
            flag.fetch_add(1);
            if (!failure || (failure->matches(PyExc_KeyboardInterrupt) && !e.matches(PyExc_KeyboardInterrupt)))
                failure.emplace(e);
        }
    }

    std::optional<py::error_already_set> failure;
};

/// What the Python module hears of a job, on the job's thread: the warnings,
/// kept for the package to issue, and how far the job has come, for the
/// package's progress callback (read with the GIL on the calling thread).
class WatchedJob : public JobListener {
public:
    explicit WatchedJob(const JobConfig &config)
        : config(config), comparison(comparison_of(config.search)), best(comparison)
    {
    }
    void generation(const GenerationSummary &summary) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const Fitness &f = summary.generation_best.je_lepsi(summary.best_before, comparison) ? summary.generation_best
                                                                                             : summary.best_before;
        single = {summary.iter, f};
        changes++;
    }
    void arrived(const RunOutcome &outcome) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done++;
        best.offer(outcome);
        changes++;
    }
    void searches_ended(const JobResult &so_far) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = so_far.reported;
        changes++;
    }
    void answers_started(int) override { set_stage("answers"); }
    void warning(const char *message) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        said.emplace_back(message);
    }
    /// The job has ended.
    void ended() { set_stage("done"); }

    /// With the GIL: how far the job has come, when that changed since the
    /// last call (else None): its stage ("search", "answers", "done"), the
    /// runs asked and ended, the generations of a search and, of a single
    /// search, the last generation scored, the best least squares and
    /// correlation so far and the best's run (None before there is one), the
    /// seconds since the job's start.
    py::object progress()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (changes == told)
            return py::none();
        told = changes;
        py::dict d;
        d["stage"] = stage;
        d["runs"] = config.runs;
        d["generations"] = config.search.iter_num;
        d["done"] = done;
        d["generation"] = single ? py::cast(single->generation) : py::none();
        const std::optional<Fitness> leader =
            best.best() ? std::optional<Fitness>(best.best()->result.best_fitness)
                        : single ? std::optional<Fitness>(single->fitness) : std::nullopt;
        d["least_squares"] = leader ? py::cast(leader->hodn_nejmensi_ctverce) : py::none();
        d["correlation"] = leader ? py::cast(leader->hodn_korelace) : py::none();
        d["run"] = best.best() ? py::cast(best.best()->run) : leader ? py::cast(1) : py::none();
        d["elapsed"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - config.start).count();
        return std::move(d);
    }
    /// What the searches said, each as it was said, after the job.
    std::vector<std::string> warnings()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return said;
    }

private:
    struct Generation {
        int generation;
        Fitness fitness;
    };
    void set_stage(const char *now)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stage = now;
        changes++;
    }

    const JobConfig &config;
    const Comparison comparison;
    std::mutex mutex;
    const char *stage = "search";
    int done = 0;
    std::optional<Generation> single;
    BestRun best;
    long changes = 1, told = 0;
    std::vector<std::string> said;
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
            if (c < 0 || (c >= FCE_START && !is_function(c)) ||
                (c >= 1 && c < FCE_START && static_cast<size_t>(c) > e.params.size()))
                throw std::invalid_argument("not an equation of this module");
    return e;
}

/// Where each free parameter of `equation` sits (parameter_places), in
/// the order of its parameters: its index ("parameter"), the coefficient it
/// belongs to ("coefficient": "f0", "f1", ... of y, y', ..., or "g") and the
/// text of its summand ("summand").
py::list parameter_places_of(const py::dict &equation)
{
    const Equation e = equation_of(equation);
    py::list places;
    for (const ParameterPlace &p : parameter_places(e)) {
        py::dict d;
        d["parameter"] = p.parameter;
        d["coefficient"] = p.tree == e.degree ? std::string("g") : "f" + std::to_string(p.tree);
        d["summand"] = p.summand;
        places.append(d);
    }
    return places;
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
    d["g"] = o.result.best_equation.right_side;
    d["equation"] = o.result.rovnice;
    d["stopped"] = o.result.stopped;
    return d;
}

py::dict refinement_dict(const Refinement &r)
{
    py::dict d = fitness_dict(r.fitness);
    d["equation"] = equation_dict(r.equation);
    d["accepted"] = r.accepted;
    d["initial"] = r.y_poc;
    d["standard_errors"] = r.standard_errors;
    return d;
}

py::dict quality_dict(const Quality &q)
{
    py::dict d;
    d["rms"] = q.rms;
    d["r2"] = q.r2;
    d["noise"] = q.noise;
    d["parameters"] = q.parameters;
    d["criterion"] = q.criterion;
    d["far_above_noise"] = q.far_above_noise;
    d["noise_grows"] = q.spread.grows;
    d["loud_noise"] = q.spread.loud_noise;
    d["quiet_noise"] = q.spread.quiet_noise;
    d["artefact"] = q.artefact;
    return d;
}

py::list front_list(const Answer &answer)
{
    py::list rows;
    for (size_t k = 0; k < answer.front.size(); k++) {
        const FrontRow &row = answer.front[k];
        py::dict d = refinement_dict(row.refinement);
        d["size"] = row.size;
        d["runs"] = row.runs;
        d["text"] = row.text;
        d["chosen"] = k == answer.chosen_row;
        d["best_fit"] = k == answer.best_row;
        d["criterion"] = row.assessment.value;
        d["integrator_floor"] = row.assessment.check.floor;
        d["artefact"] = row.assessment.check.artefact;
        d["uncertainties"] = row.uncertainties;
        rows.append(d);
    }
    return rows;
}

/// The message of a warning without its line feed.
std::string warning_text(std::string message)
{
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    return message;
}

/// The searches and the answer of `settings` as odesearch makes them (-p
/// with -t included), on a thread of their own without the GIL; the job's
/// time counts from the call. `progress`, unless None, is called with
/// WatchedJob::progress, with the GIL, whenever it changed, at most every
/// tenth of a second and once at the end.
py::dict search(const Array &t, const Array &y, const std::vector<double> &initial, const JobConfig &settings,
                const py::object &progress)
{
    const MeasuredData data = measured(values_of(t), values_of(y), initial, settings.search.rad);
    JobConfig config = settings;
    config.start = std::chrono::steady_clock::now();
    Interrupts interrupts;
    WatchedJob watched(config);
    JobResult job;
    interrupts.watch(
        [&] {
            job = run_job(config, data, interrupts.flag, watched);
            watched.ended();
        },
        [&] {
            if (progress.is_none())
                return;
            if (py::object state = watched.progress(); !state.is_none())
                progress(state);
        });
    py::dict d;
    d["interrupted"] = interrupts.interrupted();
    d["seed"] = config.search.seed;
    py::list runs;
    for (const RunOutcome &o : job.runs)
        runs.append(run_dict(o));
    const SearchResult &best = job.best.result;
    d["runs"] = runs;
    d["found"] = run_dict(job.best);
    d["found_equation"] = equation_dict(job.simplified);
    d["convergence"] = py::array_t<double>(static_cast<py::ssize_t>(best.convergence.size()), best.convergence.data());
    d["generations"] = best.generations;
    d["t0"] = data.t_dane[0];
    d["step"] = integration_step(data);
    d["initial"] = data.y_poc;
    d["initial_estimated"] = data.derivatives_estimated;
    d["initial_measured"] = data.initial_value_measured;
    if (job.answer) {
        d["refined"] = refinement_dict(job.answer->chosen);
        // The text that -p shows, the function that was scored.
        d["refined"]["text"] = job.answer->text;
        d["refined"]["uncertainties"] = job.answer->uncertainties;
        d["refined"]["printed"] = equation_dict(job.answer->printed);
        d["quality"] = quality_dict(job.answer->quality);
        d["front"] = front_list(*job.answer);
        py::dict answers;
        answers["refined"] = job.answer->refined;
        answers["cut_short"] = job.answer->cut_short;
        answers["skipped"] = job.answer->skipped;
        d["answers"] = answers;
    } else {
        d["refined"] = py::none();
        d["quality"] = py::none();
        d["front"] = py::list();
        d["answers"] = py::none();
    }
    py::list warnings;
    for (const std::string &message : watched.warnings())
        warnings.append(warning_text(message));
    d["warnings"] = warnings;
    return d;
}

/// The solution of `equation` from the values `initial` at the time `t0`, at
/// the times `t` (increasing, none before t0), with the step `step` of the
/// data's integration at most; Ctrl-C ends it with KeyboardInterrupt.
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
    Interrupts interrupts;
    const StopRequest stop(interrupts.flag);
    interrupts.watch([&] { solve_equation_at(e, times, initial, step, y, stop); }, [] {});
    if (interrupts.interrupted()) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    y.resize(times.size(), std::nan(""));
    const size_t skip = from_t0 ? 1 : 0;
    return Array(static_cast<py::ssize_t>(y.size() - skip), y.data() + skip);
}

} // namespace

PYBIND11_MODULE(_odesearch, m)
{
    m.doc() = "The search for linear ordinary differential equations, for arrays of samples.";
    py::class_<JobConfig>(m, "Settings")
        .def(py::init([](int order, std::optional<bool> g, int depth, float pc, float pm, int population, int generations,
                         int method, unsigned seed, int max_length, bool has_target, double target, int runs,
                         int threads, double time_limit, bool refine, int refine_every, int restart_after,
                         bool spoil_probe) {
                 JobConfig c;
                 c.search.rad = order;
                 // None: the runs try both, the odd ones without g (as -a with ne).
                 c.search.prava_strana = g.value_or(false);
                 c.search.alternate_g = !g.has_value();
                 c.search.depth = depth;
                 c.search.Pc = pc;
                 c.search.Pm = pm;
                 c.search.popul_size = population;
                 c.search.iter_num = generations;
                 c.search.zadana_metoda = static_cast<TMetoda>(method);
                 c.search.seed = seed;
                 c.search.max_length = max_length;
                 c.search.has_target = has_target;
                 c.search.target = target;
                 c.search.refinement.every = refine_every;
                 c.search.restart_after = restart_after;
                 c.runs = runs;
                 c.threads = threads;
                 c.time_limit = time_limit;
                 c.answer = refine;
                 c.keep_runs = true;
                 // For tests: the kernel's probe sees a difference from GSL's stepper.
                 c.scoring = fast_scoring(VectorUnit::avx512, spoil_probe);
                 return c;
             }),
             py::arg("order"), py::arg("g"), py::arg("depth"), py::arg("pc"), py::arg("pm"), py::arg("population"),
             py::arg("generations"), py::arg("method"), py::arg("seed"), py::arg("max_length"), py::arg("has_target"),
             py::arg("target"), py::arg("runs"), py::arg("threads"), py::arg("time_limit"), py::arg("refine"),
             py::arg("refine_every"), py::arg("restart_after"), py::arg("spoil_probe") = false)
        .def_property(
            "functions", [](const JobConfig &c) { return unary_names(c.search.functions); },
            [](JobConfig &c, const std::vector<std::string> &names) {
                if (!unaries_named(names, c.search.functions))
                    throw std::invalid_argument("functions must name at least one of " + unary_list(unary_codes()));
            })
        .def_property(
            "proposals", [](const JobConfig &c) { return c.search.proposals; },
            [](JobConfig &c, int k) { c.search.proposals = k; })
        .def_property(
            "deep_share", [](const JobConfig &c) { return c.search.deep_share; },
            [](JobConfig &c, int percent) { c.search.deep_share = percent; });
    m.attr("DEFAULT_REFINE_EVERY") = DEFAULT_REFINE_EVERY;
    m.attr("DEFAULT_RESTART_AFTER") = DEFAULT_RESTART_AFTER;
    m.attr("DEFAULT_PROPOSALS") = DEFAULT_PROPOSALS;
    m.attr("DEFAULT_DEEP_SHARE") = DEFAULT_DEEP_SHARE;
    m.attr("RECOMMENDED_RUNS") = RECOMMENDED_RUNS;
    m.def("search", &search, py::arg("t"), py::arg("y"), py::arg("initial"), py::arg("settings"),
          py::arg("progress") = py::none());
    m.def("parameter_places", &parameter_places_of, py::arg("equation"));
    m.def("simulate", &simulate, py::arg("equation"), py::arg("t0"), py::arg("initial"), py::arg("step"),
          py::arg("t"));
    m.def("default_threads", &default_threads);
    m.def("clock_seed", [] { return static_cast<unsigned>(std::time(nullptr)); });
    py::dict codes;
    py::list grammar;
    for (const Primitive &p : PRIMITIVES) {
        codes[p.key] = p.code;
        py::dict row;
        row["code"] = p.code;
        row["key"] = p.key;
        row["arity"] = p.arity;
        row["symbol"] = p.symbol;
        row["sympy"] = p.sympy;
        row["value"] = p.arity == 0 ? py::cast(p.number) : py::none();
        grammar.append(row);
    }
    m.attr("CODES") = codes;
    m.attr("GRAMMAR") = grammar;
    m.attr("FUNCTIONS") = unary_names(unary_codes());
    m.attr("DEFAULT_FUNCTIONS") = unary_names(default_unaries());
    m.attr("FCE_START") = FCE_START;
    m.attr("PI_VALUE") = PI_HODNOTA;
}
