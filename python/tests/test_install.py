"""The package installed as its users install it: cmake --install, and pip into a virtual environment."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = os.environ.get("ODE_SOURCE_DIR")
# What a search in the installed package prints: where the package is, and the equation.
CHECK = ("import numpy as np, odesearch; t = np.arange(51) * 0.1; "
         "r = odesearch.search(t, np.exp(-0.5 * t), 1, seed=2, runs=2, time_limit=None, generations=5); "
         "print(odesearch.__file__); print(r.equation)")


def check_installed(python, folder, env=None):
    """Runs CHECK with `python` from a folder outside the source; asserts that the package came from `folder`."""
    out = subprocess.run([python, "-c", CHECK], check=True, capture_output=True, text=True, env=env,
                         cwd=folder).stdout
    assert out.startswith(str(folder))
    assert out.splitlines()[1].startswith("y' = ")


def test_it_works_from_a_fresh_install_prefix(tmp_path):
    build = os.environ.get("ODE_PREFIX_TEST_BUILD")
    if not build:
        pytest.skip("ODE_PREFIX_TEST_BUILD is not set")
    subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path)], check=True, capture_output=True)
    check_installed(sys.executable, tmp_path,
                    dict(os.environ, PYTHONPATH=str(tmp_path / "lib" / "python3" / "dist-packages")))


def copy_of_the_source(into):
    """The files of the source tree, without its build folders and git's, as a fresh clone has them."""
    def left_out(folder, names):
        return [n for n in names if Path(folder) == Path(SOURCE) and (n.startswith("build") or n == ".git")]
    return Path(shutil.copytree(SOURCE, into / "source", ignore=left_out))


def test_pip_installs_it_into_a_virtual_environment_from_debians_packages_alone(tmp_path):
    if not SOURCE:
        pytest.skip("ODE_SOURCE_DIR is not set")
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not on the PATH")
    env_dir = tmp_path / "env"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)],
                          capture_output=True, text=True)
    if made.returncode != 0 or not (env_dir / "bin" / "pip").exists():
        pytest.skip(f"no virtual environment with pip here (python3-venv): {made.stderr.strip()}")
    source = copy_of_the_source(tmp_path)
    # --no-index: nothing is downloaded, whatever the machine reaches.
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
    installed = subprocess.run([str(env_dir / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
                                str(source)], capture_output=True, text=True, timeout=600,
                               env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=jobs, PYTHONPATH=""))
    assert installed.returncode == 0, installed.stdout[-3000:] + installed.stderr[-3000:]
    check_installed(str(env_dir / "bin" / "python"), env_dir, dict(os.environ, PYTHONPATH=""))
