#!/bin/bash
# An example batch job of odesearch_mpi under Slurm: 4 nodes, 2 processes on
# each, 8 cores for each process. Every process reads the data file, so it
# must lie on a file system that every node sees; process 0 alone writes the
# output of the job (--output), the log, -o and -g.
#
# Usage: sbatch scripts/odesearch_mpi.sbatch DATA_FILE ORDER DEPTH ... [OPTIONS]
#   e.g. sbatch scripts/odesearch_mpi.sbatch measured.dat 3 4 ano 0.8 0.2 1000 1000 CTVERCE -r 400 -l run.log -o best.csv
# ODESEARCH_MPI names the program (default: build/odesearch_mpi/odesearch_mpi
# under the folder the job was submitted from).
#
#SBATCH --job-name=odesearch
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=2
#SBATCH --cpus-per-task=8
#SBATCH --time=04:00:00
#SBATCH --output=odesearch-%j.out
# SIGTERM to every process a minute before the time runs out: the searches
# stop after their generation and the best run found so far is reported and
# written, as after Ctrl-C.
#SBATCH --signal=TERM@60
set -euo pipefail

program=${ODESEARCH_MPI:-$SLURM_SUBMIT_DIR/build/odesearch_mpi/odesearch_mpi}

# Each process searches on the cores Slurm gave it, unless -j says otherwise.
threads=(-j "${SLURM_CPUS_PER_TASK:-1}")
for arg in "$@"; do
  if [ "$arg" = "-j" ]; then threads=(); fi
done

# A process that dies ends the whole job at once; without it the others
# would wait for its run until the time limit. Where the cluster's default
# MPI plugin is not PMIx, add --mpi=pmix.
srun --kill-on-bad-exit=1 --cpu-bind=cores "$program" "$@" ${threads[@]+"${threads[@]}"}
