#!/usr/bin/env bash
# Installs what is missing, builds, generates the reference data with odesample
# and runs the example search on it. Extra arguments go to odesearch (-s 7, -l log.txt, ...).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
"$root/build/odesample/odesample" > "$root/build/reference.dat"
"$root/build/odesearch/odesearch" "$root/build/reference.dat" 2 3 ne 0.8 0.2 100 100 CTVERCE "$@"
