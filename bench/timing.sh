# shellcheck shell=bash
# Shared by the timing scripts of bench/, which source it after
# `set -euo pipefail`:
#   source "$(dirname "$0")/timing.sh"
# It moves to the top of the repository, makes a scratch directory ($scratch,
# removed on exit) and defines:
#   use_binary PATH       the quorvane binary to time ($binary, absolute);
#                         stops when it is not built
#   timed DIR COMMAND...  runs COMMAND in DIR, its output in DIR/console.txt,
#                         and prints its wall-clock and CPU (user + system)
#                         seconds as "wall cpu"
#   median VALUES...      the median of the values
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

use_binary() {
  binary=$(realpath -m "$1")
  if [[ ! -x $binary ]]; then
    echo "no $binary: build first (cmake -S . -B build && cmake --build build)" >&2
    exit 1
  fi
}

timed() {
  local dir=$1
  shift
  (cd "$dir" && /usr/bin/time -o time.txt -f '%e %U %S' "$@" >console.txt 2>/dev/null)
  awk '{ print $1, $2 + $3 }' "$dir/time.txt"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
