#!/bin/sh
# Runs one command (an updater run, typically) while qx17-uhid-controller plays the
# controller behind /dev/uhid, or qx17-usb-controller as a USB device, then
# ends the controller and judges the run. Written for the test guest's busybox
# shell; a scenario line calls it, e.g.
#   erase-retried with-controller.sh --fault 'erase refuse x2' \
#       --expect-flash /etc/qx17/images/variant0.bin -- qx17-updater-cli --yes
#
# The controller:
#   --usb                the controller is a USB device on dummy_hcd
#                        (qx17-usb-controller) instead of a uhid one
#   --script FILE        fault script for the controller
#   --fault LINE         one line of a fault script (may be repeated); not
#                        together with --script
#   --variant 0|1        the variant the controller presents
#   --ready-limit S      seconds to wait for the controller's hidraw node (default 20)
# The command and what it must do:
#   --expect-exit N      the command's expected exit status (default 0)
#   --log TEXT           the command's log (its standard output) ends with these
#                        lines, in the order given (may be repeated)
#   --log-times N TEXT   the same as N times --log TEXT
#   --explains TEXT      the program's line on standard error that says why the
#                        run failed ("qx17-updater-cli: ...") holds TEXT
#   --box TEXT           the run's message boxes (its standard error) are exactly
#                        these, in the order given (may be repeated); each box
#                        reads "<the window's title>: TEXT", the title being
#                        the shipped one, "QX17 Updater V1.26"
#   --timed TEXT         every log line TEXT came no earlier than one whole link
#                        time-out after the log line before it (may be repeated)
#   --link-timeout-ms MS the time-out --timed holds the lines to (default 3000,
#                        the shipped descriptors' time-out)
#   --expect-faults N    the controller's script applied exactly N faults
#   --expect-kernel TEXT the kernel logged a line holding TEXT during the run
#   --expect-flash FILE  the controller's flash equals FILE at the end
#   --replay-trace       the command (qx17-updater-cli) also writes a trace of its
#                        run (--trace), which is then replayed, fast, by the
#                        same command against the simulated controller (a
#                        script's replay): its exit status, its log (after the
#                        simulated controller's first line) and its boxes (their
#                        title without " (simulated)") must be the traced run's,
#                        and nothing may say that the replay went astray
#   --then-healthy       once the command has been judged, run it again against a
#                        controller without faults that starts from the flash the
#                        first one left: it must complete the update (exit 0, the
#                        completion line last in its log, no failed attempt);
#                        --expect-flash then applies to this second run
#   --limit S            a command still running after S seconds is killed and
#                        fails the scenario (default 120), so a hang is reported
#                        here rather than by the guest's own limit
#
# Whatever the expectations, a run that is to fail must never say "Update
# complete". Exits 0 when everything held; 1 otherwise; 2 for bad arguments.
script=""
variant=""
program=qx17-uhid-controller
# The controller's serial number, by which its hidraw node is found.
serial=WC0001
explains=""
expect_exit=0
expect_flash=""
expect_faults=""
expect_kernel=""
then_healthy=0
replay_trace=0
ready_limit=20
command_limit=120
link_timeout_ms=3000

work=$(mktemp -d /tmp/with-controller.XXXXXX) || exit 1
controller=""
cleanup() {
    [ -n "$controller" ] && kill -KILL "$controller" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
: >"$work/faults"
: >"$work/expect-log"
: >"$work/expect-box"
: >"$work/timed"
box_given=0

usage_error() {
    echo "with-controller: $*"
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --usb) program=qx17-usb-controller; shift ;;
        --script) script="$2"; shift 2 ;;
        --explains) explains="$2"; shift 2 ;;
        --fault) printf '%s\n' "$2" >>"$work/faults"; shift 2 ;;
        --variant) variant="$2"; shift 2 ;;
        --expect-exit) expect_exit="$2"; shift 2 ;;
        --expect-flash) expect_flash="$2"; shift 2 ;;
        --expect-faults) expect_faults="$2"; shift 2 ;;
        --expect-kernel) expect_kernel="$2"; shift 2 ;;
        --log) printf '%s\n' "$2" >>"$work/expect-log"; shift 2 ;;
        --log-times)
            [ $# -ge 3 ] || usage_error "--log-times takes a count and a text"
            i=0
            while [ "$i" -lt "$2" ]; do printf '%s\n' "$3" >>"$work/expect-log"; i=$((i + 1)); done
            shift 3 ;;
        --box) printf 'QX17 Updater V1.26: %s\n' "$2" >>"$work/expect-box"; box_given=1; shift 2 ;;
        --timed) printf '%s\n' "$2" >>"$work/timed"; shift 2 ;;
        --link-timeout-ms) link_timeout_ms="$2"; shift 2 ;;
        --then-healthy) then_healthy=1; shift ;;
        --replay-trace) replay_trace=1; shift ;;
        --ready-limit) ready_limit="$2"; shift 2 ;;
        --limit) command_limit="$2"; shift 2 ;;
        --) shift; break ;;
        *) usage_error "unknown argument '$1'" ;;
    esac
