#!/bin/sh
# The console program against controllers that are USB devices in the test
# guest (qx17-usb-controller: configfs gadgets of the HID function on
# dummy_hcd), met through usbhid, hid-generic and hidraw as a controller
# plugged in is. Written for the guest's busybox shell; a scenario line names
# one check:
#   usb-checks.sh list       --list with three controllers, each with the USB
#                            port path and serial number that sysfs gives;
#                            --device by port and by serial: greets that one
#                            alone; one unplugged and plugged in again by
#                            signal leaves and comes back at its port; the
#                            gadget of one killed outright does not block the
#                            next
#   usb-checks.sh held       a boot loader that has stopped reading its
#                            endpoint, which is full: each write of the
#                            greeting is held by the host's USB stack and the
#                            link gives up on it at its own time-out;
#                            unplugged and plugged in again, the unit answers
#   usb-checks.sh station    a station over two units that come into one
#                            socket one after the other, each with its own
#                            serial number: the first fails, the second is
#                            updated, restarts as its firmware after the end
#                            code and is taken out; each is taken once
#   usb-checks.sh all-unplugged
#                            --all over four controllers at once, each on a
#                            bus of its own, one of them unplugged (unbound)
#                            at its middle data report: the other three
#                            complete side by side, it is reported as having
#                            left the bus
# Exits 0 when every expectation held, 1 otherwise, 2 for a bad argument.
image=/etc/qx17/images/variant0.bin
work=$(mktemp -d /tmp/usb-checks.XXXXXX) || exit 1
pids=""
verdict=0
cleanup() {
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

checks=usb-checks
controller_program=qx17-usb-controller
. /etc/qx17/controller-helpers.sh

# Waits (at most 20 s) until the node of the controller with serial $1 is
# there ($2 = present) or gone ($2 = absent).
await_node() {
    waited=0
    while :; do
        if node_of "$1" >/dev/null; then [ "$2" = present ] && return 0; else [ "$2" = absent ] && return 0; fi
        waited=$((waited + 1))
        if [ "$waited" -gt 200 ]; then
            fail "the node of $1 is not $2 after 20 s"
            return 1
        fi
        sleep 0.1
    done
}

# The controller with serial $1 saw $2 reports in each unit that came into
# its socket.
reports_each() {
    lines=$(grep -c 'reports ' "$work/$1.ctlerr")
    if [ "$lines" -ge 1 ] && [ "$(grep -c "reports $2," "$work/$1.ctlerr")" -eq "$lines" ]; then
        pass "controller $1 saw $2 reports"
    else
        fail "controller $1 saw other than $2 reports: $(cat "$work/$1.ctlerr")"
    fi
}

check_list() {
    for unit in G1 G2 G3; do start_controller "$unit" || return; done
    qx17-updater-cli --list >"$work/list.out" 2>&1
    expect_status "--list" $? 0
    cat "$work/list.out"
    [ "$(wc -l <"$work/list.out")" -eq 3 ] || fail "--list did not give three lines"
    ports=""
    for unit in G1 G2 G3; do
        port=$(port_of "$unit") || { fail "no USB device in sysfs with serial $unit"; continue; }
        node=$(node_of "$unit")
        # Each gadget is on a dummy_hcd bus of its own, at its root hub's port 1.
        echo "$port" | grep -Eqx '[0-9]+-1' || fail "$unit's port '$port' is not a USB port path"
        grep -qx "variant 0  1209:0001  $node  port $port  serial $unit" "$work/list.out" \
            || fail "--list lacks $unit at $node, port $port"
        ports="$ports $port"
        eval "port_$unit=$port"
    done
    [ "$(echo $ports | tr ' ' '\n' | sort -u | wc -l)" -eq 3 ] || fail "the three ports are not apart:$ports"
    qx17-updater-cli --list --json >"$work/listjson.out" 2>&1
    grep -q "\"type\":\"controller\".*\"port\":\"$port_G2\".*\"serial\":\"G2\"" "$work/listjson.out" \
        || fail "--list --json lacks G2 at port $port_G2"

    # Picked by its port, then by its serial number: greeted, and the others
    # see no report.
    qx17-updater-cli --connect-only --json --device "$port_G2" >"$work/port.out" 2>"$work/port.err" </dev/null
    expect_status "--connect-only --device $port_G2" $? 0
    last_line_has "$work/port.out" '"serial":"G2"'
    qx17-updater-cli --connect-only --json --device serial:G3 >"$work/serial.out" 2>"$work/serial.err" </dev/null
    expect_status "--connect-only --device serial:G3" $? 0
    last_line_has "$work/serial.out" "\"port\":\"$port_G3\""

    # Unplugged by signal, the unit leaves; the next one plugged in by signal
    # comes into the same socket, at the same port.
    eval "pid=\$pid_G1"
    kill -USR1 "$pid"
    await_node G1 absent || return
    qx17-updater-cli --list >"$work/two.out" 2>&1
    [ "$(wc -l <"$work/two.out")" -eq 2 ] && ! grep -q 'serial G1' "$work/two.out" \
        || fail "--list after G1 was unplugged: $(cat "$work/two.out")"
    kill -USR2 "$pid"
    await_node G1 present || return
    [ "$(port_of G1)" = "$port_G1" ] || fail "G1 came back at port $(port_of G1), not $port_G1"
    qx17-updater-cli --list >"$work/three.out" 2>&1
    grep -qx "variant 0  1209:0001  $(node_of G1)  port $port_G1  serial G1" "$work/three.out" \
        || fail "--list after G1 came back: $(cat "$work/three.out")"

    # A controller killed outright leaves its gadget in configfs, holding the
    # last free UDC and the last of the HID function's four device nodes; the
    # next controller takes it down and comes up in its place.
    start_controller G4 || return
    kill -KILL "$pid_G4"
    wait "$pid_G4" 2>/dev/null
    [ -d "/sys/kernel/config/usb_gadget/qx17-$pid_G4" ] || fail "the killed controller left no gadget behind"
    start_controller K4 || return
    [ ! -d "/sys/kernel/config/usb_gadget/qx17-$pid_G4" ] && pass "the gadget of the killed controller was taken down" \
        || fail "the gadget of the killed controller is still there"
    stop_controller K4

    for unit in G1 G2 G3; do stop_controller "$unit"; done
    reports_each G1 0
    reports_each G2 1
    reports_each G3 1
}

# run NAME ARGS...: the console program, its log in $work/NAME.out, the rest of
# its standard error in $work/NAME.err, each log line stamped with the
# seconds since boot; returns its exit status.
run() {
    name=$1
    shift
    { qx17-updater-cli "$@" </dev/null 2>"$work/$name.err"; echo $? >"$work/$name.status"; } \
        | while IFS= read -r line; do echo "$(cut -d' ' -f1 /proc/uptime) $line"; done >"$work/$name.stamped"
    sed 's/^[^ ]* //' "$work/$name.stamped" >"$work/$name.out"
    sed 's/^/  /' "$work/$name.out"
    grep -v '^[0-9][0-9]:[0-9][0-9] ' "$work/$name.err" | sed 's/^/  /'
    return "$(cat "$work/$name.status")"
}

# The log of run $1 ends with the lines given after it.
log_ends_with() {
    name=$1
    shift
    : >"$work/$name.want"
    for line in "$@"; do printf '%s\n' "$line" >>"$work/$name.want"; done
    if tail -n "$#" "$work/$name.out" | cmp -s - "$work/$name.want"; then
        pass "the log of the $name run ends as expected"
    else
        fail "the log of the $name run ends otherwise; wanted:"
        sed 's/^/  want: /' "$work/$name.want"
    fi
}

# In run $1 each log line $2 came a whole time-out (3000 ms, the shipped
# descriptors') after the line before it, less the 20 ms by which reading the
# stamps can lag.
came_after_timeout() {
    gaps=$(awk -v text="$2" '{ line = substr($0, index($0, " ") + 1) }
        line == text && NR > 1 { printf " %.0f", ($1 - previous) * 1000 }
        { previous = $1 }' "$work/$1.stamped")
    short=0
    for gap in $gaps; do [ "$gap" -ge 2980 ] || short=$((short + 1)); done
    if [ -n "$gaps" ] && [ "$short" -eq 0 ]; then
        pass "each '$2' came a whole time-out after the line before it: gaps (ms)$gaps"
    else
        fail "'$2' did not always come a whole time-out after the line before it: gaps (ms)${gaps:- none}"
    fi
}

check_held() {
    # The boot loader reads the first report written to it and no more.
    printf 'any#1 stall always\n' >"$work/stall.txt"
    start_controller H1 --script "$work/stall.txt" || return
    node=$(node_of H1)
    # Five reports of the check's own: the first is read and dropped, the
    # other four cross the bus into the HID function's buffers, where nobody
    # reads them, and the endpoint is full.
    for report in 1 2 3 4 5; do
        dd if=/dev/zero of="$node" bs=33 count=1 2>/dev/null || fail "report $report could not be written to $node"
    done

    # Every write of the greeting is held by usbhid, and the link gives up on
    # each at its own time-out; the one that follows a held one waits for it.
    run held --yes
    expect_status "the run whose greeting is held" $? 4
    log_ends_with held 'Write start code fail(324)' 'Write start code fail(324)' 'Write start code fail(324)' \
        'Device is not in upgrade mode(408)'
    came_after_timeout held 'Write start code fail(324)'
    grep -q 'a report could not be sent to the controller within the time-out' "$work/held.err" \
        || fail "the program does not say that a report could not be sent"

    # Unplugged and plugged in again, the boot loader starts afresh and the
    # reports left in the buffers are gone with the old connection: its
    # greeting is the first thing it reads, and answered.
    stop_controller H1
    grep -q 'reports 0, erases 0,.*faults 1$' "$work/H1.ctlerr" \
        || fail "the boot loader saw a report: $(cat "$work/H1.ctlerr")"
    mv "$work/H1.flash" "$work/H1.before"
    start_controller H1 --flash "$work/H1.before" || return
    run replugged --connect-only
    expect_status "a Connect after the unit was plugged in again" $? 0
    log_ends_with replugged 'Current version: v01.25'
    stop_controller H1
    grep -q 'reports 1, erases 0,.*faults 0$' "$work/H1.ctlerr" \
        || fail "the boot loader plugged in again saw other than its greeting: $(cat "$work/H1.ctlerr")"
}

check_station() {
    # The first unit refuses its erase; the second restarts 300 ms after its
    # end code's reply is out and comes back 300 ms later as its firmware
    # (product 0x0100). Each is taken out 2.5 s after its last report, and
    # the next comes 0.5 s later.
    printf 'units 2\nleave 2500\nnext 500\nunit 1\nerase refuse always\n' >"$work/units.txt"
    qx17-usb-controller --serial U%u --restart 300 --script "$work/units.txt" --flash-out "$work/U%u.flash" \
        >"$work/socket.ctl" 2>"$work/socket.ctlerr" </dev/null &
    socket=$!
    pids="$pids $socket"
    qx17-updater-cli --station --record "$work/units.jsonl" --wait=5 >"$work/station.out" 2>"$work/station.err" \
        </dev/null
    expect_status "the station" $? 1
    kill -TERM "$socket"
    wait "$socket"
    cat "$work/units.jsonl"
    grep -v '^[0-9][0-9]:[0-9][0-9] ' "$work/station.err"
    cat "$work/socket.ctlerr"
    [ "$(wc -l <"$work/units.jsonl")" -eq 2 ] || fail "not two records"
    sed -n 1p "$work/units.jsonl" | grep -q '"unit":{"number":1,.*"status":"update-failed".*"port":"1-1","serial":"U1".*"erase":3' \
        || fail "unit 1's record"
    sed -n 2p "$work/units.jsonl" \
        | grep -q '"unit":{"number":2,.*"status":"completed".*"port":"1-1","serial":"U2","oldVersion":"01.25","newVersion":"01.26"' \
        || fail "unit 2's record"
    grep -q 'Station ended (timed-out): 2 units, 1 completed, 1 failed' "$work/station.err" || fail "no summary"
    # Never one twice: the second was erased once, though it came back on the
    # bus after its update.
    grep -q '^qx17-usb-controller: unit 2 (U2): reports [0-9]*, erases 1,' "$work/socket.ctlerr" \
        || fail "unit 2 was erased other than once"
    cmp -s "$work/U2.flash" "$image" && pass "unit 2 holds the image" || fail "unit 2 does not hold the image"
    # The kernel met the updated unit twice at the same port: as the boot
    # loader, then restarted as its firmware under the same serial number.
    dmesg | sed -n "s/^\[[ 0-9.]*\] usb \([0-9]*-1\): \(New USB device found, idVendor=1209, idProduct=[0-9a-f]*\|SerialNumber: .*\).*/\1 \2/p" \
        >"$work/arrivals"
    seen=$(awk '/idProduct=/ { product = $NF; port = $1 } /SerialNumber: U2$/ { printf "%s %s,", port, product }' \
        "$work/arrivals")
    case $seen in
        "1-1 idProduct=0001,1-1 idProduct=0100,") pass "unit 2 came as the boot loader, then as its firmware: $seen" ;;
        *) fail "unit 2 did not come as the boot loader, then as its firmware: '$seen'" ;;
    esac
}

