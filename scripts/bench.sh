#!/usr/bin/env bash
# Builds a release build and measures the scoring on the reference data: the
# plain and the fast scoring against the stepper's own cost, and whole runs on
# one thread and on THREADS (default 8). Usage: scripts/bench.sh [THREADS]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir="$root/build-release"
"$root/scripts/setup.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
"$dir/odesample/odesample" > "$dir/reference.dat"
"$dir/bench/bench_scoring" "$dir/reference.dat" "${1:-8}"
