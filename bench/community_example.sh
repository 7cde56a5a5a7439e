#!/usr/bin/env bash
# Times the shipped pipeline-table example (examples/community) end to end on
# two threads, side by side in one run (alternating, `rounds` times each):
# with the clone numbers of coi.tsv (known), with them fitted (the default
# conditional Poisson), and fitted with the estimates alone. Prints the
# median wall-clock and CPU times of each.
#   bench/community_example.sh [build directory] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
use_binary "$build/quorvane"
cp examples/community/*.tsv "$scratch"

# Wall-clock and CPU seconds of one run, as "wall cpu".
times() {
  timed "$scratch" "$binary" --seed 1 --threads 2 --quiet \
    --aa_calls aa_calls.tsv --loci_group_table loci_groups.tsv --mlaf_output freq.tsv "$@"
}
declare -A wall cpu
labels=(known fitted estimates)
for ((r = 0; r < rounds; r++)); do
  for label in "${labels[@]}"; do
    case $label in
      known) read -r w c < <(times --coi coi.tsv) ;;
      fitted) read -r w c < <(times) ;;
      estimates) read -r w c < <(times --no-intervals) ;;
    esac
    wall[$label]+="$w "
    cpu[$label]+="$c "
  done
done
for label in "${labels[@]}"; do
  # shellcheck disable=SC2086
  printf '%-10s wall %8.2f s   cpu %8.2f s\n' "$label" "$(median ${wall[$label]})" "$(median ${cpu[$label]})"
done
