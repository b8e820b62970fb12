"""Find a linear ordinary differential equation whose solution reproduces a signal.

A candidate equation of order n is

    y^(n)(t) = f_{n-1}(t) y^(n-1)(t) + ... + f_1(t) y'(t) + f_0(t) y(t)  [+ g(t)]

with coefficients built from t, constants, + - * /, PI and the unary functions
chosen (``functions``: sin and cos by default; exp and log as well). A genetic
search integrates each candidate with fourth-order Runge-Kutta at the step of
the samples and keeps those whose solution comes closest. The numbers are
those of the command-line program ``odesearch`` with the same settings.

    >>> import numpy as np, odesearch
    >>> t = np.arange(401) * 0.1
    >>> result = odesearch.search(t, y, order=2, initial=[0.0, 1.0], seed=7, runs=6, time_limit=None)
    >>> print(result.refined)
"""

import math
import numbers
import warnings

import numpy as np

from . import _odesearch
from ._progress import ProgressLines
from ._views import COEFFICIENT_COLUMNS, front_table, latex_of_text, plot_result

__all__ = ["search", "Result", "ODESearch", "SearchInterrupted", "ProgressLines", "METHODS", "DEFAULT_REFINE_EVERY",
           "DEFAULT_RESTART_AFTER", "FUNCTIONS", "DEFAULT_FUNCTIONS", "DEFAULT_PROPOSALS", "DEFAULT_DEEP_SHARE",
           "DEFAULT_TIME_LIMIT", "RECOMMENDED_RUNS"]

#: Generations between refinements of the constants that pays best on known equations.
DEFAULT_REFINE_EVERY = _odesearch.DEFAULT_REFINE_EVERY
#: Generations without a better best before a restart, where constants are refined.
DEFAULT_RESTART_AFTER = _odesearch.DEFAULT_RESTART_AFTER
#: Structures of the weak form put into generation 0 and each restart, and the
#: percent of the grown candidates with every tree to the depth, as -a takes them.
DEFAULT_PROPOSALS = _odesearch.DEFAULT_PROPOSALS
DEFAULT_DEEP_SHARE = _odesearch.DEFAULT_DEEP_SHARE
#: The runs of ``runs=None``, the command line's -a: more than a time limit
#: lets be made, so that the time alone ends the job.
RECOMMENDED_RUNS = _odesearch.RECOMMENDED_RUNS
#: Seconds of wall time that a search without ``time_limit`` takes: the
#: recommended job as the command line's -a 10 makes it.
DEFAULT_TIME_LIMIT = 10.0

#: The unary functions that ``functions`` may name, and those of a search without it.
FUNCTIONS = tuple(_odesearch.FUNCTIONS)
DEFAULT_FUNCTIONS = tuple(_odesearch.DEFAULT_FUNCTIONS)

#: The comparisons of candidates, by the names this module takes, and the
#: command line's words for them.
METHODS = {"least_squares": 0, "correlation": 1, "weighted_sum": 2}
_CLI_METHODS = {"CTVERCE": 0, "KORELACE": 1, "VAZSOUCET": 2}


class SearchInterrupted(KeyboardInterrupt):
    """Ctrl-C ended the search early; ``result`` holds the best found so far."""

    def __init__(self, result):
        super().__init__("the search was interrupted; the best found so far is in .result")
        self.result = result


def _whole(name, value, lowest, allow_none=False, highest=2**31 - 1):
    if value is None and allow_none:
        return None
    # 2.0 is the float that grids of parameters (and arithmetic) make of 2.
    if (isinstance(value, numbers.Real) and not isinstance(value, (bool, numbers.Integral))
            and math.isfinite(value) and float(value).is_integer()):
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} must be a whole number, not {value!r}")
    if value < lowest:
        raise ValueError(f"{name} must be at least {lowest}, not {value}")
    if value > highest:
        raise ValueError(f"{name} must be at most {highest}, not {value}")
    return int(value)


