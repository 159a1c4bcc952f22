#!/usr/bin/env bash
# Runs the real qx17-updater on a virtual X display against the simulated
# controller, lets it press "Connect" and "Update" by itself (QX17_AUTOTEST),
# and once the update has finished takes a screenshot of the whole screen.
#   screenshot.sh <qx17-updater> <output.png>
set -euo pipefail
program=${1:?usage: screenshot.sh <qx17-updater> <output.png>}
output=${2:?usage: screenshot.sh <qx17-updater> <output.png>}

for tool in xvfb-run import identify; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$(dirname "$output")"
rm -f "$output"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The part that runs inside the virtual display.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
program=$1 output=$2 work=$3
log=$work/program.log
QT_QPA_PLATFORM=xcb QX17_DEVICE=simulated QX17_AUTOTEST=connect,update "$program" >"$log" 2>&1 &
pid=$!
end() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap end EXIT
# The update itself takes a few seconds, plus the 3 s pause before completion.
for _ in $(seq 1 1200); do
  grep -q '^qx17-autotest: finished' "$log" && break
  grep -q '^qx17-autotest: .*stopping' "$log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
cat "$log"
grep -q '^qx17-autotest: finished' "$log" || { echo "the program did not finish its steps" >&2; exit 1; }
grep -q 'message box "QX17 Updater V1.26 (simulated)": Update complete, new version is FW V01.26' "$log" \
  || { echo "no completion box with the new version" >&2; exit 1; }
grep -qx 'qx17-autotest: title "QX17 Updater V1.26 (simulated)"' "$log" || { echo "wrong window title" >&2; exit 1; }
grep -qx 'qx17-autotest: progress 1000 of 1000' "$log" || { echo "the bar is not full" >&2; exit 1; }
grep -qE '^qx17-autotest: clock [0-9]{2}:[0-9]{2}$' "$log" || { echo "no clock text" >&2; exit 1; }
# Let the last repaint reach the screen.
sleep 0.5
import -window root "$output"
INSIDE

xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/inside.sh" "$program" "$output" "$work"

# A screenshot of an empty screen is one colour; the window brings many more.
[ -s "$output" ] || { echo "no screenshot at $output" >&2; exit 1; }
colours=$(identify -format '%k' "$output")
size=$(stat -c %s "$output")
echo "screenshot: $output ($size bytes, $colours colours)"
[ "$colours" -ge 16 ] || { echo "the screenshot looks empty" >&2; exit 1; }
