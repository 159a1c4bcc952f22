#!/usr/bin/env bash
# The Win32 window under Wine on a virtual X display, driven from outside
# against the simulated controller (window_driver.exe), with a screenshot of
# the window after the completed update.
#   window_test.sh <wine-run.sh> <window_driver.exe> <qx17-updater.exe> <screenshot.png>
set -euo pipefail
run=$1 driver=$2 updater=$3 shot=$4
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
export QX17_DEVICE=simulated
unset QX17_SIM_SCRIPT
export RUN=$run DRIVER_EXE=$driver UPDATER_EXE=$updater SHOT=$shot

# The driver says "screenshot" once the update has ended and its box is
# answered, and waits for a line back before it closes the window.
inner='
set -euo pipefail
# --version with its output redirected, as a script asks: the text comes
# there (a person at the desktop gets it in a box instead). On the display
# too: a window program that Wine starts without one leaves the shared Wine
# server unable to show the next program'"'"'s window.
version=$(bash "$RUN" "$UPDATER_EXE" --version </dev/null | tr -d "\r")
expected="qx17-updater 3.0.1.10
Firmware for variant 0: 01.26
Firmware for variant 1: 01.26
Descriptors: 1.26 (the version in the window'"'"'s title, \"QX17 Updater V1.26\")"
if [ "$version" != "$expected" ]; then
  echo "window_test: --version printed '"'"'$version'"'"'" >&2
  exit 1
fi
coproc DRIVER { bash "$RUN" "$DRIVER_EXE" "$UPDATER_EXE"; }
driver_pid=$DRIVER_PID
while IFS= read -r line <&"${DRIVER[0]}"; do
  line=${line%$'"'"'\r'"'"'}
  if [ "$line" = screenshot ]; then
    import -window root "$SHOT"
    echo done >&"${DRIVER[1]}"
  fi
done
wait "$driver_pid"
'
xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$inner"
if [ ! -s "$shot" ]; then
  echo "window_test: no screenshot was taken" >&2
  exit 1
fi
echo "window_test: screenshot in $shot"