def _real(name, value, lowest=None, highest=None, allow_none=False):
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, not {value!r}")
    if (lowest is not None and value < lowest) or (highest is not None and value > highest):
        raise ValueError(f"{name} must lie between {lowest} and {highest}, not {value}")
    return float(value)


def _progress(verbose, runs, generations, time_limit):
    if callable(verbose):
        return verbose
    if isinstance(verbose, (bool, np.bool_)) or (isinstance(verbose, numbers.Integral) and verbose >= 0):
        return ProgressLines(runs if runs != RECOMMENDED_RUNS else None, generations, time_limit) if verbose else None
    raise ValueError(f"verbose must be True, False, a whole number of at least 0 or a callable, not {verbose!r}")


def _samples(name, values):
    try:
        array = np.asarray(values, dtype=float)
    except (TypeError, ValueError) as e:
        raise ValueError(f"{name} must be an array of numbers") from e
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{name} must be finite: it holds NaN or infinity")
    return np.ascontiguousarray(array)


def _right_side(g):
    # None leaves g to the runs, as the command line's -a does; anything but a boolean or "auto" is a
    # mistake ("no" is not True).
    if g is None or (isinstance(g, str) and g == "auto"):
        return None
    if isinstance(g, (bool, np.bool_)):
        return bool(g)
    raise ValueError(f"g must be True, False, None or \"auto\", not {g!r}")


def _warn_of_quality(quality):
    # What the program says on standard error after the answer.
    if quality is None:
        return
    if quality["artefact"]:
        warnings.warn("the answer is an artefact of the RK4 integrator (at half the step it comes out otherwise); "
                      "data of a finer step would help", RuntimeWarning, stacklevel=3)
    elif quality["far_above_noise"]:
        warnings.warn(f"the answer's residuals (RMS {quality['rms']:.3g}) lie far above the noise of the data "
                      f"({quality['noise']:.3g}): it does not explain them; g, a higher order or a longer "
                      "time_limit may help", RuntimeWarning, stacklevel=3)
    elif quality["noise_grows"]:
        warnings.warn(f"the noise of the data grows with the signal (its estimate {quality['loud_noise']:.3g} "
                      f"at the largest values, {quality['quiet_noise']:.3g} at the smallest): the criterion weighs "
                      "every sample alike, so the answer may fit the noise of the largest values rather than be the "
                      "law; more samples or data of the same noise everywhere would help", RuntimeWarning,
                      stacklevel=3)


def _functions(functions):
    if functions is None:
        return list(DEFAULT_FUNCTIONS)
    known = ", ".join(FUNCTIONS)
    if not isinstance(functions, (list, tuple)):
        raise ValueError(f"functions must be a list of names of functions ({known}), not {functions!r}")
    if not functions:
        raise ValueError(f"functions must name at least one function ({known})")
    for name in functions:
        if name not in FUNCTIONS:
            raise ValueError(f"functions may name {known}, not {name!r}")
    return list(functions)


def _initial(initial, order):
    if initial is None:
        return []
    values = [_real("initial", v) for v in np.atleast_1d(np.asarray(initial, dtype=float))]
    if len(values) != order:
        raise ValueError(f"initial must hold {order} values (y, y', ... at the first time), not {len(values)}")
    return values


def _coefficients(answer, printed, errors):
    """The free numbers of ``answer`` (an equation of the module; ``printed`` the same as its text writes it), each
    a dict: the coefficient it belongs to ("coefficient": "f0", "f1", ... of y, y', ..., or "g"), the summand of
    that coefficient's outermost sum that holds it as the text writes it ("summand"), its value ("value") and its
    uncertainty ("error", from ``errors``, indexed as its parameters; None where not estimated)."""
    records = []
    for place in _odesearch.parameter_places(printed):
        k = place["parameter"]
        records.append({"coefficient": place["coefficient"], "summand": place["summand"],
                        "value": answer["params"][k], "error": errors[k] if k < len(errors) and errors[k] > 0 else None})
    return records


