"""What the tests of the Python module share: odesample's reference data."""

import os
import subprocess

import numpy as np
import pytest

ODESAMPLE = os.environ.get("ODESAMPLE_BIN")

#: The plain single search, which the program makes without options: the
#: settings under which the tests compare what they compare, whatever the
#: defaults (the recommended job of ten seconds).
PLAIN = dict(runs=1, g=False, refine_every=0, proposals=0, deep_share=0, time_limit=None)


@pytest.fixture(scope="session")
def reference(tmp_path_factory):
    """odesample's data as a file, and as the arrays of the module."""
    if not ODESAMPLE:
        pytest.skip("ODESAMPLE_BIN is not set")
    text = subprocess.run([ODESAMPLE], check=True, capture_output=True, text=True).stdout
    path = tmp_path_factory.mktemp("data") / "reference.dat"
    path.write_text(text)
    lines = [line.split() for line in text.splitlines() if line.strip()]
    initial = [float(v) for v in lines[0][1:3]]
    t = np.array([0.0] + [float(line[0]) for line in lines[1:]])
    y = np.array([initial[0]] + [float(line[1]) for line in lines[1:]])
    return path, t, y, initial


@pytest.fixture(scope="session")
def answered(reference):
    """A seeded job of six runs on the reference data, with its answer."""
    import odesearch

    _, t, y, initial = reference
    return odesearch.search(t, y, 2, seed=7, initial=initial, threads=2, **dict(PLAIN, runs=6))
