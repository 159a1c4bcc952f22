#!/usr/bin/env bash
# Runs the Windows console program under Wine inside the real-kernel guest
# (scripts/kernel-test.sh), against the controller behind /dev/uhid and as a
# USB device on dummy_hcd, so that a whole update goes through Wine's own HID
# stack: winebus.sys reading the kernel's hidraw node, hid.dll and SetupAPI
# above it, the program's Windows link on top, and the production line's
# listing, picking and waiting. The scenarios are tests/kernel/wine_scenarios.txt.
#   scripts/kernel-wine-test.sh [kernel-test.sh options...]
# Needs the Windows build (build-windows/, scripts/build-windows.sh) and the
# Linux build's qx17-uhid-controller and qx17-usb-controller (build/). The guest takes the host's /usr,
# Wine included, read-only over 9p, and a copy of the build's Wine prefix.
# Exits as kernel-test.sh does: 0 passed, 1 failed, 2 something is missing.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
windows_build=${QX17_WINDOWS_BUILD_DIR:-$top/build-windows}
linux_build=${QX17_BUILD_DIR:-$top/build}
program=$windows_build/bin/qx17-updater-cli.exe
controller=$linux_build/bin/qx17-uhid-controller
usb_controller=$linux_build/bin/qx17-usb-controller
work=$windows_build/kernel-guest

missing() {
  echo "kernel-wine-test: $*" >&2
  exit 2
}
[ -f "$program" ] || missing "$program is missing (scripts/build-windows.sh builds it)"
[ -x "$controller" ] || missing "$controller is missing (scripts/build.sh builds it)"
[ -x "$usb_controller" ] || missing "$usb_controller is missing (scripts/build.sh builds it)"
command -v wine >/dev/null || missing "wine not found (package wine64)"
# Debian's Wine keeps its Windows-side files here; the guest reads them from the
# host's /usr.
wine_files=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[ -d "$wine_files" ] || missing "Wine's files are not at $wine_files"

# The guest's prefix: the build's prefix, made once, copied. Every file in it
# that is a copy of one of Wine's own becomes a link to that file: the guest
# sees the host's /usr, and the prefix shrinks from about 700 MB to 3 MB, which
# the guest's memory can hold.
base=$windows_build/wine
bash "$top/scripts/wine-prefix.sh" "$base"
prefix=$work/wine
rm -rf "$prefix"
mkdir -p "$work"
cp -a "$base" "$prefix"
declare -A wine_file
for dir in "$wine_files" /usr/share/wine/nls /usr/share/wine/fonts /usr/share/wine; do
  [ -d "$dir" ] || continue
  for f in "$dir"/*; do
    name=${f##*/}
    if [ -f "$f" ] && [ -z "${wine_file[$name]:-}" ]; then wine_file[$name]=$f; fi
  done
done
while IFS= read -r -d '' f; do
  original=${wine_file[${f##*/}]:-}
  if [ -n "$original" ] && cmp -s "$f" "$original"; then ln -sf "$original" "$f"; fi
done < <(find "$prefix/drive_c" -type f -print0)

# Wine 8 starts its udev bus, the one that reads hidraw, only when its SDL bus
# is switched off or is running; without libSDL2 it is neither, and the
# controller would never be listed. The prefix's own server, ended at once so
# that the registry is written out.
WINEPREFIX=$prefix WINEDEBUG=-all bash "$top/scripts/wine-run.sh" \
  reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f </dev/null >/dev/null
WINEPREFIX=$prefix wineserver -w
echo "kernel-wine-test: guest prefix $(du -sh "$prefix" | cut -f1)"

# The console program's hidden window, which takes the end of a Windows
# session, has Wine set up fonts; without a configuration fontconfig says so
# on standard error, in among the program's boxes. An empty one names no font
# folders, so that nothing is scanned: Wine brings its own fonts.
printf '<?xml version="1.0"?>\n<fontconfig><cachedir>/tmp/fontconfig</cachedir></fontconfig>\n' >"$work/fonts.conf"

# TCG runs Wine slowly: a whole update takes about a minute in the guest, and
# Wine's services 10-15 s to start, for each scenario; the production line
# (wine-console-checks.sh) adds one update and a dozen short runs. With Wine's
# services running, about 95 MB of the guest's 512 MB are in use.
exec bash "$top/scripts/kernel-test.sh" --host-usr --memory 512 --timeout 900 \
  --work-dir "$work/guest" \
  --program "$controller" \
  --program "$usb_controller" \
  --module dummy_hcd --module libcomposite --module usb_f_hid --module usbhid \
  --program "$top/tests/kernel/with-controller.sh" \
  --program "$top/tests/kernel/wine-cli.sh" \
  --program "$top/tests/kernel/wine-console-checks.sh" \
  --file "$top/tests/kernel/controller-helpers.sh=/etc/qx17/controller-helpers.sh" \
  --file "$top/resources/firmware/variant0.bin=/etc/qx17/images/variant0.bin" \
  --file "$program=/etc/qx17/qx17-updater-cli.exe" \
  --file "$work/fonts.conf=/etc/fonts/fonts.conf" \
  --tree "$prefix=/root/wine" \
  --scenarios "$top/tests/kernel/wine_scenarios.txt" "$@"
