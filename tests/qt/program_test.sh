#!/usr/bin/env bash
# The qx17-updater program's own start: --version, and a bad QX17_DEVICE that
# must be shown in a box naming the setting, without the main window, and end
# the program with status 2 once OK is pressed (as the console program ends for
# it). The box is read and answered from outside (drive_window.py).
#   program_test.sh <qx17-updater>
set -euo pipefail
program=${1:?usage: program_test.sh <qx17-updater>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(QT_QPA_PLATFORM=offscreen "$program" --version)
[ "$version" = "3.0.1.10" ] || fail "--version printed '$version'"

source "$here/outside.sh"
run_outside bad-setting "$program"