class Result:
    """What a search found.

    Attributes: ``equation`` (the best equation as a person writes it),
    ``refined`` (the answer: the simplest equation that fits as well as the
    best, refined and pruned, or None without refinement), ``coefficients``
    (the numbers of the answer, each named by its coefficient and summand,
    with its uncertainty; ``coefficients_table()`` as a table), ``quality`` (of
    the answer: residuals' rms, r2, the data's noise, parameters, criterion,
    far_above_noise, artefact, noise_grows with loud_noise and quiet_noise; None without
    refinement), ``least_squares``
    and ``correlation`` (of the answer: the refined equation when there is
    one), ``found`` (the search's own best: its text in the search's form and
    its scores), ``runs`` (one record per run), ``front`` (the equations worth
    reading; ``front_table()`` as a table), ``convergence`` (the least
    squares of each generation's best), ``seed``, ``generations``,
    ``answers`` (how the answers of the final equations ended).
    """

    def __init__(self, raw, order, t=None, y=None):
        self._raw = raw
        self.order = order
        # The data, which plot() shows with the fit.
        self._t, self._y = t, y
        self.t0 = raw["t0"]
        self._step = raw["step"]
        self.seed = raw["seed"]
        self.found = dict(raw["found"])
        self.runs = [dict(r) for r in raw["runs"]]
        self.convergence = np.asarray(raw["convergence"])
        self.generations = raw["generations"]
        self.equation = raw["found_equation"]["text"]
        refined = raw["refined"]
        self.refined = refined["text"] if refined is not None else None
        answer = refined if refined is not None else self.found
        self.least_squares = answer["least_squares"]
        self.correlation = answer["correlation"]
        self._answer = refined["equation"] if refined is not None else raw["found_equation"]
        #: y, y', ... at t0 from which the answer is integrated: given, or
        #: y[0] measured and y', ... estimated from the first samples, all
        #: refined with the numbers.
        self.initial = list(refined["initial"] if refined is not None else raw["initial"])
        self.initial_estimated = raw["initial_estimated"]
        #: Whether y at t0 is a measurement (``initial`` not given) rather than exact.
        self.initial_measured = raw["initial_measured"]
        #: The numbers of the answer in the order in which it is read (see
        #: _coefficients).
        self.coefficients = _coefficients(self._answer, refined["printed"] if refined is not None else self._answer,
                                          refined["uncertainties"] if refined is not None else [])
        #: How well the answer fits: the quality line of -p.
        self.quality = dict(raw["quality"]) if raw["quality"] is not None else None
        #: The refined equations of the runs worth reading, simplest first:
        #: size (codes), least squares, criterion, the runs that ended at it,
        #: the text, whether it is the answer (``chosen``), fits best
        #: (``best_fit``) or is an RK4 artefact (``artefact``, with its
        #: ``integrator_floor``).
        self.front = [{"size": row["size"], "least_squares": row["least_squares"], "criterion": row["criterion"],
                       "runs": list(row["runs"]), "equation": row["text"], "chosen": row["chosen"],
                       "best_fit": row["best_fit"], "artefact": row["artefact"],
                       "integrator_floor": row["integrator_floor"]}
                      for row in raw["front"]]
        #: Of the final equations, how many were answered in full, cut short
        #: by a stop (the time limit, Ctrl-C: they count with what they
        #: reached) and skipped by it: "refined", "cut_short", "skipped";
        #: None without refinement.
        self.answers = dict(raw["answers"]) if raw.get("answers") is not None else None

    def simulate(self, t, initial=None):
        """The solution of the answer at the times ``t`` (increasing, none before the data's first).

        It starts at the data's first time from ``initial`` (y, y', ... there:
        the result's own ``initial`` unless given), with steps no longer than
        the data's, whatever the times asked.
        """
        start = self.initial if initial is None else _initial(initial, self.order)
        return _odesearch.simulate(self._answer, self.t0, start, self._step, _samples("t", t))

    def front_table(self):
        """The front as a pandas DataFrame, a row for each of ``front``; the list itself where pandas is missing."""
        return front_table(self.front)

    def coefficients_table(self):
        """``coefficients`` as a pandas DataFrame of the columns coefficient, summand, value and error; the list
        itself where pandas is missing."""
        return front_table(self.coefficients, COEFFICIENT_COLUMNS)

    def to_latex(self):
        """The answer (``refined``, else ``equation``) as LaTeX, without the $ around it.

        With sympy installed its numbers are read as written and SymPy lays
        the equation out (fractions, functions); else the text is converted
        as it stands. Either is the equation as ``str()`` shows it.
        """
        return latex_of_text(self.refined or self.equation)

    def _repr_latex_(self):
        return f"${self.to_latex()}$"

    def plot(self):
        """A matplotlib figure of the data with the answer's solution, its residuals against time, and the convergence.

        Raises ImportError naming the package when matplotlib is not installed.
        """
        if self._t is None:
            raise ValueError("this result holds no data to plot: it was not made by search()")
        return plot_result(self, self._t, self._y)

    def to_sympy(self):
        """The answer as a sympy equation (sympy must be installed).

        Each function and operator is the grammar's SymPy form, whose values
        are the trees' everywhere: log is its safe form, log|x| for x != 0 and
        0 for x = 0, and a division a/b is a/b for b != 0 and a for b = 0, each
        as a Piecewise (SymPy drops it where the divisor is a number other
        than 0).
        """
        import sympy

        t = sympy.Symbol("t")
        y = sympy.Function("y")(t)
        x1, x2 = sympy.Symbol("x"), sympy.Symbol("y")
        rows = {row["code"]: row for row in _odesearch.GRAMMAR}
        forms = {code: sympy.sympify(row["sympy"]) for code, row in rows.items() if row["arity"] > 0}
        params = self._answer["params"]

        def tree(code):
            stack = []
            for c in reversed(code):
                if c == 0:
                    stack.append(t)
                elif c < _odesearch.FCE_START:
                    stack.append(sympy.Float(params[c - 1], 17))
                elif rows[c]["arity"] == 0:
                    stack.append(sympy.Float(rows[c]["value"], 17))
                else:
                    # The first operand is on top.
                    operands = {x1: stack.pop()}
                    if rows[c]["arity"] == 2:
                        operands[x2] = stack.pop()
                    stack.append(forms[c].xreplace(operands))
            return stack[-1]

        trees = self._answer["trees"]
        degree = self._answer["degree"]
        rhs = sum(tree(trees[i]) * y.diff(t, i) for i in range(degree))
        if self._answer["right_side"]:
            rhs += tree(trees[degree])
        return sympy.Eq(y.diff(t, degree), rhs)

    def __str__(self):
        lines = [f"{self.equation}"]
        if self.refined is not None:
            lines.append(f"refined: {self.refined}")
        lines.append(f"least squares {self.least_squares:.6g}, correlation {self.correlation:.6g}"
                     f" (seed {self.seed}, {len(self.runs)} run{'s' if len(self.runs) != 1 else ''})")
        return "\n".join(lines)

    def __repr__(self):
        return f"<odesearch.Result {self.refined or self.equation!r}>"


