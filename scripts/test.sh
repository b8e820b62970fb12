#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in a normal build,
# in one with AddressSanitizer and UndefinedBehaviorSanitizer, and in one with
# ThreadSanitizer for the scoring threads; then runs each fuzzer for a bounded
# time (FUZZ_SECONDS, default 60).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  echo "== $(basename "$dir")"
  "$root/scripts/setup.sh" "$dir" "$@"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

run_suite "$root/build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-sanitize" -DODE_SANITIZE=ON -DODE_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 run_suite "$root/build-tsan" -DODE_TSAN=ON -DODE_BENCH=OFF

"$root/scripts/fuzz.sh" "$root/build-fuzz"
