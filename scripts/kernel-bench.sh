#!/usr/bin/env bash
# The download benchmarks against the real kernel: boots the test guest of
# scripts/kernel-test.sh with two scenarios. First qx17-bench-kernel while
# qx17-uhid-controller plays a healthy controller, and prints its figures: a
# bare write/poll/read loop on the hidraw node, the link (CHIDDevice) and the
# dialog's own update, the same 8191 exchanges each, and their ratios; then
# kernel-all-bench.sh: qx17-updater-cli --all updating 4 controllers at once
# against one, wall time.
# A benchmark, not a test: it fails only when the guest or a download fails.
# When QX17_BENCH_TABLE names a file, the ratios are also appended to it as
# lines of scripts/bench.sh's table.
#
# Usage: kernel-bench.sh [--build-dir DIR] [--rounds N] [--timeout SECONDS]
#   --build-dir DIR    a configured build tree (default build/); the programs
#                      the guest needs are built there first
#   --rounds N         rounds of the downloads, and of --all over 4 controllers
#                      and over one (default 5)
#   --timeout SECONDS  hard limit for the guest run (default 900)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build"
rounds=5
limit=900
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --timeout) limit="$2"; shift 2 ;;
        *) echo "kernel-bench: unknown argument: $1" >&2; exit 2 ;;
    esac
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "kernel-bench: $build is not a configured build tree (run scripts/build.sh first)" >&2
    exit 2
fi
cmake --build "$build" --target qx17-bench-kernel qx17-uhid-controller qx17-updater-cli

work=$(mktemp -d /tmp/qx17-kernel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Each download takes some seconds in the emulated guest; the first command's
# own limit leaves room for all its rounds and for the second's, whose every
# run has a limit of its own.
cat >"$work/scenarios.txt" <<EOF
bench with-controller.sh --limit $((limit / 2)) -- qx17-bench-kernel --rounds $rounds
all-at-once kernel-all-bench.sh --rounds $rounds --units 4
EOF

status=0
bash "$top/scripts/kernel-test.sh" --scenarios "$work/scenarios.txt" \
    --program "$build/bin/qx17-bench-kernel" \
    --program "$build/bin/qx17-uhid-controller" \
    --program "$top/tests/kernel/with-controller.sh" \
    --program "$build/bin/qx17-updater-cli" \
    --program "$top/bench/kernel/kernel-all-bench.sh" \
    --file "$top/tests/kernel/controller-helpers.sh=/etc/qx17/controller-helpers.sh" \
    --file "$top/resources/firmware/variant0.bin=/etc/qx17/images/variant0.bin" \
    --work-dir "$work/guest" --timeout "$limit" >"$work/run.log" 2>&1 || status=$?

if [ "$status" -ne 0 ]; then
    cat "$work/run.log"
    echo "kernel-bench: the guest run failed (status $status)" >&2
    exit 1
fi
# with-controller.sh shows each line after the seconds since the command began.
# kernel-all-bench.sh's lines come as they are.
tr -d '\r' <"$work/guest/console.log" |
    sed -n -e 's/^ *[0-9.]*  \(qx17-bench-kernel: \)/\1/p' -e '/^kernel-all-bench: /p' >"$work/figures"
grep -v '^[a-z0-9-]*: table: ' "$work/figures"
grep -E '^kernel-test: (kernel|PASS)' "$work/run.log"
if [ -n "${QX17_BENCH_TABLE:-}" ]; then
    sed -n 's/^[a-z0-9-]*: table: //p' "$work/figures" >>"$QX17_BENCH_TABLE"
fi
