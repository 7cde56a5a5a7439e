#!/bin/sh
# Calibration of the comparison of two groups under the null (3 and 5 loci,
# 200 samples per group) and the power table of the README (a haplotype at
# 0.2 moving to 0.3, 0.35 and 0.4; 100, 200 and 400 samples per group).
# usage: bench/compare_calibration.sh BUILD_DIR [PAIRS_NULL [PAIRS_POWER]]
set -e
bin="$1/bench/compare_calibration"
null="${2:-1000}"
power="${3:-200}"
nice "$bin" 3 200 "$null" 0.2 11 1 | tail -n 1
nice "$bin" 5 200 "$null" 0.2 12 1 | tail -n 1
for n in 100 200 400; do
  for shifted in 0.3 0.35 0.4; do
    nice "$bin" 3 "$n" "$power" "$shifted" 13 1 | tail -n 1
  done
done
