#!/usr/bin/env bash
# Runs the real qx17-updater on a virtual X display against the simulated
# controller and drives it from outside as a person would (drive_window.py):
# "Connect", "Update", OK on the completion box, then checks what the window
# shows and keeps a screenshot of it, and saves the log through the log's menu
# and the save dialog and checks the file.
#   screenshot.sh <qx17-updater> <output.png>
set -euo pipefail
program=${1:?usage: screenshot.sh <qx17-updater> <output.png>}
output=${2:?usage: screenshot.sh <qx17-updater> <output.png>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/outside.sh"

mkdir -p "$(dirname "$output")"
rm -f "$output"
run_outside update "$program" "$output"

# A screenshot of an empty screen is one colour; the window brings many more.
[ -s "$output" ] || { echo "no screenshot at $output" >&2; exit 1; }
colours=$(identify -format '%k' "$output")
size=$(stat -c %s "$output")
echo "screenshot: $output ($size bytes, $colours colours)"
[ "$colours" -ge 16 ] || { echo "the screenshot looks empty" >&2; exit 1; }
