#!/bin/sh
# Runs one command (an updater run, typically) while qx17-uhid-controller plays the
# controller, then ends the controller and judges the run. Written for the test
# guest's busybox shell; a scenario line calls it, e.g.
#   erase-retried with-controller.sh --script /etc/qx17/faults/erase-refuse-2.txt \
#       --expect-flash /etc/qx17/images/variant0.bin -- qx17-updater-cli --yes
#
#   --script FILE        fault script for the controller
#   --variant 0|1        the variant the controller presents
#   --expect-exit N      the command's expected exit status (default 0)
#   --expect-flash FILE  the controller's flash must equal FILE afterwards
#   --ready-limit S      seconds to wait for the controller's hidraw node (default 20)
#
# Exits 0 when the command exited as expected, the controller ended cleanly and
# the flash matched (when asked); 1 otherwise; 2 for bad arguments.
script=""
variant=""
expect_exit=0
expect_flash=""
ready_limit=20

while [ $# -gt 0 ]; do
    case "$1" in
        --script) script="$2"; shift 2 ;;
        --variant) variant="$2"; shift 2 ;;
        --expect-exit) expect_exit="$2"; shift 2 ;;
        --expect-flash) expect_flash="$2"; shift 2 ;;
        --ready-limit) ready_limit="$2"; shift 2 ;;
        --) shift; break ;;
        *) echo "with-controller: unknown argument '$1'"; exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "with-controller: no command given after --"; exit 2; }

work=$(mktemp -d /tmp/with-controller.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT

controller_args="--flash-out $work/flash.bin"
[ -n "$script" ] && controller_args="$controller_args --script $script"
[ -n "$variant" ] && controller_args="$controller_args --variant $variant"
# shellcheck disable=SC2086 # the arguments above hold no spaces by construction
qx17-uhid-controller $controller_args >"$work/out" </dev/null &
controller=$!

# Ready: the kernel started the device and its hidraw node is there.
node_ready() {
    grep -qx ready "$work/out" 2>/dev/null || return 1
    for uevent in /sys/class/hidraw/hidraw*/device/uevent; do
        grep -q '^HID_NAME=Velto 25 boot loader$' "$uevent" 2>/dev/null || continue
        node=$(basename "$(dirname "$(dirname "$uevent")")")
        [ -c "/dev/$node" ] && return 0
    done
    return 1
}
waited=0
until node_ready; do
    if ! kill -0 "$controller" 2>/dev/null; then
        echo "with-controller: the controller ended before it was ready"
        exit 1
    fi
    if [ "$waited" -ge $((ready_limit * 10)) ]; then
        echo "with-controller: no hidraw node for the controller within ${ready_limit} s"
        kill -KILL "$controller" 2>/dev/null
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done

"$@"
status=$?

kill -TERM "$controller" 2>/dev/null
wait "$controller"
controller_status=$?

verdict=0
if [ "$status" -eq "$expect_exit" ]; then
    echo "with-controller: the command exited $status, as expected"
else
    echo "with-controller: the command exited $status, expected $expect_exit"
    verdict=1
fi
if [ "$controller_status" -ne 0 ]; then
    echo "with-controller: the controller exited $controller_status"
    verdict=1
fi
if [ -n "$expect_flash" ]; then
    if cmp -s "$work/flash.bin" "$expect_flash"; then
        echo "with-controller: the flash equals $expect_flash"
    else
        echo "with-controller: the flash differs from $expect_flash"
        verdict=1
    fi
fi
exit "$verdict"
