"""The estimator as scikit-learn's users call it, and the settings it takes as they write them."""

import sys

import numpy as np
import pytest

import odesearch
from conftest import PLAIN

QUICK = dict(PLAIN, depth=3, generations=10, population=20, threads=1, refine=False)


@pytest.fixture(scope="module")
def data(reference):
    _, t, y, initial = reference
    return t, y, initial


def test_x_of_one_column_is_the_times(data):
    t, y, initial = data
    flat = odesearch.ODESearch(order=2, seed=4, initial=initial, **QUICK).fit(t, y)
    column = odesearch.ODESearch(order=2, seed=4, initial=initial, **QUICK).fit(t.reshape(-1, 1), y)
    assert column.equation_ == flat.equation_
    assert column.n_features_in_ == 1
    predicted = column.predict(t[:50].reshape(-1, 1))
    assert predicted.shape == (50,)
    np.testing.assert_array_equal(predicted, flat.predict(t[:50]))
    assert column.score(t.reshape(-1, 1), y) == flat.score(t, y)
    with pytest.raises(ValueError, match="one column"):
        column.predict(np.c_[t, t])


@pytest.mark.parametrize("names", [
    dict(random_state=11),
    dict(seed=11, random_state=11),
    dict(seed=11, n_jobs=1),
    dict(seed=11, n_jobs=-1),
    dict(seed=11.0, order=2.0, g=np.bool_(False)),
])
def test_scikit_learns_names_and_floats_of_whole_values_mean_the_same(data, names):
    t, y, initial = data
    settings = dict(QUICK, order=2, initial=initial)
    expected = odesearch.ODESearch(seed=11, **settings).fit(t, y).equation_
    if "n_jobs" in names:
        settings.pop("threads")
    assert odesearch.ODESearch(**dict(settings, **names)).fit(t, y).equation_ == expected


def test_a_numpy_generator_as_random_state_draws_a_seed_at_each_fit(data):
    t, y, initial = data
    estimator = odesearch.ODESearch(order=2, random_state=np.random.RandomState(3), initial=initial, **QUICK)
    first = estimator.fit(t, y).result_.seed
    assert first == np.random.RandomState(3).randint(2**32, dtype=np.uint64)
    assert estimator.fit(t, y).result_.seed != first
    drawn = odesearch.ODESearch(order=2, random_state=np.random.default_rng(3), initial=initial, **QUICK).fit(t, y)
    assert drawn.result_.seed == np.random.default_rng(3).integers(2**32)


@pytest.mark.parametrize("settings, message", [
    (dict(seed=1, random_state=2), "one setting"),
    (dict(threads=2, n_jobs=3), "one setting"),
    (dict(n_jobs=0), "n_jobs must not be 0"),
    (dict(n_jobs=1.5), "n_jobs must be a whole number"),
    (dict(random_state="seven"), "random_state must be a whole number"),
    (dict(g="no"), "g must be True, False, None or"),
    (dict(verbose="loud"), "verbose must be"),
])
def test_settings_that_contradict_or_cannot_be_read_are_a_value_error(data, settings, message):
    t, y, initial = data
    with pytest.raises(ValueError, match=message):
        odesearch.ODESearch(order=2, initial=initial, **dict(QUICK, **settings)).fit(t, y)


def test_a_copy_from_its_parameters_is_the_same_estimator_without_scikit_learn(data, monkeypatch):
    monkeypatch.setitem(sys.modules, "sklearn", None)
    t, y, initial = data
    estimator = odesearch.ODESearch(order=2, g=None, random_state=5, n_jobs=1, initial=initial, generations=5)
    copy = type(estimator)(**estimator.get_params(deep=False))
    assert copy.get_params() == estimator.get_params()
    assert repr(copy) == f"ODESearch(order=2, generations=5, initial={initial!r}, random_state=5, n_jobs=1)"
    assert repr(odesearch.ODESearch()) == "ODESearch(order=2)"
    assert copy.set_params(**PLAIN).fit(t, y).equation_ == estimator.set_params(**PLAIN).fit(t, y).equation_
    assert "initial=array(" in repr(odesearch.ODESearch(initial=np.array([1.0, 0.0])))


