"""What a result shows a person: the front as a table, the answer as LaTeX, a picture of the fit.

Each uses a package that may be missing (pandas, sympy, matplotlib), imported
only when it is asked for.
"""

import math
import re

import numpy as np

FRONT_COLUMNS = ("size", "least_squares", "criterion", "runs", "equation", "chosen", "best_fit", "artefact",
                 "integrator_floor")
COEFFICIENT_COLUMNS = ("coefficient", "summand", "value", "error")


def front_table(rows, columns=FRONT_COLUMNS):
    """``rows`` (dicts: the front's, or the coefficients') as a pandas DataFrame of ``columns``, or as a list of
    copies without pandas."""
    try:
        import pandas
    except ImportError:
        return [dict(row) for row in rows]
    return pandas.DataFrame([dict(row) for row in rows], columns=list(columns))


# A person's text of an equation (equation_text): numbers as %.10g writes
# them, the derivatives y, y', y'', y''', y^(4), the names of the functions,
# t, PI, operators and parentheses.
_TOKEN = re.compile(r"\s*(?:(?P<number>(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|inf|nan)"
                    r"|(?P<derivative>y(?:\^\(\d+\)|'*))|(?P<name>[A-Za-z_]\w*)|(?P<other>\S))")
_FUNCTIONS = {"sin": r"\sin", "cos": r"\cos", "exp": r"\exp", "log": r"\log"}


def _tokens(text):
    position = 0
    while position < len(text):
        match = _TOKEN.match(text, position)
        if match is None:
            return
        position = match.end()
        yield match.lastgroup, match.group(match.lastgroup)


def _derivative_latex(name):
    """y^(4) as y^{(4)}; y, y', y'' as they are."""
    return re.sub(r"\^\((\d+)\)", r"^{(\1)}", name)


def _number_latex(number):
    if number in ("inf", "nan"):
        return r"\infty" if number == "inf" else r"\mathrm{NaN}"
    mantissa, _, exponent = number.lower().partition("e")
    return mantissa if not exponent else rf"{mantissa} \cdot 10^{{{int(exponent)}}}"


def plain_latex(text):
    """The text of an equation as LaTeX, token by token: functions as \\sin, PI as \\pi, * as \\cdot."""
    out = []
    operand = False
    for kind, token in _tokens(text):
        if kind == "number":
            out.append(_number_latex(token))
        elif kind == "derivative":
            out.append(_derivative_latex(token))
        elif kind == "name":
            out.append(_FUNCTIONS.get(token, r"\pi" if token == "PI" else token))
        elif token == "*":
            out.append(r" \cdot ")
        elif token in "+-=" and operand:
            # A binary operator, spaced; a sign (after "(", "=" or an operator) is not.
            out.append(f" {token} ")
        else:
            out.append(token)
        operand = kind != "other" or token == ")"
    return "".join(out)


def _sympy_latex(sympy, text):
    """The text of an equation laid out by SymPy, its numbers as written; None when SymPy cannot read it."""
    left, _, right = text.partition(" = ")
    names = {}

    def named(match):
        key = f"_y{len(names)}"
        names[key] = sympy.Symbol(_derivative_latex(match.group(0)))
        return key

    readable = re.sub(r"y(?:\^\(\d+\)|'*)", named, right)
    local = dict(names, t=sympy.Symbol("t"), PI=sympy.pi, inf=sympy.oo, nan=sympy.nan)
    try:
        rhs = sympy.parse_expr(readable, local_dict=local, evaluate=False)
    except (SyntaxError, TypeError, ValueError, sympy.SympifyError):
        return None
    # In the order of the text, not SymPy's.
    return f"{_derivative_latex(left)} = {sympy.latex(rhs, order='none')}"


def latex_of_text(text):
    """The text of an equation as LaTeX: laid out by SymPy when it is installed and reads it, else plain_latex."""
    try:
        import sympy
    except ImportError:
        return plain_latex(text)
    return _sympy_latex(sympy, text) or plain_latex(text)


def _window(y, fit):
    """The values axis: the data and the fit, but at most ten spans of the data beyond them."""
    lo, hi = float(np.min(y)), float(np.max(y))
    finite = fit[np.isfinite(fit)]
    reach = 10 * (hi - lo)
    if finite.size:
        lo, hi = max(min(lo, float(finite.min())), lo - reach), min(max(hi, float(finite.max())), hi + reach)
    margin = 0.05 * (hi - lo) if hi > lo else 1.0
    return lo - margin, hi + margin


def plot_result(result, t, y):
    """The figure of Result.plot: data and fit, residuals against time, convergence."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        raise ImportError("Result.plot() needs matplotlib, which is not installed "
                          "(Debian: apt install python3-matplotlib; pip: pip install matplotlib)") from e
    fit = result.simulate(t)
    # Between the samples the solution is drawn at steps of its own, smooth even for sparse data.
    dense = np.linspace(t[0], t[-1], max(1000, len(t)))
    figure, (data_axes, residual_axes, convergence_axes) = plt.subplots(3, 1, figsize=(8, 9),
                                                                        constrained_layout=True)
    data_axes.plot(t, y, ".", label="data")
    data_axes.plot(dense, result.simulate(dense), label="fit")
    data_axes.set(xlabel="t", ylabel="y", ylim=_window(y, fit),
                  title=f"{result.refined or result.equation}   (least squares {result.least_squares:.6g})")
    data_axes.legend()
    residual_axes.plot(t, y - fit, ".")
    residual_axes.axhline(0.0, color="grey", linewidth=0.8)
    residual_axes.set(xlabel="t", ylabel="data - fit", title="residuals")
    convergence = np.asarray(result.convergence, dtype=float)
    convergence_axes.semilogy(np.arange(convergence.size), np.where(convergence > 0, convergence, math.nan))
    convergence_axes.set(xlabel="generation", ylabel="least squares", title="convergence of the search")
    return figure
