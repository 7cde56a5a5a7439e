#!/usr/bin/env bash
# Times an analysis with and without the allele-frequency, prevalence and
# mean-clones intervals, side by side in one run (alternating, `rounds`
# times each), and prints the median times and their ratio. The analysis
# is the field example, or with `accuracy REPS` an accuracy check with
# unknown clone numbers (negative binomial, 'L', max_clones 8, 200 records,
# REPS replicates, 300 by default).
#   bench/derived_intervals.sh [build directory] [rounds] [accuracy [REPS]]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
use_binary "$build/quorvane"
mode=${3:-field}
if [[ $mode == accuracy ]]; then
  reps=${4:-300}
  # data_type ... required_reps, one per line, as the settings file wants them.
  printf '%s\n' 3 3 3 8 n 0.1 n 0 n y L 200 "$reps" >"$scratch/QRVparameters.txt"
  label="accuracy check of $reps replicates"
else
  cp examples/field/QRVparameters.txt examples/field/QRVdatafile.txt "$scratch"
  label="field analysis"
fi

seconds() {
  local start end
  start=$(date +%s.%N)
  (cd "$scratch" && "$binary" --seed 1 --threads 1 "$@" >/dev/null 2>&1)
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
with=() without=()
for ((r = 0; r < rounds; r++)); do
  with+=("$(seconds)")
  without+=("$(seconds --no-derived-intervals)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
m_with=$(median "${with[@]}")
m_without=$(median "${without[@]}")
printf '%s with the intervals: %8.3f s\n' "$label" "$m_with"
printf '%s without them:       %8.3f s  (--no-derived-intervals)\n' "$label" "$m_without"
printf 'ratio: %.2f\n' "$(echo "$m_with / $m_without" | bc -l)"
