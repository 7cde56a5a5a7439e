#!/usr/bin/env bash
# Times two runs with --threads 2 against --threads 1, side by side in one
# run (alternating, `rounds` times each), and prints the median wall-clock
# times, how many times faster two threads are, and the CPU time of each
# (on a machine shared with other work, two threads can only be as fast as
# the second core is free: the CPU times show how much of it they got):
#  (a) an accuracy check of 300 replicates, unknown clone numbers (negative
#      binomial), max_clones 8, 200 records per data set, without the
#      allele-frequency and prevalence intervals (with them it takes about
#      1.4 times as long; set ACCURACY_OPTIONS= to include them);
#  (b) the field analysis of examples/field with the detection rule
#      (lose_minority_clones y) at max_clones 20, with every interval.
# Both runs check that the two outputs are the same, byte for byte.
#   bench/threads.sh [build directory] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-1}
accuracy_options=${ACCURACY_OPTIONS---no-derived-intervals}
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
use_binary "$build/quorvane"

mkdir "$scratch/accuracy" "$scratch/field"
printf '3\n3\n3\n8\nn\n0.1\nn\n0\nn\ny\nL\n200\n300\n' >"$scratch/accuracy/QRVparameters.txt"
cp examples/field/QRVparameters.txt examples/field/QRVdatafile.txt "$scratch/field"
sed -i '4s/^[0-9]*/20/; 5s/^n/y/' "$scratch/field/QRVparameters.txt"

# seconds DIR THREADS [options]: runs once, keeps the output as
# DIR/out-THREADS, prints the wall-clock and the CPU seconds.
seconds() {
  local dir=$1 threads=$2
  shift 2
  timed "$dir" "$binary" --seed 1 --threads "$threads" --table "table.tsv" "$@"
  cat "$dir/console.txt" "$dir/QRVoutput.txt" "$dir/table.tsv" >"$dir/out-$threads"
}

measure() {
  local label=$1 dir=$2
  shift 2
  local one=() two=() cpu1=() cpu2=() t
  for ((r = 0; r < rounds; r++)); do
    read -r -a t <<<"$(seconds "$dir" 1 "$@")"
    one+=("${t[0]}") cpu1+=("${t[1]}")
    read -r -a t <<<"$(seconds "$dir" 2 "$@")"
    two+=("${t[0]}") cpu2+=("${t[1]}")
  done
  cmp -s "$dir/out-1" "$dir/out-2" || { echo "$label: the output differs between 1 and 2 threads" >&2; exit 1; }
  local m1 m2
  m1=$(median "${one[@]}")
  m2=$(median "${two[@]}")
  printf '%-44s %9.2f s %9.2f s %7.2fx %9.2f s %9.2f s\n' "$label" "$m1" "$m2" "$(echo "$m1 / $m2" | bc -l)" \
    "$(median "${cpu1[@]}")" "$(median "${cpu2[@]}")"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf '%-44s %11s %11s %8s %11s %11s\n' "run" "1 thread" "2 threads" "ratio" "CPU, 1" "CPU, 2"
# shellcheck disable=SC2086
measure "(a) accuracy check, 300 replicates" "$scratch/accuracy" $accuracy_options
measure "(b) field analysis, detection, max_clones 20" "$scratch/field"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