check_all_unplugged() {
    # The second controller leaves the bus as its middle data report arrives
    # (its gadget unbound, as a cable pulled), whatever the timing.
    printf 'data#4096 vanish\n' >"$work/unplugged.txt"
    start_controller P1 || return
    start_controller P2 --script "$work/unplugged.txt" || return
    start_controller P3 || return
    start_controller P4 || return
    timeout -s KILL 300 qx17-updater-cli --all --yes --json >"$work/all.out" 2>"$work/all.err" </dev/null
    expect_status "--all with one of four controllers unplugged" $? 1
    cat "$work/all.err"
    for unit in P1 P2 P3 P4; do stop_controller "$unit"; done
    : >"$work/spans"
    for unit in P1 P2 P3 P4; do
        grep "^{[^{]*\"type\":\"record\",\"unit\":{[^}]*\"serial\":\"$unit\"" "$work/all.out" >"$work/$unit.result"
        if [ "$(wc -l <"$work/$unit.result")" -ne 1 ]; then
            fail "not one result for $unit"
            continue
        fi
        sed -n 's/.*"startedAt":"\([^"]*\)","endedAt":"\([^"]*\)".*/\1 \2/p' "$work/$unit.result" >>"$work/spans"
        [ "$unit" = P2 ] && continue
        grep -q '"status":"completed".*"oldVersion":"01.25","newVersion":"01.26"' "$work/$unit.result" \
            || fail "$unit's result: $(cat "$work/$unit.result")"
        flash_is_image "$unit"
    done
    grep -q '"status":"update-failed"' "$work/P2.result" && grep -q '"code":1835' "$work/P2.result" \
        && grep -q '"reason":"the controller left the bus"' "$work/P2.result" \
        || fail "P2 is not reported as having left the bus: $(cat "$work/P2.result")"
    if grep -q 'data accepted 4095,.*faults 1$' "$work/P2.ctlerr" && ! cmp -s "$work/P2.flash" "$image"; then
        pass "controller P2 left the bus after 4095 data reports"
    else
        fail "controller P2 did not leave at its 4096th data report: $(cat "$work/P2.ctlerr")"
    fi
    grep -q '"type":"summary","units":4,"completed":3,"failed":1,"skipped":0,"notStarted":0,"ending":"all-ended"' "$work/all.out" \
        || fail "no summary of three completed units and one failed: $(grep '"summary"' "$work/all.out")"
    # At once, not one after another: every unit began before any had ended
    # (the stamps are ISO 8601 in UTC, so they sort as text).
    if awk 'NR == 1 || $1 > began { began = $1 } NR == 1 || $2 < ended { ended = $2 }
            END { exit !(NR == 4 && began < ended) }' "$work/spans"; then
        pass "the four units ran at the same time: $(tr '\n' ' ' <"$work/spans")"
    else
        fail "the units did not all run at the same time: $(tr '\n' ' ' <"$work/spans")"
    fi
    echo "usb-checks: $(grep -c ^processor /proc/cpuinfo) processors in the guest"
}

case "${1:-}" in
    list) check_list ;;
    held) check_held ;;
    station) check_station ;;
    all-unplugged) check_all_unplugged ;;
    *) echo "usb-checks: unknown check '${1:-}'"; exit 2 ;;
esac
exit "$verdict"
