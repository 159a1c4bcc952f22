#!/bin/sh
# The console program's production-line runs in the test guest, against
# controllers played through /dev/uhid (qx17-uhid-controller) that come, go and
# stand side by side. Written for the guest's busybox shell; a scenario line
# names one check:
#   console-checks.sh wait      --wait, with the controller created seconds after
#                               the program began to wait; and a wait that ends
#   console-checks.sh two       --list and --device with two controllers present:
#                               the second updated, the first untouched
#   console-checks.sh refuse    two controllers and no --device: nothing updated
#   console-checks.sh station   a station over three units that arrive one after
#                               another, the second failing
#   console-checks.sh signal    SIGINT in the middle of an update: it completes
#   console-checks.sh killed    the program killed outright (SIGKILL, as a crash
#                               or a power cut of the computer) at the first, the
#                               middle and the last data report; each time the
#                               next run completes and the controller holds the
#                               image
#   console-checks.sh all       --all with three controllers present: each
#                               updated once, all at the same time
#   console-checks.sh all-unplugged
#                               --all with three controllers, one of which
#                               leaves the bus at its middle data report: the
#                               other two complete, it is reported failed
# Exits 0 when every expectation held, 1 otherwise, 2 for a bad argument.
image=/etc/qx17/images/variant0.bin
work=$(mktemp -d /tmp/console-checks.XXXXXX) || exit 1
pids=""
verdict=0
cleanup() {
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# The controllers, fail and pass, and the expectations on both: shared with
# the Windows program's checks (wine-console-checks.sh).
checks=console-checks
. /etc/qx17/controller-helpers.sh

check_wait() {
    qx17-updater-cli --yes --json --wait=60 >"$work/wait.out" 2>"$work/wait.err" </dev/null &
    program=$!
    pids="$pids $program"
    sleep 3
    if kill -0 "$program" 2>/dev/null; then pass "still waiting after 3 s"; else fail "the program did not wait"; fi
    grep -q '"type":"waiting"' "$work/wait.out" || fail "no waiting object"
    start_controller W1 || return
    wait "$program"
    expect_status "the waiting run" $? 0
    last_line_has "$work/wait.out" '"status":"completed"'
    last_line_has "$work/wait.out" '"serial":"W1"'
    stop_controller W1
    flash_is_image W1

    started=$(cut -d' ' -f1 /proc/uptime)
    qx17-updater-cli --yes --wait=2 >"$work/late.out" 2>"$work/late.err" </dev/null
    expect_status "a wait that runs out" $? 3
    grep -q 'no controller arrived within 2 s' "$work/late.err" || fail "no word that the wait ran out"
    ended=$(cut -d' ' -f1 /proc/uptime)
    echo "console-checks: the wait of 2 s took $(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }') s"
}

check_two() {
    start_controller A1 || return
    start_controller B2 || return
    node_a=$(node_of A1)
    node_b=$(node_of B2)
    qx17-updater-cli --list >"$work/list.out" 2>&1
    expect_status "--list" $? 0
    cat "$work/list.out"
    [ "$(wc -l <"$work/list.out")" -eq 2 ] || fail "--list did not give two lines"
    grep -qx "variant 0  1209:0001  $node_a  serial A1" "$work/list.out" || fail "--list lacks A1 at $node_a"
    grep -qx "variant 0  1209:0001  $node_b  serial B2" "$work/list.out" || fail "--list lacks B2 at $node_b"

    qx17-updater-cli --yes --device "$node_b" >"$work/device.out" 2>"$work/device.err" </dev/null
    expect_status "--device $node_b" $? 0
    last_line_has "$work/device.out" 'Update complete, new version is FW v01.26'
    stop_controller A1
    stop_controller B2
    flash_is_image B2
    reports_seen A1 0
}

check_refuse() {
    start_controller A1 || return
    start_controller B2 || return
    qx17-updater-cli --yes >"$work/refuse.out" 2>"$work/refuse.err" </dev/null
    expect_status "a run with two controllers and no --device" $? 7
    cat "$work/refuse.err"
    grep -q '2 controllers are present; pick one with --device' "$work/refuse.err" || fail "no refusal"
    grep -q 'serial A1' "$work/refuse.err" && grep -q 'serial B2' "$work/refuse.err" || fail "the refusal does not list both"
    stop_controller A1
    stop_controller B2
    reports_seen A1 0
    reports_seen B2 0
}

check_station() {
    printf 'erase refuse always\n' >"$work/failing.txt"
    qx17-updater-cli --station --record "$work/units.jsonl" --wait=8 >"$work/station.out" 2>"$work/station.err" \
        </dev/null &
    program=$!
    pids="$pids $program"
    for unit in 1 2 3; do
        if [ "$unit" = 2 ]; then
            start_controller "U$unit" --script "$work/failing.txt" || return
        else
            start_controller "U$unit" || return
        fi
        # The unit is unplugged once its record is written, as a person would.
        waited=0
        until [ "$(cat "$work/units.jsonl" 2>/dev/null | wc -l)" -ge "$unit" ]; do
            waited=$((waited + 1))
            [ "$waited" -le 600 ] || { fail "no record for unit $unit after 60 s"; return; }
            sleep 0.1
        done
        stop_controller "U$unit"
    done
    wait "$program"
    expect_status "the station" $? 1
    cat "$work/units.jsonl"
    cat "$work/station.err"
    [ "$(wc -l <"$work/units.jsonl")" -eq 3 ] || fail "not three records"
    sed -n 1p "$work/units.jsonl" | grep -q '"unit":{"number":1,.*"status":"completed".*"serial":"U1","oldVersion":"01.25","newVersion":"01.26"' \
        || fail "unit 1's record"
    sed -n 2p "$work/units.jsonl" | grep -q '"unit":{"number":2,.*"status":"update-failed".*"serial":"U2".*"erase":3' \
        || fail "unit 2's record"
    sed -n 3p "$work/units.jsonl" | grep -q '"unit":{"number":3,.*"status":"completed".*"serial":"U3"' || fail "unit 3's record"
    grep -q 'Station ended (timed-out): 3 units, 2 completed, 1 failed' "$work/station.err" || fail "no summary"
    flash_is_image U1
    flash_is_image U3
    # Each unit was updated once: one erase each (unit 2 refused its three).
    grep -q 'erases 1,' "$work/U1.ctlerr" && grep -q 'erases 1,' "$work/U3.ctlerr" || fail "a unit was erased other than once"
}

check_signal() {
    start_controller S1 || return
    qx17-updater-cli --yes --json >"$work/signal.out" 2>"$work/signal.err" </dev/null &
    program=$!
    pids="$pids $program"
    waited=0
    until grep -q '"position":3[0-9][0-9],' "$work/signal.out" 2>/dev/null; do
        waited=$((waited + 1))
        [ "$waited" -le 600 ] || { fail "the update did not reach 300 in 60 s"; return; }
        sleep 0.05
    done
    kill -INT "$program"
    sleep 0.2
    kill -TERM "$program"
    wait "$program"
    expect_status "the interrupted update" $? 0
    cat "$work/signal.err"
    grep -qx 'qx17-updater-cli: SIGINT: the update is in progress; the program will stop when it has ended' \
        "$work/signal.err" || fail "no line about the signal"
    [ "$(grep -c 'SIG' "$work/signal.err")" -eq 1 ] || fail "the second signal was not ignored"
    last_line_has "$work/signal.out" '"status":"completed"'
    stop_controller S1
    flash_is_image S1
}

check_killed() {
    # One controller for each moment, whose reply to the first, the middle or
    # the last data report comes 3 s late: the kill lands while the program
    # waits for it, however fast the download runs. Each run after a kill
    # starts over from the greeting.
    for moment in first middle last; do
        case $moment in
            first) report=1 seen='"type":"connected"' ;;
            middle) report=4096 seen='"position":(49[0-9]|50[0-9]),' ;;
            last) report=8192 seen='"position":(99[0-9]|1000),' ;;
        esac
        printf 'data#%s late 3000\n' "$report" >"$work/held-$moment.txt"
        start_controller "K$report" --script "$work/held-$moment.txt" || return
        qx17-updater-cli --yes --json >"$work/killed.out" 2>"$work/killed.err" </dev/null &
        program=$!
        pids="$pids $program"
        waited=0
        until grep -Eq "$seen" "$work/killed.out" 2>/dev/null; do
            waited=$((waited + 1))
            if [ "$waited" -gt 1200 ] || ! kill -0 "$program" 2>/dev/null; then
                fail "the update did not reach its $moment data reports: $(tail -n 2 "$work/killed.out")"
                return
            fi
            sleep 0.05
        done
        sleep 1
        kill -KILL "$program"
        wait "$program"
        pass "killed in the $moment data reports"
        qx17-updater-cli --yes --json >"$work/after.out" 2>"$work/after.err" </dev/null
        expect_status "the run after the kill in the $moment data reports" $? 0
        last_line_has "$work/after.out" '"status":"completed"'
        stop_controller "K$report"
        flash_is_image "K$report"
        # The killed run and the next one each began with an erase.
        grep -q 'erases 2,' "$work/K$report.ctlerr" || fail "controller K$report was not erased once per run"
    done
}

