#!/usr/bin/env bash
# Each program must start on any 64-bit Windows from a bare copy of its .exe:
# the right subsystem, and imports only of DLLs that every Windows has. A
# program that needs libwinpthread-1.dll or libstdc++-6.dll exits without a
# word under WINEDEBUG=-all, so this is checked here and not left to a run.
#
# Every static import must also be one that the loader never takes from
# beside the program: one of the system's known DLLs, or comctl32.dll, which
# the program's manifest binds to the system's side-by-side Common Controls 6.
# Any other system DLL (hid.dll, bcrypt.dll) is loaded from the system folder
# at run time instead (planted_dll_test.sh shows that it is). And the build
# asks for the exploit mitigations itself: relocatable at a randomised
# 64-bit address (ASLR with high entropy, with its relocations kept) and
# data execution prevention.
#   executables_test.sh OBJDUMP GUI_EXE CONSOLE_EXE
set -euo pipefail
objdump=$1
gui=$2
console=$3
# The known DLLs of Windows 7 to 11 (the KnownDLLs key) that a program of
# ours may use.
known=" advapi32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll setupapi.dll shell32.dll shlwapi.dll user32.dll ws2_32.dll "
status=0

check() {
  local exe=$1 subsystem=$2 headers dll flag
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
    if [[ "$known" == *" $dll "* ]]; then
      continue
    fi
    if [ "$dll" = comctl32.dll ] && grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$exe"; then
      continue
    fi
    echo "$exe: imports $dll, which is not a known DLL: the loader would look for it beside the program first"
    status=1
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    if ! sed -n '/^DllCharacteristics/,/^[A-Z]/p' <<<"$headers" | grep -qw "$flag"; then
      echo "$exe: DllCharacteristics lack $flag"
      status=1
    fi
  done
  # Without its relocations the loader can't move the image, whatever
  # DYNAMIC_BASE says; and a high-entropy address needs a base above 4 GiB.
  if ! grep -Eq '^Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory' <<<"$headers"; then
    echo "$exe: no base relocations"
    status=1
  fi
  if ! grep -Eq '^ImageBase[[:space:]]+0*[1-9a-f][0-9a-f]{8}$' <<<"$headers"; then
    echo "$exe: image base $(sed -n 's/^ImageBase[[:space:]]*//p' <<<"$headers") is below 4 GiB"
    status=1
  fi
  echo "$exe: $(stat -c %s "$exe") bytes, imports: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"
}

check "$gui" 2      # IMAGE_SUBSYSTEM_WINDOWS_GUI
check "$console" 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI
exit $status
