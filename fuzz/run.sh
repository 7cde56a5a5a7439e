#!/usr/bin/env bash
# Builds the libFuzzer targets (if needed) and runs each for the given number
# of seconds, starting from the committed seed corpus. Fails on any finding
# (crash, sanitizer report, leak, timeout, or a broken check in a target).
#
#   fuzz/run.sh <seconds> [target ...]     targets: fuzz_settings fuzz_data fuzz_sample_table fuzz_call_tables
#
# New inputs that reach new code are kept in fuzz/corpus-work/<target>/ and
# reused by the next run; a failing input is written to
# fuzz/corpus-work/findings/. QRV_FUZZ_BUILD overrides the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh <seconds> [target ...]" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(fuzz_settings fuzz_data fuzz_sample_table fuzz_call_tables)
build=${QRV_FUZZ_BUILD:-build-fuzz}

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQRV_FUZZ=ON -DQRV_WERROR=ON \
    -DQRV_TESTS=OFF -DQRV_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j2 --target "${targets[@]}"

status=0
mkdir -p fuzz/corpus-work/findings
for target in "${targets[@]}"; do
  work=fuzz/corpus-work/$target
  mkdir -p "$work"
  log=fuzz/corpus-work/$target.log
  echo "== $target for ${seconds}s"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix=fuzz/corpus-work/findings/"$target"- \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: no finding in ${runs:-?} executions"
  else
    status=1
    tail -n 60 "$log"
    echo "$target: FINDING (full log in $log)"
  fi
done
exit "$status"
