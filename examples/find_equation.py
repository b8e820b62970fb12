#!/usr/bin/python3
"""Makes the samples of a damped oscillation y'' = -0.3 y' - 4 y with numpy,
finds the equation with odesearch (twenty runs of the recommended job,
without a time limit: the same equation every time), and plots data, fit and convergence when
matplotlib is there (Debian: python3-matplotlib).

    PYTHONPATH=build/python /usr/bin/python3 examples/find_equation.py [picture.png]
"""
import sys

import numpy as np

import odesearch


def damped(t_end=20.0, h=0.1, fine=100):
    """RK4 at h/fine of y'' = -0.3 y' - 4 y from y = 1, y' = 0, sampled every h."""
    def f(state):
        y, dy = state
        return np.array([dy, -0.3 * dy - 4.0 * y])

    state, dt = np.array([1.0, 0.0]), h / fine
    samples = [state[0]]
    for _ in range(int(round(t_end / h))):
        for _ in range(fine):
            k1 = f(state)
            k2 = f(state + dt / 2 * k1)
            k3 = f(state + dt / 2 * k2)
            k4 = f(state + dt * k3)
            state = state + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
        samples.append(state[0])
    return np.arange(len(samples)) * h, np.array(samples)


t, y = damped()
result = odesearch.search(t, y, order=2, initial=[1.0, 0.0], runs=20, seed=1, time_limit=None)
print(result)
for record in result.coefficients:
    print(f"{record['coefficient']}: {record['summand']} = {record['value']:.6g} +- {record['error']:.2g}")
for row in result.front:
    print(row)

if len(sys.argv) > 1:
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("matplotlib is not installed: apt-get install python3-matplotlib")
    fig, (fit, convergence) = plt.subplots(2, 1, figsize=(8, 7))
    fit.plot(t, y, ".", label="samples")
    fit.plot(t, result.simulate(t), label=result.refined or result.equation)
    fit.set_xlabel("t")
    fit.legend()
    convergence.semilogy(result.convergence)
    convergence.set_xlabel("generation")
    convergence.set_ylabel("least squares of the best")
    fig.tight_layout()
    fig.savefig(sys.argv[1])