def test_scikit_learn_clones_it_and_runs_it_in_pipelines_and_cross_validation(data):
    sklearn = pytest.importorskip("sklearn")
    from sklearn.base import clone
    from sklearn.model_selection import TimeSeriesSplit, cross_val_score
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer

    t, y, initial = data
    estimator = odesearch.ODESearch(order=2, random_state=4, n_jobs=1, initial=initial,
                                    **dict(QUICK, threads=None))
    copy = clone(estimator)
    assert copy is not estimator and copy.get_params() == estimator.get_params()
    X = t.reshape(-1, 1)
    scores = cross_val_score(estimator, X, y, cv=TimeSeriesSplit(n_splits=3))
    assert scores.shape == (3,) and np.all(np.isfinite(scores))
    pipeline = make_pipeline(FunctionTransformer(), estimator).fit(X, y)
    np.testing.assert_array_equal(pipeline.predict(X), clone(estimator).fit(X, y).predict(X))
    assert sklearn.base.is_regressor(estimator)


def test_verbose_writes_the_runs_and_the_best_so_far_on_standard_error(data, capsys):
    t, y, initial = data
    result = odesearch.search(t, y, 2, seed=7, initial=initial, verbose=True, **dict(QUICK, runs=4))
    out, err = capsys.readouterr()
    assert out == ""
    lines = err.splitlines()
    assert lines and all(line.startswith("odesearch: ") for line in lines)
    best = min(run["least_squares"] for run in result.runs)
    assert lines[-1].startswith(f"odesearch: done: 4 of 4 runs, best least squares {best:.6g} (run ")
    odesearch.search(t, y, 2, seed=7, initial=initial, verbose=1, **dict(QUICK, time_limit=100))
    last = capsys.readouterr().err.splitlines()[-1]
    assert last.startswith("odesearch: done: generation 10 of 10, best least squares ")


def test_a_callable_as_verbose_is_told_each_stage_in_order(data):
    t, y, initial = data
    states = []
    result = odesearch.search(t, y, 2, seed=7, initial=initial, verbose=states.append, **dict(QUICK, runs=3))
    stages = [state["stage"] for state in states]
    assert stages[-1] == "done" and stages.count("done") == 1
    order = {"search": 0, "answers": 1, "done": 2}
    assert [order[s] for s in stages] == sorted(order[s] for s in stages)
    last = states[-1]
    assert (last["runs"], last["done"], last["generations"]) == (3, 3, 10)
    assert last["least_squares"] == min(run["least_squares"] for run in result.runs)
    assert last["elapsed"] >= 0


def test_progress_lines_say_the_time_left_and_the_answers():
    lines = odesearch.ProgressLines(runs=1000, generations=100, time_limit=60)
    state = dict(stage="search", runs=1000, generations=100, done=12, generation=None, least_squares=0.0123,
                 correlation=1.0, run=5, elapsed=3.04)
    assert lines.line(state) == "odesearch: 12 of 1000 runs done, best least squares 0.0123 (run 5), 3.0 s, 57 s left"
    assert lines.line(dict(state, stage="answers", elapsed=61.0)) == \
        "odesearch: refining the final equations, 61.0 s, 0 s left"
    # As many runs as the time allows: the runs done alone.
    timed = odesearch.ProgressLines(runs=None, generations=100, time_limit=10)
    assert timed.line(state) == "odesearch: 12 runs done, best least squares 0.0123 (run 5), 3.0 s, 7 s left"
    assert timed.line(dict(state, stage="done")) == "odesearch: done: 12 runs, best least squares 0.0123 (run 5), 3.0 s"
    single = odesearch.ProgressLines(runs=1, generations=100)
    assert single.line(dict(state, runs=1, generation=40, least_squares=None)) == \
        "odesearch: generation 40 of 100, 3.0 s"
