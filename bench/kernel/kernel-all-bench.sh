#!/bin/sh
# Many controllers at once through the real kernel: in the test guest, the
# wall time of qx17-updater-cli --all --yes --json updating several
# controllers played through /dev/uhid (qx17-uhid-controller) or as USB
# devices on dummy_hcd (qx17-usb-controller), against the same program
# updating one, the rounds of both interleaved. Run by scripts/kernel-bench.sh
# as a scenario of the guest; written for its busybox shell.
#
#   kernel-all-bench.sh [--rounds N] [--units N] [--usb]
#     --rounds N  rounds of both runs (default 3)
#     --units N   controllers at once (default 4; at most 4 with --usb, the
#                 HID function's device nodes, and as many as dummy_hcd's buses)
#     --usb       USB controllers instead of uhid ones
#
# Prints each round, the medians and their ratio, and that as a line of
# scripts/bench.sh's table ("kernel-all-bench: table: ...") that names the
# guest's emulated processors, which every controller, the kernel and each
# unit's worker share. The time is the whole program's, from its start to its
# end: start-up, the search, every unit's update and the 3 s pause at the end;
# the controllers are started before it and stopped after it. A benchmark, not
# a test: exit 0 when every unit completed and holds the image, 1 otherwise,
# 2 for a bad argument.
rounds=3
units=4
bus=uhid
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --units) units=$2; shift 2 ;;
        --usb) bus=USB; controller_program=qx17-usb-controller; shift ;;
        *) echo "kernel-all-bench: unknown argument '$1'"; exit 2 ;;
    esac
done
for number in "$rounds" "$units"; do
    case $number in
        '' | 0* | *[!0-9]*) echo "kernel-all-bench: --rounds and --units take whole numbers from 1"; exit 2 ;;
    esac
done

image=/etc/qx17/images/variant0.bin
work=$(mktemp -d /tmp/kernel-all-bench.XXXXXX) || exit 1
pids=""
verdict=0
cleanup() {
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
checks=kernel-all-bench
. /etc/qx17/controller-helpers.sh

up() { cut -d' ' -f1 /proc/uptime; }

# One --all run over $1 controllers, named $2<k>; appends its seconds to $work/$2.
timed_run() {
    count=$1
    name=$2
    serials=""
    k=1
    while [ "$k" -le "$count" ]; do
        serials="$serials $name$k"
        k=$((k + 1))
    done
    for serial in $serials; do start_controller "$serial" || exit 1; done
    started=$(up)
    timeout -s KILL 300 qx17-updater-cli --all --yes --json >"$work/run.out" 2>"$work/run.err" </dev/null
    status=$?
    ended=$(up)
    for serial in $serials; do stop_controller "$serial" >/dev/null; done
    completed=$(grep -c '"type":"record","unit".*"status":"completed"' "$work/run.out")
    if [ "$status" -ne 0 ] || [ "$completed" -ne "$count" ]; then
        fail "--all over $count controllers exited $status, $completed completed"
        cat "$work/run.err"
        exit 1
    fi
    for serial in $serials; do
        cmp -s "$work/$serial.flash" "$image" || { fail "controller $serial does not hold the image"; exit 1; }
    done
    awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f\n", b - a }' >>"$work/$name"
}

round=1
while [ "$round" -le "$rounds" ]; do
    # Which goes first alternates, so that both see the same guest.
    if [ $((round % 2)) = 1 ]; then
        timed_run 1 one
        timed_run "$units" many
    else
        timed_run "$units" many
        timed_run 1 one
    fi
    echo "kernel-all-bench: round $round of $rounds: one unit $(tail -n 1 "$work/one") s, $units units $(tail -n 1 "$work/many") s"
    round=$((round + 1))
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
one=$(median "$work/one")
many=$(median "$work/many")
processors=$(grep -c '^processor' /proc/cpuinfo)
[ "$processors" = 1 ] && processors="1 processor" || processors="$processors processors"
awk -v n="$units" -v o="$one" -v m="$many" -v r="$rounds" -v guest="real kernel, $bus, $processors" 'BEGIN {
    printf "kernel-all-bench: medians of %d rounds (%s): one unit %.2f s, %d units at once %.2f s, %.3fx\n", r, guest, o, n, m, m / o
    printf "kernel-all-bench: table: %d units at once/one unit (--all, wall time, %s)|%.2f s|one unit %.2f s|%.3fx\n", n, guest, m, o, m / o
}'
exit "$verdict"
