#!/usr/bin/env bash
# Each program must start on any 64-bit Windows from a bare copy of its .exe:
# the right subsystem, and imports only of DLLs that every Windows has. A
# program that needs libwinpthread-1.dll or libstdc++-6.dll exits without a
# word under WINEDEBUG=-all, so this is checked here and not left to a run.
#   executables_test.sh OBJDUMP GUI_EXE CONSOLE_EXE
set -euo pipefail
objdump=$1
gui=$2
console=$3
allowed=" advapi32.dll bcrypt.dll comctl32.dll gdi32.dll hid.dll kernel32.dll msvcrt.dll setupapi.dll shell32.dll user32.dll "
status=0

check() {
  local exe=$1 subsystem=$2 headers dll
  headers=$("$objdump" -p "$exe")
  if ! grep -q "^Subsystem[[:space:]]*0*$subsystem[[:space:]]" <<<"$headers"; then
    echo "$exe: subsystem is not $subsystem: $(grep '^Subsystem' <<<"$headers")"
    status=1
  fi
  if ! grep -q '^Magic[[:space:]]*020b' <<<"$headers"; then
    echo "$exe: not a PE32+ (64-bit) image"
    status=1
  fi
  while read -r dll; do
    dll=${dll,,}
    if [[ "$allowed" != *" $dll "* ]]; then
      echo "$exe: imports $dll, which not every Windows has"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  echo "$exe: $(stat -c %s "$exe") bytes, imports: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"
}

check "$gui" 2      # IMAGE_SUBSYSTEM_WINDOWS_GUI
check "$console" 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI
exit $status
