#!/usr/bin/env bash
# Runs per second of odesearch_mpi next to odesearch on this machine: the
# README's example (DATA 2 3 ne 0.8 0.2 100 100 CTVERCE -s 1 -r RUNS) on 1, 2,
# 4 and 8 processes of one thread each (-j 1), and odesearch -j N with as
# many threads. The two of each N are timed in turns, whole commands from
# start to end, and each figure is the fastest of ROUNDS rounds, so that both
# see the same load of a shared machine.
# Usage: scripts/bench_mpi.sh [ROUNDS [RUNS]]   (defaults: 3 rounds, 120 runs)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-3}
runs=${2:-120}
dir="$root/build-release"
"$root/scripts/setup.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
if [ ! -x "$dir/odesearch_mpi/odesearch_mpi" ]; then
  echo "odesearch_mpi was not built: MPI not found" >&2
  exit 1
fi
"$dir/odesample/odesample" > "$dir/reference.dat"

launcher=(mpirun)
if [ "$(id -u)" -eq 0 ]; then launcher+=(--allow-run-as-root); fi
# Unbound like odesearch's threads; more processes than cores where there are fewer.
launcher+=(--oversubscribe --bind-to none -q)
example=("$dir/reference.dat" 2 3 ne 0.8 0.2 100 100 CTVERCE -s 1 -r "$runs")
counts=(1 2 4 8)

# Nanoseconds that the command takes, its output dropped.
nanoseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $((end - start))
}

declare -A threads processes
for ((round = 1; round <= rounds; round++)); do
  for n in "${counts[@]}"; do
    t=$(nanoseconds "$dir/odesearch/odesearch" "${example[@]}" -j "$n")
    if [ -z "${threads[$n]:-}" ] || ((t < threads[$n])); then threads[$n]=$t; fi
    t=$(nanoseconds "${launcher[@]}" -np "$n" "$dir/odesearch_mpi/odesearch_mpi" "${example[@]}" -j 1)
    if [ -z "${processes[$n]:-}" ] || ((t < processes[$n])); then processes[$n]=$t; fi
  done
done
# Runs that end after generation 0 of two candidates: a few of them show
# what starting and ending 8 processes costs, the part of a job that odesearch
# has not; many of them, how many runs a second the dealing can serve at most.
tiny=("$dir/reference.dat" 2 3 ne 0.8 0.2 2 0 CTVERCE -s 1 -j 1)
empty=$(nanoseconds "${launcher[@]}" -np 8 "$dir/odesearch_mpi/odesearch_mpi" "${tiny[@]}" -r 8)
dealt=$(nanoseconds "${launcher[@]}" -np 8 "$dir/odesearch_mpi/odesearch_mpi" "${tiny[@]}" -r 4000)

echo "$(nproc) cores; odesearch DATA 2 3 ne 0.8 0.2 100 100 CTVERCE -s 1 -r $runs, the fastest of $rounds rounds"
echo
printf '%-4s %-22s %-34s %s\n' N "odesearch -j N" "mpirun -np N odesearch_mpi -j 1" "processes / threads"
for n in "${counts[@]}"; do
  awk -v n="$n" -v runs="$runs" -v t="${threads[$n]}" -v p="${processes[$n]}" 'BEGIN {
    printf "%-4d %7.2f runs/s         %7.2f runs/s                     %.3f\n", n, runs / (t / 1e9), runs / (p / 1e9), t / p }'
done
awk -v e="$empty" -v d="$dealt" 'BEGIN {
  printf "\nstarting and ending a job of 8 processes that does next to nothing: %.2f s\n", e / 1e9
  printf "8 processes dealt runs of one generation of two candidates: %.0f runs/s (start and end left out)\n", 3992 / ((d - e) / 1e9) }'
