#!/usr/bin/env bash
# Times a complete field analysis of examples/field with and without the
# allele-frequency and prevalence intervals, side by side in one run
# (alternating, `rounds` times each), and prints the median times and their
# ratio.
#   bench/derived_intervals.sh [build directory] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
binary="$(pwd)/$build/quorvane"
if [[ ! -x $binary ]]; then
  echo "no $binary: build first (cmake -S . -B $build && cmake --build $build)" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp examples/field/QRVparameters.txt examples/field/QRVdatafile.txt "$scratch"

seconds() {
  local start end
  start=$(date +%s.%N)
  (cd "$scratch" && "$binary" --seed 1 "$@" >/dev/null 2>&1)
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
printf 'field analysis with the intervals:    %8.3f s\n' "$m_with"
printf 'field analysis without them:          %8.3f s  (--no-derived-intervals)\n' "$m_without"
printf 'ratio:                                %8.1f\n' "$(echo "$m_with / $m_without" | bc -l)"