def search(t, y, order, *, g=None, depth=3, pc=0.8, pm=0.2, population=100, generations=100,
           method="least_squares", seed=None, runs=None, threads=None, time_limit=DEFAULT_TIME_LIMIT, target=None,
           max_length=None, refine=True, initial=None, refine_every=DEFAULT_REFINE_EVERY, restart_after=None,
           functions=None, proposals=DEFAULT_PROPOSALS, deep_share=DEFAULT_DEEP_SHARE, verbose=False):
    """Searches for an equation of order ``order`` whose solution from ``initial`` reproduces ``y`` at ``t``.

    ``t`` increases (evenly or not; the first time is the initial one);
    ``initial`` holds y, y', ... at t[0] (``initial[0]`` equals ``y[0]``),
    exact; without it y[0] is a measurement like the others and the
    derivatives are estimated from the first samples, and the answer refines
    all of them with the equation's numbers, as the command line's -i does.

    The defaults are the recommended job, the command line's -a 10: as many
    runs as DEFAULT_TIME_LIMIT (10) seconds allow, the odd ones without g and
    the even ones with it, the numbers refined inside the searches every
    DEFAULT_REFINE_EVERY generations with restarts, the proposals of the weak
    form and a share grown deep, and the answer refined. ``time_limit=S``
    gives the job S seconds instead; since the time ends it, what it finds
    depends on the machine's speed and load. A job of a given number of runs
    without a time limit is reproducible: a seeded job with a given number of
    runs and no time limit (``seed=7, runs=200, time_limit=None``) gives the
    same result every time whatever the threads. ``runs=None`` with
    ``time_limit=None`` is a ValueError: a job needs the one or the other.
    The plain single search of earlier versions is ``runs=1, g=False,
    refine_every=0, proposals=0, deep_share=0, time_limit=None``.

    ``runs`` independent searches (seeds ``seed``, ``seed + 1``, ...; None,
    the default: RECOMMENDED_RUNS, more than the time allows) go on
    ``threads`` threads (all CPUs by default); ``time_limit`` seconds bound
    the whole job (None: no limit); each search ends
    once its least squares reach ``target``; ``max_length`` bounds the trees
    that crossover makes. ``g`` True adds g(t) to the equations and False
    leaves it out; None (the default, or "auto") leaves it to the runs, as
    the command line's -a does: the odd runs
    search without g and the even ones with it, and the answer chooses among
    the equations of both. ``refine_every`` K refines the numbers of the
    best candidates inside the search every K generations, as the command
    line's -c does (DEFAULT_REFINE_EVERY, 20, the default, is what pays best
    on known equations; 0 or None: never); ``restart_after`` G grows all but
    the elite anew after G generations without a better best, as -n does
    (DEFAULT_RESTART_AFTER with ``refine_every``, else none). ``functions`` names the unary functions
    of the coefficients, as the command line's -f does: a list of names of
    FUNCTIONS ("sin", "cos", "exp", "log"), in any order, DEFAULT_FUNCTIONS
    (sin and cos) without it. ``proposals`` K puts K structures that the weak
    form of the equation proposes into generation 0 and the next K into every
    restart, as -w does (DEFAULT_PROPOSALS, 30, the default, is what -a
    takes; 0 or None: none); ``deep_share`` P grows P percent of the grown
    candidates with every tree to ``depth``, as -k does (DEFAULT_DEEP_SHARE,
    20, the default; 0 or None: none). ``method`` is "least_squares", "correlation" or
    "weighted_sum" (or the command line's CTVERCE, KORELACE, VAZSOUCET).
    Without ``seed`` the clock seeds the search, as the command line does.
    ``verbose`` True (or a whole number above 0)
    writes how the job goes on standard error, a line at most every second
    (ProgressLines); a callable is called with the progress as a dict
    instead (stage "search", "answers" or "done", runs, generations, done,
    generation, least_squares, correlation, run, elapsed), on the calling
    thread, at most every tenth of a second and once at the end.
    The search and the answers go on a thread of their own, without the GIL.
    Ctrl-C at any time during the call raises SearchInterrupted (a
    KeyboardInterrupt) whose ``result`` is what the job reached: during the
    searches it ends them after the generation that is running and lets the
    answers of what they found be made; during the answers it ends them with
    what they reached, and so does a second Ctrl-C after one during the
    searches.
    """
    order = _whole("order", order, 1)
    t = _samples("t", t)
    y = _samples("y", y)
    if t.shape != y.shape:
        raise ValueError(f"t and y must have the same length, not {t.size} and {y.size}")
    if method in METHODS:
        method_code = METHODS[method]
    elif method in _CLI_METHODS:
        method_code = _CLI_METHODS[method]
    else:
        raise ValueError(f"method must be one of {sorted(METHODS)}, not {method!r}")
    seed = _odesearch.clock_seed() if seed is None else _whole("seed", seed, 0, highest=2**32 - 1)
    population = _whole("population", population, 1)
    refine_every = _whole("refine_every", refine_every, 0, allow_none=True) or 0
    restart_after = _whole("restart_after", restart_after, 0, allow_none=True)
    if restart_after is None:
        restart_after = DEFAULT_RESTART_AFTER if refine_every else 0
    time_limit = None if time_limit is None else _real("time_limit", time_limit, 0.0)
    if runs is None and time_limit is None:
        raise ValueError("runs=None makes runs until the time limit: a time limit or a number of runs is needed")
    runs = RECOMMENDED_RUNS if runs is None else _whole("runs", runs, 1)
    generations = _whole("generations", generations, 0)
    progress = _progress(verbose, runs, generations, time_limit)
    settings = _odesearch.Settings(
        order=order, g=_right_side(g), depth=_whole("depth", depth, 1), pc=_real("pc", pc, 0.0, 1.0),
        pm=_real("pm", pm, 0.0, 1.0), population=population + population % 2,
        generations=generations, method=method_code, seed=seed,
        max_length=_whole("max_length", max_length, 1, allow_none=True) or 0, has_target=target is not None,
        target=_real("target", target, allow_none=True) or 0.0, runs=runs,
        threads=_whole("threads", threads, 1, allow_none=True) or 0,
        time_limit=-1.0 if time_limit is None else time_limit, refine=bool(refine),
        refine_every=refine_every, restart_after=restart_after)
    settings.functions = _functions(functions)
    settings.proposals = _whole("proposals", proposals, 0, allow_none=True) or 0
    deep_share = _whole("deep_share", deep_share, 0, allow_none=True) or 0
    if deep_share > 100:
        raise ValueError(f"deep_share must be at most 100 (percent), not {deep_share}")
    settings.deep_share = deep_share
    raw = _odesearch.search(t, y, _initial(initial, order), settings, progress)
    for message in raw["warnings"]:
        warnings.warn(message, RuntimeWarning, stacklevel=2)
    result = Result(raw, order, t, y)
    _warn_of_quality(result.quality)
    if raw["interrupted"]:
        raise SearchInterrupted(result)
    return result


