#!/usr/bin/env bash
# Times analyses with and without the allele-frequency, prevalence and
# mean-clones intervals, side by side in one run (alternating, `rounds`
# times each, on one thread), and prints the median wall-clock and CPU
# times and their ratios:
#  (a) the field analysis of examples/field (at most 1.5 times as long);
#  (b) an accuracy check with unknown clone numbers (negative binomial, 'L',
#      max_clones 8, 200 records, REPS replicates, 300 by default; at most
#      2 times as long).
#   bench/derived_intervals.sh [build directory] [rounds] [REPS]
set -euo pipefail
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
use_binary "${1:-build}/quorvane"
rounds=${2:-3}
reps=${3:-300}
mkdir "$scratch/field" "$scratch/accuracy"
cp examples/field/QRVparameters.txt examples/field/QRVdatafile.txt "$scratch/field"
# data_type ... required_reps, one per line, as the settings file wants them.
printf '%s\n' 3 3 3 8 n 0.1 n 0 n y L 200 "$reps" >"$scratch/accuracy/QRVparameters.txt"

# compare LABEL DIR LIMIT
compare() {
  local label=$1 dir=$2 limit=$3 r wall_with=() wall_without=() cpu_with=() cpu_without=() w c
  for ((r = 0; r < rounds; r++)); do
    read -r w c < <(timed "$dir" "$binary" --seed 1 --threads 1)
    wall_with+=("$w") cpu_with+=("$c")
    read -r w c < <(timed "$dir" "$binary" --seed 1 --threads 1 --no-derived-intervals)
    wall_without+=("$w") cpu_without+=("$c")
  done
  local ww wo cw co
  ww=$(median "${wall_with[@]}") wo=$(median "${wall_without[@]}")
  cw=$(median "${cpu_with[@]}") co=$(median "${cpu_without[@]}")
  printf '%s with the intervals: wall %8.3f s, CPU %8.3f s\n' "$label" "$ww" "$cw"
  printf '%s without them:       wall %8.3f s, CPU %8.3f s  (--no-derived-intervals)\n' "$label" "$wo" "$co"
  printf '%s ratio: wall %.2f, CPU %.2f (at most %s)\n' "$label" "$(echo "$ww / $wo" | bc -l)" \
    "$(echo "$cw / $co" | bc -l)" "$limit"
}
compare "field analysis" "$scratch/field" 1.5
compare "accuracy check of $reps replicates" "$scratch/accuracy" 2
