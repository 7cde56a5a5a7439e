#!/usr/bin/env bash
# Coverage of the allele-frequency and prevalence intervals against the
# population the data sets were drawn from: accuracy checks of REPS
# replicates (300 by default) of 200 records at data type 3, each with its
# table, and per quantity the share of replicates whose interval holds the
# population value (`population_in_interval`), with its binomial standard
# error:
#  (a) known clone numbers, the 'H' clone-number table, max_clones 6;
#  (b) unknown clone numbers, negative binomial, the 'L' table, max_clones 8.
#   bench/derived_calibration.sh [build directory] [REPS] [threads] [seed]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${2:-300}
threads=${3:-2}
seed=${4:-1}
binary="$(pwd)/$build/quorvane"
if [[ ! -x $binary ]]; then
  echo "no $binary: build first (cmake -S . -B $build && cmake --build $build)" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# coverage LABEL CLONALITY DISTRIBUTION TABLE MAX_CLONES
coverage() {
  local label=$1 dir="$scratch/$2$3$4"
  mkdir "$dir"
  # data_type ... required_reps, one per line, as the settings file wants them.
  printf '%s\n' 3 3 3 "$5" n 0.1 "$2" "$3" n y "$4" 200 "$reps" >"$dir/QRVparameters.txt"
  (cd "$dir" && "$binary" --seed "$seed" --threads "$threads" --table table.tsv >/dev/null 2>&1)
  echo "$label ($reps replicates, seed $seed)"
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $col["estimated"] == "yes" && $col["population_in_interval"] != "" &&
    $col["quantity"] ~ /^(allele_freq|allele_prevalence|prevalence)\[/ {
      q = $col["quantity"]; n[q]++; held[q] += $col["population_in_interval"]
      if ($col["approximate_limits"] != "") approximate[q]++
    }
    END {
      for (q in n) {
        p = held[q] / n[q]
        printf "  %-28s %.3f  (se %.3f, %d approximate)\n", q, p, sqrt(p * (1 - p) / n[q]), approximate[q] + 0
      }
    }' "$dir/table.tsv" | sort
}
coverage "known clone numbers, 'H', max_clones 6" y 0 H 6
coverage "unknown clone numbers, negative binomial, 'L', max_clones 8" n 0 L 8
