#!/usr/bin/env bash
# A hid.dll, a bcrypt.dll and a comdlg32.dll planted beside each program (and
# in the folder it is started from) are never loaded: the programs take them
# from the system folder. Each planted DLL leaves a marker file when it is
# loaded; the programs must still work (the console program's --version, a
# simulated update, which hashes the image through bcrypt.dll, and a search of
# the system's HID interfaces through hid.dll; the window through its driver's
# whole run, whose "Save log…" opens the Save dialog of comdlg32.dll), and no
# marker may appear.
#   planted_dll_test.sh <wine-run.sh> <planted.dll> <window_driver.exe> <qx17-updater.exe> <qx17-updater-cli.exe> <work folder>
set -euo pipefail
# Every program runs on one virtual display: the console program makes a
# hidden window too (for the end of the session), and Wine starts its
# desktop for the first window of a server on whatever display that
# program has; a desktop started with none would keep the window's later
# run from showing anything.
if [ -z "${QX17_PLANTED_DISPLAY:-}" ]; then
  QX17_PLANTED_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
run=$1 planted=$2 driver=$3 gui=$4 cli=$5 work=$6
planted_names=(hid.dll bcrypt.dll comdlg32.dll)
rm -rf "$work"
mkdir -p "$work"
status=0
fail() {
  echo "planted_dll_test: $*" >&2
  status=1
}

# A folder with a copy of the program and the planted DLLs beside it.
plant() {
  local dir=$work/$1 exe=$2 name
  mkdir -p "$dir"
  cp "$exe" "$dir/"
  for name in "${planted_names[@]}"; do
    cp "$planted" "$dir/$name"
  done
}

markers() {
  find "$work" -name '*.loaded' -printf '%P\n' | sort
}

# The planted DLL must leave its marker when it is loaded, or the test
# proves nothing: Wine's rundll32 loads it (and then finds no entry point).
mkdir -p "$work/control"
cp "$planted" "$work/control/control.dll"
(cd "$work/control" && bash "$run" rundll32 control.dll,Nothing) >/dev/null 2>&1 || true
if [ ! -e "$work/control/control.dll.loaded" ]; then
  fail "the planted DLL leaves no marker when it is loaded"
fi
rm -rf "$work/control"

# The console program, started from its own folder.
plant cli "$cli"
exe=$work/cli/$(basename "$cli")
version=$(cd "$work/cli" && bash "$run" "$exe" --version </dev/null 2>&1) || fail "--version failed: $version"
[[ "$version" == "qx17-updater-cli "[0-9]*.[0-9]*.[0-9]*.[0-9]* ]] || fail "--version printed '$version'"
if ! output=$(cd "$work/cli" && QX17_DEVICE=simulated bash "$run" "$exe" --yes --json </dev/null 2>&1); then
  fail "the simulated update failed: $output"
fi
grep -q '"imageSha256":"[0-9a-f]\{64\}"' <<<"$output" || fail "the simulated update gave no image digest: $output"
# Without the simulated controller the program searches the system's HID
# interfaces, opening each and asking hid.dll for its IDs (Wine has virtual
# ones of another maker), and finds no controller.
set +e
search=$(cd "$work/cli" && env -u QX17_DEVICE bash "$run" "$exe" --yes --json </dev/null 2>&1)
searched=$?
set -e
if [ "$searched" != 3 ] || ! grep -q '"status":"no-device"' <<<"$search"; then
  fail "the search for a controller ended with status $searched: $search"
fi

# The window, driven through a whole simulated update and closed.
plant gui "$gui"
exe=$work/gui/$(basename "$gui")
if ! (cd "$work/gui" && printf 'go on\n' | QX17_DEVICE=simulated bash "$run" "$driver" "$exe" >"$work/window.log" 2>&1); then
  fail "the window's run failed:"
  cat "$work/window.log" >&2
fi

found=$(markers)
if [ -n "$found" ]; then
  fail "planted DLLs were loaded: $(tr '\n' ' ' <<<"$found")"
fi
[ "$status" = 0 ] && echo "planted_dll_test: no planted DLL was loaded, and both programs worked"
exit "$status"
