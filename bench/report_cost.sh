#!/usr/bin/env bash
# What writing the report page adds to a field analysis: times the analysis
# of examples/field with and without --report, in turns, side by side, and
# prints the ratio of the total times (wall clock and CPU). On a machine
# busy with other work, the CPU times are the ones to compare. Not run by CI.
#
# usage: bench/report_cost.sh [BINARY] [ROUNDS]   (default build/quorvane, 3)
set -euo pipefail
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
use_binary "${1:-build/quorvane}"
rounds=${2:-3}
cp examples/field/QRVparameters.txt examples/field/QRVdatafile.txt "$scratch"/

# Wall-clock and CPU (user + system) seconds of one run.
one_run() { timed "$scratch" "$binary" --seed 1 --quiet "$@"; }

cd "$scratch"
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