def _times(X):
    """The times of scikit-learn's X: one column of shape (n, 1), or a 1-D t."""
    try:
        array = np.asarray(X, dtype=float)
    except (TypeError, ValueError) as e:
        raise ValueError("X must be an array of numbers: the times") from e
    if array.ndim == 2 and array.shape[1] == 1:
        array = array[:, 0]
    elif array.ndim == 2:
        raise ValueError(f"X must hold one column, the times, not {array.shape[1]}")
    return _samples("t", array)


def _alias(name, value, alias, alias_value):
    """The value of a setting that has two names: either, or both when they are alike."""
    if alias_value is None:
        return value
    if value is not None and value != alias_value:
        raise ValueError(f"{name}={value!r} and {alias}={alias_value!r} are one setting: give one of them")
    return alias_value


def _seed_of(random_state):
    """scikit-learn's random_state as a seed: a whole number, or one drawn from a numpy generator."""
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(2**32))
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(2**32, dtype=np.uint64))
    return _whole("random_state", random_state, 0, allow_none=True, highest=2**32 - 1)


def _threads_of(n_jobs):
    """scikit-learn's n_jobs as threads: -1 every CPU the process may use, -2 all but one, ..."""
    if n_jobs is None:
        return None
    jobs = _whole("n_jobs", n_jobs, -(2**31 - 1))
    if jobs == 0:
        raise ValueError("n_jobs must not be 0: a number of threads, or -1 for every CPU, -2 for all but one, ...")
    return jobs if jobs > 0 else max(1, _odesearch.default_threads() + 1 + jobs)


