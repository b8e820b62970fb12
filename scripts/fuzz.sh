#!/usr/bin/env bash
# Installs clang if it is missing, builds the libFuzzer harnesses and runs each
# for a bounded time on a scratch copy of its seed corpus, so that the corpus
# in the repository stays as it is. Fails when a harness finds an input that
# crashes, leaks, hangs, runs out of memory or breaks one of its checks, and
# prints where that input was saved.
# Usage: scripts/fuzz.sh [BUILD_DIR]   (default: build-fuzz)
# FUZZ_SECONDS sets the time of each harness (default 60); the harnesses run side by side.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$root/build-fuzz"}
seconds=${FUZZ_SECONDS:-60}
harnesses=(data_file command_line)

# libFuzzer takes a limit of 0 as none at all.
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "FUZZ_SECONDS must be a whole number of seconds above 0, not '$seconds'" >&2
  exit 2
fi

# The fuzzer's runtime must be the one of the clang that builds: newer Debian
# and Ubuntu ship it apart, as libclang-rt-MAJOR-dev, older ones with clang.
"$root/scripts/install_packages.sh" clang
links_a_fuzzer() {
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - >/dev/null 2>&1
}
if ! links_a_fuzzer; then
  major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  "$root/scripts/install_packages.sh" "libclang-rt-$major-dev"
fi

"$root/scripts/setup.sh" "$build_dir" -DODE_FUZZ=ON -DBUILD_TESTING=OFF -DODE_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

scratch=$(mktemp -d "${TMPDIR:-/tmp}/odesearch-fuzz.XXXXXX")
scratch=$(cd "$scratch" && pwd)

# The harness of the command line changes its working folder, so every path
# handed to libFuzzer is absolute; its folder goes under TMPDIR, here the
# scratch folder. New inputs go to the first corpus folder only; the kept
# regressions are replayed as seeds.
fuzz() {
  local name=$1 work="$scratch/$1"
  mkdir -p "$work/corpus" "$work/findings" "$work/tmp"
  cp -R "$root/fuzz/corpus/$name/." "$work/corpus/"
  TMPDIR="$work/tmp" "$build_dir/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus" "$root/fuzz/regressions/$name" >"$work/log" 2>&1
}

echo "== fuzzing ${harnesses[*]} for ${seconds} s each"
pids=()
for h in "${harnesses[@]}"; do
  fuzz "$h" &
  pids+=($!)
done

failed=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$h: $(grep -E '^#[0-9]+' "$scratch/$h/log" | tail -n 1 | tr -s ' \t' ' ')"
  else
    failed=1
    echo "fuzz_$h FAILED; its log is $scratch/$h/log, ending:" >&2
    tail -n 40 "$scratch/$h/log" >&2
    for f in "$scratch/$h/findings"/*; do
      [ -e "$f" ] || continue
      echo "input: $f" >&2
      echo "  replay: $build_dir/fuzz/fuzz_$h '$f'; keep it in fuzz/regressions/$h/" >&2
    done
  fi
done

if ((failed)); then
  exit 1
fi
rm -rf "$scratch"
