#!/usr/bin/env bash
# Builds the project with sanitizers and runs its tests there (presets asan and
# tsan of CMakePresets.json, which hold each one's flags, test selection and
# options):
#   asan  AddressSanitizer with leak checking and UndefinedBehaviorSanitizer, in
#         build-asan/, over every test except the real-kernel one (label kernel:
#         its guest runs programs copied from the host, which the sanitizer
#         runtime does not suit);
#   tsan  ThreadSanitizer, in build-tsan/, over the tests labelled threads (the
#         programs with threads of their own, and the HID link they share), soak
#         (hundreds of whole updates through the dialog's worker) and xvfb (the
#         real window program on an X display, driven from outside through a
#         whole update and through a bad setting).
# Any sanitizer report ends the program that made it with SIGABRT, which fails
# its test and this script (a report can't pass for a failure exit that a test
# expects). No leak is suppressed: the system libraries the tests load (libxml2,
# udev, Qt on its offscreen platform, and on xcb with its accessibility bridge
# for the real program driven from outside, which ends by Esc or OK) leave
# nothing unreachable once the programs' own clean-up has run.
# Should one ever need to be, give LSAN_OPTIONS a suppressions
# file that names only the library's own frames, with the reason.
#
#   scripts/test-sanitizers.sh [asan|tsan|all] [CTEST_ARGS...]
#
# Default all. CTEST_ARGS go to every ctest run (e.g. -R sim). Prints the time
# each configure and build, and each test run, took (scripts/timing.sh), and
# all of them at the end when no caller collects them. Exits 0 when every run
# passed, 1 when a test failed or a sanitizer reported, 2 for a bad argument.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
which=${1:-all}
shift || true
case "$which" in
  asan | tsan | all) ;;
  *) echo "test-sanitizers: unknown suite '$which' (asan, tsan or all)" >&2; exit 2 ;;
esac

. "$top/scripts/presets.sh"
. "$top/scripts/timing.sh"
qx17_times_collect
trap 'rm -f "$qx17_times_own"' EXIT
bash "$top/scripts/install-deps.sh" run test

# configure_and_build <preset>: into build-<preset>/ (CMakePresets.json holds
# the sanitizer's flags). A failed step ends the script (set -e).
configure_and_build() {
  qx17_step_begin
  qx17_configure "$1" "$top/build-$1"
  qx17_build "$1" "$top/build-$1"
  qx17_step_end "build-$1: configure and build"
}

# run_tests <preset> [ctest arguments...]: the preset picks the tests and the
# sanitizer's options (a report ends the program with SIGABRT).
run_tests() {
  local preset=$1
  shift
  qx17_timed "$preset: tests" qx17_test "$preset" "$top/build-$preset" "$@"
}

failed=0

if [ "$which" = asan ] || [ "$which" = all ]; then
  configure_and_build asan
  run_tests asan "$@" || failed=1
fi

if [ "$which" = tsan ] || [ "$which" = all ]; then
  configure_and_build tsan
  run_tests tsan "$@" || failed=1
fi

qx17_times
if [ "$failed" -ne 0 ]; then
  echo "test-sanitizers: FAILED"
  exit 1
fi
echo "test-sanitizers: passed"
