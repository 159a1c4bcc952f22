#!/usr/bin/env bash
# Makes the throwaway Wine prefix that the Windows build's programs run in
#   scripts/wine-prefix.sh <prefix folder>
# once; later calls find it made. No Mono or Gecko prompts, no menus, and the
# fonts of fonts-wine in the prefix's Windows\Fonts, so that dialogs are laid
# out with the same font on every machine.
set -euo pipefail
# Its standard output may be a Windows program's (scripts/wine-run.sh): the
# time goes to standard error.
qx17_timing_fd=2
. "$(dirname "${BASH_SOURCE[0]}")/timing.sh"
prefix=${1:?usage: wine-prefix.sh <prefix folder>}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
export WINEPREFIX=$prefix WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_DATA_HOME=$prefix/xdg/data XDG_CONFIG_HOME=$prefix/xdg/config XDG_CACHE_HOME=$prefix/xdg/cache

# Two tests may start at once; the second waits for the first to finish.
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.qx17-ready" ] && exit 0

qx17_step_begin
wineboot --init >/dev/null 2>&1
wineserver -w
fonts=$prefix/drive_c/windows/Fonts
mkdir -p "$fonts"
if [ -d /usr/share/wine/fonts ]; then
  cp -n /usr/share/wine/fonts/*.tt[fc] "$fonts"/ 2>/dev/null || true
fi
touch "$prefix/.qx17-ready"
qx17_step_end "making $prefix"
