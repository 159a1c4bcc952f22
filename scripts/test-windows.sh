#!/usr/bin/env bash
# Builds the Windows programs (scripts/build-windows.sh) and tests them under
# Wine, in a throwaway prefix inside the build folder:
#   1. every test program of the Windows build through CTest (the core's tests,
#      the link on Wine's SetupAPI and hid.dll and on named pipes, the seed
#      corpora, the soak, and the Win32 window under Xvfb); extra arguments go
#      to this CTest run;
#   2. the Linux console test run against qx17-updater-cli.exe under Wine, so
#      that the Windows program is held to the same log, boxes and exit
#      statuses as the Linux one, and the traces' round trips, a run traced by
#      the Windows program and replayed by it (needs the Linux build in
#      build/, which scripts/test.sh makes first);
#   3. the console program under Wine inside the real-kernel guest, a whole
#      update through Wine's own HID stack on the kernel's hidraw
#      (scripts/kernel-wine-test.sh; needs the same Linux build). With
#      QX17_WINDOWS_KERNEL_GUEST=0 it is left to the caller: scripts/test.sh
#      runs it beside the fuzzers, one processor each.
# Every part runs even when an earlier one failed. Each part's time is printed
# as it ends (scripts/timing.sh).
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$top/scripts/presets.sh"
. "$top/scripts/timing.sh"
build=${QX17_WINDOWS_BUILD_DIR:-$top/build-windows}
linux_build=${QX17_BUILD_DIR:-$top/build}

qx17_timed "build" bash "$top/scripts/build-windows.sh" || exit 1

export WINEPREFIX=$build/wine WINEDEBUG=-all
# wine_ready: the prefix, its own wine server for the whole run, so that a
# program starts in a tenth of a second instead of three (it ends with the
# run), and Wine's services. The first program a server runs starts Wine's
# own services (services.exe, winedevice.exe, plugplay.exe), which keep its
# standard error for their lifetime: started by a test whose output CTest
# collects, they would hold that pipe open until the server ends, and CTest
# would wait for it in vain. They start here, with nothing of ours to inherit.
wine_ready() {
  bash "$top/scripts/wine-prefix.sh" "$WINEPREFIX" || return 1
  wineserver -p
  bash "$top/scripts/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1
}
trap 'wineserver -k 2>/dev/null || true' EXIT
qx17_timed "Wine prefix and server" wine_ready || exit 1

# windows_suite [CTEST_ARGS...]: every test program of the Windows build.
# Now and then, on a prefix made minutes before, Wine ends a test program with
# status 1 within 30 ms and without a byte of output; run again, the same test
# passes. The tests that failed get one more run, named here, so that a test
# that fails for a reason of its own still fails the suite.
windows_suite() {
  qx17_test windows "$build" "$@" && return 0
  echo "test-windows: running the tests that failed once more:"
  ctest --test-dir "$build" -N --rerun-failed | grep -E '^ *Test +#' || true
  ctest --test-dir "$build" --output-on-failure --rerun-failed
}
failed=()
qx17_timed "Windows suite" windows_suite "$@" || failed+=("windows suite")

# console_under_wine: the Linux console test against the Windows program.
console_under_wine() {
  if ! cmake --build "$linux_build" --target app_console_test >/dev/null; then
    echo "test-windows: the Linux build in $linux_build can't build app_console_test" >&2
    return 1
  fi
  QX17_CLI_COMMAND="bash $top/scripts/wine-run.sh $build/bin/qx17-updater-cli.exe" \
    QX17_SOURCE_DIR=$top "$linux_build/tests/app_console_test"
}
qx17_timed "console program under Wine" console_under_wine || failed+=("console program under Wine")

# traces_under_wine: the traces' round trips with the Windows program, which
# writes its trace through a mapping of its own (trace/windows/); the cases
# that send POSIX signals or wait out several time-outs are the Linux
# program's alone.
traces_under_wine() {
  if ! cmake --build "$linux_build" --target app_trace_run_test >/dev/null; then
    echo "test-windows: the Linux build in $linux_build can't build app_trace_run_test" >&2
    return 1
  fi
  QX17_CLI_COMMAND="bash $top/scripts/wine-run.sh $build/bin/qx17-updater-cli.exe" \
    QX17_SOURCE_DIR=$top "$linux_build/tests/app_trace_run_test" \
    --gtest_filter='*/Clean:*/RetriedFaults:*/Vanished:*/NotInUpgradeMode:*FaultScriptsRun*:*DifferingReport*:*NoTrace*:*NotUsedUp*'
}
qx17_timed "traces of the console program under Wine" traces_under_wine ||
  failed+=("traces of the console program under Wine")

if [ "${QX17_WINDOWS_KERNEL_GUEST:-1}" != 0 ]; then
  qx17_timed "console program under Wine in the kernel guest" bash "$top/scripts/kernel-wine-test.sh" ||
    failed+=("console program under Wine in the kernel guest")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "test-windows: FAILED: ${failed[*]}"
  exit 1
fi
