#!/usr/bin/env bash
# Installs what the build needs from Debian's packages (only what is missing),
# then configures and builds. Usage: scripts/setup.sh [BUILD_DIR [CMAKE_ARGS...]]
# Idempotent, and quiet when everything is already in place.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$root/build"}
shift || true

"$root/scripts/install_packages.sh" g++ cmake make libgsl-dev libgtest-dev libbenchmark-dev libplplot-dev librsvg2-bin \
  libopenmpi-dev openmpi-bin pybind11-dev python3-dev python3-numpy python3-pytest python3-sympy \
  python3-pandas python3-venv python3-pip

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" -j "$jobs" -- --no-print-directory >/dev/null
