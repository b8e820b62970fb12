"""The Python module against the command-line program, and its behaviour on bad input and Ctrl-C."""

import contextlib
import faulthandler
import os
import re
import signal
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import odesearch
from conftest import PLAIN

ODESEARCH = os.environ.get("ODESEARCH_BIN")


def program(path, *options, population=100, generations=100):
    if not ODESEARCH:
        pytest.skip("ODESEARCH_BIN is not set")
    args = [ODESEARCH, str(path), "2", "3", "ne", "0.8", "0.2", str(population), str(generations), "CTVERCE",
            *options]
    return subprocess.run(args, check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout


def after(text, heading):
    """The line after `heading` in the program's report."""
    lines = text.splitlines()
    return lines[lines.index(heading) + 1]


def fitness_lines(text):
    return re.findall(r"Fitness: ctverce = (\S+), korelace = (\S+)", text)


@pytest.mark.parametrize("runs, options, keywords", [
    (1, [], {}),
    (6, [], {}),
    (1, ["-c", "20"], {"refine_every": 20}),
    (4, ["-c", "5", "-n", "0"], {"refine_every": 5, "restart_after": 0}),
    (1, ["-n", "3"], {"restart_after": 3}),
    (4, ["-f", "exp,sin,cos"], {"functions": ["exp", "sin", "cos"]}),
    (1, ["-f", "log", "-c", "20"], {"functions": ("log",), "refine_every": 20}),
    # g left to the runs is the recommended job's: the odd runs without g, the even ones with it.
    (4, ["-a", "100"], {"g": None, "refine_every": 20, "time_limit": 100, "proposals": 30, "deep_share": 20}),
    (1, ["-w", "10", "-k", "30", "-c", "20"], {"proposals": 10, "deep_share": 30, "refine_every": 20}),
    (3, ["-w", "5"], {"proposals": 5}),
])
def test_a_seeded_search_finds_what_the_program_finds(reference, runs, options, keywords):
    path, t, y, initial = reference
    options = ["-s", "7", "-p"] + (["-r", str(runs)] if runs > 1 else []) + options
    printed = program(path, *options)
    result = odesearch.search(t, y, 2, depth=3, seed=7, initial=initial, threads=2,
                              **dict(PLAIN, runs=runs, **keywords))
    assert_found_as_printed(result, printed, runs, "g" in keywords and keywords["g"] is None)
    assert len(result.convergence) == 101


def test_the_defaults_are_the_recommended_job(reference):
    # -a of a time that a fast job does not reach: the job of a number of runs without a time limit.
    path, t, y, initial = reference
    printed = program(path, "-s", "7", "-p", "-r", "4", "-a", "100", population=40, generations=30)
    result = odesearch.search(t, y, 2, seed=7, runs=4, time_limit=None, threads=2, initial=initial,
                              population=40, generations=30)
    assert_found_as_printed(result, printed, 4, True)
    assert len(result.convergence) == 31
    assert odesearch.ODESearch().get_params() == dict(
        odesearch.ODESearch(g=None, runs=None, time_limit=odesearch.DEFAULT_TIME_LIMIT, refine=True,
                            refine_every=odesearch.DEFAULT_REFINE_EVERY, proposals=odesearch.DEFAULT_PROPOSALS,
                            deep_share=odesearch.DEFAULT_DEEP_SHARE).get_params())
    assert (odesearch.DEFAULT_TIME_LIMIT, odesearch.RECOMMENDED_RUNS) == (10.0, 1000000)


def assert_found_as_printed(result, printed, runs, g_column):
    """``result`` says what the program's report ``printed`` of ``runs`` says: the best, the answer and its
    quality, and of many runs their table (with the column of g where the runs decide it) and the front."""
    assert result.found["equation"] == after(printed, "Nejlepsi reseni:")
    assert result.equation == after(printed, "Zjednodusene reseni:")
    assert result.refined == after(printed, "Zpresnene reseni:")
    found, refined = fitness_lines(printed)
    assert f"{result.found['least_squares']:f}" == found[0]
    assert f"{result.found['correlation']:f}" == found[1]
    assert (f"{result.least_squares:f}", f"{result.correlation:f}") == refined
    lines = printed.splitlines()
    heading = "Cisla rovnice a jejich nejistoty:"
    numbers = lines[lines.index(heading) + 1:] if heading in lines else []
    numbers = numbers[:numbers.index("")] if "" in numbers else numbers
    # The program's numbers of the answer are the coefficients, in their order, with their uncertainties.
    assert [line.split(" +- ")[1] for line in numbers] == \
        [f"{c['error']:.2g}" for c in result.coefficients if numbers or c["error"] is not None]
    q = result.quality
    assert (f"Kvalita: rezidua RMS {q['rms']:.3g}, R2 {q['r2']:.6g}, odhad sumu {q['noise']:.3g}, "
            f"parametru {q['parameters']}, BIC {q['criterion']:.1f}") in printed.splitlines()
    if runs > 1:
        table = re.findall(r"^(\d+)\t(\d+)\t((?:ano|ne)\t)?(\S+)\t(\S+)\t(.*)$", printed, re.M)
        assert [(str(r["run"]), str(r["seed"]), ("ano\t" if r["g"] else "ne\t") if g_column else "",
                 f"{r['least_squares']:f}", f"{r['correlation']:f}", r["equation"]) for r in result.runs] == table
        assert [r["g"] for r in result.runs] == (([False, True] * runs)[:runs] if g_column else [False] * runs)
        front = printed[printed.index("Kody\tCtverce\tBIC\tBehu\tRovnice\n"):].splitlines()[1:]
        assert [f"{row['size']}\t{row['least_squares']:.6g}\t{row['criterion']:.1f}\t{len(row['runs'])}\t"
                f"{row['equation']}" + (" (zvolena)" if row["chosen"] else "")
                + (f" (artefakt RK4, D = {row['integrator_floor']:.3g})" if row["artefact"] else "")
                for row in result.front] == [line for line in front if line]
    assert result.seed == 7


def test_a_time_limit_beyond_the_clock_is_none(reference):
    # Far beyond the clock's range a limit would overflow into a deadline in the past.
    _, t, y, initial = reference
    unlimited = odesearch.search(t, y, 2, seed=3, generations=10, initial=initial, threads=1, **PLAIN)
    limited = odesearch.search(t, y, 2, seed=3, generations=10, initial=initial, threads=1,
                               **dict(PLAIN, time_limit=1e300))
    assert len(limited.convergence) == len(unlimited.convergence) == 11
    assert limited.refined == unlimited.refined


def test_an_answer_far_above_the_noise_is_a_warning(reference):
    _, t, y, initial = reference
    # A short search ends at the approximant y'' = -13.189*y, which the data's few ppm of noise rule out.
    with pytest.warns(RuntimeWarning, match="far above the noise of the data"):
        result = odesearch.search(t, y, 2, depth=3, seed=7, initial=initial, population=30, generations=20, **PLAIN)
    assert result.quality["far_above_noise"] and result.refined == "y'' = -13.189*y"


def test_simulate_gives_the_least_squares_of_the_answer(reference):
    _, t, y, initial = reference
    result = odesearch.search(t, y, 2, depth=3, seed=3, initial=initial, generations=30, **PLAIN)
    # Initial values given are exact: the answer starts from them.
    assert not result.initial_measured and not result.initial_estimated
    assert result.initial == initial
    simulated = result.simulate(t)
    assert simulated.shape == t.shape
    squares = 0.0
    for d in y - simulated:
        squares += d * d
    assert squares == pytest.approx(result.least_squares, rel=1e-12)
    assert "refined" in str(result) and result.refined in str(result)
    # At times coarser than the data's the solution keeps the data's step.
    for every in (2, 10, 40):
        assert result.simulate(t[::every]) == pytest.approx(simulated[::every], rel=1e-9, abs=1e-12)


def damped(times):
    """y'' = -0.3 y' - 4 y from y = 1, y' = 0, by RK4 at a thousandth of a unit of time, at `times` (from 0)."""
    def f(s):
        return np.array([s[1], -0.3 * s[1] - 4.0 * s[0]])
    state, t, out, h = np.array([1.0, 0.0]), 0.0, [], 1e-3
    for target in times:
        while t < target - 1e-12:
            dt = min(h, target - t)
            k1 = f(state); k2 = f(state + dt / 2 * k1); k3 = f(state + dt / 2 * k2); k4 = f(state + dt * k3)
            state = state + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
            t += dt
        out.append(state[0])
    return np.array(out)


def test_uneven_offset_times_and_unmeasured_derivatives_give_the_equation():
    rng = np.random.default_rng(4)
    times = np.sort(np.r_[0.0, rng.uniform(0.05, 12.0, 150)])
    values = damped(times)
    result = odesearch.search(times + 100.0, values, 2, seed=1, threads=2, **dict(PLAIN, runs=8))
    # Without initial the first value is a measurement too, refined with the equation's numbers.
    assert result.initial_estimated and result.initial_measured
    assert result.initial == pytest.approx([1.0, 0.0], abs=1e-4)
    assert result.t0 == 100.0
    assert result.least_squares < 1e-6, result.refined
    later = np.linspace(103.0, 110.0, 8)
    np.testing.assert_allclose(result.simulate(later), damped(later - 100.0), atol=1e-3)
    with pytest.raises(ValueError, match="before"):
        result.simulate([99.0, 101.0])


def test_the_estimator_keeps_its_parameters_and_predicts_its_fit(reference):
    _, t, y, initial = reference
    estimator = odesearch.ODESearch(order=2, depth=3, seed=5, generations=20, initial=initial, **PLAIN)
    params = estimator.get_params()
    assert params["depth"] == 3 and params["seed"] == 5 and params["order"] == 2
    clone = odesearch.ODESearch(**params)
    assert clone.get_params() == params
    assert estimator.set_params(generations=25) is estimator
    assert estimator.get_params()["generations"] == 25
    with pytest.raises(ValueError, match="no parameter"):
        estimator.set_params(colour="red")
    with pytest.raises(ValueError, match="fitted"):
        estimator.predict(t)

    assert estimator.fit(t, y) is estimator
    assert estimator.equation_ == estimator.result_.refined
    np.testing.assert_array_equal(estimator.predict(t), estimator.result_.simulate(t))
    r2 = estimator.score(t, y)
    residual = np.sum((y - estimator.predict(t)) ** 2)
    assert r2 == pytest.approx(1 - residual / np.sum((y - y.mean()) ** 2))
    assert r2 > 0.9


def test_to_sympy_writes_the_answer(reference):
    sympy = pytest.importorskip("sympy")
    _, t, y, initial = reference
    result = odesearch.search(t, y, 2, depth=3, seed=7, initial=initial, **PLAIN)
    eq = result.to_sympy()
    ts = sympy.Symbol("t")
    assert eq.lhs == sympy.Function("y")(ts).diff(ts, 2)
    assert float(eq.rhs.coeff(sympy.Function("y")(ts))) == pytest.approx(-13.18872602, rel=1e-9)


def test_to_sympy_reads_exp_and_log_as_the_trees_evaluate_them():
    sympy = pytest.importorskip("sympy")
    t = np.arange(51) * 0.1
    y = np.exp(np.exp(-t) - 1)
    result = odesearch.search(t, y, 1, seed=1, functions=["exp"], threads=2, initial=[1.0],
                              **dict(PLAIN, runs=20, refine_every=20))
    ts = sympy.Symbol("t")
    yt = sympy.Function("y")(ts)
    rhs = result.to_sympy().rhs
    assert rhs.has(sympy.exp)
    for at in (0.0, 1.0, 3.0):
        assert float(rhs.coeff(yt).subs(ts, at)) == pytest.approx(-np.exp(-at), rel=1e-4)
    # log as its safe form: log|x|, and 0 at 0.
    codes = odesearch._odesearch.CODES
    result._answer = {"degree": 1, "right_side": False, "params": [-2.0],
                      "trees": [[codes["MUL"], codes["LOG"], 0, codes["EXP"], 1]]}
    coefficient = result.to_sympy().rhs.coeff(yt)
    assert coefficient.has(sympy.Piecewise)
    assert float(coefficient.subs(ts, 0)) == 0.0
    assert float(coefficient.subs(ts, -2.5)) == pytest.approx(np.log(2.5) * np.exp(-2.0), rel=1e-15)


def test_the_functions_are_the_grammars_and_the_estimator_takes_them():
    assert odesearch.FUNCTIONS == ("sin", "cos", "exp", "log")
    assert odesearch.DEFAULT_FUNCTIONS == ("sin", "cos")
    estimator = odesearch.ODESearch(order=1, functions=["log"])
    assert estimator.get_params()["functions"] == ["log"]
    assert "functions=['log']" in repr(estimator)


EVEN = np.arange(11) * 0.1
VALUES = np.cos(EVEN)


@pytest.mark.parametrize("call, message", [
    (lambda: odesearch.search(EVEN, VALUES[:-1], 1), "same length"),
    (lambda: odesearch.search(EVEN, np.where(EVEN > 0.5, np.nan, VALUES), 1), "finite"),
    (lambda: odesearch.search(EVEN[::-1], VALUES, 1), "increase"),
    (lambda: odesearch.search(np.r_[EVEN[:5], EVEN[4:9]], VALUES[:10], 1), "increase"),
    (lambda: odesearch.search(EVEN, VALUES, 0), "order"),
    (lambda: odesearch.search(EVEN, VALUES, 2.5), "order"),
    (lambda: odesearch.search(EVEN[:2], VALUES[:2], 3), "estimate"),
    (lambda: odesearch.search(EVEN, VALUES, 2, initial=[1.0]), "initial"),
    (lambda: odesearch.search(EVEN, VALUES, 2, initial=[0.5, 0.0]), "initial"),
    (lambda: odesearch.search(EVEN, VALUES, 1, method="fastest"), "method"),
    (lambda: odesearch.search(EVEN, VALUES, 1, pc=1.5), "pc"),
    (lambda: odesearch.search(EVEN, VALUES, 1, population=0), "population"),
    (lambda: odesearch.search(EVEN, VALUES, 1, seed=-1), "seed"),
    (lambda: odesearch.search(EVEN, VALUES, 1, seed=2**32), "seed"),
    (lambda: odesearch.search(EVEN, VALUES, 1, g="no"), "g must be True, False, None or \"auto\", not 'no'"),
    (lambda: odesearch.search(EVEN, VALUES, 1, g=1), "g must be True, False, None or"),
    (lambda: odesearch.search(EVEN, VALUES, 1, runs=2.5), "runs must be a whole number"),
    (lambda: odesearch.search(EVEN, VALUES, 1, verbose=-1), "verbose must be"),
    (lambda: odesearch.search(EVEN, VALUES, 1, time_limit=float("inf")), "time_limit"),
    (lambda: odesearch.search(EVEN, VALUES, 1, refine_every=-1), "refine_every"),
    (lambda: odesearch.search(EVEN, VALUES, 1, runs=None, time_limit=None), "a time limit or a number of runs"),
    (lambda: odesearch.search(EVEN, VALUES, 1, time_limit=None), "a time limit or a number of runs"),
    (lambda: odesearch.search(EVEN, VALUES, 1, refine_every=2.5), "refine_every"),
    (lambda: odesearch.search(EVEN, VALUES, 1, restart_after=-1), "restart_after"),
    (lambda: odesearch.search(EVEN, VALUES, 1, proposals=-1), "proposals"),
    (lambda: odesearch.search(EVEN, VALUES, 1, proposals=2.5), "proposals"),
    (lambda: odesearch.search(EVEN, VALUES, 1, deep_share=101), "deep_share"),
    (lambda: odesearch.search(EVEN, VALUES, 1, functions=["sin", "tan"]), "functions may name sin, cos, exp, log"),
    (lambda: odesearch.search(EVEN, VALUES, 1, functions=[]), "functions must name at least one"),
    (lambda: odesearch.search(EVEN, VALUES, 1, functions="sin"), "functions must be a list"),
    (lambda: odesearch.search(EVEN, VALUES, 1, g="ano"), "g must be True, False, None or \"auto\""),
    (lambda: odesearch.search(EVEN, VALUES, 1, functions=["sin", None]), "functions may name"),
    (lambda: odesearch.search(EVEN[:1], VALUES[:1], 1), "two samples"),
    (lambda: odesearch.search(np.zeros((2, 3)), np.zeros((2, 3)), 1), "one-dimensional"),
    (lambda: odesearch.search(["a", "b"], VALUES[:2], 1), "numbers"),
])
def test_bad_input_is_a_value_error_with_its_reason(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("seed", [0, 2**31, 2**32 - 1, float(2**32 - 1)])
def test_every_seed_of_the_program_is_taken(seed):
    assert odesearch.search(EVEN, VALUES, 1, seed=seed, generations=0, refine=False, **PLAIN).seed == seed


def test_the_module_refuses_what_the_library_cannot_run():
    # An odd population, which the package raises by one, would write past the end of a generation.
    settings = odesearch._odesearch.Settings(
        order=1, g=False, depth=3, pc=0.8, pm=0.2, population=3, generations=5, method=0, seed=1, max_length=0,
        has_target=False, target=0.0, runs=1, threads=1, time_limit=-1.0, refine=False, refine_every=0,
        restart_after=0)
    with pytest.raises(ValueError, match="population"):
        odesearch._odesearch.search(EVEN, VALUES, [], settings)


@pytest.mark.parametrize("runs", [1, 3])
def test_what_the_search_warns_of_is_a_python_warning(reference, monkeypatch, runs):
    # The kernel's probe made to differ from GSL's stepper: the job says so once, and finds what it finds anyway.
    _, t, y, initial = reference
    keywords = dict(PLAIN, seed=3, generations=5, population=20, runs=runs, initial=initial, threads=2, refine=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        plain = odesearch.search(t, y, 2, **keywords)
    settings = odesearch._odesearch.Settings
    monkeypatch.setattr(odesearch._odesearch, "Settings", lambda **kw: settings(**kw, spoil_probe=True))
    with pytest.warns(RuntimeWarning, match="GSL") as caught:
        spoiled = odesearch.search(t, y, 2, **keywords)
    assert len(caught) == 1
    assert caught[0].filename == __file__, "the warning points at the caller"
    assert spoiled.runs == plain.runs


def ctrl_c_after_processor_time(seconds):
    """Ctrl-C from another thread once the process has used ``seconds`` more processor time than now."""
    used_before = time.process_time()

    def interrupt():
        while time.process_time() < used_before + seconds:
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt).start()


@contextlib.contextmanager
def ending_a_hang(capfd):
    """A call that Ctrl-C does not end would hang the tests: they end instead,
    with the traceback on the standard error that pytest does not capture."""
    with capfd.disabled():
        stderr = os.dup(2)
    faulthandler.dump_traceback_later(120, exit=True, file=stderr)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()
        os.close(stderr)


@pytest.mark.parametrize("runs", [1, 4])
def test_ctrl_c_ends_the_search_with_the_best_found_so_far(runs, capfd):
    t = np.arange(401) * 0.1
    y = np.sin(2 * t)

    # Generations of 100 on 401 samples take a millisecond or so: once the
    # search has used a fifth of a second of processor time, generations after
    # generation 0 have ended.
    ctrl_c_after_processor_time(0.2)
    with ending_a_hang(capfd), pytest.raises(KeyboardInterrupt) as caught:
        odesearch.search(t, y, 2, initial=[0.0, 2.0], generations=10**8, seed=1, threads=2, **dict(PLAIN, runs=runs))
    assert isinstance(caught.value, odesearch.SearchInterrupted)
    result = caught.value.result
    assert result.generations > 0
    assert np.isfinite(result.found["least_squares"])


def long_answers():
    """Samples on which the answer of a search of depth 5 with g takes about a second, whatever generation it ended."""
    t = np.arange(20001) * 0.005
    return t, np.sin(2 * t) * np.exp(-0.3 * t) + 0.05 * t


@pytest.mark.skipif(sys.platform == "win32", reason="Ctrl-C is sent as SIGINT")
@pytest.mark.parametrize("presses, generations", [
    # Ctrl-C during the answers ends them with what they reached.
    (["answers"], 1),
    # After one that ended the searches, the answers go on until a second.
    (["search", "answers"], 10**8),
])
def test_ctrl_c_ends_the_answers_with_what_they_reached(presses, generations):
    t, y = long_answers()
    pressed = []

    def press(state):
        # Ctrl-C as soon as the job is seen in the stage it is meant for
        # (the searches once a generation after generation 0 has ended).
        if len(pressed) < len(presses) and state["stage"] == presses[len(pressed)] and \
                (state["stage"] != "search" or (state["generation"] or 0) >= 1):
            pressed.append(state["stage"])
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(odesearch.SearchInterrupted) as caught:
        odesearch.search(t, y, 2, depth=5, seed=1, initial=[0.0, 2.0], generations=generations, threads=2,
                         verbose=press, **dict(PLAIN, g=True))
    assert pressed == presses
    result = caught.value.result
    assert result.answers["refined"] == 0, "the answer of the only final equation did not run to its end"
    assert result.answers["cut_short"] + result.answers["skipped"] == 1
    assert result.refined is not None and np.isfinite(result.least_squares)


@pytest.mark.skipif(sys.platform == "win32", reason="Ctrl-C is sent as SIGINT")
def test_ctrl_c_ends_a_simulation_of_a_huge_span(reference, capfd):
    _, t, y, initial = reference
    result = odesearch.search(t, y, 2, depth=3, seed=3, initial=initial, generations=2, threads=1, **PLAIN)
    # From t0 = 0 past 1 to 1e12 in some 1e13 steps of 0.1: without a look at
    # Ctrl-C the call would run for weeks.
    huge = np.array([1.0, 1e12])
    # The integration has begun once it has used a fifth of a second of
    # processor time; the polls themselves use next to none.
    ctrl_c_after_processor_time(0.2)
    with ending_a_hang(capfd), pytest.raises(KeyboardInterrupt):
        result.simulate(huge)


def test_other_threads_run_while_it_searches():
    t = np.arange(401) * 0.1
    y = np.sin(2 * t)
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        odesearch.search(t, y, 2, initial=[0.0, 2.0], generations=20000, seed=1, threads=1,
                         **dict(PLAIN, time_limit=1.0))
    finally:
        done.set()
        ticker.join()
    assert len(ticks) > 20
