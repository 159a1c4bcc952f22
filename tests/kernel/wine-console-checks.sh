#!/bin/sh
# The Windows console program's production-line runs under Wine in the test
# guest, against controllers played through /dev/uhid that come, go and stand
# side by side, and one that is a USB device on dummy_hcd (qx17-usb-controller,
# met through usbhid): what it lists, which one it picks, how it waits and a
# short station, all through Wine's own HID stack (winebus.sys on the kernel's
# hidraw, SetupAPI, hid.dll, the plug-and-play notifications). Wine's services
# start once for all of them. Written for the guest's busybox shell; a
# scenario line runs it:
#   wine-console-checks.sh
#
# No udev daemon runs in the guest otherwise, and Wine 8's bus adds a
# hidraw node that arrives later only when one announces it: its other way,
# watching /dev itself (DisableUdevd), takes the node's creation and then the
# change of its owner and mode that devtmpfs makes at once for a removal and a
# new arrival, and drops the device. So the host's systemd-udevd runs here,
# from the host's /usr, as it does on a Linux desktop.
# Exits 0 when every expectation held, 1 otherwise.
export WINEPREFIX=/root/wine WINEARCH=win64 WINEDEBUG=-all HOME=/root
export WINESERVER=/usr/lib/wine/wineserver64
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
wine=/usr/lib/wine/wine64
program=/etc/qx17/qx17-updater-cli.exe
image=/etc/qx17/images/variant0.bin
work=$(mktemp -d /tmp/wine-console-checks.XXXXXX) || exit 1
pids=""
verdict=0
cleanup() {
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
    "$WINESERVER" -k 2>/dev/null
    /usr/bin/udevadm control --exit 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The controllers, fail and pass, and the expectations on both: shared with
# the Linux program's checks (console-checks.sh).
checks=wine-console-checks
. /etc/qx17/controller-helpers.sh

up() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(up)" 'BEGIN { printf "%.1f", b - a }'; }

# cli NAME ARGS...: the program under Wine, its output in $work/NAME.out and
# $work/NAME.err with Linux line ends; returns its exit status.
cli() {
    name=$1
    shift
    { "$wine" "$program" "$@" </dev/null 2>"$work/$name.err.raw"; echo $? >"$work/$name.status"; } \
        | tr -d '\r' >"$work/$name.out"
    tr -d '\r' <"$work/$name.err.raw" >"$work/$name.err"
    return "$(cat "$work/$name.status")"
}

# udevadm is the daemon when called by the daemon's name; the host's link to
# it names /bin/udevadm, which the guest's /bin lacks.
mkdir -p /run/udev
ln -sf /usr/bin/udevadm "$work/systemd-udevd"
"$work/systemd-udevd" --daemon --resolve-names=never >/dev/null 2>"$work/udevd.log" </dev/null \
    || { fail "systemd-udevd did not start: $(cat "$work/udevd.log")"; exit 1; }
waited=0
until [ -S /run/udev/control ]; do
    waited=$((waited + 1))
    [ "$waited" -le 300 ] || { fail "systemd-udevd made no control socket in 30 s"; exit 1; }
    sleep 0.1
done

# Three controllers side by side, present before Wine starts: two behind
# uhid, one on USB.
start_controller A1 || exit 1
start_controller B2 || exit 1
controller_program=qx17-usb-controller
start_controller G3 || exit 1
controller_program=qx17-uhid-controller
started=$(up)
"$WINESERVER" -p </dev/null >/dev/null 2>&1
# Wine's services keep the standard error of the program that starts them:
# their word on the devices that come and go is kept for a failure to show.
WINEDEBUG=trace+plugplay "$wine" cmd /c exit 0 </dev/null >/dev/null 2>"$work/services.log"
# Wine's bus adds the devices as its services start; --list, which opens none
# of them, asks until all three are there.
tries=0
until cli list --list && [ "$(wc -l <"$work/list.out")" -eq 3 ]; do
    tries=$((tries + 1))
    if [ "$tries" -ge 60 ]; then
        fail "--list did not show three controllers within 60 tries: $(cat "$work/list.out" "$work/list.err")"
        exit 1
    fi
    sleep 1
done
pass "Wine up and the three controllers listed after $(since "$started") s"
cat "$work/list.out"
# No USB port: a uhid device hangs off no USB hub, in Wine as on Linux; and
# Wine gives its USB devices no location paths either. The USB device's path
# names its interface (mi_00), as Windows' does.
for serial in A1 B2; do
    grep -Eiq "^variant 0  1209:0001  \\\\\\\\\\?\\\\hid#vid_1209&pid_0001#[^ ]+  serial $serial\$" "$work/list.out" \
        || fail "--list lacks the device path and serial of $serial"
done
grep -Eiq "^variant 0  1209:0001  \\\\\\\\\\?\\\\hid#vid_1209&pid_0001&mi_00#[^ ]+  serial G3\$" "$work/list.out" \
    || fail "--list lacks the USB device's path and serial"
path_b=$(sed -n 's/^variant 0  1209:0001  \([^ ]*\)  serial B2$/\1/p' "$work/list.out")
cli listjson --list --json
grep -q '"type":"controller".*"serial":"B2"' "$work/listjson.out" || fail "--list --json lacks B2"

# Three controllers and no --device: nothing is updated, all are named.
cli refuse --yes
expect_status "a run with three controllers and no --device" $? 7
grep -q '3 controllers are present; pick one with --device' "$work/refuse.err" || fail "no refusal: $(cat "$work/refuse.err")"
for serial in A1 B2 G3; do
    grep -q "serial $serial" "$work/refuse.err" || fail "the refusal does not list $serial"
done

# The second picked by its device path in upper case (Windows' paths are
# names whose case does not count); then the USB one by its serial number:
# it is updated, and no report reaches the first.
cli upper --connect-only --json --device "$(echo "$path_b" | tr 'a-z' 'A-Z')"
expect_status "--connect-only --device <B2's path in upper case>" $? 0
last_line_has "$work/upper.out" '"serial":"B2"'
run_started=$(up)
cli device --yes --device serial:G3
expect_status "--device serial:G3" $? 0
pass "the update of G3, on USB, took $(since "$run_started") s"
last_line_has "$work/device.out" 'Update complete, new version is FW v01.26'
stop_controller G3
flash_is_image G3
stop_controller B2
stop_controller A1
reports_seen A1 0
reports_seen B2 1

# --wait: the controller comes a few seconds into the wait, and Wine's
# notification of its arrival ends the wait.
{ "$wine" "$program" --connect-only --json --wait=60 </dev/null 2>"$work/wait.err.raw"; echo $? >"$work/wait.status"; } \
    | tr -d '\r' >"$work/wait.out" &
waiter=$!
pids="$pids $waiter"
waited=0
until grep -q '"type":"waiting"' "$work/wait.out" 2>/dev/null; do
    waited=$((waited + 1))
    [ "$waited" -le 300 ] || { fail "no waiting object within 30 s: $(tr -d '\r' <"$work/wait.err.raw")"; break; }
    sleep 0.1
done
sleep 3
if [ -s "$work/wait.status" ]; then fail "the program did not wait: $(tr -d '\r' <"$work/wait.err.raw")"; else pass "still waiting after 3 s"; fi
arrived=$(up)
start_controller W1 || exit 1
wait "$waiter"
expect_status "the waiting run" "$(cat "$work/wait.status")" 0 \
    || grep -E 'hidraw|[Aa]dd|[Rr]emov|[Ff]ail' "$work/services.log" | tail -n 40
pass "the wait ended $(since "$arrived") s after the controller arrived"
last_line_has "$work/wait.out" '"serial":"W1"'
stop_controller W1

# A short station over two units, one after the other; each refuses its erase,
# which ends its update at once: the arrivals and departures are what counts.
printf 'erase refuse always\n' >"$work/refusing.txt"
{ "$wine" "$program" --station --record "$work/units.jsonl" --wait=10 </dev/null 2>"$work/station.err.raw"
  echo $? >"$work/station.status"; } | tr -d '\r' >"$work/station.out" &
station=$!
pids="$pids $station"
for unit in 1 2; do
    start_controller "U$unit" --script "$work/refusing.txt" || exit 1
    waited=0
    until [ "$(cat "$work/units.jsonl" 2>/dev/null | wc -l)" -ge "$unit" ]; do
        waited=$((waited + 1))
        [ "$waited" -le 900 ] || { fail "no record for unit $unit after 90 s"; break; }
        sleep 0.1
    done
    stop_controller "U$unit"
done
wait "$station"
expect_status "the station" "$(cat "$work/station.status")" 1
cat "$work/units.jsonl"
tr -d '\r' <"$work/station.err.raw"
[ "$(wc -l <"$work/units.jsonl")" -eq 2 ] || fail "not two records"
sed -n 1p "$work/units.jsonl" | grep -q '"unit":{"number":1,.*"status":"update-failed".*"serial":"U1"' || fail "unit 1's record"
sed -n 2p "$work/units.jsonl" | grep -q '"unit":{"number":2,.*"status":"update-failed".*"serial":"U2"' || fail "unit 2's record"
tr -d '\r' <"$work/station.err.raw" | grep -q 'Station ended (timed-out): 2 units, 0 completed, 2 failed' \
    || fail "no summary"
exit "$verdict"
