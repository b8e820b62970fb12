#!/usr/bin/env bash
# Runs per second of odesearch_mpi next to odesearch on this machine: the
# README's example (DATA 2 3 ne 0.8 0.2 100 100 CTVERCE -s 1 -r RUNS) on 1, 2,
# 4 and 8 processes of one thread each (-j 1), and odesearch -j N with as
# many threads; then 8 processes with OpenMPI's own messaging layer, and a job
# of 5 x RUNS runs. The two of each row are timed in turns, whole commands
# from start to end, each first in every other round, and each figure is the
# fastest of ROUNDS rounds, so that both see the same load of a shared
# machine. A job of N processes whose runs end after generation 0 of two
# candidates shows what starting and ending N processes costs, the part of a
# job that odesearch has not; the last column leaves it out. A job of many
# such runs shows how many runs a second the dealing can serve at most.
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
example=("$dir/reference.dat" 2 3 ne 0.8 0.2 100 100 CTVERCE -s 1)
tiny=("$dir/reference.dat" 2 3 ne 0.8 0.2 2 0 CTVERCE -s 1 -j 1)

# The rows: a name, the number of threads and processes, the runs, and
# mpirun's options beyond the launcher's.
rows=()
for n in 1 2 4 8; do rows+=("$n|$n|$runs|"); done
rows+=("8, --mca pml ob1|8|$runs|--mca pml ob1" "8, -r $((5 * runs))|8|$((5 * runs))|")

# Nanoseconds that the command takes, its output dropped.
nanoseconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $((end - start))
}

declare -A fastest
# Keeps the lowest time of what $1 names, timed by running the rest.
time_of() {
  local what=$1 t
  shift
  t=$(nanoseconds "$@")
  if [ -z "${fastest[$what]:-}" ] || ((t < fastest[$what])); then fastest[$what]=$t; fi
}

for ((round = 1; round <= rounds; round++)); do
  for row in "${rows[@]}"; do
    IFS='|' read -r name n r options <<< "$row"
    read -ra extra <<< "$options"
    mpi=("${launcher[@]}" ${extra[@]+"${extra[@]}"} -np "$n" "$dir/odesearch_mpi/odesearch_mpi")
    # Every other round the other one goes first, so that neither always follows the other.
    if ((round % 2)); then
      time_of "threads $name" "$dir/odesearch/odesearch" "${example[@]}" -r "$r" -j "$n"
      time_of "processes $name" "${mpi[@]}" "${example[@]}" -r "$r" -j 1
    else
      time_of "processes $name" "${mpi[@]}" "${example[@]}" -r "$r" -j 1
      time_of "threads $name" "$dir/odesearch/odesearch" "${example[@]}" -r "$r" -j "$n"
    fi
    time_of "start $name" "${mpi[@]}" "${tiny[@]}" -r "$n"
  done
done
dealt=$(nanoseconds "${launcher[@]}" -np 8 "$dir/odesearch_mpi/odesearch_mpi" "${tiny[@]}" -r 4000)

echo "$(nproc) cores; odesearch DATA 2 3 ne 0.8 0.2 100 100 CTVERCE -s 1 -r RUNS, the fastest of $rounds rounds"
echo
printf '%-18s %-16s %-16s %-8s %-11s %s\n' "N" "threads" "processes" "ratio" "start+end" "ratio without"
for row in "${rows[@]}"; do
  IFS='|' read -r name n r options <<< "$row"
  awk -v name="$name" -v r="$r" -v t="${fastest[threads $name]}" -v p="${fastest[processes $name]}" \
    -v s="${fastest[start $name]}" 'BEGIN {
    printf "%-18s %6.2f runs/s    %6.2f runs/s    %-8.3f %5.2f s     %.3f\n", name, r / (t / 1e9), r / (p / 1e9), t / p,
      s / 1e9, t / (p - s) }'
done
awk -v d="$dealt" -v s="${fastest[start 8]}" 'BEGIN {
  printf "\n8 processes dealt runs of one generation of two candidates: %.0f runs/s (start and end left out)\n",
    3992 / ((d - s) / 1e9) }'