def _differs(value, default):
    if value is default:
        return False
    try:
        return bool(value != default)
    except (TypeError, ValueError):
        # An array compares element by element.
        return True


class ODESearch:
    """An estimator in the manner of scikit-learn: ``ODESearch(order=2).fit(X, y).predict(X)``.

    Every keyword of :func:`search` is a parameter, and so are scikit-learn's
    names ``random_state`` (the seed; an int, or a numpy RandomState or
    Generator to draw one from at each fit) and ``n_jobs`` (the threads; -1
    every CPU the process may use, -2 all but one, ...), each of which may
    stand for the other name or agree with it. Its defaults are those of
    :func:`search`, the recommended job of DEFAULT_TIME_LIMIT seconds; a
    seeded estimator with a given number of runs and no time limit
    (``random_state=7, runs=200, time_limit=None``) fits the same equation
    every time whatever the threads. X is the times: an array of
    shape (n, 1), or a 1-D t. ``fit`` keeps the result in ``result_`` and the
    equation in ``equation_``. get_params, set_params and scikit-learn's
    clone, pipelines and cross_val_score work without scikit-learn being a
    dependency.
    """

    _PARAMS = ("order", "g", "depth", "pc", "pm", "population", "generations", "method", "seed", "runs",
               "threads", "time_limit", "target", "max_length", "refine", "initial", "refine_every", "restart_after",
               "functions", "proposals", "deep_share", "random_state", "n_jobs", "verbose")
    _estimator_type = "regressor"

    def __init__(self, order=2, *, g=None, depth=3, pc=0.8, pm=0.2, population=100, generations=100,
                 method="least_squares", seed=None, runs=None, threads=None, time_limit=DEFAULT_TIME_LIMIT,
                 target=None, max_length=None, refine=True, initial=None, refine_every=DEFAULT_REFINE_EVERY,
                 restart_after=None, functions=None, proposals=DEFAULT_PROPOSALS, deep_share=DEFAULT_DEEP_SHARE,
                 random_state=None, n_jobs=None, verbose=False):
        self.order = order
        self.g = g
        self.depth = depth
        self.pc = pc
        self.pm = pm
        self.population = population
        self.generations = generations
        self.method = method
        self.seed = seed
        self.runs = runs
        self.threads = threads
        self.time_limit = time_limit
        self.target = target
        self.max_length = max_length
        self.refine = refine
        self.initial = initial
        self.refine_every = refine_every
        self.restart_after = restart_after
        self.functions = functions
        self.proposals = proposals
        self.deep_share = deep_share
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose

    def get_params(self, deep=True):
        return {name: getattr(self, name) for name in self._PARAMS}

    def set_params(self, **params):
        for name, value in params.items():
            if name not in self._PARAMS:
                raise ValueError(f"ODESearch has no parameter {name!r}")
            setattr(self, name, value)
        return self

    def fit(self, X, y):
        params = self.get_params()
        order = params.pop("order")
        params["seed"] = _alias("seed", params["seed"], "random_state", _seed_of(params.pop("random_state")))
        params["threads"] = _alias("threads", params["threads"], "n_jobs", _threads_of(params.pop("n_jobs")))
        self.result_ = search(_times(X), y, order, **params)
        self.equation_ = self.result_.refined or self.result_.equation
        self.n_features_in_ = 1
        return self

    def predict(self, X):
        if not hasattr(self, "result_"):
            raise ValueError("ODESearch must be fitted before it predicts")
        return self.result_.simulate(_times(X))

    def score(self, X, y):
        """The coefficient of determination R^2 of the prediction at the times ``X`` against ``y``."""
        y = _samples("y", y)
        predicted = self.predict(X)
        residual = float(np.sum((y - predicted) ** 2))
        total = float(np.sum((y - y.mean()) ** 2))
        return 1.0 - residual / total if total > 0 else (1.0 if residual == 0 else 0.0)

    def __repr__(self):
        defaults = ODESearch().get_params()
        changed = ", ".join(f"{k}={v!r}" for k, v in self.get_params().items()
                            if k == "order" or _differs(v, defaults[k]))
        return f"ODESearch({changed})"
