#!/usr/bin/env bash
# Installs what building and running need (and nothing that only the tests,
# the Windows build, fuzzing or the package need), builds the two programs,
# installs the udev rule when it is missing or out of date, and starts the
# updater: the window where there is a display, the console window where there
# is none. Arguments go to the program.
# A build/ configured before (by scripts/test.sh, say, with the tests) is kept
# as it is and only its two programs are brought up to date; a new one is
# configured without the tests (preset "programs"), which scripts/test.sh turns
# on later in the same folder.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/scripts/presets.sh"
build=${QX17_BUILD_DIR:-$top/build}
{
  bash "$top/scripts/install-deps.sh" run
  if [ ! -f "$build/CMakeCache.txt" ]; then
    qx17_configure programs "$build"
  fi
  qx17_build programs "$build" --target qx17-programs
  bash "$top/scripts/install-udev-rule.sh"
} >&2
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/bin/qx17-updater" "$@"
fi
exec "$build/bin/qx17-updater-cli" "$@"
