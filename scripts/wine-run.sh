#!/usr/bin/env bash
# Runs a Windows program of the Windows build under Wine, in the build's own
# throwaway Wine prefix (build-windows/wine unless WINEPREFIX says otherwise),
# quietly and without touching the user's desktop: no menus or file
# associations, no prompts to install Mono or Gecko.
#   scripts/wine-run.sh build-windows/bin/qx17-updater-cli.exe --yes
# CTest starts every Windows test program through this script.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-${QX17_WINDOWS_BUILD_DIR:-$top/build-windows}/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
export WINEARCH=win64
# Wine writes menus and desktop files under these; keep them in the prefix.
export XDG_DATA_HOME=$WINEPREFIX/xdg/data XDG_CONFIG_HOME=$WINEPREFIX/xdg/config XDG_CACHE_HOME=$WINEPREFIX/xdg/cache
if [ ! -f "$WINEPREFIX/.qx17-ready" ]; then
  bash "$top/scripts/wine-prefix.sh" "$WINEPREFIX"
fi
exec wine "$@"
