#!/usr/bin/env bash
# Long runs, not part of ctest (minutes, not seconds):
#  1. memory: accuracy checks of 100 and of 1,000 replicates under
#     /usr/bin/time -v; the peak resident size must not grow with the number
#     of replicates;
#  2. records: field analyses of 20,000 and of 1,000,000 records under
#     /usr/bin/time -v; the peak resident size must not grow with the number
#     of records;
#  3. kill: a long accuracy check stopped by a signal after a few seconds must
#     leave every replicate finished before the signal, complete, in
#     QRVoutput.txt, and the console must show how many finished.
#
#   tests/long_runs.sh [path/to/quorvane] [seconds before the signal] [signal]
#
# Defaults: build/quorvane, 5 seconds, TERM.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/quorvane}")
kill_after=${2:-5}
signal=${3:-TERM}
[[ -x $binary ]] || { echo "no binary at $binary (build first)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qrv-long-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# Accuracy check on simulated data: all three codons, 30 records, at most
# three clones known exactly, two precision levels.
settings() {
  printf '3\n2\n2\n3\nn\n0.1\ny\n0\nn\ny\nL\n30\n%d\n' "$1"
}

# Number of complete replicates in a results file, checking on the way that
# headers run 1, 2, 3, ... and that only the last replicate may be cut short.
# A complete replicate has its eight interval lines and eight coverage lines.
complete_replicates() {
  awk '
    function close_replicate() {
      if (n == 0) return
      if (intervals == 8 && coverage == 8) { complete++; if (cut) bad = 1 }
      else if (cut == 0) cut = n
    }
    /^ Starting replicate number / {
      close_replicate()
      n++
      if ($4 != n) { print "replicate header " $4 " where " n " was expected" > "/dev/stderr"; bad = 1 }
      intervals = 0; coverage = 0
      next
    }
    /^allele\[[01]\]\[[01]\]\[[01]\] [0-9.]+ CI [0-9.]+ to [0-9.]+$/ { intervals++ }
    /^for haplotype\[[01]\]\[[01]\]\[[01]\] best estimate is .* whether falls into CI is [01] $/ { coverage++ }
    END {
      close_replicate()
      if (cut && cut < n) { print "replicate " cut " is cut short but later ones follow" > "/dev/stderr"; bad = 1 }
      print complete
      exit bad
    }' "$1"
}

echo "== memory: peak resident size of accuracy checks"
declare -A peak
for reps in 100 1000; do
  dir=$work/memory-$reps
  mkdir -p "$dir"
  settings "$reps" >"$dir/QRVparameters.txt"
  (cd "$dir" && /usr/bin/time -v -o time.txt "$binary" --seed 1 >console.txt 2>seed.txt)
  peak[$reps]=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$dir/time.txt")
  elapsed=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt")
  done_reps=$(complete_replicates "$dir/QRVoutput.txt")
  echo "$reps replicates: peak resident size ${peak[$reps]} kB, wall clock $elapsed, $done_reps complete replicates in QRVoutput.txt"
  if [[ $done_reps -ne $reps ]]; then
    echo "FAIL: expected $reps complete replicates"
    failed=1
  fi
done
growth=$((peak[1000] - peak[100]))
# Allow for page-granular noise; growth per replicate would show as megabytes.
if ((growth > 512)); then
  echo "FAIL: peak resident size grew by $growth kB from 100 to 1000 replicates"
  failed=1
else
  echo "flat: 1000 replicates peak ${growth} kB above 100 replicates"
fi

echo "== records: peak resident size of field analyses"
declare -A records_peak
for records in 20000 1000000; do
  dir=$work/records-$records
  mkdir -p "$dir"
  # Codon 1 only, one or two clones known exactly, three precision levels.
  printf '1\n3\n3\n2\nn\n0.1\ny\n0\nn\nn\nL\n10\n1\n' >"$dir/QRVparameters.txt"
  awk -v n="$records" 'BEGIN { split("0 0 0 1|2 0 0 1|0 0 0 2|1 0 0 2|2 0 0 2", r, "|");
                               for (i = 0; i < n; i++) print r[i % 5 + 1] }' >"$dir/QRVdatafile.txt"
  (cd "$dir" && /usr/bin/time -v -o time.txt "$binary" --seed 1 >/dev/null 2>seed.txt)
  records_peak[$records]=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$dir/time.txt")
  elapsed=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt")
  echo "$records records: peak resident size ${records_peak[$records]} kB, wall clock $elapsed"
done
growth=$((records_peak[1000000] - records_peak[20000]))
if ((growth > 512)); then
  echo "FAIL: peak resident size grew by $growth kB from 20,000 to 1,000,000 records"
  failed=1
else
  echo "flat: 1,000,000 records peak ${growth} kB above 20,000 records"
fi

echo "== kill: an accuracy check of 1,000,000 replicates stopped by SIG$signal after ${kill_after}s"
dir=$work/kill
mkdir -p "$dir"
settings 1000000 >"$dir/QRVparameters.txt"
(cd "$dir" && exec "$binary" --seed 1 >console.txt 2>seed.txt) &
pid=$!
sleep "$kill_after"
kill -s "$signal" "$pid"
status=0
wait "$pid" || status=$?
echo "exit status $status (128 + signal number expected)"
if complete=$(complete_replicates "$dir/QRVoutput.txt"); then
  headers=$(grep -c '^ Starting replicate number ' "$dir/QRVoutput.txt" || true)
  console_headers=$(grep -c '^ Starting replicate number ' "$dir/console.txt" || true)
  echo "QRVoutput.txt: $complete complete replicates, $headers replicate headers," \
    "size $(stat -c %s "$dir/QRVoutput.txt") bytes"
  echo "console: last replicate started was number $console_headers"
  if ((complete < 1)); then
    echo "FAIL: no complete replicate kept"
    failed=1
  elif ((console_headers < complete || console_headers > complete + 1)); then
    echo "FAIL: console shows replicate $console_headers, results file $complete complete"
    failed=1
  else
    echo "every replicate finished before the signal is in the results file"
  fi
else
  echo "FAIL: the results file holds a truncated replicate before a later one"
  failed=1
fi

exit "$failed"
