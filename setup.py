"""The extension of the package, _odesearch, built by the project's CMake.

Only the library and the module are built (no programs, tests or
benchmarks), in a folder of setuptools' own, for the interpreter that runs
the build; pyproject.toml says the rest. CMAKE_BUILD_PARALLEL_LEVEL sets
the compilers that run at once (default: one per CPU).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), f"-DPython3_EXECUTABLE={sys.executable}",
                     "-DBUILD_TESTING=OFF", "-DODE_BENCH=OFF", "-DODE_PYTHON=ON"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "odesearch_python", "--parallel", jobs],
                       check=True)
        built = next((build / "python" / "odesearch").glob("_odesearch*"), None)
        if built is None:
            sys.exit("CMake built no module _odesearch: is pybind11-dev installed (and python3-dev)?")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("odesearch._odesearch", sources=[])], cmdclass={"build_ext": CMakeBuild})
