#!/usr/bin/env bash
# Builds the project with sanitizers and runs its tests there:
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
# each configure and build, and each test run, took. Exits 0 when every run
# passed, 1 when a test failed or a sanitizer reported, 2 for a bad argument.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
which=${1:-all}
shift || true
case "$which" in
  asan | tsan | all) ;;
  *) echo "test-sanitizers: unknown suite '$which' (asan, tsan or all)" >&2; exit 2 ;;
esac

bash "$top/scripts/install-deps.sh"
jobs=$(nproc)
timings=()

# configure_and_build <dir> <QX17_SANITIZE value>
configure_and_build() {
  local started=$SECONDS
  # -O1 as the sanitizers' own documentation advises: stacks stay readable and
  # the build is quicker than at -O2, while the code still runs at a useful speed.
  cmake -S "$top" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DQX17_SANITIZE="$2" -DQX17_BUILD_BENCH=OFF -DQX17_BUILD_TESTS=ON
  cmake --build "$1" -j"$jobs"
  timings+=("$(basename "$1"): configure and build $((SECONDS - started)) s")
}

# run_tests <dir> <name> <ctest selection...>
run_tests() {
  local dir=$1 name=$2 started=$SECONDS status=0
  shift 2
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 "$@" || status=$?
  timings+=("$name: tests $((SECONDS - started)) s$([ "$status" -eq 0 ] || echo ", FAILED")")
  return "$status"
}

failed=0

if [ "$which" = asan ] || [ "$which" = all ]; then
  configure_and_build "$top/build-asan" address
  # abort_on_error: a report ends the program with SIGABRT, which no test can
  # mistake for an ordinary failure exit; halt_on_error stops UBSan at the first.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_odr_violation=2" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1" \
    run_tests "$top/build-asan" asan -LE '^kernel$' "$@" || failed=1
fi

if [ "$which" = tsan ] || [ "$which" = all ]; then
  configure_and_build "$top/build-tsan" thread
  # Qt's own threads and locks are invisible to ThreadSanitizer; what it should
  # not check inside Qt is linked into the Qt programs (app/qt/tsan_qt_suppressions.cpp).
  TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1" \
    run_tests "$top/build-tsan" tsan -L '^(threads|soak|xvfb)$' "$@" || failed=1
fi

echo "test-sanitizers: times"
printf '  %s\n' "${timings[@]}"
if [ "$failed" -ne 0 ]; then
  echo "test-sanitizers: FAILED"
  exit 1
fi
echo "test-sanitizers: passed"
