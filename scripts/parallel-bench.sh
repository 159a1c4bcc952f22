#!/usr/bin/env bash
# Many controllers at once: qx17-updater-cli --all updating 8 simulated
# controllers, each on its own link of 1 ms per transfer, against the same
# program updating one of them on the same link, the rounds of both
# interleaved in one run. Prints the medians of the wall time and of the peak
# memory (maximum resident set, from /usr/bin/time) and their ratios. A
# benchmark, not a test: it fails only when a run fails.
#
# When QX17_BENCH_TABLE names a file, the ratios are also appended to it as
# lines of scripts/bench.sh's table.
#
# Usage: parallel-bench.sh [--build-dir DIR] [--rounds N] [--units N]
#   --build-dir DIR  a configured build tree (default build/); the console
#                    program is built there first
#   --rounds N       rounds of each (default 3; each round about 2 x 20 s)
#   --units N        controllers at once (default 8)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build"
rounds=3
units=8
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || { echo "parallel-bench: --build-dir needs a folder" >&2; exit 2; }
      build=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "parallel-bench: --rounds needs a whole number above 0" >&2; exit 2; }
      rounds=$2; shift 2 ;;
    --units) [ $# -ge 2 ] && [[ "$2" =~ ^[2-9]$|^[1-9][0-9]+$ ]] || { echo "parallel-bench: --units needs a number from 2" >&2; exit 2; }
      units=$2; shift 2 ;;
    *) echo "parallel-bench: unknown argument: $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
[ -x /usr/bin/time ] || { echo "parallel-bench: /usr/bin/time is missing (Debian package 'time')" >&2; exit 1; }

cmake --build "$build" --target qx17-updater-cli >/dev/null
cli="$build/bin/qx17-updater-cli"
work=$(mktemp -d /tmp/qx17-parallel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
printf 'transfer 1\n' >"$work/one.txt"
printf 'units %s together\ntransfer 1\n' "$units" >"$work/many.txt"

# run <script> <name>: one --all run; appends "seconds kilobytes" to <name>.
run() {
  local status=0
  QX17_DEVICE=simulated QX17_SIM_SCRIPT="$work/$1" /usr/bin/time -f '%e %M' -o "$work/time" \
    "$cli" --all --yes --json >"$work/out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 5 "$work/out" >&2
    echo "parallel-bench: --all with $1 failed (exit $status)" >&2
    exit 1
  fi
  local completed
  completed=$(grep -c '"type":"record","unit".*"status":"completed"' "$work/out" || true)
  [ "$completed" = "$3" ] || { echo "parallel-bench: $completed of $3 units completed" >&2; exit 1; }
  tail -n 1 "$work/time" >>"$work/$2"
}

for round in $(seq 1 "$rounds"); do
  # Which goes first alternates, so that both see the same machine.
  if [ $((round % 2)) = 1 ]; then
    run one.txt one 1; run many.txt many "$units"
  else
    run many.txt many "$units"; run one.txt one 1
  fi
  echo "parallel-bench: round $round of $rounds: one $(tail -n 1 "$work/one"), $units $(tail -n 1 "$work/many") (s KiB)"
done

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
one_s=$(cut -d' ' -f1 "$work/one" | median)
many_s=$(cut -d' ' -f1 "$work/many" | median)
one_kb=$(cut -d' ' -f2 "$work/one" | median)
many_kb=$(cut -d' ' -f2 "$work/many" | median)

lines=$(awk -v n="$units" -v os="$one_s" -v ms="$many_s" -v ok="$one_kb" -v mk="$many_kb" 'BEGIN {
  printf "%d units at once/one unit (--all, wall time, 1 ms link)|%.3f s|one unit %.3f s|%.3fx\n", n, ms, os, ms / os
  printf "%d units at once/one unit (--all, peak memory, 1 ms link)|%.1f MiB|one unit %.1f MiB|%.3fx\n", n, mk / 1024, ok / 1024, mk / ok
}')
echo
echo "$lines" | awk -F'|' '{ printf "%-82s %10s %16s %9s\n", $1, $2, $3, $4 }'
echo "(medians of $rounds rounds; wall time and maximum resident set of the whole program, start-up and the 3 s pause at the end included)"
if [ -n "${QX17_BENCH_TABLE:-}" ]; then
  echo "$lines" >>"$QX17_BENCH_TABLE"
fi
