#!/usr/bin/env bash
# Runs per second of odesearch_mpi next to odesearch on this machine: the
# README's example (DATA 2 3 ne 0.8 0.2 100 100 CTVERCE -s 1 -r RUNS) on 1, 2,
# 4 and 8 processes of one thread each (-j 1), and odesearch -j N with as
# many threads. The two of each N are timed in turns, whole commands from
# start to end, each first in every other round, and each figure is the
# fastest of ROUNDS rounds, so that both see the same load of a shared machine.
# Usage: scripts/bench_mpi.sh [ROUNDS [RUNS]]   (defaults: 5 rounds, 120 runs)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-5}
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

# The lowest of the times in the array named $1 at $2 and $3.
keep_fastest() {
  local -n times=$1
  if [ -z "${times[$2]:-}" ] || (($3 < times[$2])); then times[$2]=$3; fi
}

# OpenMPI's default messaging layer (UCX, where it is installed) takes longer
# to start than its own (ob1), which the few small messages of a job need no more than.
# Timings of N threads, N processes, and 8 processes with ob1.
measure() {
  case $1 in
    threads) keep_fastest threads "$2" "$(nanoseconds "$dir/odesearch/odesearch" "${example[@]}" -j "$2")" ;;
    processes) keep_fastest processes "$2" \
      "$(nanoseconds "${launcher[@]}" -np "$2" "$dir/odesearch_mpi/odesearch_mpi" "${example[@]}" -j 1)" ;;
    ob1) keep_fastest ob1 8 \
      "$(nanoseconds "${launcher[@]}" --mca pml ob1 -np 8 "$dir/odesearch_mpi/odesearch_mpi" "${example[@]}" -j 1)" ;;
  esac
}

declare -A threads processes ob1
for ((round = 1; round <= rounds; round++)); do
  # Every other round the other one goes first, so that neither always follows the other.
  if ((round % 2)); then pair=(threads processes); else pair=(processes threads); fi
  for n in "${counts[@]}"; do
    measure "${pair[0]}" "$n"
    measure "${pair[1]}" "$n"
  done
  measure ob1 8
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
awk -v runs="$runs" -v t="${threads[8]}" -v p="${ob1[8]}" 'BEGIN {
  printf "8    mpirun --mca pml ob1:                %7.2f runs/s                     %.3f\n", runs / (p / 1e9), t / p }'
awk -v e="$empty" -v d="$dealt" 'BEGIN {
  printf "\nstarting and ending a job of 8 processes that does next to nothing: %.2f s\n", e / 1e9
  printf "8 processes dealt runs of one generation of two candidates: %.0f runs/s (start and end left out)\n", 3992 / ((d - e) / 1e9) }'
