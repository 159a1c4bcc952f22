#!/usr/bin/env bash
# Installs what is missing, builds, installs the udev rule when it is missing or
# out of date, and starts the updater: the window where there is a display, the
# console window where there is none. Arguments go to the program.
# Only the two programs are built (target qx17-programs); scripts/test.sh builds
# the tests, benchmarks and fuzz replays into the same build/ later.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/build.sh" --target qx17-programs >&2
bash "$top/scripts/install-udev-rule.sh" >&2
build=${QX17_BUILD_DIR:-$top/build}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/bin/qx17-updater" "$@"
fi
exec "$build/bin/qx17-updater-cli" "$@"
