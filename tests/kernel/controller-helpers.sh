# shellcheck shell=sh
# What the test guest's production-line checks share: starting, finding and
# unplugging controllers, played through /dev/uhid (qx17-uhid-controller) or
# as USB devices on dummy_hcd (qx17-usb-controller), and judging what they
# were left holding. Sourced, not run, by the guest's busybox shell from
# /etc/qx17/controller-helpers.sh, where the guest's builder puts it
# (scripts/kernel-test.sh --file).
#
# The script that sources it sets, before calling anything here:
#   checks  the name its lines start with ("console-checks: ...")
#   work    a folder of its own; controller S keeps its output in S.ctl, its
#           counters in S.ctlerr and, once it has ended, its flash in S.flash
#   image   the image every updated controller must hold
#   pids    processes to kill when the script ends (controllers are added)
#   verdict 0; fail sets it to 1
# and, for USB controllers, controller_program=qx17-usb-controller.
: "${controller_program:=qx17-uhid-controller}"

fail() {
    echo "$checks: FAIL: $*"
    verdict=1
}
pass() {
    echo "$checks: $*"
}

# The hidraw node of the controller whose serial number is $1.
node_of() {
    for uevent in /sys/class/hidraw/hidraw*/device/uevent; do
        if grep -qx "HID_UNIQ=$1" "$uevent" 2>/dev/null; then
            echo "/dev/$(basename "$(dirname "$(dirname "$uevent")")")"
            return 0
        fi
    done
    return 1
}

# The USB port path (the device's name in sysfs, 1-1) of the USB device whose
# serial number is $1.
port_of() {
    for device in /sys/bus/usb/devices/*; do
        if [ "$(cat "$device/serial" 2>/dev/null)" = "$1" ]; then
            basename "$device"
            return 0
        fi
    done
    return 1
}

# Starts a controller with serial number $1 (more arguments go to it) and waits
# for its node; its flash is written to $work/$1.flash when it ends.
start_controller() {
    serial=$1
    shift
    "$controller_program" --serial "$serial" --flash-out "$work/$serial.flash" "$@" \
        >"$work/$serial.ctl" 2>"$work/$serial.ctlerr" </dev/null &
    eval "pid_$serial=$!"
    pids="$pids $!"
    waited=0
    until grep -qx ready "$work/$serial.ctl" 2>/dev/null && node=$(node_of "$serial") && [ -c "$node" ]; do
        waited=$((waited + 1))
        if [ "$waited" -gt 200 ]; then
            fail "controller $serial has no node after 20 s"
            cat "$work/$serial.ctlerr"
            return 1
        fi
        sleep 0.1
    done
}

# Unplugs the controller with serial number $1 and shows its counters.
stop_controller() {
    eval "pid=\$pid_$1"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    sed "s/^/  $1: /" "$work/$1.ctlerr"
}

flash_is_image() {
    if cmp -s "$work/$1.flash" "$image"; then
        pass "controller $1 holds the image"
    else
        fail "controller $1 does not hold the image"
    fi
}

# The controller with serial $1 saw exactly $2 reports.
reports_seen() {
    if grep -q "reports $2," "$work/$1.ctlerr"; then
        pass "controller $1 saw $2 reports"
    else
        fail "controller $1 saw other than $2 reports: $(cat "$work/$1.ctlerr")"
    fi
}

expect_status() { # what, got, wanted
    if [ "$2" -eq "$3" ]; then
        pass "$1 exited $2"
    else
        fail "$1 exited $2, expected $3"
        return 1
    fi
}

last_line_has() { # file, text
    if tail -n 1 "$1" | grep -qF "$2"; then
        pass "the last line holds $2"
    else
        fail "the last line of $1 lacks $2: $(tail -n 1 "$1")"
    fi
}