# The --all run's own limit: a hang fails the check and the next ones still run.
readonly all_limit=120

check_all() {
    for unit in M1 M2 M3; do start_controller "$unit" || return; done
    timeout -s KILL "$all_limit" qx17-updater-cli --all --yes --json >"$work/all.out" 2>"$work/all.err" </dev/null
    expect_status "--all with three controllers" $? 0
    cat "$work/all.err"
    for unit in M1 M2 M3; do stop_controller "$unit"; done
    : >"$work/spans"
    for unit in M1 M2 M3; do
        grep "^{[^{]*\"type\":\"record\",\"unit\":{[^}]*\"serial\":\"$unit\"" "$work/all.out" >"$work/$unit.result"
        if [ "$(wc -l <"$work/$unit.result")" -ne 1 ]; then
            fail "not one record for $unit: $(grep -c . "$work/$unit.result")"
            continue
        fi
        grep -q '"status":"completed".*"oldVersion":"01.25","newVersion":"01.26"' "$work/$unit.result" \
            || fail "$unit's result: $(cat "$work/$unit.result")"
        flash_is_image "$unit"
        grep -q 'erases 1,' "$work/$unit.ctlerr" || fail "controller $unit was erased other than once"
        sed -n 's/.*"startedAt":"\([^"]*\)","endedAt":"\([^"]*\)".*/\1 \2/p' "$work/$unit.result" >>"$work/spans"
    done
    grep -q '"type":"summary","units":3,"completed":3,"failed":0,"skipped":0,"notStarted":0,"ending":"all-ended"' "$work/all.out" \
        || fail "no summary of three completed units: $(grep '"summary"' "$work/all.out")"
    last_line_has "$work/all.out" '"type":"result","unit":null,"status":"all-ended","exitStatus":0'
    # At once, not one after another: every unit began before any had ended
    # (the stamps are ISO 8601 in UTC, so they sort as text).
    if awk 'NR == 1 || $1 > began { began = $1 } NR == 1 || $2 < ended { ended = $2 }
            END { exit !(NR == 3 && began < ended) }' "$work/spans"; then
        pass "the three units ran at the same time: $(tr '\n' ' ' <"$work/spans")"
    else
        fail "the units did not all run at the same time: $(tr '\n' ' ' <"$work/spans")"
    fi
}

