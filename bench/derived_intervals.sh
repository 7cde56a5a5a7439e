#!/usr/bin/env bash
# Times analyses with and without the allele-frequency, prevalence and
# mean-clones intervals, side by side in one run (alternating, `rounds`
# times each, on one thread), and prints the median times and their ratio:
#  (a) the field analysis of examples/field (at most 1.5 times as long);
#  (b) an accuracy check with unknown clone numbers (negative binomial, 'L',
#      max_clones 8, 200 records, REPS replicates, 300 by default; at most
#      2 times as long).
#   bench/derived_intervals.sh [build directory] [rounds] [REPS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
reps=${3:-300}
binary="$(pwd)/$build/quorvane"
if [[ ! -x $binary ]]; then
  echo "no $binary: build first (cmake -S . -B $build && cmake --build $build)" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/field" "$scratch/accuracy"
cp examples/field/QRVparameters.txt examples/field/QRVdatafile.txt "$scratch/field"
# data_type ... required_reps, one per line, as the settings file wants them.
printf '%s\n' 3 3 3 8 n 0.1 n 0 n y L 200 "$reps" >"$scratch/accuracy/QRVparameters.txt"

seconds() {
  local dir=$1 start end
  shift
  start=$(date +%s.%N)
  (cd "$dir" && "$binary" --seed 1 --threads 1 "$@" >/dev/null 2>&1)
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# compare LABEL DIR LIMIT
compare() {
  local label=$1 dir=$2 limit=$3 with=() without=() r
  for ((r = 0; r < rounds; r++)); do
    with+=("$(seconds "$dir")")
    without+=("$(seconds "$dir" --no-derived-intervals)")
  done
  local m_with m_without
  m_with=$(median "${with[@]}")
  m_without=$(median "${without[@]}")
  printf '%s with the intervals: %8.3f s\n' "$label" "$m_with"
  printf '%s without them:       %8.3f s  (--no-derived-intervals)\n' "$label" "$m_without"
  printf '%s ratio: %.2f (at most %s)\n' "$label" "$(echo "$m_with / $m_without" | bc -l)" "$limit"
}
compare "field analysis" "$scratch/field" 1.5
compare "accuracy check of $reps replicates" "$scratch/accuracy" 2
