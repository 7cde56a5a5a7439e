#!/usr/bin/env bash
# What writing the report page adds to a field analysis: times the analysis
# of examples/field with and without --report, in turns, side by side, and
# prints the ratio of the total times (wall clock and CPU). On a machine
# busy with other work, the CPU times are the ones to compare. Not run by CI.
#
# usage: bench/report_cost.sh [BINARY] [ROUNDS]   (default build/quorvane, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/quorvane}")
rounds=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/field/QRVparameters.txt examples/field/QRVdatafile.txt "$work"/

# Wall-clock and CPU (user + system) seconds of one run.
one_run() {
  /usr/bin/time -o times.txt -f "%e %U %S" "$binary" --seed 1 --quiet "$@" >/dev/null 2>&1
  awk '{print $1, $2 + $3}' times.txt
}

cd "$work"
plain_wall=0 plain_cpu=0 report_wall=0 report_cpu=0
for round in $(seq "$rounds"); do
  read -r wall cpu < <(one_run)
  plain_wall=$(echo "$plain_wall + $wall" | bc); plain_cpu=$(echo "$plain_cpu + $cpu" | bc)
  read -r wall cpu < <(one_run --report page.html)
  report_wall=$(echo "$report_wall + $wall" | bc); report_cpu=$(echo "$report_cpu + $cpu" | bc)
  echo "round $round done"
done
echo "field analysis of examples/field, $rounds runs each, in turns"
printf "without --report: wall %.2f s, CPU %.2f s\n" "$plain_wall" "$plain_cpu"
printf "with --report:    wall %.2f s, CPU %.2f s (page %s bytes)\n" "$report_wall" "$report_cpu" "$(wc -c <page.html)"
printf "ratio with/without: wall %.3f, CPU %.3f\n" "$(echo "$report_wall / $plain_wall" | bc -l)" \
  "$(echo "$report_cpu / $plain_cpu" | bc -l)"
