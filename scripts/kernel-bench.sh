#!/usr/bin/env bash
# The download benchmarks against the real kernel, in three boots of the test
# guest of scripts/kernel-test.sh:
#   1. one emulated processor, the controller behind /dev/uhid
#      (qx17-uhid-controller): qx17-bench-kernel's figures (a bare
#      write/poll/read loop on the hidraw node, the same with its writes on a
#      thread, the link (CHIDDevice) and the dialog's own update, the same 8191
#      exchanges each, their ratios, and the bare loop's time per exchange);
#      then kernel-all-bench.sh: qx17-updater-cli --all updating 4
#      controllers at once against one, wall time;
#   2. one emulated processor, the controller a USB device on dummy_hcd
#      (qx17-usb-controller): qx17-bench-kernel's figures over that bus;
#   3. a processor per unit (--processors, default 4): --all over 4 USB
#      controllers against one, and over 4 uhid ones against one.
# Each line of figures names its guest's processors. A benchmark, not a test:
# it fails only when a guest or a download fails. When QX17_BENCH_TABLE names
# a file, the ratios are also appended to it as lines of scripts/bench.sh's
# table.
#
# Usage: kernel-bench.sh [--build-dir DIR] [--rounds N] [--timeout SECONDS]
#                        [--processors N]
#   --build-dir DIR    a configured build tree (default build/); the programs
#                      the guests need are built there first
#   --rounds N         rounds of the downloads, and of --all over 4 controllers
#                      and over one (default 5)
#   --timeout SECONDS  hard limit for each guest run (default 900)
#   --processors N     the third guest's emulated processors (default 4)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build"
rounds=5
limit=900
processors=4
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --timeout) limit="$2"; shift 2 ;;
        --processors) processors="$2"; shift 2 ;;
        *) echo "kernel-bench: unknown argument: $1" >&2; exit 2 ;;
    esac
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "kernel-bench: $build is not a configured build tree (run scripts/build.sh first)" >&2
    exit 2
fi
cmake --build "$build" --target qx17-bench-kernel qx17-uhid-controller qx17-usb-controller qx17-updater-cli

work=$(mktemp -d /tmp/qx17-kernel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# guest NAME PROCESSORS: boots a guest with the scenarios of $work/NAME.txt and
# every program the benchmarks use, and shows its figures.
guest() {
    local name=$1 count=$2 status=0 started=$SECONDS
    bash "$top/scripts/kernel-test.sh" --scenarios "$work/$name.txt" --processors "$count" \
        --module "dummy_hcd num=4" --module libcomposite --module usb_f_hid --module usbhid \
        --program "$build/bin/qx17-bench-kernel" \
        --program "$build/bin/qx17-uhid-controller" \
        --program "$build/bin/qx17-usb-controller" \
        --program "$top/tests/kernel/with-controller.sh" \
        --program "$build/bin/qx17-updater-cli" \
        --program "$top/bench/kernel/kernel-all-bench.sh" \
        --file "$top/tests/kernel/controller-helpers.sh=/etc/qx17/controller-helpers.sh" \
        --file "$top/resources/firmware/variant0.bin=/etc/qx17/images/variant0.bin" \
        --work-dir "$work/$name" --timeout "$limit" >"$work/$name.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$work/$name.log"
        echo "kernel-bench: the guest run '$name' failed (status $status)" >&2
        exit 1
    fi
    # with-controller.sh shows each line after the seconds since the command
    # began; kernel-all-bench.sh's lines come as they are.
    tr -d '\r' <"$work/$name/console.log" |
        sed -n -e 's/^ *[0-9.]*  \(qx17-bench-kernel: \)/\1/p' -e '/^kernel-all-bench: /p' >"$work/$name.figures"
    grep -v '^[a-z0-9-]*: table: ' "$work/$name.figures"
    grep -E '^kernel-test: (kernel|PASS)' "$work/$name.log"
    echo "kernel-bench: the guest '$name' took $((SECONDS - started)) s"
    if [ -n "${QX17_BENCH_TABLE:-}" ]; then
        sed -n 's/^[a-z0-9-]*: table: //p' "$work/$name.figures" >>"$QX17_BENCH_TABLE"
    fi
}

# Each download takes some seconds in the emulated guest; a benchmark's own
# limit leaves room for all its rounds and for the rest of its guest, whose
# every --all run has a limit of its own.
cat >"$work/uhid.txt" <<SCENARIOS
bench with-controller.sh --limit $((limit / 2)) -- qx17-bench-kernel --rounds $rounds
all-at-once kernel-all-bench.sh --rounds $rounds --units 4
SCENARIOS
cat >"$work/usb.txt" <<SCENARIOS
bench with-controller.sh --usb --limit $((limit - 60)) -- qx17-bench-kernel --rounds $rounds --bus USB
SCENARIOS
cat >"$work/units.txt" <<SCENARIOS
all-at-once-usb kernel-all-bench.sh --usb --rounds $rounds --units 4
all-at-once-uhid kernel-all-bench.sh --rounds $rounds --units 4
SCENARIOS
guest uhid 1
guest usb 1
guest units "$processors"
