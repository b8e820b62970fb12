"""What a result shows: the front as a table, the answer in SymPy and LaTeX, the picture, other initial values."""

import sys

import numpy as np
import pytest

import odesearch
from conftest import PLAIN
from odesearch._views import FRONT_COLUMNS, plain_latex


def test_the_front_is_a_data_frame_with_pandas_and_the_list_without(answered, monkeypatch):
    pandas = pytest.importorskip("pandas")
    table = answered.front_table()
    assert isinstance(table, pandas.DataFrame)
    assert tuple(table.columns) == FRONT_COLUMNS
    assert table.to_dict("records") == answered.front
    monkeypatch.setitem(sys.modules, "pandas", None)
    assert answered.front_table() == answered.front


def test_the_coefficients_are_named_by_their_terms(answered, reference, monkeypatch):
    pandas = pytest.importorskip("pandas")
    # y'' = (cos(t) - 13.2)*y: one number, subtracted in the coefficient of y.
    [record] = answered.coefficients
    assert (record["coefficient"], record["summand"]) == ("f0", "13.2")
    assert record["value"] == pytest.approx(13.2, abs=1e-6) and 0 < record["error"] < 1e-3
    table = answered.coefficients_table()
    assert isinstance(table, pandas.DataFrame)
    assert tuple(table.columns) == ("coefficient", "summand", "value", "error")
    assert table.to_dict("records") == answered.coefficients
    monkeypatch.setitem(sys.modules, "pandas", None)
    assert answered.coefficients_table() == answered.coefficients
    # Unrefined, with g: each number written in full in its summand, the trees read y' first, then y, then g.
    _, t, y, initial = reference
    found = odesearch.search(t, y, 2, seed=7, initial=initial, threads=2, generations=30, refine=False,
                             **dict(PLAIN, runs=2, g=True))
    names = [record["coefficient"] for record in found.coefficients]
    assert "g" in names and names == sorted(names, key=["f1", "f0", "g"].index)
    assert any(len(set(record["summand"] for record in found.coefficients if record["coefficient"] == name)) <
               names.count(name) for name in names), "a summand of more than one number"
    for record in found.coefficients:
        assert f"{record['value']:.10g}".lstrip("-") in record["summand"] and record["error"] is None
        assert record["summand"] in found.equation


def test_other_initial_values_give_their_solution(answered, reference):
    _, t, _, initial = reference
    # The answer, y'' = (cos t - 13.2) y, is linear in y: twice the start, twice the solution.
    twice = answered.simulate(t, initial=[2 * v for v in initial])
    np.testing.assert_allclose(twice, 2 * answered.simulate(t), rtol=1e-12, atol=1e-15)
    assert answered.initial == pytest.approx(initial)
    with pytest.raises(ValueError, match="initial must hold 2 values"):
        answered.simulate(t, initial=[1.0])


@pytest.mark.parametrize("text, latex", [
    ("y'' = (cos(t) - 13.2)*y", r"y'' = (\cos(t) - 13.2) \cdot y"),
    ("y'' = -0.3*y' - 4*y", r"y'' = -0.3 \cdot y' - 4 \cdot y"),
    ("y^(4) = -1.5e-05*y''' + exp(-t)*sin(PI*t)/t", r"y^{(4)} = -1.5 \cdot 10^{-5} \cdot y''' + \exp(-t) \cdot \sin(\pi \cdot t)/t"),
    ("y' = log(-t) + inf", r"y' = \log(-t) + \infty"),
])
def test_the_plain_latex_of_a_text(text, latex):
    assert plain_latex(text) == latex


def test_the_answer_as_latex_with_sympy_and_without(answered, monkeypatch):
    pytest.importorskip("sympy")
    assert answered.refined == "y'' = (cos(t) - 13.2)*y"
    assert answered.to_latex() == r"y'' = \left(\cos{\left(t \right)} - 13.2\right) y"
    assert answered._repr_latex_() == f"${answered.to_latex()}$"
    monkeypatch.setitem(sys.modules, "sympy", None)
    assert answered.to_latex() == plain_latex(answered.refined)


def test_to_sympy_divides_by_zero_as_the_trees_do(answered):
    sympy = pytest.importorskip("sympy")
    codes = odesearch._odesearch.CODES
    result = odesearch.Result(answered._raw, 1)
    # y' = (3 / t) * y: the trees give 3 at t = 0.
    result._answer = {"degree": 1, "right_side": False, "params": [3.0], "trees": [[codes["DIV"], 1, 0]]}
    ts = sympy.Symbol("t")
    coefficient = result.to_sympy().rhs.coeff(sympy.Function("y")(ts))
    assert coefficient.has(sympy.Piecewise)
    assert float(coefficient.subs(ts, 0)) == 3.0
    assert float(coefficient.subs(ts, 2)) == 1.5
    # By a number other than 0 SymPy drops the Piecewise.
    result._answer["trees"] = [[codes["DIV"], 0, 1]]
    coefficient = result.to_sympy().rhs.coeff(sympy.Function("y")(ts))
    assert not coefficient.has(sympy.Piecewise)
    assert float(coefficient.subs(ts, 1.5)) == 0.5


def test_the_picture_shows_data_fit_residuals_and_convergence(answered, reference):
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    _, t, y, _ = reference
    figure = answered.plot()
    data, residuals, convergence = figure.axes
    measured, fit = data.get_lines()
    np.testing.assert_array_equal(measured.get_ydata(), y)
    assert fit.get_xdata()[0] == t[0] and fit.get_xdata()[-1] == t[-1]
    np.testing.assert_allclose(residuals.get_lines()[0].get_ydata(), y - answered.simulate(t))
    assert len(convergence.get_lines()[0].get_ydata()) == len(answered.convergence)
    assert answered.refined in data.get_title()
    matplotlib.pyplot.close(figure)


def test_without_matplotlib_the_picture_says_what_to_install(answered, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match="needs matplotlib.*python3-matplotlib"):
        answered.plot()