check_all_unplugged() {
    # The second controller leaves the bus as its middle data report arrives
    # (its uhid device destroyed, as a cable pulled), whatever the timing.
    printf 'data#4096 vanish\n' >"$work/unplugged.txt"
    start_controller P1 || return
    start_controller P2 --script "$work/unplugged.txt" || return
    start_controller P3 || return
    timeout -s KILL "$all_limit" qx17-updater-cli --all --yes >"$work/all.out" 2>"$work/all.err" </dev/null
    expect_status "--all with one of three controllers unplugged" $? 1
    grep -E '^\[P[1-3]\] Unit' "$work/all.out"
    cat "$work/all.err"
    for unit in P1 P2 P3; do stop_controller "$unit"; done
    for unit in P1 P3; do
        grep -Eq "^\\[$unit\\] Unit [1-3]: completed, $unit( \\(port [^)]+\\))?, 01\\.25 -> 01\\.26\$" "$work/all.out" \
            || fail "no completion line for $unit"
        flash_is_image "$unit"
    done
    grep -Eq '^\[P2\] Unit [1-3]: update-failed, P2( \(port [^)]+\))?, 01\.25$' "$work/all.out" \
        || fail "no failure line for P2"
    grep -qxF 'qx17-updater-cli: [P2] the update failed while writing the data (1835): the controller left the bus; plug the controller in again in its boot loader and update again; keep it plugged in until the update completes' \
        "$work/all.err" || fail "P2 is not reported as having left the bus"
    grep -qx 'All ended (all-ended): 3 units, 2 completed, 1 failed, 0 skipped, 0 not started' "$work/all.err" \
        || fail "no summary"
    # Each unit's lines carry its own name: none of the failure's lines under
    # the others', no completion under the unplugged one's.
    if grep -Eq '^\[P[13]\] .*Error|^\[P2\] Update complete' "$work/all.out"; then
        fail "a unit's lines are under another's name: $(grep -E '^\[P[13]\] .*Error|^\[P2\] Update complete' "$work/all.out")"
    fi
    # It left at its 4096th data report, the first 4095 written and nothing after.
    if grep -q 'data accepted 4095,.*faults 1$' "$work/P2.ctlerr" && ! cmp -s "$work/P2.flash" "$image"; then
        pass "controller P2 left the bus after 4095 data reports"
    else
        fail "controller P2 did not leave at its 4096th data report: $(cat "$work/P2.ctlerr")"
    fi
}

case "${1:-}" in
    wait) check_wait ;;
    two) check_two ;;
    refuse) check_refuse ;;
    station) check_station ;;
    signal) check_signal ;;
    killed) check_killed ;;
    all) check_all ;;
    all-unplugged) check_all_unplugged ;;
    *) echo "console-checks: unknown check '${1:-}'"; exit 2 ;;
esac
exit "$verdict"
