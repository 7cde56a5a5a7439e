#!/usr/bin/env bash
# Runs the likelihood benchmark once and prints, for each setting, the CPU
# time of one calc_LnL evaluation with the enumerated table and with the
# production table, and how many times faster production is.
#   bench/ratios.sh [build directory] [extra benchmark options...]
# The build directory defaults to build/ (a Release build, the default type).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
bench="$build/bench/quorvane_bench"
if [[ ! -x $bench ]]; then
  echo "no $bench: build first (cmake -S . -B $build && cmake --build $build)" >&2
  exit 1
fi

"$bench" --benchmark_filter=calc_LnL --benchmark_format=csv "$@" 2>/dev/null | awk -F, '
  NR == 1 { next }
  {
    name = $1; gsub(/"/, "", name)
    n = split(name, part, "/")
    kind = part[n]
    setting = part[2] " " part[3] " " part[4]
    sub(/clones:/, "", setting); sub(/detection:/, "detection ", setting); sub(/clonality:/, "clonality ", setting)
    if (!(setting in seen)) { seen[setting] = 1; order[++count] = setting }
    cpu[setting, kind] = $4; unit[setting, kind] = $5
  }
  function us(value, u) { return u == "ns" ? value / 1000 : u == "ms" ? value * 1000 : u == "s" ? value * 1e6 : value }
  END {
    printf "%-34s %14s %14s %10s %8s\n", "clones detection clonality", "oracle (us)", "production (us)", "ratio", "target"
    for (i = 1; i <= count; ++i) {
      s = order[i]
      o = us(cpu[s, "oracle"], unit[s, "oracle"]); p = us(cpu[s, "production"], unit[s, "production"])
      target = ""
      if (s ~ /^20 /) target = (s ~ /detection on/) ? "2000" : "20000"
      printf "%-34s %14.1f %14.2f %10.0f %8s\n", s, o, p, (p > 0 ? o / p : 0), target
    }
  }'
