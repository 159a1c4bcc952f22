#!/usr/bin/env bash
# The qx17-updater program's own start: --version, and a bad QX17_DEVICE that
# must be shown in a box and end the program with status 2 (as the console
# program ends for it).
#   program_test.sh <qx17-updater>
set -euo pipefail
program=${1:?usage: program_test.sh <qx17-updater>}
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(QT_QPA_PLATFORM=offscreen "$program" --version)
[ "$version" = "3.0.1.10" ] || fail "--version printed '$version'"

# The test driver answers the box; a person would press OK.
set +e
output=$(QT_QPA_PLATFORM=offscreen QX17_DEVICE=no-such-kind QX17_AUTOTEST=connect timeout 30 "$program" 2>&1)
status=$?
set -e
echo "$output"
[ "$status" -eq 2 ] || fail "a bad QX17_DEVICE ended with status $status, not 2"
grep -q '^qx17-autotest: message box "Updater": .*no-such-kind' <<<"$output" || fail "no box naming the bad setting"
grep -q '^qx17-autotest: connect done' <<<"$output" && fail "the window opened despite the bad setting"
echo "ok"