done
[ $# -gt 0 ] || usage_error "no command given after --"
if [ -s "$work/faults" ]; then
    [ -z "$script" ] || usage_error "--script and --fault exclude each other"
    script="$work/faults"
fi

verdict=0
fail() {
    echo "with-controller: $*"
    verdict=1
}

# Starts the controller: $1 its fault script (or nothing), $2 the flash to start
# from (or nothing), $3 where it leaves its flash, $4 a name for its files.
# Returns once the kernel has made its hidraw node.
start_controller() {
    out="$work/$4.out"
    args="--serial $serial --flash-out $3"
    [ -n "$1" ] && args="$args --script $1"
    [ -n "$2" ] && args="$args --flash $2"
    [ -n "$variant" ] && args="$args --variant $variant"
    # The controller's counters (standard error) are judged, so they are kept.
    # shellcheck disable=SC2086 # the arguments above hold no spaces by construction
    "$program" $args >"$out" 2>"$work/$4.err" </dev/null &
    controller=$!
    waited=0
    until node_ready "$out"; do
        if ! kill -0 "$controller" 2>/dev/null; then
            cat "$work/$4.err"
            echo "with-controller: the controller ended before it was ready"
            exit 1
        fi
        if [ "$waited" -ge $((ready_limit * 10)) ]; then
            echo "with-controller: no hidraw node for the controller within ${ready_limit} s"
            exit 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
}

# Ready: the controller saw the kernel start the device (uhid) or bound its
# gadget (USB), and its hidraw node is there.
node_ready() {
    grep -qx ready "$1" 2>/dev/null || return 1
    for uevent in /sys/class/hidraw/hidraw*/device/uevent; do
        grep -qx "HID_UNIQ=$serial" "$uevent" 2>/dev/null || continue
        node=$(basename "$(dirname "$(dirname "$uevent")")")
        [ -c "/dev/$node" ] && return 0
    done
    return 1
}

# Ends the controller; $1 names its files. Its counters are shown and kept.
stop_controller() {
    kill -TERM "$controller" 2>/dev/null
    wait "$controller"
    controller_status=$?
    controller=""
    cat "$work/$1.err"
    if [ "$controller_status" -ne 0 ]; then
        fail "the controller exited $controller_status"
    fi
}

# Runs the command; $1 names its files. Every line of its log is stamped with the
# time it was read (seconds, microsecond digits), so that gaps can be judged.
# Shows the log with the seconds since the command started, and the boxes.
run_command() {
    name=$1
    shift
    started=$(echo | ts '%.s' | cut -d' ' -f1)
    { timeout -s KILL "$command_limit" "$@" </dev/null; echo $? >"$work/$name.status"; } 2>"$work/$name.boxes" \
        | ts '%.s' >"$work/$name.stamped"
    status=$(cat "$work/$name.status" 2>/dev/null || echo 255)
    awk -v t0="$started" '{ printf "  %7.3f  %s\n", $1 - t0, substr($0, index($0, " ") + 1) }' "$work/$name.stamped"
    sed 's/^/  box: /' "$work/$name.boxes"
    # The log without its stamps.
    sed 's/^[^ ]* //' "$work/$name.stamped" >"$work/$name.log"
    if [ "$status" -eq 137 ]; then
        fail "the command was still running after ${command_limit} s and was killed"
    fi
}

# How many lines of the file $1 read exactly $2.
count_lines() {
    grep -cxF "$2" "$1"
}

kernel_lines() {
    dmesg | grep -cF "$expect_kernel"
}

# --- the run under test ----------------------------------------------------------
start_controller "$script" "" "$work/flash-first.bin" first
[ -n "$expect_kernel" ] && kernel_before=$(kernel_lines)
if [ "$replay_trace" = 1 ]; then
    run_command first "$@" --trace "$work/first.trace.jsonl"
else
    run_command first "$@"
fi
stop_controller first

if [ "$status" -eq "$expect_exit" ]; then
    echo "with-controller: the command exited $status, as expected"
else
    fail "the command exited $status, expected $expect_exit"
fi

if [ -s "$work/expect-log" ]; then
    wanted=$(wc -l <"$work/expect-log")
    tail -n "$wanted" "$work/first.log" >"$work/first.tail"
    if cmp -s "$work/first.tail" "$work/expect-log"; then
        echo "with-controller: the log ends with the $wanted lines expected"
    else
        fail "the log does not end with the lines expected; wanted, then got:"
        sed 's/^/  want: /' "$work/expect-log"
        sed 's/^/  got:  /' "$work/first.tail"
    fi
fi

if [ "$box_given" = 1 ]; then
    # Standard error also holds the console program's own lines beside the
    # boxes: a step's progress ("00:03 writing the data: 10%"), the line that
    # names the controller ("Controller: serial ...") and the line that
    # explains a failure ("qx17-updater-cli: ..."). The boxes are the rest.
    grep -v -E '^([0-9][0-9]:[0-9][0-9] |qx17-updater-cli: |Controller: )' "$work/first.boxes" >"$work/first.only-boxes" || true
    if cmp -s "$work/first.only-boxes" "$work/expect-box"; then
        echo "with-controller: the message boxes are the ones expected"
    else
        fail "the message boxes differ; wanted:"
        sed 's/^/  want: /' "$work/expect-box"
    fi
fi

if [ -n "$explains" ]; then
    if grep '^qx17-updater-cli: ' "$work/first.boxes" | grep -qF "$explains"; then
        echo "with-controller: the program says why: $(grep '^qx17-updater-cli: ' "$work/first.boxes" | grep -F "$explains")"
    else
        fail "no line of the program's on standard error holds '$explains'"
    fi
fi

if [ "$expect_exit" -ne 0 ] && grep -q '^Update complete' "$work/first.log" "$work/first.boxes"; then
    fail "a run that failed says that the update completed"
fi

# Each timed line: its gap to the line before it, against the time-out. The
# stamps are taken by another process as it reads the lines, so each may come a
# moment after its line was written; a late stamp on the earlier line makes a gap
# look that much shorter. The slack allows for that, and only for that: an
# attempt that gave up early by any real amount still fails here.
readonly stamp_slack_ms=20
while IFS= read -r timed; do
    found=$(count_lines "$work/first.log" "$timed")
    if [ "$found" -eq 0 ]; then
        fail "no log line '$timed' to time"
        continue
    fi
    # Also the whole span from the line before the first of them to the last
    # log line (the phase's final failure, or the completion): shown, not judged,
    # as it follows from the gaps.
    report=$(awk -v text="$timed" -v limit="$((link_timeout_ms - stamp_slack_ms))" '
        { line = substr($0, index($0, " ") + 1) }
        NR > 1 && line == text {
            gap = ($1 - previous) * 1000
            printf " %.0f", gap
            if (gap < limit) short = short + 1
            if (first == "") first = previous
        }
        { previous = $1 }
        END { printf "|%d|%.0f", short, (previous - first) * 1000 }' "$work/first.stamped")
    gaps=${report%%|*}
    rest=${report#*|}
    short=${rest%|*}
    span=${rest#*|}
    if [ "$short" -eq 0 ]; then
        echo "with-controller: each '$timed' came a whole time-out (${link_timeout_ms} ms) after the line before it: gaps (ms)$gaps, span to the last line $span ms"
    else
        fail "'$timed' came less than a time-out (${link_timeout_ms} ms) after the line before it $short times: gaps (ms)$gaps"
    fi
done <"$work/timed"

if [ -n "$expect_faults" ]; then
    applied=$(sed -n 's/.*, faults \([0-9]*\)$/\1/p' "$work/first.err")
    if [ "$applied" = "$expect_faults" ]; then
        echo "with-controller: the controller applied $applied faults, as expected"
    else
        fail "the controller applied '${applied}' faults, expected $expect_faults"
    fi
fi

if [ -n "$expect_kernel" ]; then
    kernel_after=$(kernel_lines)
    if [ "$kernel_after" -gt "$kernel_before" ]; then
        echo "with-controller: the kernel logged '$expect_kernel' ($((kernel_after - kernel_before)) times)"
    else
        fail "the kernel did not log '$expect_kernel'"
    fi
fi

flash="$work/flash-first.bin"

# --- the trace of the run, replayed on the simulated controller ----------------------
# Boxes as the run's: the standard error without the progress lines and the
# lines that explain a failure, which a replay that went astray would add to.
only_boxes() {
    grep -v -E '^([0-9][0-9]:[0-9][0-9] |qx17-updater-cli: |Controller: )' "$work/$1.boxes" | sed 's/^\(QX17 Updater V[^:]*\) (simulated): /\1: /'
}
if [ "$replay_trace" = 1 ]; then
    trace="$work/first.trace.jsonl"
    echo "with-controller: the run's trace: $(wc -l <"$trace") lines, $(wc -c <"$trace") bytes; replayed:"
    traced_status=$status
    printf 'replay %s fast\n' "$trace" >"$work/replay.txt"
    export QX17_DEVICE=simulated QX17_SIM_SCRIPT="$work/replay.txt"
    run_command replayed "$@"
    unset QX17_DEVICE QX17_SIM_SCRIPT
    if [ "$status" -ne "$traced_status" ]; then
        fail "the replay exited $status, the traced run $traced_status"
    fi
    grep -vxF 'Simulated controller: no real device is used' "$work/replayed.log" >"$work/replayed.real-log" || true
    if cmp -s "$work/replayed.real-log" "$work/first.log"; then
        echo "with-controller: the replay's log is the traced run's ($(wc -l <"$work/first.log") lines)"
    else
        fail "the replay's log differs from the traced run's:"
        diff "$work/first.log" "$work/replayed.real-log" | head -n 20 | sed 's/^/  /'
    fi
    only_boxes first >"$work/first.boxes-only"
    only_boxes replayed >"$work/replayed.boxes-only"
    if [ -s "$work/first.boxes-only" ] && cmp -s "$work/first.boxes-only" "$work/replayed.boxes-only"; then
        echo "with-controller: the replay's boxes are the traced run's"
    else
        fail "the replay's boxes (and what else it said) differ from the traced run's:"
        diff "$work/first.boxes-only" "$work/replayed.boxes-only" | sed 's/^/  /'
    fi
fi

# --- a healthy controller afterwards -----------------------------------------------
if [ "$then_healthy" = 1 ]; then
    echo "with-controller: again, against a healthy controller that starts from the flash left behind"
    start_controller "" "$work/flash-first.bin" "$work/flash-second.bin" second
    run_command second "$@"
    stop_controller second
    flash="$work/flash-second.bin"
    if [ "$status" -eq 0 ]; then
        echo "with-controller: the second run exited 0"
    else
        fail "the second run exited $status, expected 0"
    fi
    # No failed attempt: the completion line follows the handshake's version line.
    if tail -n 2 "$work/second.log" | head -n 1 | grep -q '^Current version: v' &&
        tail -n 1 "$work/second.log" | grep -q '^Update complete, new version is FW v'; then
        echo "with-controller: the second run completed without a failed attempt"
    else
        fail "the second run's log does not end with the version and the completion line"
    fi
fi

if [ -n "$expect_flash" ]; then
    if cmp -s "$flash" "$expect_flash"; then
        echo "with-controller: the flash equals $expect_flash"
    else
        fail "the flash differs from $expect_flash"
    fi
fi
exit "$verdict"
