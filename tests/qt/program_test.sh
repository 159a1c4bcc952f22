#!/usr/bin/env bash
# The qx17-updater program's own start and end: --version; a bad QX17_DEVICE
# that must be shown in a box naming the setting, without the main window, and
# end the program with status 2 once OK is pressed (as the console program ends
# for it); and a termination signal when idle, which closes the window as
# Cancel does (status 128 + 15). The box is read and answered from outside
# (drive_window.py).
#   program_test.sh <qx17-updater>
set -euo pipefail
program=${1:?usage: program_test.sh <qx17-updater>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

# The program and its version, what it carries, and what the title's V1.26 is.
version=$(QT_QPA_PLATFORM=offscreen "$program" --version)
expected='qx17-updater 3.0.1.10
Firmware for variant 0: 01.26
Firmware for variant 1: 01.26
Descriptors: 1.26 (the version in the window'"'"'s title, "QX17 Updater V1.26")'
[ "$version" = "$expected" ] || fail "--version printed '$version'"

source "$here/outside.sh"
run_outside bad-setting "$program"

# A termination signal outside an update closes the window as Cancel does, and
# the program says by its status that a signal ended it (128 + 15).
QT_QPA_PLATFORM=offscreen QX17_DEVICE=simulated timeout 30 "$program" >/dev/null 2>&1 &
pid=$!
sleep 2
kill -TERM "$pid"
set +e
wait "$pid"
status=$?
set -e
[ "$status" -eq 143 ] || fail "SIGTERM to the idle window ended it with status $status, not 143"
echo "ok: SIGTERM closed the idle window"
